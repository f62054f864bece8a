#!/usr/bin/env bash
# Line coverage of the fuzzed code: builds the harnesses with gcov
# instrumentation, replays the seed corpus and the queues of the last
# fuzz/run.sh, and prints the lines run per source file.
#
#   fuzz/coverage.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/coverage
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF \
      -DCMAKE_CXX_FLAGS="--coverage -O0" -DCMAKE_EXE_LINKER_FLAGS="--coverage" >/dev/null
cmake --build "$build" -j 8 --target dpx_reader_fuzz sgi_reader_fuzz frame_path_fuzz >/dev/null
find "$build" -name '*.gcda' -delete

for harness in dpx_reader sgi_reader frame_path; do
  for input in fuzz/corpus/$harness/* fuzz/regressions/$harness/* \
               build/fuzz/findings/$harness/default/queue/*; do
    [ -f "$input" ] || continue
    "$build/fuzz/${harness}_fuzz" "$input" >/dev/null 2>&1 || true
  done
done

report() {   # object directory, source files...
  local dir=$1; shift
  (cd "$dir" && for src in "$@"; do
     base=${src%.gcda}
     gcov -n -o . "$src" 2>/dev/null | awk -v f="$base" '
       /^File / { file = $2; gsub("\047", "", file) }
       /^Lines executed/ && file ~ ("/" f "$") { print "  " f ": " $2 " " $3 " " $4; exit }'
   done)
}
echo "Line coverage after replaying the corpus and the fuzzing queues:"
report "$build/stillstack/CMakeFiles/stillstack_core.dir" \
  dpx_reader.cpp.gcda sgi_reader.cpp.gcda image_input.cpp.gcda raster_convert.cpp.gcda \
  dpx_unpack_avx2.cpp.gcda dpx_packed_avx2.cpp.gcda
report "$build/chromasite/colour/CMakeFiles/chromasite_colour.dir" \
  yuv_convert.cpp.gcda yuv_convert_avx2.cpp.gcda
report "$build/quartersieve/CMakeFiles/quartersieve_core.dir" frame_loop.cpp.gcda frame_buffers.cpp.gcda
report "$build/chromasite/filter/CMakeFiles/chromasite_filter.dir" \
  chroma_filter_avx2.cpp.gcda chroma_dispatch.cpp.gcda
