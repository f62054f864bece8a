cmake_minimum_required(VERSION 3.25)
# Checks on what users read: the manual pages render without a warning
# and name their program and version, the install puts programs and pages
# where they belong, and every command line of the README's tour (the
# lines "    $ stillstack ..." and "    $ quartersieve ...") is accepted by
# the programs.
#
# Variables: GROFF, SOURCE, BUILD, STILLSTACK, QUARTERSIEVE, VERSION, WORK.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

foreach(page stillstack quartersieve)
  execute_process(COMMAND "${GROFF}" -man -ww -z "${SOURCE}/docs/man/${page}.1"
                  RESULT_VARIABLE status ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(SEND_ERROR "${page}.1 renders with warnings:\n${warnings}")
  endif()
  # The footer names the page's own program and this version.
  file(STRINGS "${SOURCE}/docs/man/${page}.1" title REGEX "^\\.TH ")
  string(TOUPPER "${page}" upper)
  if(NOT title MATCHES "^\\.TH ${upper} 1 [0-9-]+ \"${page} ${VERSION}\" ")
    message(SEND_ERROR "${page}.1 has the title line ${title}, not one of ${page} ${VERSION}")
  endif()
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/prefix"
                RESULT_VARIABLE status OUTPUT_QUIET)
foreach(installed bin/stillstack bin/quartersieve share/man/man1/stillstack.1
                  share/man/man1/quartersieve.1)
  if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/prefix/${installed}")
    message(SEND_ERROR "install did not put ${installed} in place")
  endif()
endforeach()

# The tour runs from the source folder's point of view: samples/ beside it.
file(CREATE_LINK "${SOURCE}/samples" "${WORK}/samples" SYMBOLIC)
file(STRINGS "${SOURCE}/README.md" lines REGEX "^    \\$ (stillstack|quartersieve) ")
set(seen "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^    \\$ " "" line "${line}")
  separate_arguments(words UNIX_COMMAND "${line}")
  list(POP_FRONT words program)
  list(APPEND seen ${program})
  if(program STREQUAL "stillstack")
    set(binary "${STILLSTACK}")
  else()
    set(binary "${QUARTERSIEVE}")
  endif()
  execute_process(COMMAND "${binary}" ${words} WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "README command refused (status ${status}): ${line}\n${err}")
  endif()
endforeach()
foreach(program stillstack quartersieve)
  if(NOT program IN_LIST seen)
    message(SEND_ERROR "the README's tour has no ${program} command")
  endif()
endforeach()
