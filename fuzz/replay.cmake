cmake_minimum_required(VERSION 3.25)
# Runs a fuzz harness over every file of the seed corpus and of the past
# findings. Each must end normally: status 0, or 1 for a refused file.
# A crash, a sanitizer report (status 86 or 87 in the sanitizer build) or a
# hang fails the test.
file(GLOB inputs "${INPUTS}/*" "${REGRESSIONS}/*")
list(FILTER inputs EXCLUDE REGEX "README")
# A corpus folder that is missing, empty or misnamed would let any harness
# pass; the seed corpus must hold at least one input.
file(GLOB seeds "${INPUTS}/*")
list(FILTER seeds EXCLUDE REGEX "README")
if(NOT seeds)
  message(FATAL_ERROR "no input to replay in ${INPUTS}")
endif()
set(failures 0)
foreach(input IN LISTS inputs)
  execute_process(COMMAND "${HARNESS}" "${input}"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err
                  TIMEOUT 20)
  if(NOT (status STREQUAL "0" OR status STREQUAL "1"))
    message(SEND_ERROR "${input}: status ${status}\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
list(LENGTH inputs count)
message(STATUS "${count} inputs replayed, ${failures} failed")
