cmake_minimum_required(VERSION 3.16...3.25)
# The whole pipeline on the bundled DPX sequence: stillstack packs it into
# one 4:4:4 file, quartersieve converts that to 4:2:0 with two phase
# settings, and sitingprobe reads where the second one's chroma sits.
# Called by the demo target with STILLSTACK, QUARTERSIEVE, SITINGPROBE,
# SAMPLES and OUT set.
file(MAKE_DIRECTORY "${OUT}")

function(run_step)
  list(JOIN ARGN " " shown)
  message(STATUS "$ ${shown}")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  message("")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "demo step failed with status ${status}")
  endif()
endfunction()

set(width 128)
set(height 72)
set(packed "${OUT}/take_444.yuv")

run_step("${STILLSTACK}" -f DPX -d "${SAMPLES}/dpx" -i take -fidx 1 -lidx 3 -o "${packed}")

set(outputs "")
foreach(phases "0;0" "0;2")
  list(GET phases 0 px)
  list(GET phases 1 py)
  set(out "${OUT}/take_420_phase${px}${py}.yuv")
  run_step("${QUARTERSIEVE}" ${width} ${height} "${packed}" "${out}" -phase ${px} ${py})
  list(APPEND outputs "${out}")
endforeach()

# -phase 0 2 is the left siting (MPEG-2's): the probe finds it in the file.
list(GET outputs 1 second)
run_step("${SITINGPROBE}" ${width} ${height} "${packed}" "${second}")

message("")
message("Wrote (${width} x ${height}, 3 frames each):")
file(SIZE "${packed}" size)
message("  ${packed}  (4:4:4, ${size} bytes)")
foreach(out IN LISTS outputs)
  file(SIZE "${out}" size)
  message("  ${out}  (4:2:0, ${size} bytes)")
endforeach()
message("")
message("View them with:")
message("  ffplay -f rawvideo -pixel_format yuv444p -video_size ${width}x${height} ${packed}")
list(GET outputs 0 first)
message("  ffplay -f rawvideo -pixel_format yuv420p -video_size ${width}x${height} ${first}")
