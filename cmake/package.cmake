# Debian packages with CPack (`cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr; scripts/test.d/65-packages does it):
#   libvarize0     the shared libraries (libvarize.so.0, libvarize_platform.so.0)
#   libvarize-dev  headers, host contract, pkg-config files, CMake package
#   varize-tools   the varize program, the live host varized, its cards, man page and the
#                  Wireshark dissector
# Run-time dependencies come from dpkg-shlibdeps; libvarize0 gets a shlibs
# file, so packages built against it depend on it by soname.
set(CPACK_PACKAGE_NAME varize)
set(CPACK_PACKAGE_VENDOR "The varize developers")
set(CPACK_PACKAGE_CONTACT "The varize developers <varize@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Satellite link protocols (SDP, SRP), path database and debug ring")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(TARGET varize_tool)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools link the libraries of this build, which no package holds yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/platform)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvarize${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON) # only libvarize0 holds libraries
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "varize: satellite link protocols, shared libraries
 libvarize runs SDP (hellos, link state, dead timer) and SRP (requests with
 growing resend gaps, responses) on each interface of a satellite card, keeps
 its path database and a debug ring.  It does no I/O: the host supplies the
 platform services.  This package holds libvarize and the reference platform
 libvarize_platform.  License: MIT.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvarize-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "varize: satellite link protocols, development files
 The exported header varize.h, the host contract varize_host.h, the reference
 platform's header, pkg-config files (varize, varize-platform) and the CMake
 package (find_package(varize)).  License: MIT.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME varize-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "tshark | wireshark")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "varize: satellite link protocols, command-line host
 The varize program: a demo of a satellite and its parent switch in virtual
 time (varize demo), a live host on real links (varize run, which starts the
 daemon varized) and its control client (varize ctl), with the default card
 description, the varize(1) man
 page and a Wireshark dissector for both protocols.  License: MIT.")

# Debian wants the copyright beside each package's documentation.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  foreach(comp runtime dev tools)
    string(TOUPPER ${comp} COMP)
    if(DEFINED CPACK_DEBIAN_${COMP}_PACKAGE_NAME AND (comp STREQUAL "runtime" OR comp STREQUAL "dev" OR TARGET varize_tool))
      install(FILES ${PROJECT_SOURCE_DIR}/LICENSE RENAME copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${COMP}_PACKAGE_NAME} COMPONENT ${comp})
    endif()
  endforeach()
endif()
include(CPack)
