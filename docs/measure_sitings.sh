#!/usr/bin/env bash
# Measures with sitingprobe where common conversions put 4:2:0 chroma, and
# prints the Markdown rows of the table in docs/siting-probe.md.
#
#   docs/measure_sitings.sh [--build build/default] [--dir /dev/shm/sitings]
#
# Two sources, made by ffmpeg itself: a zone plate (geq; chroma detail at
# every frequency up to 0.35 cycles per sample in every direction, the
# pattern the tests make) at 1280 x 720, 8 frames, and testsrc2 at 1920 x
# 1080, 30 frames. Needs ffmpeg; ImageMagick's convert (or $IMCONVERT), x265
# and zscale are measured where present.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
dir=/dev/shm/sitings
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--dir DIR]" >&2; exit 1 ;;
  esac
done
probe=$build/sitingprobe/sitingprobe
quartersieve=$build/quartersieve/quartersieve
mkdir -p "$dir"

zoneplate() {
  local a="PI*0.35*(pow(X-W/2+0.37*N,2)/(W/2)"
  local dy="pow(Y-H/2+0.21*N,2)/(H/2))"
  ffmpeg -v error -y -f lavfi -i "nullsrc=s=$1x$2:r=25,format=yuv444p,geq=\
lum='128+96*cos(0.8*$a+$dy)':cb='128+96*cos($a+$dy+1)':cr='128+96*cos($a-$dy+0.5)'" \
    -frames:v "$3" -f rawvideo "$4"
}

# One row: the name, then the probe's positions, PSNR, explained share and
# sharpness for each source (Cb and Cr agree everywhere here; Cr is shown
# only where it differs).
row() {
  local name=$1; shift
  local cells=""
  for src in zp ts; do
    local w h
    if [ "$src" = zp ]; then w=1280; h=720; else w=1920; h=1080; fi
    local out="$dir/$src-test.yuv"
    "$@" "$w" "$h" "$dir/$src-444.yuv" "$out" || { cells+=" | failed"; continue; }
    cells+=" | $("$probe" "$w" "$h" "$dir/$src-444.yuv" "$out" -subsample "${subsample:-420}" -json |
      python3 -c '
import json, sys
d = json.load(sys.stdin)
def p(v): return "-" if v is None else ("%g" % v)
cb, cr = d["cb"], d["cr"]
pos = "(%s, %s)" % (p(cb["horizontal"]), p(cb["vertical"]))
if (cb["horizontal"], cb["vertical"]) != (cr["horizontal"], cr["vertical"]):
    pos += ", Cr (%s, %s)" % (p(cr["horizontal"]), p(cr["vertical"]))
s = cb["sharpness"]
sharp = min(v for v in (s["horizontal"], s["vertical"]) if v is not None)
print("%s | %.1f dB, %.0f %%, %.2f dB" % (pos, cb["psnr"], 100 * cb["explained"], sharp))')"
  done
  echo "| $name$cells |"
}

ff() {   # ff <options...> <w> <h> <in> <out>
  local n=$(($# - 4)); local opts=("${@:1:$n}"); shift "$n"
  ffmpeg -v error -y -f rawvideo -pix_fmt yuv444p -s "$1x$2" -i "$3" "${opts[@]}" \
    -f rawvideo "$4"
}

qs() {   # qs <x> <y> <w> <h> <in> <out>
  "$quartersieve" "$3" "$4" "$5" "$6" -phase "$1" "$2" >/dev/null 2>&1
}

x265_round_trip() {   # quartersieve -phase 0 2, x265 --lossless, ffmpeg's decode
  local w=$1 h=$2 in=$3 out=$4
  "$quartersieve" "$w" "$h" "$in" "$dir/qs.y4m" -phase 0 2 >/dev/null 2>&1
  x265 --log-level error --no-progress --input "$dir/qs.y4m" --lossless --chromaloc 0 -o "$dir/qs.hevc"
  ffmpeg -v error -y -i "$dir/qs.hevc" -f rawvideo -pix_fmt yuv420p "$out"
}

magick() {   # ImageMagick's YUV coder, 4:4:4 in, -sampling-factor 2x2 out
  # With -interlace plane it writes each frame of several to a file of its
  # own (im-0.yuv, im-1.yuv, ...), and 6.9.11 ends with status 1 and no
  # message, the files written whole: the probe's size check stands in for
  # its status.
  local base=$dir/im
  rm -f "$base".yuv "$base"-*.yuv
  "$imconvert" -size "$1x$2" -depth 8 -sampling-factor 4:4:4 -interlace plane "yuv:$3" \
    -sampling-factor 2x2 -interlace plane "yuv:$base.yuv" || true
  if [ -f "$base.yuv" ]; then
    mv "$base.yuv" "$4"
  else
    local frames=$(($(stat -c %s "$3") / ($1 * $2 * 3)))
    for ((i = 0; i < frames; i++)); do cat "$base-$i.yuv"; done >"$4"
  fi
}

zoneplate 1280 720 8 "$dir/zp-444.yuv"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 30 -pix_fmt yuv444p \
  -f rawvideo "$dir/ts-444.yuv"

echo "| conversion | zone plate: Cb position | PSNR, explained, sharpness | testsrc2: Cb position | PSNR, explained, sharpness |"
echo "|---|---|---|---|---|"
row "ffmpeg \`-pix_fmt yuv420p\` (swscale, bicubic)" ff -pix_fmt yuv420p
for flags in fast_bilinear bilinear bicubic experimental neighbor area bicublin gauss sinc lanczos \
             spline bicubic+accurate_rnd+full_chroma_int; do
  row "ffmpeg \`-sws_flags $flags\`" ff -sws_flags "$flags" -pix_fmt yuv420p
done
for c in "0:0" "0:128" "128:128" "64:64" "192:192"; do
  row "ffmpeg \`-vf scale=out_h_chr_pos=${c%%:*}:out_v_chr_pos=${c##*:}\`" \
    ff -vf "scale=out_h_chr_pos=${c%%:*}:out_v_chr_pos=${c##*:},format=yuv420p"
done
filters=$(ffmpeg -hide_banner -filters 2>/dev/null)
if grep -q ' zscale ' <<<"$filters"; then
  row "ffmpeg \`-vf zscale\` (zimg)" ff -vf zscale,format=yuv420p
  for loc in left center topleft top bottomleft bottom; do
    row "ffmpeg \`-vf zscale=chromal=$loc\`" ff -vf "zscale=chromal=$loc,format=yuv420p"
  done
fi
imconvert=${IMCONVERT:-convert}
if command -v "$imconvert" >/dev/null; then
  row "ImageMagick \`-sampling-factor 2x2\` (YUV coder)" magick
fi
for p in "0 0" "0 2" "2 2" "1 3"; do
  row "quartersieve \`-phase $p\`" qs $p
done
if command -v x265 >/dev/null; then
  row "quartersieve \`-phase 0 2\`, x265 \`--lossless\`, ffmpeg decode" x265_round_trip
fi
subsample=422 row "ffmpeg \`-pix_fmt yuv422p\` (4:2:2)" ff -pix_fmt yuv422p
