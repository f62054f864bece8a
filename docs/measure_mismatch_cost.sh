#!/usr/bin/env bash
# Measures with sitingprobe -cost what a chroma siting mismatch costs on two
# sources, prints the Markdown tables of "What a mismatch costs" in
# docs/siting-probe.md and writes the heat map docs/siting-cost.svg.
#
#   docs/measure_mismatch_cost.sh [--build build/default] [--dir /dev/shm/mismatch]
#
# The sources, made by ffmpeg: a zone plate (geq; chroma detail at every
# frequency up to 0.35 cycles per sample in every direction, the pattern the
# tests make) at 1280 x 720, 8 frames, and testsrc2 at 1920 x 1080, 10
# frames. Needs ffmpeg and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=build/default
dir=/dev/shm/mismatch
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--dir DIR]" >&2; exit 1 ;;
  esac
done
probe=$(cd "$build" && pwd)/sitingprobe/sitingprobe
mkdir -p "$dir"
cd "$dir"

a="PI*0.35*(pow(X-W/2+0.37*N,2)/(W/2)"
dy="pow(Y-H/2+0.21*N,2)/(H/2))"
ffmpeg -v error -y -f lavfi -i "nullsrc=s=1280x720:r=25,format=yuv444p,geq=\
lum='128+96*cos(0.8*$a+$dy)':cb='128+96*cos($a+$dy+1)':cr='128+96*cos($a-$dy+0.5)'" \
  -frames:v 8 -f rawvideo zoneplate-444.yuv
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 10 -pix_fmt yuv444p \
  -f rawvideo testsrc2-444.yuv

"$probe" -cost 1920 1080 testsrc2-444.yuv -svg "$top/docs/siting-cost.svg" >/dev/null

for source in "zoneplate 1280 720" "testsrc2 1920 1080"; do
  set -- $source
  for subsample in 420 422; do
    echo
    echo "$1, $subsample:"
    echo
    "$probe" -cost "$2" "$3" "$1-444.yuv" -subsample "$subsample" -json | python3 -c '
import json, sys
d = json.load(sys.stdin)
phases = d["phases"]
named = [i for i, p in enumerate(phases) if p["name"]]
def label(p):
    return "%s (%s)" % (p["name"], ",".join(str(p[k]) for k in ("phase_x", "phase_y") if p[k] is not None))
def db(v):
    return "inf" if v is None else "%.2f" % v
print("| used \\ assumed | " + " | ".join(label(phases[i]) for i in named) + " |")
print("|---" * (len(named) + 1) + "|")
for u in named:
    cells = []
    for a in named:
        cell = db(d["cb"][u][a]) + " / " + db(d["cr"][u][a])
        cells.append("**%s**" % cell if u == a else cell)
    print("| " + label(phases[u]) + " | " + " | ".join(cells) + " |")
n = len(phases)
for key in ("cb", "cr"):
    diag = [d[key][i][i] for i in range(n)]
    worst = min((d[key][u][a], u, a) for u in range(n) for a in range(n))
    lost = max(d[key][u][u] - d[key][u][a] for u in range(n) for a in range(n))
    print()
    print("%s: matched pairs %.2f to %.2f dB; the worst pair %.2f dB; at most %.2f dB lost" %
          (key, min(diag), max(diag), worst[0], lost))
'
  done
done
