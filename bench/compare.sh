#!/usr/bin/env bash
# Times quartersieve and stillstack against ffmpeg and against cat copying
# the same input, on 30 frames of 1920 x 1080 made by ffmpeg.
#
#   bench/compare.sh [build-dir] [rounds]
#
# build-dir defaults to build/default (cmake --workflow --preset test or
# demo builds it); rounds, the number of runs of each command, to 7. The
# commands run in turn, round after round, and the medians are compared.
# Everything runs on one core: ffmpeg with -threads 1 -filter_threads 1.
# Needs ffmpeg (with zscale) and GNU time.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build/default}"
rounds="${2:-7}"
qs="$build/quartersieve/quartersieve"
ss="$build/stillstack/stillstack"
data="${BENCH_DIR:-$build/bench-data}"
w=1920
h=1080
frames=30

for tool in "$qs" "$ss"; do
  [ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }

mkdir -p "$data/dpx" "$data/out"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
if [ ! -s "$data/in444.yuv" ]; then
  "${ff[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v $frames \
    -pix_fmt yuv444p -f rawvideo "$data/in444.yuv"
fi
if [ ! -s "$data/dpx/f$frames.dpx" ]; then
  "${ff[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v $frames \
    -pix_fmt gbrp10le -start_number 1 "$data/dpx/f%d.dpx"
fi

raw=(-f rawvideo -pix_fmt yuv444p -s ${w}x${h})
one=(-threads 1 -filter_threads 1)
names=(quartersieve swscale zimg cat_yuv stillstack ffmpeg_dpx cat_dpx)
declare -A cmd
cmd[quartersieve]="$(printf '%q ' "$qs" $w $h "$data/in444.yuv" "$data/out/qs420.yuv" -phase 0 2)"
cmd[swscale]="$(printf '%q ' "${ff[@]}" "${one[@]}" "${raw[@]}" -i "$data/in444.yuv" \
  -vf scale=flags=bicubic,format=yuv420p -f rawvideo "$data/out/sws420.yuv")"
cmd[zimg]="$(printf '%q ' "${ff[@]}" "${one[@]}" "${raw[@]}" -i "$data/in444.yuv" \
  -vf zscale=filter=lanczos,format=yuv420p -f rawvideo "$data/out/zimg420.yuv")"
cmd[cat_yuv]="cat $(printf '%q' "$data/in444.yuv") > $(printf '%q' "$data/out/copy.yuv")"
cmd[stillstack]="$(printf '%q ' "$ss" -f DPX -d "$data/dpx" -i f -fidx 1 -lidx $frames \
  -o "$data/out/ss444.yuv")"
cmd[ffmpeg_dpx]="$(printf '%q ' "${ff[@]}" "${one[@]}" -start_number 1 -i "$data/dpx/f%d.dpx" \
  -vf format=yuv444p -f rawvideo "$data/out/ff444.yuv")"
dpxlist=""
for ((n = 1; n <= frames; n++)); do dpxlist+=" $(printf '%q' "$data/dpx/f$n.dpx")"; done
cmd[cat_dpx]="cat$dpxlist > $(printf '%q' "$data/out/copy.dpx")"

declare -A times peak
for name in "${names[@]}"; do times[$name]=""; peak[$name]=0; done

# Warm the page cache once, then time round after round.
for name in "${names[@]}"; do bash -c "${cmd[$name]}" >/dev/null 2>&1; done
for ((r = 1; r <= rounds; r++)); do
  for name in "${names[@]}"; do
    start=$(date +%s.%N)
    /usr/bin/time -f %M -o "$data/out/rss" bash -c "${cmd[$name]}" >/dev/null 2>&1
    end=$(date +%s.%N)
    times[$name]+="$(echo "$end - $start" | bc -l) "
    kib=$(tail -1 "$data/out/rss")
    [ "$kib" -gt "${peak[$name]}" ] && peak[$name]=$kib
  done
  echo "round $r of $rounds done" >&2
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
declare -A med
echo
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "$frames frames of ${w}x${h}, $rounds runs each, median seconds, peak resident memory"
printf '%-14s %10s %12s\n' command median peak_MiB
for name in "${names[@]}"; do
  med[$name]=$(echo "${times[$name]}" | median)
  printf '%-14s %10.3f %12.1f\n' "$name" "${med[$name]}" "$(echo "${peak[$name]} / 1024" | bc -l)"
done
ratio() { printf '%-34s %6.2f\n' "$1 / $2" "$(echo "${med[$1]} / ${med[$2]}" | bc -l)"; }
echo
ratio quartersieve swscale
ratio quartersieve zimg
ratio quartersieve cat_yuv
ratio stillstack ffmpeg_dpx
ratio stillstack cat_dpx

# The outputs are not compared: the other tools use other filters and
# coefficients. They only set the pace.
