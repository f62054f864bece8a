cmake_minimum_required(VERSION 3.25)
# One run of each program under valgrind's memcheck, on the bundled sample:
# stillstack packs the DPX sequence, quartersieve converts the result.
# Any memory error or leak fails the test.
set(memcheck "${VALGRIND}" --tool=memcheck --error-exitcode=99 --leak-check=full
             --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes -q)
file(MAKE_DIRECTORY "${WORK}")
foreach(step stillstack quartersieve)
  if(step STREQUAL "stillstack")
    set(command "${STILLSTACK}" -f DPX -d "${SAMPLES}/dpx" -i take -fidx 1 -lidx 3
                -o "${WORK}/take_444.yuv")
  else()
    set(command "${QUARTERSIEVE}" 128 72 "${WORK}/take_444.yuv" "${WORK}/take_420.yuv"
                -phase 1 3)
  endif()
  execute_process(COMMAND ${memcheck} ${command}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${step} under memcheck: status ${status}\n${err}")
  endif()
  message(STATUS "${step}: memcheck clean")
endforeach()
file(SIZE "${WORK}/take_420.yuv" size)
if(NOT size EQUAL 41472)
  message(FATAL_ERROR "unexpected output size ${size}")
endif()
