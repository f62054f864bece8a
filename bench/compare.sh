#!/usr/bin/env bash
# Times quartersieve and stillstack against ffmpeg and against cat copying
# the same input: 30 frames of 1920 x 1080 and 2,454 frames of 176 x 144
# (the same bytes), made by ffmpeg, with the files in memory. Then both
# programs at 1, 2, 4, 8 and all threads at every frame size users have:
# 176 x 144 (300 stills, 2,454 frames), 1920 x 1080 (30), DCI 4K 3840 x
# 2160 (30) and 8K 7680 x 4320 (20), each beside its write floor (dd of the
# output's size into a new file in the same folder), and the peak memory
# of stillstack -threads 256 on the 8K stills. stillstack's table has a
# row for every kind of conversion of --kinds at every size (its default
# thread count follows what a still costs), and its goals at 10 bits with
# BT.709 are timed at 1080p and 4K: against its write floor, against
# ffmpeg's zscale to yuv444p10le, and -threads 1 against --baseline.
#
#   bench/compare.sh [--dir FOLDER] [--rounds N] [--baseline BUILD]
#                    [--sizes "qcif 1080 4k 8k"] [--kinds "yuv:8 bt709:10"]
#                    [--quartersieve] [--up] [BUILD]
#
# BUILD          the build folder with the programs (default build/default,
#                which cmake --workflow --preset test or demo makes)
# --dir FOLDER   where the test files and outputs go (default: a folder in
#                /dev/shm where it exists, so that the page cache's
#                writeback to a disk does not swing the times)
# --rounds N     runs of each command (default 11); the commands run in
#                turn, round after round, and medians are compared
# --baseline B   another build of the programs (say of an earlier commit)
#                to time beside this one with -threads 1
# --sizes LIST   the frame sizes of the thread table (default all four; the
#                8K files take 4.4 GB in the folder, their outputs 3 GB)
# --kinds LIST   stillstack's conversions in the thread table, matrix:depth
#                each (default "yuv:8 bt709:10": the 8-bit default, which the
#                writer limits, and a standard matrix at 10 bits)
# --quartersieve only quartersieve's goals: 1920 x 1080 and 3840 x 2160, 8
#                and 10 bits, 30 frames and one, -threads 1 and the default,
#                each beside its write floor and the baseline build (give
#                --baseline: main before a change, built in a folder of its
#                own), -threads 1 beside bench/libyuv_baseline (libyuv's
#                I444ToI420 and I410ToI010 in a one-thread read-convert-
#                write loop, built where libyuv-dev is installed), and the
#                peak memory of each (GNU time's maximum resident set size).
#                The 4K files take 2.2 GB in the folder.
# --up           only quartersieve -up against the downsampler on the same
#                frames: 30 frames of 1920 x 1080 at 8 and 10 bits, down
#                (4:4:4 to 4:2:0, -phase 0 2) and up (that 4:2:0 back to
#                4:4:4), -threads 1 and the default, each beside the write
#                floor of its output, and -threads 1 into /dev/null (the
#                frame loop and the kernels without the page cache's writes:
#                -up writes twice the bytes); the goal is up / down <= 1.30.
#
# Needs ffmpeg (with zscale), GNU time and bc.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build/default"
rounds=11
baseline=""
data=""
sizes="qcif 1080 4k 8k"
mode=all
kinds="yuv:8 bt709:10"
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) data="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --baseline) baseline="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --quartersieve) mode=quartersieve; sizes=""; shift ;;
    --up) mode=up; sizes=""; shift ;;
    --kinds) kinds="$2"; shift 2 ;;
    -h|--help) sed -n '2,47p' "$0"; exit 0 ;;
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
make_dpx() {   # size stills folder: 10-bit RGB DPX, f1.dpx ...
  mkdir -p "$3"
  [ -s "$3/f$2.dpx" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$2" \
    -pix_fmt gbrp10le -start_number 1 "$3/f%d.dpx"
}
make_dpx 1920x1080 30 "$data/dpx"
make_dpx 3840x2160 30 "$data/dpx_4k"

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
# 4:2:2, the rows alone halved: a third more bytes out than 4:2:0.
add quartersieve_422 "$(q "$qs" 1920 1080 "$data/in444.yuv" "$out/qs422.yuv" -subsample 422)"
add swscale_422 "$(q "${ff[@]}" "${raw[@]}" -i "$data/in444.yuv" \
  -vf scale=flags=bicubic,format=yuv422p -f rawvideo "$out/sws422.yuv")"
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
# Deep colour: stillstack at 10 bits with BT.709 against ffmpeg to
# yuv444p10le (zimg, the same matrix) at 1080p and 4K, each beside the
# write floor of its output, and with -threads 1 (against --baseline's
# -threads 1 below); quartersieve at 10 bits against swscale.
[ -s "$data/in444p10.yuv" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
  -frames:v 30 -pix_fmt yuv444p10le -f rawvideo "$data/in444p10.yuv"
declare -A deep_dir=([1080]="$data/dpx" [4k]="$data/dpx_4k")
declare -A deep_mib=([1080]=356 [4k]=1424)   # 30 frames of 6 bytes a pixel
for size in 1080 4k; do
  sfx=$([ $size = 1080 ] || echo "_$size")
  add "ss_deep$sfx" "$(q "$ss" -f DPX -d "${deep_dir[$size]}" -i f -fidx 1 -lidx 30 \
    -o "$out/ss444p10.yuv" -depth 10 -matrix bt709)"
  add "ffmpeg_dpx_deep$sfx" "$(q "${ff[@]}" -start_number 1 -i "${deep_dir[$size]}/f%d.dpx" \
    -vf zscale=matrix=709:range=limited,format=yuv444p10le -f rawvideo "$out/ff444p10.yuv")"
  add "floor_ss_deep$sfx" "dd if=/dev/zero of=$(q "$out/floor") bs=1M count=${deep_mib[$size]} status=none"
done
deep_t1=(-f DPX -d "$data/dpx" -i f -fidx 1 -lidx 30 -o "$out/ss444p10.yuv" -depth 10
  -matrix bt709)
add ss_deep_t1 "$(q "$ss" "${deep_t1[@]}" -threads 1)"
add qs_deep "$(q "$qs" 1920 1080 "$data/in444p10.yuv" "$out/qs420p10.yuv" -phase 0 2 -depth 10)"
add swscale_deep "$(q "${ff[@]}" -f rawvideo -pix_fmt yuv444p10le -s 1920x1080 \
  -i "$data/in444p10.yuv" -vf scale=flags=bicubic,format=yuv420p10le -f rawvideo \
  "$out/sws420p10.yuv")"
add floor_qs_deep "dd if=/dev/zero of=$(q "$out/floor") bs=1M count=178 status=none"

# The thread table: both programs at 1, 2, 4, 8 and all threads, at every
# size, and the write floor of each output.
counts=(1 2 4 8)
[ "$cores" -gt 8 ] && counts+=("$cores")
declare -A geometry=([qcif]=176x144 [1080]=1920x1080 [4k]=3840x2160 [8k]=7680x4320)
declare -A stills=([qcif]=300 [1080]=30 [4k]=30 [8k]=20)
declare -A frames=([qcif]=2454 [1080]=30 [4k]=30 [8k]=20)
# A kind's part of the names: "" for yuv:8, the default, "_bt709_10" else.
ss_kind() { [ "$1" = yuv:8 ] && echo "" || echo "_${1%:*}_${1#*:}"; }
for size in $sizes; do
  g=${geometry[$size]}; w=${g%x*}; h=${g#*x}
  make_dpx "$g" "${stills[$size]}" "$data/dpx_$size"
  make_yuv "$g" "${frames[$size]}" "$data/in444_$size.yuv"
  for kind in $kinds; do
    m=${kind%:*}; d=${kind#*:}; k=$(ss_kind "$kind")
    for t in "${counts[@]}" default; do
      threads=(-threads "$t"); [ "$t" = default ] && threads=()
      add "ss${k}_${size}_$t" "$(q "$ss" -d "$data/dpx_$size" -i f -fidx 1 \
        -lidx "${stills[$size]}" -o "$out/ss444.yuv" -matrix "$m" -depth "$d" "${threads[@]}")"
    done
    # The floor: the output's size in MiB, written by dd into a new file.
    ss_mib=$(( ((d > 8 ? 6 : 3) * w * h * stills[$size] + 1048575) / 1048576 ))
    add "floor_ss${k}_$size" "dd if=/dev/zero of=$(q "$out/floor") bs=1M count=$ss_mib status=none"
  done
  for t in "${counts[@]}"; do
    add "qs_${size}_$t" "$(q "$qs" "$w" "$h" "$data/in444_$size.yuv" "$out/qs420.yuv" \
      -phase 0 2 -threads "$t")"
  done
  add "qs_${size}_default" "$(q "$qs" "$w" "$h" "$data/in444_$size.yuv" "$out/qs420.yuv" \
    -phase 0 2)"
  qs_mib=$(( ((w * h + 2 * (w / 2) * (h / 2)) * frames[$size] + 1048575) / 1048576 ))
  add "floor_qs_$size" "dd if=/dev/zero of=$(q "$out/floor") bs=1M count=$qs_mib status=none"
done
case " $sizes " in *" 8k "*)
  add ss_8k_256 "$(q "$ss" -d "$data/dpx_8k" -i f -fidx 1 -lidx 20 -o "$out/ss444.yuv" \
    -threads 256)" ;;
esac
if [ -n "$baseline" ]; then
  # One thread, as -threads 1 runs here (a build without -threads runs so
  # anyway: give BASELINE_THREADS= for one).
  bt=${BASELINE_THREADS--threads 1}
  add base_quartersieve "$(q "$baseline/quartersieve/quartersieve" 1920 1080 "$data/in444.yuv" \
    "$out/qs420.yuv" -phase 0 2) $bt"
  add base_qcif "$(q "$baseline/quartersieve/quartersieve" 176 144 "$data/qcif444.yuv" \
    "$out/qcif420.yuv" -phase 0 2) $bt"
  add base_stillstack "$(q "$baseline/stillstack/stillstack" -f DPX -d "$data/dpx" -i f \
    -fidx 1 -lidx 30 -o "$out/ss444.yuv") $bt"
  add base_ss_deep_t1 "$(q "$baseline/stillstack/stillstack" "${deep_t1[@]}") $bt"
fi

if [ "$mode" = quartersieve ]; then
  # quartersieve's goals alone, every command in every round: after (this
  # build) and before (the baseline), -threads 1 and the default, on 30
  # frames and on one, beside the write floor and libyuv.
  names=()
  yuvbase="$build/bench/libyuv_baseline"
  [ -x "$yuvbase" ] || echo "no $yuvbase (apt-get install libyuv-dev, then build): no libyuv rows" >&2
  declare -A qgeometry=([1080]=1920x1080 [4k]=3840x2160)
  for size in 1080 4k; do
    g=${qgeometry[$size]}; w=${g%x*}; h=${g#*x}
    for depth in 8 10; do
      fmt=yuv444p; bytes=1
      [ "$depth" = 10 ] && { fmt=yuv444p10le; bytes=2; }
      input="$data/goal_${size}_$depth.yuv"; one1="$data/goal1_${size}_$depth.yuv"
      [ -s "$input" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=$g:rate=25" -frames:v 30 \
        -pix_fmt "$fmt" -f rawvideo "$input"
      [ -s "$one1" ] || head -c $((3 * w * h * bytes)) "$input" > "$one1"
      k="${size}_$depth"
      for build_ in after before; do
        prog="$qs"; [ $build_ = before ] && prog="$baseline/quartersieve/quartersieve"
        [ $build_ = before ] && [ -z "$baseline" ] && continue
        add "${build_}_${k}_t1" "$(q "$prog" "$w" "$h" "$input" "$out/qs420.yuv" -phase 0 2 \
          -depth "$depth" -threads 1)"
        add "${build_}_${k}_def" "$(q "$prog" "$w" "$h" "$input" "$out/qs420.yuv" -phase 0 2 \
          -depth "$depth")"
        add "${build_}1_${k}_t1" "$(q "$prog" "$w" "$h" "$one1" "$out/qs420.yuv" -phase 0 2 \
          -depth "$depth" -threads 1)"
        add "${build_}1_${k}_def" "$(q "$prog" "$w" "$h" "$one1" "$out/qs420.yuv" -phase 0 2 \
          -depth "$depth")"
      done
      [ -x "$yuvbase" ] && add "libyuv_$k" "$(q "$yuvbase" "$w" "$h" "$input" "$out/yuv420.yuv" "$depth")"
      mib=$(( ((w * h + 2 * (w / 2) * (h / 2)) * bytes * 30 + 1048575) / 1048576 ))
      add "floor_$k" "dd if=/dev/zero of=$(q "$out/floor") bs=1M count=$mib status=none"
    done
  done
fi
if [ "$mode" = up ]; then
  # -up against the downsampler, every command in every round: the same 30
  # frames down (4:4:4 in, 4:2:0 out) and up (that 4:2:0 in, 4:4:4 out).
  names=()
  for depth in 8 10; do
    fmt=yuv444p; bytes=1
    [ "$depth" = 10 ] && { fmt=yuv444p10le; bytes=2; }
    input="$data/goal_1080_$depth.yuv"; sub="$data/up_1080_$depth.yuv"
    [ -s "$input" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v 30 \
      -pix_fmt "$fmt" -f rawvideo "$input"
    [ -s "$sub" ] || "$qs" 1920 1080 "$input" "$sub" -phase 0 2 -depth "$depth" 2>/dev/null
    for t in t1 def; do
      threads=(-threads 1); [ $t = def ] && threads=()
      add "down_${depth}_$t" "$(q "$qs" 1920 1080 "$input" "$out/qs420.yuv" -phase 0 2 \
        -depth "$depth" "${threads[@]}")"
      add "up_${depth}_$t" "$(q "$qs" 1920 1080 "$sub" "$out/qs444.yuv" -up -phase 0 2 \
        -depth "$depth" "${threads[@]}")"
    done
    add "down_${depth}_null" "$(q "$qs" 1920 1080 "$input" /dev/null -phase 0 2 -depth "$depth" \
      -threads 1)"
    add "up_${depth}_null" "$(q "$qs" 1920 1080 "$sub" /dev/null -up -phase 0 2 -depth "$depth" \
      -threads 1)"
    add "floor_down_$depth" "dd if=/dev/zero of=$(q "$out/floor") bs=1M count=$((89 * bytes)) status=none"
    add "floor_up_$depth" "dd if=/dev/zero of=$(q "$out/floor") bs=1M count=$((178 * bytes)) status=none"
  done
fi
echo "load before the rounds: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
loadStart=$(cut -d' ' -f1-3 /proc/loadavg)

declare -A times peak
for name in "${names[@]}"; do times[$name]=""; peak[$name]=0; done

# Warm the page cache once, then time round after round.
for name in "${names[@]}"; do bash -c "${cmd[$name]}" >/dev/null 2>&1; rm -f "$out"/*; done
for ((r = 1; r <= rounds; r++)); do
  for name in "${names[@]}"; do
    # Every output is a new file, as the floors' are: truncating an old one
    # costs its pages' release.
    rm -f "$out"/*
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
if [ "$mode" = up ]; then
  echo
  echo "load average (1, 5, 15 min): $loadStart before the rounds, $(cut -d' ' -f1-3 /proc/loadavg) after"
  echo "quartersieve -up against the downsampler, 30 frames of 1920 x 1080: median seconds"
  printf '%-10s %8s %8s %8s %10s %10s %8s\n' depth/thr down up up/down down/floor up/floor goal
  for depth in 8 10; do
    for t in t1 def; do
      printf '%-10s %8.3f %8.3f %8.2f %10.2f %10.2f %8s\n' "$depth $t" "${med[down_${depth}_$t]}" \
        "${med[up_${depth}_$t]}" "$(echo "${med[up_${depth}_$t]} / ${med[down_${depth}_$t]}" | bc -l)" \
        "$(echo "${med[down_${depth}_$t]} / ${med[floor_down_$depth]}" | bc -l)" \
        "$(echo "${med[up_${depth}_$t]} / ${med[floor_up_$depth]}" | bc -l)" 1.30
    done
    printf '%-10s %8.3f %8.3f %8.2f %10s %10s %8s\n' "$depth null" "${med[down_${depth}_null]}" \
      "${med[up_${depth}_null]}" \
      "$(echo "${med[up_${depth}_null]} / ${med[down_${depth}_null]}" | bc -l)" - - -
  done
  exit 0
fi
if [ "$mode" = quartersieve ]; then
  mib() { echo "${peak[$1]:-0} / 1024" | bc -l; }
  r() { [ -n "${med[$1]:-}" ] && [ -n "${med[$2]:-}" ] && echo "${med[$1]} / ${med[$2]}" | bc -l || echo 0; }
  echo
  echo "load average (1, 5, 15 min): $loadStart before the rounds, $(cut -d' ' -f1-3 /proc/loadavg) after"
  echo "quartersieve -phase 0 2, 30 frames: median seconds; before = ${baseline:-none}"
  printf '%-8s %9s %9s %9s %9s %8s %8s %8s %8s %8s %8s %8s %8s\n' size t1_bef t1_aft def_bef \
    def_aft floor t1_a/b def_a/b dbef/fl daft/fl t1/libyuv peak_bef peak_aft
  for k in 1080_8 1080_10 4k_8 4k_10; do
    printf '%-8s %9.3f %9.3f %9.3f %9.3f %8.3f %8.2f %8.2f %8.2f %8.2f %8.2f %8.0f %8.0f\n' "$k" \
      "${med[before_${k}_t1]:-0}" "${med[after_${k}_t1]}" "${med[before_${k}_def]:-0}" \
      "${med[after_${k}_def]}" "${med[floor_$k]}" "$(r after_${k}_t1 before_${k}_t1)" \
      "$(r after_${k}_def before_${k}_def)" "$(r before_${k}_def floor_$k)" \
      "$(r after_${k}_def floor_$k)" "$(r after_${k}_t1 libyuv_$k)" \
      "$(mib before_${k}_def)" "$(mib after_${k}_def)"
  done
  echo "one frame: median seconds, default / -threads 1"
  printf '%-8s %9s %9s %9s %9s %8s %8s\n' size t1_bef def_bef t1_aft def_aft d/t1_bef d/t1_aft
  for k in 1080_8 1080_10 4k_8 4k_10; do
    printf '%-8s %9.4f %9.4f %9.4f %9.4f %8.2f %8.2f\n' "$k" "${med[before1_${k}_t1]:-0}" \
      "${med[before1_${k}_def]:-0}" "${med[after1_${k}_t1]}" "${med[after1_${k}_def]}" \
      "$(r before1_${k}_def before1_${k}_t1)" "$(r after1_${k}_def after1_${k}_t1)"
  done
  echo "goals: after / before <= 1.00 everywhere; default / floor <= 1.20 at 1080p, 1.30 at 4K;"
  echo "       -threads 1 / libyuv <= 1.00 at 1080p; peak at 4K default <= 150 MiB (8 bits),"
  echo "       300 MiB (10 bits); one frame: default / -threads 1 <= 1.00"
  exit 0
fi
echo
ratio stillstack cat_dpx "0.5"
ratio stillstack ffmpeg_dpx "0.25"
ratio quartersieve cat_yuv "0.6"
ratio quartersieve swscale "0.3"
ratio quartersieve zimg "-"
ratio quartersieve_422 cat_yuv "-: -subsample 422"
ratio quartersieve_422 swscale_422 "-: the same / swscale yuv444p to yuv422p"
ratio quartersieve_422 quartersieve "-: 4:2:2 / 4:2:0"
ratio qcif_t1 quartersieve_t1 "1.25: 176 x 144 per byte against 1080p, one thread"
ratio ss_deep ffmpeg_dpx_deep "0.35: stillstack -depth 10 -matrix bt709 / zscale, 1080p"
ratio ss_deep floor_ss_deep "1.35: the same / its write floor, 1080p"
ratio ss_deep_4k ffmpeg_dpx_deep_4k "0.35: the same / zscale, 4K"
ratio ss_deep_4k floor_ss_deep_4k "1.35: the same / its write floor, 4K"
ratio qs_deep swscale_deep "0.35: quartersieve -depth 10 / swscale yuv444p10le to yuv420p10le"
ratio qs_deep floor_qs_deep "1.3: the same / its write floor"
ratio qcif cat_qcif "-"
if [ -n "$baseline" ]; then
  ratio quartersieve_t1 base_quartersieve "1.0"
  ratio qcif_t1 base_qcif "1.0"
  ratio stillstack_t1 base_stillstack "1.0"
  ratio base_ss_deep_t1 ss_deep_t1 "2.8 at least: -depth 10 -matrix bt709 -threads 1, before / now"
fi
echo
# The thread tables, seconds; then the goals: the default within 10 % of
# the best count and never slower than one thread (def/best at most 1.10,
# def/t1 at most 1.0); stillstack's best at most 1.2 and quartersieve's
# 1.3 times the write floor at 1080p and 4K.
table() {   # prefix title
  echo "$2"
  printf '%-6s' size; for t in "${counts[@]}" default; do printf ' %8s' "$t"; done
  printf ' %8s %9s %9s %9s\n' floor def/best def/t1 t_best/floor
  for size in $sizes; do
    printf '%-6s' "$size"
    best=""
    for t in "${counts[@]}"; do
      v=${med[${1}_${size}_$t]}; printf ' %8.3f' "$v"
      if [ -z "$best" ] || [ "$(echo "$v < $best" | bc -l)" = 1 ]; then best=$v; fi
    done
    d=${med[${1}_${size}_default]}; f=${med[floor_${1}_$size]}
    printf ' %8.3f %8.3f %9.2f %9.2f %9.2f\n' "$d" "$f" "$(echo "$d / $best" | bc -l)" \
      "$(echo "$d / ${med[${1}_${size}_1]}" | bc -l)" "$(echo "$best / $f" | bc -l)"
  done
}
for kind in $kinds; do
  table "ss$(ss_kind "$kind")" "stillstack -matrix ${kind%:*} -depth ${kind#*:}"
done
table qs quartersieve
case " $sizes " in *" 8k "*)
  printf 'stillstack 8K -threads 256: %.3f s, peak %.0f MiB (bound: 1024 MiB + one still, 285 MiB)\n' \
    "${med[ss_8k_256]}" "$(echo "${peak[ss_8k_256]} / 1024" | bc -l)" ;;
esac
printf 'peak MiB at 8K: stillstack default %.0f, quartersieve default %.0f\n' \
  "$(echo "${peak[ss_8k_default]:-0} / 1024" | bc -l)" "$(echo "${peak[qs_8k_default]:-0} / 1024" | bc -l)"

# The outputs are not compared: the other tools use other filters and
# coefficients. They only set the pace.
