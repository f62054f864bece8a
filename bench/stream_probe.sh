#!/usr/bin/env bash
# Times sitingprobe on an encoded stream, decode included: 30 frames of
# 1920 x 1080 (ffmpeg's testsrc2 as raw 4:4:4, quartersieve's 4:2:0 of it
# at -phase 0 2, x265 at CRF 18 as a raw HEVC bitstream), the probe run
# with the default threads and -threads 1, each a few rounds, and the
# medians printed beside the same probe on the raw 4:2:0 file.
#
#   bench/stream_probe.sh [--dir FOLDER] [--rounds N] [BUILD]
#
# BUILD          the build folder with the programs (default build/default)
# --dir FOLDER   where the files go (default: a folder in /dev/shm where it
#                exists, else in /tmp); removed at the end
# --rounds N     runs of each command (default 7)
set -euo pipefail
build=build/default
dir=""
rounds=7
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) build="$1"; shift ;;
  esac
done
for tool in ffmpeg x265; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
probe="$(cd "$build" && pwd)/sitingprobe/sitingprobe"
sieve="$(cd "$build" && pwd)/quartersieve/quartersieve"
if [ -z "$dir" ]; then
  base=/tmp
  [ -d /dev/shm ] && base=/dev/shm
  dir=$(mktemp -d "$base/stream_probe.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi
cd "$dir"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 30 -pix_fmt yuv444p \
  -f rawvideo ref.yuv
"$sieve" 1920 1080 ref.yuv t.yuv -phase 0 2 >/dev/null 2>&1
x265 --log-level error --no-progress --input t.yuv --input-res 1920x1080 --fps 30 --crf 18 \
  -o t.hevc
# The temporary file of the decoded frames goes beside the others.
export TMPDIR="$dir"
median() {
  local times=()
  for _ in $(seq "$rounds"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=("$(( (end - start) / 1000000 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] / 1000 }'
}
echo "sitingprobe, 30 frames of 1920 x 1080 4:2:0 ($(nproc) CPUs), median of $rounds:"
echo "  HEVC stream ($(stat -c %s t.hevc) bytes), default threads: $(median "$probe" 1920 1080 ref.yuv t.hevc) s"
echo "  HEVC stream, -threads 1:                       $(median "$probe" 1920 1080 ref.yuv t.hevc -threads 1) s"
echo "  raw 4:2:0, default threads:                     $(median "$probe" 1920 1080 ref.yuv t.yuv) s"
