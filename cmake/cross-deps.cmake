# Dependencies of a cross build that the target's prefix lacks.
#
# The JSON library is header-only and the same for every target: offer the
# build machine's headers as the package nlohmann_json, through a staged
# include directory that holds them alone (adding /usr/include itself would
# mix the build machine's C library headers into the target's).
set(_stage ${CMAKE_BINARY_DIR}/cross-deps)
if(NOT EXISTS ${_stage}/include/nlohmann AND EXISTS /usr/include/nlohmann/json.hpp)
  file(MAKE_DIRECTORY ${_stage}/include)
  file(CREATE_LINK /usr/include/nlohmann ${_stage}/include/nlohmann SYMBOLIC)
endif()
if(EXISTS ${_stage}/include/nlohmann/json.hpp)
  file(WRITE ${_stage}/nlohmann_json/nlohmann_jsonConfig.cmake
"if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES \"${_stage}/include\")
endif()
")
  file(WRITE ${_stage}/nlohmann_json/nlohmann_jsonConfigVersion.cmake
"set(PACKAGE_VERSION 3.11.2)
if(PACKAGE_FIND_VERSION_MAJOR EQUAL 3)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
")
  set(nlohmann_json_DIR ${_stage}/nlohmann_json CACHE PATH "JSON headers for the cross build" FORCE)
endif()
unset(_stage)
