# The 4:4:4 sources of docs/measure_sitings.sh and
# docs/measure_round_trips.sh, both made by ffmpeg itself (sourced, not run):
#   zp: a zone plate (geq; chroma detail at every frequency up to 0.35
#       cycles per sample in every direction, the pattern the tests make),
#       1280 x 720, 8 frames;
#   ts: testsrc2, 1920 x 1080, 30 frames;
# and for the round trips, whose 4:2:0 keeps nothing above 0.25 cycles per
# sample:
#   zb: the zone plate with its detail up to 0.2 cycles per sample only.
# source_size zp|zb|ts sets w and h; make_sources DIR [zb] writes
# DIR/zp-444.yuv, DIR/ts-444.yuv and (with zb) DIR/zb-444.yuv, 8-bit planar
# yuv444p.

zoneplate() {   # zoneplate <w> <h> <frames> <out> [highest frequency, default 0.35]
  local a="PI*${5:-0.35}*(pow(X-W/2+0.37*N,2)/(W/2)"
  local dy="pow(Y-H/2+0.21*N,2)/(H/2))"
  ffmpeg -v error -y -f lavfi -i "nullsrc=s=$1x$2:r=25,format=yuv444p,geq=\
lum='128+96*cos(0.8*$a+$dy)':cb='128+96*cos($a+$dy+1)':cr='128+96*cos($a-$dy+0.5)'" \
    -frames:v "$3" -f rawvideo "$4"
}

source_size() {
  if [ "$1" = ts ]; then w=1920; h=1080; else w=1280; h=720; fi
}

make_sources() {
  zoneplate 1280 720 8 "$1/zp-444.yuv"
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 30 -pix_fmt yuv444p \
    -f rawvideo "$1/ts-444.yuv"
  if [ "${2:-}" = zb ]; then zoneplate 1280 720 8 "$1/zb-444.yuv" 0.2; fi
}

# pinknoise <w> <h> <frames> <out>: a natural-looking pattern, the sum of
# 13 cosines half an octave apart from 1/128 to 1/2 cycle per sample, of
# amplitude falling as 1/sqrt(f) (between the 1/f of photographs and white
# noise, so that fine detail survives), each in its own fixed direction and
# phase, different for Y, Cb and Cr, drifting by a fraction of a sample per
# frame.
pinknoise() {
  local plane expr k f a t p lum cb cr
  for plane in 0 1 2; do
    expr=128
    for k in 0 1 2 3 4 5 6 7 8 9 10 11 12; do
      f=$(awk -v k="$k" 'BEGIN { printf "%.6f", 2 ^ (k / 2) / 128 }')
      a=$(awk -v k="$k" 'BEGIN { printf "%.4f", 30 / 2 ^ (k / 4) }')
      t=$(awk -v k="$k" -v p="$plane" 'BEGIN { printf "%.4f", (k * 2.39996 + p * 1.1) % 6.2832 }')
      p=$(awk -v k="$k" -v p="$plane" 'BEGIN { printf "%.4f", (k * 1.618 + p * 0.77) % 6.2832 }')
      expr="$expr+$a*cos(2*PI*$f*((X+0.3*N)*cos($t)+(Y+0.2*N)*sin($t))+$p)"
    done
    case $plane in 0) lum=$expr ;; 1) cb=$expr ;; 2) cr=$expr ;; esac
  done
  ffmpeg -v error -y -f lavfi -i "nullsrc=s=$1x$2:r=25,format=yuv444p,geq=\
lum='clip($lum,0,255)':cb='clip($cb,0,255)':cr='clip($cr,0,255)'" -frames:v "$3" -f rawvideo "$4"
}
