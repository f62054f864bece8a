#!/usr/bin/env bash
# Measures with sitingprobe where common conversions and encoder round trips
# put 4:2:0 (and 4:2:2) chroma, and prints the Markdown rows of the table in
# docs/siting-probe.md, then a line for each lossless round trip telling
# whether its decode gave back quartersieve's bytes.
#
#   docs/measure_sitings.sh [--build build/default] [--dir /dev/shm/sitings]
#
# The sources are docs/siting_sources.sh's: a zone plate at 1280 x 720, 8
# frames, and testsrc2 at 1920 x 1080, 30 frames. Needs ffmpeg; zscale,
# ImageMagick's convert (or $IMCONVERT), libyuv (the build's
# bench/libyuv_baseline), x264, x265 and aomenc are measured where present.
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

. docs/siting_sources.sh

# One row: the name, then the probe's positions, PSNR, explained share and
# sharpness for each source (Cb and Cr agree everywhere here; Cr is shown
# only where it differs).
row() {
  local name=$1; shift
  local cells=""
  for src in zp ts; do
    local w h
    source_size "$src"
    local out="$dir/$src-test.yuv"
    "$@" "$w" "$h" "$dir/$src-444.yuv" "$out" || { cells+=" | failed | "; continue; }
    local json
    json=$("$probe" "$w" "$h" "$dir/$src-444.yuv" "$out" -subsample "${subsample:-420}" -json) ||
      { cells+=" | probe failed | "; continue; }
    cells+=" | $(python3 -c '
import json, sys
d = json.load(sys.stdin)
def p(v): return "-" if v is None else ("%g" % v)
cb, cr = d["cb"], d["cr"]
pos = "(%s, %s)" % (p(cb["horizontal"]), p(cb["vertical"]))
if (cb["horizontal"], cb["vertical"]) != (cr["horizontal"], cr["vertical"]):
    pos += ", Cr (%s, %s)" % (p(cr["horizontal"]), p(cr["vertical"]))
s = cb["sharpness"]
sharp = min(v for v in (s["horizontal"], s["vertical"]) if v is not None)
print("%s | %.1f dB, %.0f %%, %.2f dB" % (pos, cb["psnr"], 100 * cb["explained"], sharp))' <<<"$json")"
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

qs422() {   # qs422 <x> <w> <h> <in> <out>: 4:2:2 at horizontal phase x
  "$quartersieve" "$2" "$3" "$4" "$5" -subsample 422 -phase "$1" 0 >/dev/null 2>&1
}

# An encoder's round trip of a quartersieve file: round_trip <x> <y>
# <encoder> <w> <h> <in> <out> makes the raw file at -phase x y (raw, as an
# 8-bit Y4M file tells only the pairs 0 2 and 2 2), encodes it
# (the siting told with the encoder's flag: the value of chromaloc below),
# and decodes it with ffmpeg (aomdec for AV1). For each lossless one it
# notes in $dir/same-* whether the decode is quartersieve's file byte for
# byte.
round_trip() {
  local x=$1 y=$2 encoder=$3 w=$4 h=$5 in=$6 out=$7
  local loc   # chroma_sample_loc_type; a pair without one (1 3) is labelled 0
  case "$x $y" in
    "0 2") loc=0 ;; "2 2") loc=1 ;; "0 0") loc=2 ;; *) loc=0 ;;
  esac
  "$quartersieve" "$w" "$h" "$in" "$dir/qs.yuv" -phase "$x" "$y" >/dev/null 2>&1
  local coded decoder=ffmpeg
  case "$encoder" in
    x264-lossless)
      coded=$dir/qs.264
      x264 --quiet --no-progress --qp 0 --input-res "${w}x$h" --fps 25 --chromaloc "$loc" \
        -o "$coded" "$dir/qs.yuv" 2>/dev/null ;;
    x264-crf18)
      coded=$dir/qs.264
      x264 --quiet --no-progress --crf 18 --input-res "${w}x$h" --fps 25 --chromaloc "$loc" \
        -o "$coded" "$dir/qs.yuv" 2>/dev/null ;;
    x265-lossless)
      coded=$dir/qs.hevc
      x265 --log-level error --no-progress --input "$dir/qs.yuv" --input-res "${w}x$h" --fps 25 \
        --lossless --chromaloc "$loc" -o "$coded" ;;
    x265-crf20)
      coded=$dir/qs.hevc
      x265 --log-level error --no-progress --input "$dir/qs.yuv" --input-res "${w}x$h" --fps 25 \
        --crf 20 --chromaloc "$loc" -o "$coded" ;;
    aom-lossless)
      # AV1 names two 4:2:0 sitings: vertical (left) and colocated (top-left).
      coded=$dir/qs.ivf
      decoder=aomdec
      aomenc --quiet --lossless=1 --cpu-used=6 --chroma-sample-position=vertical --i420 \
        --width="$w" --height="$h" --fps=25/1 --ivf -o "$coded" "$dir/qs.yuv" 2>/dev/null ;;
  esac
  if [ "$decoder" = aomdec ]; then
    aomdec --rawvideo -o "$out" "$coded"
  else
    ffmpeg -v error -y -i "$coded" -f rawvideo -pix_fmt yuv420p "$out"
  fi
  case "$encoder" in
    *-lossless)
      local src=zp
      [ "$w" = 1920 ] && src=ts
      if cmp -s "$out" "$dir/qs.yuv"; then echo yes; else echo no; fi \
        >"$dir/same-$encoder-$x$y-$src" ;;
  esac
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

libyuv() {   # libyuv's I444ToI420 through the bench's baseline program
  "$build/bench/libyuv_baseline" "$@" 2>/dev/null
}

make_sources "$dir"
rm -f "$dir"/same-*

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
if [ -x "$build/bench/libyuv_baseline" ]; then
  row "libyuv \`I444ToI420\` (2 x 2 box)" libyuv
fi
for p in "0 0" "0 2" "2 2" "1 3"; do
  row "quartersieve \`-phase $p\`" qs $p
done
if command -v x264 >/dev/null; then
  row "quartersieve \`-phase 0 2\`, x264 \`--qp 0\` (lossless), ffmpeg decode" round_trip 0 2 x264-lossless
  row "quartersieve \`-phase 1 3\`, x264 \`--qp 0\` (lossless), ffmpeg decode" round_trip 1 3 x264-lossless
fi
if command -v x265 >/dev/null; then
  row "quartersieve \`-phase 0 2\`, x265 \`--lossless\`, ffmpeg decode" round_trip 0 2 x265-lossless
fi
if command -v aomenc >/dev/null && command -v aomdec >/dev/null; then
  row "quartersieve \`-phase 0 2\`, aomenc \`--lossless=1\`, aomdec decode" round_trip 0 2 aom-lossless
fi
if command -v x264 >/dev/null; then
  row "quartersieve \`-phase 0 2\`, x264 \`--crf 18\`, ffmpeg decode" round_trip 0 2 x264-crf18
  row "quartersieve \`-phase 2 2\`, x264 \`--crf 18\`, ffmpeg decode" round_trip 2 2 x264-crf18
fi
if command -v x265 >/dev/null; then
  row "quartersieve \`-phase 0 2\`, x265 \`--crf 20\`, ffmpeg decode" round_trip 0 2 x265-crf20
fi
subsample=422 row "ffmpeg \`-pix_fmt yuv422p\` (4:2:2)" ff -pix_fmt yuv422p
subsample=422 row "ffmpeg \`-vf scale=out_h_chr_pos=0\` (4:2:2)" ff -vf scale=out_h_chr_pos=0,format=yuv422p
if grep -q ' zscale ' <<<"$filters"; then
  subsample=422 row "ffmpeg \`-vf zscale\` (4:2:2)" ff -vf zscale,format=yuv422p
  subsample=422 row "ffmpeg \`-vf zscale=chromal=center\` (4:2:2)" ff -vf zscale=chromal=center,format=yuv422p
fi
for x in 0 2; do
  subsample=422 row "quartersieve \`-subsample 422 -phase $x 0\`" qs422 "$x"
done

# Whether each lossless decode gave back the quartersieve file it was given.
echo
for f in "$dir"/same-*; do
  [ -e "$f" ] || continue
  echo "${f##*/same-}: decoded bytes equal quartersieve's: $(cat "$f")"
done

# Heavy compression, the rows of the coding-noise table of siting-probe.md:
# x264 and x265 at crf 30, 40 and 51 of quartersieve -phase 0 2 (left),
# 320 x 180, 5 frames, on testsrc2 (ts) and the pink noise (pn). A plane
# not placed shows its interval's widest half-width and direction.
echo
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 5 -pix_fmt yuv444p \
  -f rawvideo "$dir/small-ts.yuv"
pinknoise 320 180 5 "$dir/small-pn.yuv"
for src in ts pn; do
  "$quartersieve" 320 180 "$dir/small-$src.yuv" "$dir/small-q.yuv" -phase 0 2 >/dev/null 2>&1
  for encoder in x264 x265; do
    command -v "$encoder" >/dev/null || continue
    for crf in 30 40 51; do
      if [ "$encoder" = x264 ]; then
        x264 --quiet --no-progress --crf "$crf" --input-res 320x180 --fps 25 \
          -o "$dir/small.264" "$dir/small-q.yuv" 2>/dev/null
        coded=$dir/small.264
      else
        x265 --log-level error --no-progress --input "$dir/small-q.yuv" --input-res 320x180 \
          --fps 25 --crf "$crf" -o "$dir/small.hevc"
        coded=$dir/small.hevc
      fi
      ffmpeg -v error -y -i "$coded" -f rawvideo -pix_fmt yuv420p "$dir/small-dec.yuv"
      status=0
      json=$("$probe" 320 180 "$dir/small-$src.yuv" "$dir/small-dec.yuv" -json) || status=$?
      python3 -c '
import json, re, sys
d = json.loads(sys.argv[1])
def half(i): return (i[1] - i[0]) / 2
planes = []
for key in ("cb", "cr"):
    p = d[key]
    if p["reason"] is None:
        planes.append("(%g, %g) +-%.2f, %.2f" % (p["horizontal"], p["vertical"],
                      half(p["horizontal_interval"]), half(p["vertical_interval"])))
    else:
        m = re.search(r"\+/-([0-9.]+) luma samples (h|v)", p["reason"])
        planes.append("not placed (+-%.2f %s)" % (float(m[1]), m[2]) if m else
                      "not placed (%s)" % p["reason"])
n = d["nearest"]
near = "none" if n is None else n["name"] + (", inside" if n["inside"] else ", outside")
print("| %s %s %s | %.2f dB, %.3f | %s | %s | %s |" % (sys.argv[2], sys.argv[3], sys.argv[4],
      d["luma_psnr"], d["luma_correlation"], sys.argv[5], "; ".join(planes), near))' \
        "$json" "$src" "$encoder" "$crf" "$status"
    done
  done
done
