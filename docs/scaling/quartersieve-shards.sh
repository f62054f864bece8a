#!/usr/bin/env bash
# Converts the raw 4:4:4 file IN of W x H frames to 4:2:0 with quartersieve
# in shards of -n frames, run side by side by GNU parallel on this machine
# or on hosts over ssh, and concatenates the parts into OUT once every
# shard has succeeded: the same bytes as one quartersieve run over IN.
#
# A frame of W x H is 3 x W x H samples, so shard k is the bytes from
# k x n frames on, n frames of them; dd cuts them out of IN and pipes
# them into quartersieve (one reader thread, workers that filter). Every
# host must see IN and the work folder at the same path and have
# quartersieve (the same version).
set -euo pipefail
prog=${0##*/}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=shards-common.sh
. "$here/shards-common.sh"

usage() {
  cat <<EOF
Usage: $prog [options] W H IN OUT [-- QUARTERSIEVE_OPTIONS...]

Converts IN, raw planar 4:4:4 frames of W x H, into OUT as 4:2:0 (or 4:2:2,
4:4:0 with -subsample), in shards.
  -n COUNT    frames per shard (default: 100)
  -j JOBS     shards at once on each host (default: 2)
  -S HOSTS    GNU parallel's host list, e.g. h1,h2 or 4/h1,2/h2 (":" is
              this machine; default: this machine only)
  -w WORK     the folder of the parts and logs (default: OUT.parts)
  -k          keep the parts after concatenating them
  -l          list the shards (index, first frame, frames, part) and do
              nothing else
  -s K        run shard K alone, no concatenation (a Slurm array task)
  -c          check and concatenate the parts only (after every -s K)
  -h          this text
Options after -- go to every quartersieve run (-phase, -threads, -depth,
-format, -fps, -range, -subsample); -depth and -subsample also size the
frames. OUT's extension is the parts' too, so a .y4m OUT gives Y4M parts;
their headers are dropped but the first's.
Environment: QUARTERSIEVE, the program (default: quartersieve on the PATH).
Each shard's standard error (dd's and quartersieve's) and output go to
WORK/partK.log.
EOF
}

per_shard=100 jobs=2 hosts="" work="" keep=0 mode=all shard=""
while getopts ":n:j:S:w:kls:ch" option; do
  case $option in
    n) per_shard=$OPTARG ;;
    j) jobs=$OPTARG ;;
    S) hosts=$OPTARG ;;
    w) work=$OPTARG ;;
    k) keep=1 ;;
    l) mode=list ;;
    s) mode=one shard=$OPTARG ;;
    c) mode=concat ;;
    h) usage; exit 0 ;;
    :) bad_usage "option -$OPTARG needs a value" ;;
    *) bad_usage "unknown option -$OPTARG" ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 4 ] || bad_usage "W, H, IN and OUT are needed"
width=$1 height=$2 in=$3 out=$4
shift 4
if [ $# -gt 0 ]; then
  [ "$1" = -- ] || bad_usage "unexpected argument \"$1\" (quartersieve's options go after --)"
  shift
fi
extra=("$@")
depth=8 subsample=420
for ((i = 0; i < ${#extra[@]}; ++i)); do
  if [ "${extra[i]}" = -depth ] && ((i + 1 < ${#extra[@]})); then
    depth=${extra[i + 1]}
  fi
  if [ "${extra[i]}" = -subsample ] && ((i + 1 < ${#extra[@]})); then
    subsample=${extra[i + 1]}
  fi
done
is_count "$width" || bad_usage "W must be a width from 1 up, not \"$width\""
is_count "$height" || bad_usage "H must be a height from 1 up, not \"$height\""
[[ $depth =~ ^([89]|1[0-6])$ ]] || bad_usage "-depth must be 8 to 16, not \"$depth\""
[[ $subsample =~ ^(420|422|440)$ ]] ||
  bad_usage "-subsample must be 420, 422 or 440, not \"$subsample\""
is_count "$per_shard" || bad_usage "-n needs a count from 1 up, not \"$per_shard\""
is_count "$jobs" || bad_usage "-j needs a count from 1 up, not \"$jobs\""
[ -n "$in" ] && [ "$in" != - ] || bad_usage "IN must name a file"
[ -n "$out" ] && [ "$out" != - ] || bad_usage "OUT must name a file"
[ -z "$shard" ] || [[ $shard =~ ^(0|[1-9][0-9]{0,8})$ ]] ||
  bad_usage "-s needs a shard index from 0 up, not \"$shard\""

quartersieve=${QUARTERSIEVE:-quartersieve}
in=$(absolute "$in")
out=$(absolute "$out")
work=$(absolute "${work:-$out.parts}")
extension=$(extension_of "$out")
sample_bytes=$((depth > 8 ? 2 : 1))
frame444=$((3 * width * height * sample_bytes))
# The output frame: 4:2:0 halves both directions, 4:2:2 the rows, 4:4:0 the
# columns.
chroma_width=$((subsample == 440 ? width : width / 2))
chroma_height=$((subsample == 422 ? height : height / 2))
frame_out=$(((width * height + 2 * chroma_width * chroma_height) * sample_bytes))

# The input: a regular file of whole raw frames.
[ -f "$in" ] || die "$in is not a regular file"
[ "$(head -c 10 -- "$in")" != "YUV4MPEG2 " ] ||
  die "$in is Y4M; give raw 4:4:4 frames (its frames are not at fixed offsets)"
size=$(file_size "$in")
((size % frame444 == 0)) ||
  die "$in holds $size bytes, not a whole number of $width x $height frames ($frame444 bytes each)"
frames=$((size / frame444))
((frames > 0)) || die "$in holds no frame"
shards=$(((frames + per_shard - 1) / per_shard))

shard_skip() { printf '%d' $(($1 * per_shard)); }
shard_count() {
  local left=$((frames - $1 * per_shard))
  printf '%d' $((left < per_shard ? left : per_shard))
}
part_of() { printf '%s%s' "$(shard_name "$1" "$shards")" "$extension"; }

# The command line of shard k: dd cuts its frames out of IN (counted in
# bytes, read in 1 MiB blocks) into quartersieve, in bash with pipefail so
# that a failing dd fails the shard; its part and log made afresh, both
# programs' streams into the log.
shard_command() {
  local part log script
  part=$(part_of "$1")
  log=$(shard_name "$1" "$shards").log
  script="set -o pipefail; rm -f $(quoted "$part") && { $(quoted dd if="$in" bs=1M \
    iflag=skip_bytes,count_bytes skip=$(($(shard_skip "$1") * frame444)) \
    count=$(($(shard_count "$1") * frame444)) status=none) | $(quoted "$quartersieve" "$width" \
    "$height" - "$part" "${extra[@]}"); } >$(quoted "$log") 2>&1"
  printf 'bash -c %s\n' "$(quoted "$script")"
}

concatenate() {
  local parts=() k y4m=0
  for ((k = 0; k < shards; ++k)); do parts+=("$(shard_count "$k")" "$(part_of "$k")"); done
  # The parts are Y4M when the first one is (OUT's name or -format said so).
  if [ -f "$(part_of 0)" ] && y4m_header_length "$(part_of 0)" >/dev/null; then
    y4m=1
  fi
  concat_parts "$out" "$frame_out" "$y4m" "${parts[@]}"
  if [ "$keep" = 0 ]; then
    for ((k = 0; k < shards; ++k)); do rm -f -- "$(part_of "$k")"; done
  fi
  printf '%s: %d frames in %d shards, concatenated into %s\n' "$prog" "$frames" "$shards" "$out"
}

case $mode in
  list)
    for ((k = 0; k < shards; ++k)); do
      printf '%d %d %d %s\n' "$k" "$(shard_skip "$k")" "$(shard_count "$k")" "$(part_of "$k")"
    done
    ;;
  one)
    ((shard < shards)) || bad_usage "-s $shard: there are shards 0 to $((shards - 1))"
    mkdir -p -- "$work"
    bash -c "$(shard_command "$shard")" ||
      die "shard $shard failed; see $(shard_name "$shard" "$shards").log"
    ;;
  concat)
    concatenate
    ;;
  all)
    mkdir -p -- "$work"
    for ((k = 0; k < shards; ++k)); do shard_command "$k"; done >"$work/commands"
    run_with_parallel "$work/commands" "$shards" || exit 1
    concatenate
    ;;
esac
