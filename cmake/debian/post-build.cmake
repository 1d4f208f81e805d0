# Run by CPack after it made the packages: cmake/debian/finish-deb mends them.
execute_process(COMMAND ${CPACK_VARIZE_FINISH_DEB} ${CPACK_PACKAGE_FILES} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake/debian/finish-deb failed (${rc})")
endif()
