#!/usr/bin/env bash
# Measures 4:4:4 -> 4:2:0 -> 4:4:4 round trips: quartersieve downsamples at a
# named siting, then each up-converter brings the chroma back to 4:4:4, told
# that siting; the PSNR of Cb and Cr against the source (ffmpeg's psnr
# filter: the mean squared error over all frames and the whole picture,
# edges included) is printed as the Markdown tables of docs/chroma-siting.md,
# one a source.
#
#   docs/measure_round_trips.sh [--build build/default] [--dir /dev/shm/round-trips]
#
# The sources are docs/siting_sources.sh's: the zone plate at 1280 x 720, 8
# frames, with detail up to 0.35 cycles per sample (the tests' pattern) and
# up to 0.2 (all of it within what 4:2:0 can keep), and testsrc2 at 1920 x
# 1080, 30 frames. The sitings: left
# (-phase 0 2), centre (2 2) and top-left (0 0). The up-converters:
#   - quartersieve's upsampler at the phase pair downsampled with:
#     `quartersieve -up` where the build's quartersieve has it, else the
#     build's bench/upsample_raw (the same kernel over raw files);
#   - zscale (zimg) with its default filter (bilinear), spline36 and
#     lanczos, the input's siting told with chromalin=;
#   - swscale (the scale filter) with bicubic (its default), spline and
#     lanczos, the input's siting told with in_h_chr_pos and in_v_chr_pos
#     (1/256 of a luma sample);
#   - for comparison, each scaler told nothing, and zscale told chromal=
#     (the output's siting, which a 4:4:4 output does not have).
# Every up-conversion must give back the luma exactly (PSNR inf): a cell
# whose luma differs is marked "luma!".
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
dir=/dev/shm/round-trips
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--dir DIR]" >&2; exit 1 ;;
  esac
done
quartersieve=$build/quartersieve/quartersieve
upsample_raw=$build/bench/upsample_raw
mkdir -p "$dir"
. docs/siting_sources.sh

if "$quartersieve" --help 2>&1 | grep -q -- '^ *-up'; then
  ours="quartersieve \`-up\`"
else
  ours="quartersieve's upsampler (\`bench/upsample_raw\`)"
fi

sitings=(left center topleft)
phase_of() { case $1 in left) echo "0 2" ;; center) echo "2 2" ;; topleft) echo "0 0" ;; esac; }
# swscale's in_h_chr_pos:in_v_chr_pos for a siting.
chr_pos() { case $1 in left) echo "0:128" ;; center) echo "128:128" ;; topleft) echo "0:0" ;; esac; }

# up <kind> <siting> <w> <h> <in 4:2:0> <out 4:4:4>
up() {
  local kind=$1 siting=$2 w=$3 h=$4 in=$5 out=$6
  local pos; pos=$(chr_pos "$siting")
  local vf
  case "$kind" in
    ours)
      # shellcheck disable=SC2046
      if [ "$ours" = "quartersieve \`-up\`" ]; then
        "$quartersieve" "$w" "$h" "$in" "$out" -up -phase $(phase_of "$siting") >/dev/null 2>&1
      else
        "$upsample_raw" "$w" "$h" "$in" "$out" $(phase_of "$siting")
      fi
      return ;;
    zscale) vf="zscale=chromalin=$siting" ;;
    zscale-spline36) vf="zscale=chromalin=$siting:filter=spline36" ;;
    zscale-lanczos) vf="zscale=chromalin=$siting:filter=lanczos" ;;
    zscale-chromal) vf="zscale=chromal=$siting" ;;
    zscale-untold) vf="zscale" ;;
    sws-bicubic) vf="scale=in_h_chr_pos=${pos%%:*}:in_v_chr_pos=${pos##*:}:flags=bicubic" ;;
    sws-spline) vf="scale=in_h_chr_pos=${pos%%:*}:in_v_chr_pos=${pos##*:}:flags=spline" ;;
    sws-lanczos) vf="scale=in_h_chr_pos=${pos%%:*}:in_v_chr_pos=${pos##*:}:flags=lanczos" ;;
    sws-untold) vf="scale" ;;
  esac
  ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s "${w}x$h" -i "$in" -vf "$vf,format=yuv444p" \
    -f rawvideo "$out"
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

make_sources "$dir" zb
kinds=(ours zscale zscale-spline36 zscale-lanczos sws-bicubic sws-spline sws-lanczos
       sws-untold zscale-untold zscale-chromal)
declare -A cell
for src in zp zb ts; do
  source_size "$src"
  for siting in "${sitings[@]}"; do
    # shellcheck disable=SC2046
    "$quartersieve" "$w" "$h" "$dir/$src-444.yuv" "$dir/down.yuv" \
      -phase $(phase_of "$siting") >/dev/null 2>&1
    for kind in "${kinds[@]}"; do
      if up "$kind" "$siting" "$w" "$h" "$dir/down.yuv" "$dir/up.yuv"; then
        cell[$kind,$src,$siting]=$(psnr "$w" "$h" "$dir/up.yuv" "$dir/$src-444.yuv")
      else
        cell[$kind,$src,$siting]=failed
      fi
    done
  done
done

name_of() {
  case $1 in
    ours) echo "$ours, matched phase" ;;
    zscale) echo "zscale \`chromalin=\` (default filter, bilinear)" ;;
    zscale-spline36) echo "zscale \`chromalin=\`, \`filter=spline36\`" ;;
    zscale-lanczos) echo "zscale \`chromalin=\`, \`filter=lanczos\`" ;;
    sws-bicubic) echo "swscale \`in_h_chr_pos\`, \`in_v_chr_pos\` (default flags, bicubic)" ;;
    sws-spline) echo "swscale \`in_h_chr_pos\`, \`in_v_chr_pos\`, \`flags=spline\`" ;;
    sws-lanczos) echo "swscale \`in_h_chr_pos\`, \`in_v_chr_pos\`, \`flags=lanczos\`" ;;
    sws-untold) echo "swscale told nothing (\`-vf scale\`, bicubic)" ;;
    zscale-untold) echo "zscale told nothing" ;;
    zscale-chromal) echo "zscale \`chromal=\` (the output's siting)" ;;
  esac
}

for src in zp zb ts; do
  case $src in
    zp) echo "Zone plate to 0.35 cycles per sample, 1280 x 720, 8 frames: Cb / Cr PSNR, dB" ;;
    zb) echo "Zone plate to 0.2 cycles per sample, 1280 x 720, 8 frames: Cb / Cr PSNR, dB" ;;
    ts) echo "testsrc2, 1920 x 1080, 30 frames: Cb / Cr PSNR, dB" ;;
  esac
  echo
  echo "| up-conversion | left (\`-phase 0 2\`) | centre (\`2 2\`) | top-left (\`0 0\`) |"
  echo "|---|---|---|---|"
  for kind in "${kinds[@]}"; do
    line="| $(name_of "$kind")"
    for siting in "${sitings[@]}"; do
      line+=" | ${cell[$kind,$src,$siting]}"
    done
    echo "$line |"
  done
  echo
done
