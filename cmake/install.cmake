# What `cmake --install` puts in place for an integrator: the exported
# header, the host contracts, the library, the reference platform and its
# header, a pkg-config file and a CMake package (find_package(varize) gives
# varize::varize and varize::platform); with the tool, `varize`, its card,
# its man page and the Wireshark dissector.  Everything is found relative to
# where it lies, so an installed tree can be moved.  `varized`, the live
# host's daemon, lies beside `varize`.
#
# Three install components, which are also the three Debian packages that
# CPack makes (cmake/package.cmake): runtime (the shared libraries), dev
# (headers, pkg-config, CMake package, the libraries' link names) and tools.
include(CMakePackageConfigHelpers)

set(VARIZE_LICENSE MIT)
set_target_properties(varize_platform PROPERTIES EXPORT_NAME platform
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS varize varize_platform EXPORT varizeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/varize.h
  ${PROJECT_SOURCE_DIR}/host/varize_host.h
  ${PROJECT_SOURCE_DIR}/platform/varize_platform.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# The packages put it in each package's copyright (cmake/package.cmake).
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varize
    COMPONENT runtime)
endif()

if(TARGET varize_tool)
  install(TARGETS varize_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  if(TARGET varized)
    # The live host's daemon, beside the tool whose `varize run` starts it.
    install(TARGETS varized RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    # Its systemd unit (one instance per configuration), its user, and the
    # drop-in that takes every capability away from a UDP-only host.
    set(VARIZE_UNIT_DIR tools/live/systemd)
    configure_file(${PROJECT_SOURCE_DIR}/${VARIZE_UNIT_DIR}/varized@.service.in
      ${PROJECT_BINARY_DIR}/${VARIZE_UNIT_DIR}/varized@.service @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${VARIZE_UNIT_DIR}/varized@.service
      DESTINATION lib/systemd/system COMPONENT tools)
    install(FILES ${PROJECT_SOURCE_DIR}/${VARIZE_UNIT_DIR}/varize.sysusers
      DESTINATION lib/sysusers.d RENAME varize.conf COMPONENT tools)
    install(FILES ${PROJECT_SOURCE_DIR}/${VARIZE_UNIT_DIR}/udp-only.conf
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varize COMPONENT tools)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/cards/default.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/varize/cards COMPONENT tools)
  # The live host's example configurations name no card: they use the
  # installed one.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/live
    DESTINATION ${CMAKE_INSTALL_DATADIR}/varize/examples COMPONENT tools)
  # The man page compressed without a name or time stamp in it, so two
  # builds give the same bytes.
  set(VARIZE_MAN_GZ ${PROJECT_BINARY_DIR}/man/varize.1.gz)
  add_custom_command(OUTPUT ${VARIZE_MAN_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/tools/varize.1 > ${VARIZE_MAN_GZ}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/varize.1 VERBATIM)
  add_custom_target(varize_man ALL DEPENDS ${VARIZE_MAN_GZ})
  install(FILES ${VARIZE_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  if(TARGET varized)
    # varize(1) describes the daemon too: `man varized` opens it.
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
    file(CREATE_LINK varize.1.gz ${PROJECT_BINARY_DIR}/man/varized.1.gz SYMBOLIC)
    install(FILES ${PROJECT_BINARY_DIR}/man/varized.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
      COMPONENT tools)
  endif()
  # Wireshark's global folder for Lua plugins.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/varize.lua
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins COMPONENT tools)
endif()

set(VARIZE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/varize)
install(EXPORT varizeTargets NAMESPACE varize:: DESTINATION ${VARIZE_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/varizeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/varizeConfig.cmake INSTALL_DESTINATION ${VARIZE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/varizeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/varizeConfig.cmake
  ${PROJECT_BINARY_DIR}/varizeConfigVersion.cmake DESTINATION ${VARIZE_CMAKE_DIR} COMPONENT dev)

# The pkg-config files find the prefix from where they lie, so an install
# with `--prefix` elsewhere works as well.
set(VARIZE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VARIZE_PC_TO_PREFIX /${VARIZE_PC_DIR} /)
string(REGEX REPLACE "/$" "" VARIZE_PC_TO_PREFIX "${VARIZE_PC_TO_PREFIX}")
foreach(pc varize varize-platform)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${VARIZE_PC_DIR} COMPONENT dev)
endforeach()

include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)
