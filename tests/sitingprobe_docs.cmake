cmake_minimum_required(VERSION 3.25)
# sitingprobe's manual page renders without a warning, and the install puts
# the program and the page where they belong.
#
# Variables: GROFF, SOURCE, BUILD, WORK.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

execute_process(COMMAND "${GROFF}" -man -ww -z "${SOURCE}/docs/man/sitingprobe.1"
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(SEND_ERROR "sitingprobe.1 renders with warnings:\n${warnings}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/prefix"
                RESULT_VARIABLE status OUTPUT_QUIET)
foreach(installed bin/sitingprobe share/man/man1/sitingprobe.1)
  if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/prefix/${installed}")
    message(SEND_ERROR "install did not put ${installed} in place")
  endif()
endforeach()
