#!/usr/bin/env bash
# What sharding on one machine costs against the programs' own threads:
# one run of each program against the same work as shards run side by side
# by GNU parallel and concatenated (stillstack-shards.sh,
# quartersieve-shards.sh), on stills made by ffmpeg. Prints the median
# seconds of each configuration, the runs interleaved. Files in memory
# (/dev/shm) unless --dir says otherwise.
#
#   docs/scaling/measure-shards.sh [--dir DIR] [--runs N] [--stills N] [--size WxH]
#
# Needs ffmpeg, GNU parallel, and the programs (STILLSTACK, QUARTERSIEVE,
# default build/default/... of this tree).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
dir=/dev/shm/shards-bench runs=5 stills=60 size=1920x1080
while [ $# -gt 0 ]; do
  case $1 in
    --dir) dir=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --stills) stills=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    *) echo "usage: ${0##*/} [--dir DIR] [--runs N] [--stills N] [--size WxH]" >&2; exit 2 ;;
  esac
done
export STILLSTACK=${STILLSTACK:-$top/build/default/stillstack/stillstack}
export QUARTERSIEVE=${QUARTERSIEVE:-$top/build/default/quartersieve/quartersieve}
width=${size%x*} height=${size#*x}
mkdir -p "$dir/stills" "$dir/out"
if [ ! -s "$dir/stills/take$stills.dpx" ]; then
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=$size:rate=25" \
    -frames:v "$stills" -pix_fmt gbrp10le -start_number 1 "$dir/stills/take%d.dpx"
fi
[ -s "$dir/in444.yuv" ] ||
  "$STILLSTACK" -d "$dir/stills" -i take -fidx 1 -lidx "$stills" -o "$dir/in444.yuv" >/dev/null

q() { printf '%q ' "$@"; }
ss=$(q "$STILLSTACK" -d "$dir/stills" -i take -fidx 1 -lidx "$stills")
sss=$(q bash "$here/stillstack-shards.sh" -d "$dir/stills" -i take)
qs=$(q "$QUARTERSIEVE" "$width" "$height" "$dir/in444.yuv" "$dir/out/q420.yuv" -phase 0 2)
qss=$(q bash "$here/quartersieve-shards.sh")
names=()
declare -A cmd
add() { names+=("$1"); cmd[$1]=$2; }
per() { echo $(((stills + $1 - 1) / $1)); }   # stills a shard for n shards
add "stillstack, one run, default threads" "$ss -o $dir/out/s.yuv"
add "stillstack, one run, -threads 8" "$ss -o $dir/out/s.yuv -threads 8"
for n in 4 8; do
  add "stillstack, $n shards, default threads" \
    "$sss -n $(per $n) -j $n 1 $stills $dir/out/s.yuv"
  add "stillstack, $n shards, -threads $((16 / n))" \
    "$sss -n $(per $n) -j $n 1 $stills $dir/out/s.yuv -- -threads $((16 / n))"
done
# What a shard job adds to the shards' own work: GNU parallel's start, and
# writing the output a second time (the parts, then their concatenation).
# The four shards alone, run by GNU parallel with nothing around them (no
# probe, no checks, no concatenation).
frame=$((3 * width * height))
per4=$(per 4)
add "stillstack, 4 shards alone" "parallel --will-cite -j 4 $(q "$STILLSTACK") -d $(q "$dir/stills") \
  -i take -fidx '{= \$_ = (\$_ - 1) * $per4 + 1 =}' -lidx '{= \$_ = \$_ * $per4 =}' \
  -o $dir/out/p{}.yuv ::: 1 2 3 4"
add "quartersieve, 4 shards alone (dd | quartersieve)" "parallel --will-cite -j 4 \
  'dd if=$dir/in444.yuv bs=1M iflag=skip_bytes,count_bytes skip=\$(( ({} - 1) * $per4 * $frame )) \
  count=$((per4 * frame)) status=none | $(q "$QUARTERSIEVE") $width $height - $dir/out/p{}.yuv -phase 0 2' ::: 1 2 3 4"
add "GNU parallel starting 8 empty jobs" "parallel --will-cite -j 8 true ::: 1 2 3 4 5 6 7 8"
add "cat of a file of stillstack's output size" "cat $(q "$dir/in444.yuv") > $(q "$dir/out/copy")"
add "quartersieve, one run, default threads" "$qs"
add "quartersieve, one run, -threads 8" "$qs -threads 8"
for n in 4 8; do
  add "quartersieve, $n shards, default threads" \
    "$qss -n $(per $n) -j $n $width $height $dir/in444.yuv $dir/out/q420.yuv -- -phase 0 2"
  add "quartersieve, $n shards, -threads 2" \
    "$qss -n $(per $n) -j $n $width $height $dir/in444.yuv $dir/out/q420.yuv -- -phase 0 2 -threads 2"
done

declare -A times
for ((r = 0; r < runs; ++r)); do
  for name in "${names[@]}"; do
    rm -rf "${dir:?}/out" && mkdir "$dir/out"
    start=$(date +%s.%N)
    bash -c "${cmd[$name]}" >"$dir/last.log" 2>&1 ||
      { echo "failed: ${cmd[$name]}" >&2; tail -n 20 "$dir/last.log" >&2; exit 1; }
    end=$(date +%s.%N)
    times[$name]+="$(echo "$end - $start" | bc) "
  done
done
echo "$(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg), $stills stills of $size, median of $runs runs (s):"
for name in "${names[@]}"; do
  median=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '  %-45s %.3f\n' "$name" "$median"
done
