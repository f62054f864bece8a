#!/bin/bash
# What each Y4M reader takes from each colour tag and interlacing field:
# the table "What each reader takes" in docs/y4m.md.
#
# Makes 128 x 72 files of three frames from samples/dpx with stillstack and
# quartersieve (the tags quartersieve does not write, C420paldv, the bare
# C420 and It / Ib, by editing a header), then reads each with every reader
# installed and prints one line per file and reader:
#   ffmpeg     ffprobe's pix_fmt, chroma_location, field_order, color_range
#   gstreamer  the caps y4mdec gives (format, chroma-site, interlace-mode,
#              field-order, colorimetry), or that it fails
#   mjpegtools what y4mscaler says of the input's chroma and interlacing
#   x264, x265, aomenc, vpxenc
#              an encode of the file as it is (no siting or interlacing
#              option given), then ffprobe of the bitstream: pix_fmt,
#              chroma_location, field_order; or the encoder's refusal
#
# Usage: docs/measure_y4m_readers.sh [build dir]   (default build/default)
# Debian 12: apt-get install ffmpeg x264 x265 aom-tools vpx-tools mjpegtools
#            gstreamer1.0-tools gstreamer1.0-plugins-bad
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/default}
stillstack=$build/stillstack/stillstack
quartersieve=$build/quartersieve/quartersieve
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

have() { command -v "$1" >/dev/null 2>&1; }

"$stillstack" -f DPX -d "$top/samples/dpx" -i take -fidx 1 -lidx 3 -matrix bt709 -o p8.y4m \
  >/dev/null || exit 1
"$stillstack" -f DPX -d "$top/samples/dpx" -i take -fidx 1 -lidx 3 -matrix bt709 -depth 10 \
  -o p10.y4m >/dev/null || exit 1
q() { "$quartersieve" "$@" 2>/dev/null >/dev/null || exit 1; }
q p8.y4m C420jpeg.y4m -phase 2 2
q p8.y4m C420mpeg2.y4m -phase 0 2
q p10.y4m C420p10.y4m -phase 0 2 -depth 10
q p8.y4m C422.y4m -subsample 422 -phase 0 0
q p10.y4m C422p10.y4m -subsample 422 -phase 0 0 -depth 10
cp p8.y4m C444.y4m
# The same frames under another header line.
retag() { # from to 'text/replacement' (on the header line)
  sed "1s/$3/" "$1" >"$2"
}
retag C420jpeg.y4m C420paldv.y4m 'C420jpeg XCOLORRANGE=LIMITED XQSPHASE=2,2/C420paldv'
retag C420jpeg.y4m C420.y4m 'C420jpeg XCOLORRANGE=LIMITED XQSPHASE=2,2/C420'
retag C420mpeg2.y4m C420mpeg2-It.y4m ' Ip / It '
retag C420mpeg2.y4m C420mpeg2-Ib.y4m ' Ip / Ib '
"$stillstack" -f DPX -d "$top/samples/dpx" -i take -fidx 1 -lidx 3 -matrix bt709 -fields tff \
  -o C444-It.y4m >/dev/null || exit 1
"$stillstack" -f DPX -d "$top/samples/dpx" -i take -fidx 1 -lidx 3 -fields bff \
  -o C444-Ib-full.y4m >/dev/null || exit 1
files="C420jpeg C420 C420mpeg2 C420paldv C420p10 C422 C422p10 C444 C420mpeg2-It C420mpeg2-Ib
C444-It C444-Ib-full"

probe() { # file: pix_fmt, chroma_location, field_order of its video stream
  ffprobe -v error -select_streams v:0 -show_entries \
    stream=pix_fmt,chroma_location,field_order,color_range -of compact=p=0:nk=0 "$1" 2>&1 |
    head -1
}
say() { printf '%-14s %-10s %s\n' "$1" "$2" "$3"; }

for f in $files; do
  head -1 "$f.y4m" | sed 's/^/# /'
  have ffprobe && say "$f" ffmpeg "$(probe "$f.y4m")"
  if have gst-launch-1.0; then
    # The caps y4mdec sets, then how the run ends: EOS, or its first error.
    log=$(timeout 60 gst-launch-1.0 -v filesrc location="$f.y4m" ! y4mdec ! fakesink 2>&1)
    caps=$(echo "$log" | grep -m1 'y4mdec0.GstPad:src: caps' |
      sed -e 's/.*caps = video\/x-raw, //' -e 's/(string)//g' -e 's/(int)//g' \
        -e 's/(fraction)//g' -e 's/width=128, height=72, //')
    end=$(echo "$log" | grep -m1 -E '^ERROR|Got EOS')
    # The first buffer's flags (tff would be 0x00100000 and more).
    flags=$(timeout 60 gst-launch-1.0 -v filesrc location="$f.y4m" ! y4mdec ! \
      fakesink silent=false 2>&1 | grep -m1 'chain   \*' | sed 's/.*flags: \([0-9a-f]*\).*/\1/')
    say "$f" gstreamer "${caps:-no caps}; buffer flags ${flags:-none}; ${end:-no end}"
  fi
  if have y4mscaler; then
    info=$(y4mscaler -v 2 -O chromass=444 <"$f.y4m" 2>&1 >/dev/null)
    said=$(echo "$info" | grep -E '<<< +(chroma|interlace):' | sed 's/.*<<< *//' | tr -s ' ' |
      paste -sd ';')
    say "$f" mjpegtools "${said:-fails: $(echo "$info" | grep -m1 -E 'ERROR|FATAL')}"
  fi
  case $f in C422*) csp=i422 ;; C444*) csp=i444 ;; *) csp=i420 ;; esac
  case $f in *p10*) depth=10 ;; *) depth=8 ;; esac
  if have x264; then
    out=$(x264 --quiet --no-progress --preset ultrafast --demuxer y4m --output-csp $csp \
      --output-depth $depth -o x264.264 "$f.y4m" 2>&1)
    say "$f" x264 "$(probe x264.264) ${out:+[$(echo "$out" | head -1)]}"
    rm -f x264.264
  fi
  if have x265; then
    out=$(x265 --log-level warning --preset ultrafast --input "$f.y4m" --output-depth $depth \
      --output x265.hevc 2>&1)
    say "$f" x265 "$(probe x265.hevc) ${out:+[$(echo "$out" | head -1)]}"
    rm -f x265.hevc
  fi
  if have aomenc; then
    out=$(aomenc --passes=1 --cpu-used=9 --limit=3 -q -o aom.ivf "$f.y4m" 2>&1 |
      grep -v '^Pass' | head -1)
    say "$f" aomenc "$(probe aom.ivf) ${out:+[$out]}"
    rm -f aom.ivf
  fi
  if have vpxenc; then
    out=$(vpxenc --codec=vp9 --passes=1 --cpu-used=8 --limit=3 -q -o vpx.ivf --ivf \
      "$f.y4m" 2>&1 | head -1)
    say "$f" vpxenc "$(probe vpx.ivf) ${out:+[$out]}"
    rm -f vpx.ivf
    # Again with the VP9 profile of the layout and depth.
    case $f in C420p10*) profile="--profile=2 --bit-depth=10" ;;
      C42*p10* | C44*p10*) profile="--profile=3 --bit-depth=10" ;;
      C422* | C444*) profile=--profile=1 ;; *) profile= ;; esac
    if [ -n "$profile" ]; then
      # shellcheck disable=SC2086 # the profile is several words
      out=$(vpxenc --codec=vp9 $profile --passes=1 --cpu-used=8 --limit=3 -q -o vpx.ivf --ivf \
        "$f.y4m" 2>&1 | head -1)
      say "$f" "vpxenc $profile" "$(probe vpx.ivf) ${out:+[$out]}"
      rm -f vpx.ivf
    fi
  fi
done

# What reading C422 as co-sited costs a file of another phase: ffmpeg's
# testsrc2 halved at phase 0 and at phase 2 (raw, then under the header an
# earlier version wrote, C422 XQSPHASE=x,0), brought back to 4:4:4 by
# y4mscaler, and the chroma's PSNR against the source.
if have y4mscaler && have ffmpeg; then
  ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 3 -pix_fmt yuv444p \
    -strict -1 src.y4m || exit 1
  for phase in 0 2; do
    q src.y4m "half$phase.yuv" -subsample 422 -phase $phase 0
    {
      echo "YUV4MPEG2 W640 H360 F25:1 Ip A1:1 C422 XCOLORRANGE=LIMITED XQSPHASE=$phase,0"
      for frame in 0 1 2; do
        echo FRAME
        dd if="half$phase.yuv" bs=460800 skip=$frame count=1 status=none
      done
    } >"c422-$phase.y4m"
    y4mscaler -v 0 -O chromass=444 <"c422-$phase.y4m" >"back$phase.y4m" 2>/dev/null
    psnr=$(ffmpeg -nostdin -i "back$phase.y4m" -i src.y4m -lavfi \
      '[0:v]format=yuv444p[a];[1:v]format=yuv444p[b];[a][b]psnr' -f null - 2>&1 |
      grep -o 'PSNR y:[^ ]* u:[^ ]* v:[^ ]*')
    say "phase $phase" "y4mscaler" "testsrc2 640 x 360 back to 4:4:4: $psnr"
  done
fi
