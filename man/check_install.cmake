# Installs the build into PREFIX and fails unless every page of PAGES is there under share/man/man1.
# Run as: cmake -DBUILD_DIR=<build tree> -DPREFIX=<prefix> -DPAGES=<pages> -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${errors}")
endif()
foreach(page ${PAGES})
  if(NOT EXISTS "${PREFIX}/share/man/man1/${page}")
    message(FATAL_ERROR "${page} is not installed under ${PREFIX}/share/man/man1")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
