#!/usr/bin/env bash
# Times quartersieve and stillstack against ffmpeg and against cat copying
# the same input: 30 frames of 1920 x 1080 and 2,454 frames of 176 x 144
# (the same bytes), made by ffmpeg, with the files in memory.
#
#   bench/compare.sh [--dir FOLDER] [--rounds N] [--baseline BUILD] [BUILD]
#
# BUILD          the build folder with the programs (default build/default,
#                which cmake --workflow --preset test or demo makes)
# --dir FOLDER   where the test files and outputs go (default: a folder in
#                /dev/shm where it exists, so that the page cache's
#                writeback to a disk does not swing the times)
# --rounds N     runs of each command (default 11); the commands run in
#                turn, round after round, and medians are compared
# --baseline B   another build of the programs (say of an earlier commit)
#                to time beside this one, single-threaded
#
# Needs ffmpeg (with zscale), GNU time and bc.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build/default"
rounds=11
baseline=""
data=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) data="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --baseline) baseline="$2"; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) build="$1"; shift ;;
  esac
done
if [ -z "$data" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then data=/dev/shm/stillstack-quartersieve-bench
  else data="$build/bench-data"; fi
fi
qs="$build/quartersieve/quartersieve"
ss="$build/stillstack/stillstack"
for tool in "$qs" "$ss"; do
  [ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
cores=$(nproc)

mkdir -p "$data/dpx" "$data/out"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
make_yuv() {   # size frames file
  [ -s "$3" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$2" \
    -pix_fmt yuv444p -f rawvideo "$3"
}
make_yuv 1920x1080 30 "$data/in444.yuv"
make_yuv 176x144 2454 "$data/qcif444.yuv"
if [ ! -s "$data/dpx/f30.dpx" ]; then
  "${ff[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v 30 \
    -pix_fmt gbrp10le -start_number 1 "$data/dpx/f%d.dpx"
fi

q() { printf '%q ' "$@"; }
raw=(-f rawvideo -pix_fmt yuv444p -s 1920x1080)
one=(-threads 1 -filter_threads 1)
out="$data/out"
declare -A cmd
names=()
add() { names+=("$1"); cmd[$1]="$2"; }

add quartersieve "$(q "$qs" 1920 1080 "$data/in444.yuv" "$out/qs420.yuv" -phase 0 2)"
add quartersieve_t1 "$(q "$qs" 1920 1080 "$data/in444.yuv" "$out/qs420.yuv" -phase 0 2 -threads 1)"
add swscale "$(q "${ff[@]}" "${raw[@]}" -i "$data/in444.yuv" \
  -vf scale=flags=bicubic,format=yuv420p -f rawvideo "$out/sws420.yuv")"
add swscale_t1 "$(q "${ff[@]}" "${one[@]}" "${raw[@]}" -i "$data/in444.yuv" \
  -vf scale=flags=bicubic,format=yuv420p -f rawvideo "$out/sws420.yuv")"
add zimg "$(q "${ff[@]}" "${raw[@]}" -i "$data/in444.yuv" \
  -vf zscale=filter=lanczos,format=yuv420p -f rawvideo "$out/zimg420.yuv")"
add cat_yuv "cat $(q "$data/in444.yuv") > $(q "$out/copy.yuv")"
add qcif "$(q "$qs" 176 144 "$data/qcif444.yuv" "$out/qcif420.yuv" -phase 0 2)"
add qcif_t1 "$(q "$qs" 176 144 "$data/qcif444.yuv" "$out/qcif420.yuv" -phase 0 2 -threads 1)"
add cat_qcif "cat $(q "$data/qcif444.yuv") > $(q "$out/copy.yuv")"
add stillstack "$(q "$ss" -f DPX -d "$data/dpx" -i f -fidx 1 -lidx 30 -o "$out/ss444.yuv")"
add stillstack_t1 "$(q "$ss" -f DPX -d "$data/dpx" -i f -fidx 1 -lidx 30 -o "$out/ss444.yuv" \
  -threads 1)"
add ffmpeg_dpx "$(q "${ff[@]}" -start_number 1 -i "$data/dpx/f%d.dpx" \
  -vf format=yuv444p -f rawvideo "$out/ff444.yuv")"
add ffmpeg_dpx_t1 "$(q "${ff[@]}" "${one[@]}" -start_number 1 -i "$data/dpx/f%d.dpx" \
  -vf format=yuv444p -f rawvideo "$out/ff444.yuv")"
dpxlist=""
for ((n = 1; n <= 30; n++)); do dpxlist+=" $(q "$data/dpx/f$n.dpx")"; done
add cat_dpx "cat$dpxlist > $(q "$out/copy.dpx")"
# Both programs at 1, 2, 4, 8 and all threads.
counts=(1 2 4 8)
[ "$cores" -gt 8 ] && counts+=("$cores")
for t in "${counts[@]}"; do
  add "qs_$t" "$(q "$qs" 1920 1080 "$data/in444.yuv" "$out/qs420.yuv" -phase 0 2 -threads "$t")"
  add "ss_$t" "$(q "$ss" -f DPX -d "$data/dpx" -i f -fidx 1 -lidx 30 -o "$out/ss444.yuv" \
    -threads "$t")"
done
if [ -n "$baseline" ]; then
  # An earlier build knows no -threads: it runs on one thread.
  add base_quartersieve "$(q "$baseline/quartersieve/quartersieve" 1920 1080 "$data/in444.yuv" \
    "$out/qs420.yuv" -phase 0 2)"
  add base_qcif "$(q "$baseline/quartersieve/quartersieve" 176 144 "$data/qcif444.yuv" \
    "$out/qcif420.yuv" -phase 0 2)"
  add base_stillstack "$(q "$baseline/stillstack/stillstack" -f DPX -d "$data/dpx" -i f \
    -fidx 1 -lidx 30 -o "$out/ss444.yuv")"
fi

declare -A times peak
for name in "${names[@]}"; do times[$name]=""; peak[$name]=0; done

# Warm the page cache once, then time round after round.
for name in "${names[@]}"; do bash -c "${cmd[$name]}" >/dev/null 2>&1; done
for ((r = 1; r <= rounds; r++)); do
  for name in "${names[@]}"; do
    start=$(date +%s.%N)
    /usr/bin/time -f %M -o "$out/rss" bash -c "${cmd[$name]}" >/dev/null 2>&1
    end=$(date +%s.%N)
    times[$name]+="$(echo "$end - $start" | bc -l) "
    kib=$(tail -1 "$out/rss")
    [ "$kib" -gt "${peak[$name]}" ] && peak[$name]=$kib
  done
  echo "round $r of $rounds done" >&2
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
declare -A med
echo
echo "$(date -u +%Y-%m-%d), $cores cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "files in $data ($(df -PT "$data" | awk 'NR==2 {print $2}')); $rounds runs each, median seconds, peak resident memory"
printf '%-18s %10s %12s\n' command median peak_MiB
for name in "${names[@]}"; do
  med[$name]=$(echo "${times[$name]}" | median)
  printf '%-18s %10.3f %12.1f\n' "$name" "${med[$name]}" "$(echo "${peak[$name]} / 1024" | bc -l)"
done
ratio() { printf '%-34s %6.2f   (goal %s)\n' "$1 / $2" "$(echo "${med[$1]} / ${med[$2]}" | bc -l)" "$3"; }
echo
ratio stillstack cat_dpx "0.5"
ratio stillstack ffmpeg_dpx "0.25"
ratio quartersieve cat_yuv "0.6"
ratio quartersieve swscale "0.3"
ratio quartersieve zimg "-"
ratio qcif_t1 quartersieve_t1 "1.25: 176 x 144 per byte against 1080p, one thread"
ratio qcif cat_qcif "-"
if [ -n "$baseline" ]; then
  ratio quartersieve_t1 base_quartersieve "1.0"
  ratio qcif_t1 base_qcif "1.0"
  ratio stillstack_t1 base_stillstack "1.0"
fi
echo
echo "threads  quartersieve  stillstack"
for t in "${counts[@]}"; do
  printf '%7s  %12.3f  %10.3f\n' "$t" "${med[qs_$t]}" "${med[ss_$t]}"
done

# The outputs are not compared: the other tools use other filters and
# coefficients. They only set the pace.
