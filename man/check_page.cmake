# Fails when a manual page gives any warning: groff with every warning on, then, where man-db is
# there, man -l as a reader meets the page.
# Run as: cmake -DGROFF=<groff> -DMAN=<man or empty> -DPAGE=<page> -P check_page.cmake
execute_process(COMMAND "${GROFF}" -ww -z -man -Tutf8 "${PAGE}"
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -ww on ${PAGE} (${status}):\n${warnings}")
endif()
if(MAN)
  set(ENV{MANWIDTH} 80)
  set(ENV{MAN_KEEP_FORMATTING} "")
  execute_process(COMMAND "${MAN}" --warnings -l "${PAGE}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE page_text ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR page_text STREQUAL "")
    message(FATAL_ERROR "man -l on ${PAGE} (${status}):\n${warnings}")
  endif()
endif()
