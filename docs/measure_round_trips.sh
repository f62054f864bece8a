#!/usr/bin/env bash
# Measures 4:4:4 -> 4:2:0 (or 4:2:2) -> 4:4:4 round trips: quartersieve
# downsamples at a named siting, then each up-converter brings the chroma
# back to 4:4:4, told that siting; the PSNR of Cb and Cr against the source
# (ffmpeg's psnr filter: the mean squared error over all frames and the
# whole picture, edges included) is printed as the Markdown tables of
# docs/chroma-siting.md, one a source and layout.
#
#   docs/measure_round_trips.sh [--build build/default] [--dir /dev/shm/round-trips]
#                               [--sources "zp zb ts nf"]
#
# The sources are docs/siting_sources.sh's: the zone plate at 1280 x 720, 8
# frames, with detail up to 0.35 cycles per sample (the tests' pattern) and
# up to 0.2 (all of it within what 4:2:0 can keep), and testsrc2 at 1920 x
# 1080, 30 frames; and a natural-looking picture made here (nf, below).
# --sources measures only those named (4:2:2 never takes zp). The sitings: 4:2:0 left (-phase 0 2), centre (2 2) and
# top-left (0 0); 4:2:2 left (-subsample 422 -phase 0 0) and centre (2 0).
# The up-converters:
#   - quartersieve -up at the phase pair downsampled with;
#   - zscale (zimg) with its default filter (bilinear), spline36 and
#     lanczos (its default 3 lobes, and 4 as quartersieve's), the input's
#     siting told with chromalin=;
#   - swscale (the scale filter) with bicubic (its default), spline and
#     lanczos (3 lobes and 4), the input's siting told with in_h_chr_pos
#     and in_v_chr_pos (1/256 of a luma sample; 0 in a direction not
#     halved);
#   - for comparison, each scaler told nothing, and zscale told chromal=
#     (the output's siting, which a 4:4:4 output does not have).
# Every up-conversion must give back the luma exactly (PSNR inf): a cell
# whose luma differs is marked "luma!".
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
dir=/dev/shm/round-trips
only="zp zb ts nf"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --sources) only=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--dir DIR] [--sources LIST]" >&2; exit 1 ;;
  esac
done
quartersieve=$build/quartersieve/quartersieve
if ! "$quartersieve" --help 2>&1 | grep -q -- '^ *-up '; then
  echo "$0: $quartersieve has no -up" >&2
  exit 1
fi
mkdir -p "$dir"
. docs/siting_sources.sh

# nf: 1/f noise, a picture with the falling spectrum of natural scenes
# (amplitude about 1 / frequency), 1280 x 720, 8 frames: seven octaves of
# ffmpeg's uniform noise (its fixed seeds, new noise each frame), 1280 x 720
# down to 20 x 11 samples, each scaled up to 1280 x 720 (bicubic) and
# added with weights 1, 2, 4 .. 64, the coarsest the strongest.
natural_noise() {   # natural_noise <out>
  local graph="" inputs="" k
  for k in 0 1 2 3 4 5 6; do
    graph+="color=c=gray:s=$((1280 >> k))x$((720 >> k)):r=25,format=yuv444p,"
    graph+="noise=c0s=100:c0_seed=$((3 * k + 1)):c1s=100:c1_seed=$((3 * k + 2)):"
    graph+="c2s=100:c2_seed=$((3 * k + 3)):allf=t,scale=1280:720:flags=bicubic[o$k];"
    inputs+="[o$k]"
  done
  ffmpeg -v error -y -filter_complex "$graph${inputs}mix=inputs=7:weights='1 2 4 8 16 32 64'" \
    -frames:v 8 -f rawvideo "$1"
}

# The sitings of a layout, and each siting's quartersieve -phase pair and
# swscale in_h_chr_pos:in_v_chr_pos.
sitings_of() { if [ "$1" = 422 ]; then echo "left center"; else echo "left center topleft"; fi; }
phase_of() {
  case $1,$2 in
    420,left) echo "0 2" ;; 420,center) echo "2 2" ;; 420,topleft) echo "0 0" ;;
    422,left) echo "0 0" ;; 422,center) echo "2 0" ;;
  esac
}
# A direction not halved takes 0: swscale places full-height chroma rows by
# in_v_chr_pos too (128 would move them half a row down).
chr_pos() {
  case $1,$2 in
    420,left) echo "0:128" ;; 420,center) echo "128:128" ;; 420,topleft) echo "0:0" ;;
    422,left) echo "0:0" ;; 422,center) echo "128:0" ;;
  esac
}

# up <kind> <layout> <siting> <w> <h> <in> <out 4:4:4>
up() {
  local kind=$1 layout=$2 siting=$3 w=$4 h=$5 in=$6 out=$7
  local pos; pos=$(chr_pos "$layout" "$siting")
  local sws="in_h_chr_pos=${pos%%:*}:in_v_chr_pos=${pos##*:}"
  local vf
  case "$kind" in
    ours)
      # shellcheck disable=SC2046
      "$quartersieve" "$w" "$h" "$in" "$out" -up -subsample "$layout" \
        -phase $(phase_of "$layout" "$siting") >/dev/null 2>&1
      return ;;
    zscale) vf="zscale=chromalin=$siting" ;;
    zscale-spline36) vf="zscale=chromalin=$siting:filter=spline36" ;;
    zscale-lanczos) vf="zscale=chromalin=$siting:filter=lanczos" ;;
    zscale-lanczos4) vf="zscale=chromalin=$siting:filter=lanczos:param_a=4" ;;
    zscale-chromal) vf="zscale=chromal=$siting" ;;
    zscale-untold) vf="zscale" ;;
    sws-bicubic) vf="scale=$sws:flags=bicubic" ;;
    sws-spline) vf="scale=$sws:flags=spline" ;;
    sws-lanczos) vf="scale=$sws:flags=lanczos" ;;
    sws-lanczos4) vf="scale=$sws:flags=lanczos:param0=4" ;;
    sws-untold) vf="scale" ;;
  esac
  ffmpeg -v error -y -f rawvideo -pix_fmt "yuv${layout}p" -s "${w}x$h" -i "$in" \
    -vf "$vf,format=yuv444p" -f rawvideo "$out"
}

# "Cb / Cr" PSNR of a 4:4:4 file against the source, to 0.01 dB.
psnr() {   # psnr <w> <h> <test> <reference>
  ffmpeg -hide_banner -nostats -f rawvideo -pix_fmt yuv444p -s "$1x$2" -i "$3" \
    -f rawvideo -pix_fmt yuv444p -s "$1x$2" -i "$4" -lavfi psnr -f null - 2>&1 |
    python3 -c '
import re, sys
m = re.search(r"PSNR y:(\S+) u:(\S+) v:(\S+)", sys.stdin.read())
if not m:
    print("failed")
else:
    y, u, v = m.groups()
    print("%.2f / %.2f%s" % (float(u), float(v), "" if y == "inf" else " luma!"))'
}

name_of() {
  case $1 in
    ours) echo "quartersieve \`-up\`, the phase downsampled with" ;;
    zscale) echo "zscale \`chromalin=\` (default filter, bilinear)" ;;
    zscale-spline36) echo "zscale \`chromalin=\`, \`filter=spline36\`" ;;
    zscale-lanczos) echo "zscale \`chromalin=\`, \`filter=lanczos\` (3 lobes)" ;;
    zscale-lanczos4) echo "zscale \`chromalin=\`, \`filter=lanczos:param_a=4\` (4 lobes)" ;;
    sws-bicubic) echo "swscale \`in_h_chr_pos\`, \`in_v_chr_pos\` (default flags, bicubic)" ;;
    sws-spline) echo "swscale \`in_h_chr_pos\`, \`in_v_chr_pos\`, \`flags=spline\`" ;;
    sws-lanczos) echo "swscale \`in_h_chr_pos\`, \`in_v_chr_pos\`, \`flags=lanczos\` (3 lobes)" ;;
    sws-lanczos4) echo "swscale \`in_h_chr_pos\`, \`in_v_chr_pos\`, \`flags=lanczos:param0=4\` (4 lobes)" ;;
    sws-untold) echo "swscale told nothing (\`-vf scale\`, bicubic)" ;;
    zscale-untold) echo "zscale told nothing" ;;
    zscale-chromal) echo "zscale \`chromal=\` (the output's siting)" ;;
  esac
}

heading() {   # heading <source> <layout>
  local what
  case $1 in
    zp) what="Zone plate to 0.35 cycles per sample, 1280 x 720, 8 frames" ;;
    zb) what="Zone plate to 0.2 cycles per sample, 1280 x 720, 8 frames" ;;
    ts) what="testsrc2, 1920 x 1080, 30 frames" ;;
    nf) what="1/f noise, 1280 x 720, 8 frames" ;;
  esac
  echo "$what, through 4:${2:1:1}:${2:2:1}: Cb / Cr PSNR, dB"
  echo
  if [ "$2" = 422 ]; then
    echo "| up-conversion | left (\`-subsample 422 -phase 0 0\`) | centre (\`2 0\`) |"
    echo "|---|---|---|"
  else
    echo "| up-conversion | left (\`-phase 0 2\`) | centre (\`2 2\`) | top-left (\`0 0\`) |"
    echo "|---|---|---|---|"
  fi
}

make_sources "$dir" zb
natural_noise "$dir/nf-444.yuv"
kinds=(ours zscale zscale-spline36 zscale-lanczos zscale-lanczos4 sws-bicubic sws-spline
       sws-lanczos sws-lanczos4 sws-untold zscale-untold zscale-chromal)
for layout in 420 422; do
  sources="zp zb ts nf"
  [ "$layout" = 422 ] && sources="zb ts nf"
  for src in $sources; do
    case " $only " in *" $src "*) ;; *) continue ;; esac
    source_size "$src"
    declare -A cell=()
    for siting in $(sitings_of "$layout"); do
      # shellcheck disable=SC2046
      "$quartersieve" "$w" "$h" "$dir/$src-444.yuv" "$dir/down.yuv" -subsample "$layout" \
        -phase $(phase_of "$layout" "$siting") >/dev/null 2>&1
      for kind in "${kinds[@]}"; do
        if up "$kind" "$layout" "$siting" "$w" "$h" "$dir/down.yuv" "$dir/up.yuv"; then
          cell[$kind,$siting]=$(psnr "$w" "$h" "$dir/up.yuv" "$dir/$src-444.yuv")
        else
          cell[$kind,$siting]=failed
        fi
      done
    done
    heading "$src" "$layout"
    for kind in "${kinds[@]}"; do
      line="| $(name_of "$kind")"
      for siting in $(sitings_of "$layout"); do
        line+=" | ${cell[$kind,$siting]}"
      done
      echo "$line |"
    done
    echo
    unset cell
  done
done
