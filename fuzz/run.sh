#!/usr/bin/env bash
# Builds the fuzz harnesses with AFL++ and the sanitizers, and fuzzes all
# of them (or the ones named) at once for the given number of seconds
# (default 900).
#
#   fuzz/run.sh [seconds [harness ...]]
#
# Needs afl++ (Debian package afl++) and clang. Findings land in
# build/fuzz/findings/<harness>/default/{crashes,hangs}; a summary of every
# harness is printed at the end. Each finding belongs, minimised
# (afl-tmin), in fuzz/regressions/<harness>/, where the tests replay it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-900}"
shift || true
harnesses=("$@")
[ "${#harnesses[@]}" -gt 0 ] ||
  harnesses=(dpx_reader sgi_reader frame_path y4m_header tiff_reader png_reader exr_reader)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
# The sanitizers abort on an error, so AFL++ sees a crash; our own refusals
# end with status 1 and are no finding.
export ASAN_OPTIONS="abort_on_error=1:symbolize=0:detect_leaks=0"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:symbolize=0"

pids=()
for harness in "${harnesses[@]}"; do
  out="build/fuzz/findings/$harness"
  mkdir -p "$out"
  # A harness may have a dictionary of its format's words.
  dict=()
  [ -f "fuzz/dict/$harness.dict" ] && dict=(-x "fuzz/dict/$harness.dict")
  afl-fuzz -i "fuzz/corpus/$harness" -o "$out" -m none -t 2000 -V "$seconds" "${dict[@]}" \
    -- "build/fuzz/fuzz/${harness}_fuzz" @@ >"$out.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

for harness in "${harnesses[@]}"; do
  stats="build/fuzz/findings/$harness/default/fuzzer_stats"
  echo "== $harness"
  if [ -f "$stats" ]; then
    grep -E '^(run_time|execs_done|execs_per_sec|corpus_count|bitmap_cvg|edges_found|total_edges|saved_crashes|saved_hangs) ' "$stats"
  else
    echo "no statistics: see build/fuzz/findings/$harness.log"
    status=1
  fi
done
exit $status
