# Debian packages with CPack (`cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr; scripts/test.d/65-packages does it):
#   libvarize0     the shared libraries (libvarize.so.0, libvarize_platform.so.0)
#   libvarize-dev  headers, host contract, pkg-config files, CMake package
#   varize-tools   the varize program, the live host varized, its cards,
#                  examples, man page and the Wireshark dissector
# and a -dbgsym package of each with the debug symbols stripped from it.
# Run-time dependencies come from dpkg-shlibdeps; libvarize0 gets a shlibs
# file, so packages built against it depend on it by soname.  With
# SOURCE_DATE_EPOCH set, two builds of one commit give the same bytes.
set(VARIZE_MAINTAINER "The varize developers <varize-maintainers@lists.varize.org>"
  CACHE STRING "The Maintainer field of the Debian packages")
set(CPACK_PACKAGE_NAME varize)
set(CPACK_PACKAGE_VENDOR "The varize developers")
set(CPACK_PACKAGE_CONTACT "${VARIZE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARIZE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools link the libraries of this build, which no package holds yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/platform)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Binaries stripped; their debug symbols in <package>-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# What CPack leaves undone (cmake/debian/finish-deb).
set(CPACK_VARIZE_FINISH_DEB ${PROJECT_SOURCE_DIR}/cmake/debian/finish-deb)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/post-build.cmake)

# Each package's Description: its own summary, then the long text; CPack
# indents it by one space and turns an empty line into " .".  A summary
# must not start with "s" (CPack's check reads [^\s] as "neither \ nor s").
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvarize${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON) # only libvarize0 holds libraries
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"link protocols SDP and SRP of satellite cards - shared libraries
libvarize runs SDP (hellos, link state, dead timer) and SRP (requests
with growing resend gaps, responses) on each interface of a satellite
card, keeps its path database and a debug ring.  It does no I/O: the
host supplies the platform services.

This package holds libvarize and the reference platform
libvarize_platform.")
# ldconfig runs once after all packages with libraries are unpacked.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvarize-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_DESCRIPTION
"link protocols SDP and SRP of satellite cards - development files
What a host program needs to be built against libvarize: the exported
header varize.h, the host contract varize_host.h, the reference
platform's header varize_platform.h, pkg-config files (varize,
varize-platform), the CMake package (find_package(varize)) and the
libraries' link names.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME varize-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "tshark | wireshark")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"command-line host, simulator and live host for libvarize
The varize program: a demo of a satellite and its parent switch in
virtual time (varize demo), a simulator of a fabric of switches and
satellites under faults judged by oracles (varize sim), a live host on
real links (varize run, which starts the daemon varized) and its control
client (varize ctl).

With the default card description, example configurations of the live
host, the varize(1) man page and a Wireshark dissector for both
protocols.")

# Installed binaries carry no run path on /usr (the libraries are in the
# system's folder), and are linked so already: a run path of the build
# folder, removed at install, would still leave its length in the layout.
# No path of the build machine in their debug information: 65-packages
# maps it away with -ffile-prefix-map.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  foreach(t varize varize_platform varize_tool varized)
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES INSTALL_RPATH "" BUILD_WITH_INSTALL_RPATH ON)
    endif()
  endforeach()
endif()

# Debian wants the copyright and a changelog beside each package's
# documentation, the changelog compressed without a time stamp.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(VARIZE_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(OUTPUT ${VARIZE_DEB_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${VARIZE_DEB_CHANGELOG}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
  add_custom_target(varize_deb_changelog ALL DEPENDS ${VARIZE_DEB_CHANGELOG})
  foreach(comp runtime dev tools)
    string(TOUPPER ${comp} COMP)
    if(comp STREQUAL "runtime" OR comp STREQUAL "dev" OR TARGET varize_tool)
      set(doc ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${COMP}_PACKAGE_NAME})
      install(FILES ${PROJECT_SOURCE_DIR}/LICENSE RENAME copyright DESTINATION ${doc} COMPONENT ${comp})
      install(FILES ${VARIZE_DEB_CHANGELOG} DESTINATION ${doc} COMPONENT ${comp})
    endif()
  endforeach()
endif()
include(CPack)
