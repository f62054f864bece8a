#!/usr/bin/env bash
# Packs stills FIRST .. LAST with stillstack in shards of -n stills, run
# side by side by GNU parallel on this machine or on hosts over ssh, and
# concatenates the parts into OUT once every shard has succeeded: the same
# bytes as one stillstack run over the whole range.
#
# Every host must see the stills folder and the work folder at the same
# path (NFS or the like) and have stillstack (the same version); the
# machine that runs this script packs the first still once, alone, to
# learn the frame size, before any shard starts.
set -euo pipefail
prog=${0##*/}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=shards-common.sh
. "$here/shards-common.sh"

usage() {
  cat <<EOF
Usage: $prog [options] FIRST LAST OUT [-- STILLSTACK_OPTIONS...]

Packs DIR/PREFIX<n>.dpx (or the format's extension) for n = FIRST .. LAST into OUT, in shards
(a negative FIRST: put -- before it).
  -d DIR      the folder of the stills (default: .)
  -i PREFIX   the stills' file prefix (default: take)
  -f FORMAT   the stills' format: DPX, SGI, TIFF, PNG or EXR (default: DPX)
  -n COUNT    stills per shard (default: 100)
  -j JOBS     shards at once on each host (default: 2)
  -S HOSTS    GNU parallel's host list, e.g. h1,h2 or 4/h1,2/h2 (":" is
              this machine; default: this machine only)
  -w WORK     the folder of the parts and logs (default: OUT.parts)
  -k          keep the parts after concatenating them
  -l          list the shards (index, first, last, part) and do nothing else
  -s K        run shard K alone, no concatenation (a Slurm array task)
  -c          check and concatenate the parts only (after every -s K)
  -h          this text
Options after -- go to every stillstack run (-threads, -depth, -matrix,
-range, -transfer, -nits, -digits, -ext, -format, -fps, -memory). OUT's extension is the parts' too, so a
.y4m OUT gives Y4M parts; their headers are dropped but the first's.
Environment: STILLSTACK, the program (default: stillstack on the PATH).
Each shard's standard output and error go to WORK/partK.log.
EOF
}

directory=. prefix=take format=DPX per_shard=100 jobs=2 hosts="" work="" keep=0 mode=all shard=""
while getopts ":d:i:f:n:j:S:w:kls:ch" option; do
  case $option in
    d) directory=$OPTARG ;;
    i) prefix=$OPTARG ;;
    f) format=$OPTARG ;;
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
[ $# -ge 3 ] || bad_usage "FIRST, LAST and OUT are needed"
first=$1 last=$2 out=$3
shift 3
if [ $# -gt 0 ]; then
  [ "$1" = -- ] || bad_usage "unexpected argument \"$1\" (stillstack's options go after --)"
  shift
fi
extra=("$@")
for word in "${extra[@]}"; do
  case $word in
    -d | -i | -f | -o | -fidx | -lidx)
      bad_usage "$word is set by this script; give it as an option before FIRST" ;;
  esac
done
is_index "$first" || bad_usage "FIRST must be a 32-bit whole number, not \"$first\""
is_index "$last" || bad_usage "LAST must be a 32-bit whole number, not \"$last\""
((first <= last)) || bad_usage "the range $first .. $last is empty"
case $(tr '[:lower:]' '[:upper:]' <<<"$format") in
  DPX | SGI | TIFF | PNG | EXR) ;;
  *) bad_usage "-f must be DPX, SGI, TIFF, PNG or EXR, not \"$format\"" ;;
esac
is_count "$per_shard" || bad_usage "-n needs a count from 1 up, not \"$per_shard\""
is_count "$jobs" || bad_usage "-j needs a count from 1 up, not \"$jobs\""
[ -n "$out" ] && [ "$out" != - ] || bad_usage "OUT must name a file"
[ -z "$shard" ] || [[ $shard =~ ^(0|[1-9][0-9]{0,8})$ ]] ||
  bad_usage "-s needs a shard index from 0 up, not \"$shard\""

stillstack=${STILLSTACK:-stillstack}
out=$(absolute "$out")
directory=$(absolute "$directory")
work=$(absolute "${work:-$out.parts}")
extension=$(extension_of "$out")
shards=$(((last - first) / per_shard + 1))

# Shard k: stills first + k x per_shard on, per_shard of them (the last
# one fewer), into its part.
shard_first() { printf '%d' $((first + $1 * per_shard)); }
shard_last() {
  local end=$((first + ($1 + 1) * per_shard - 1))
  printf '%d' $((end < last ? end : last))
}
part_of() { printf '%s%s' "$(shard_name "$1" "$shards")" "$extension"; }

# The command line of shard k: its part and log made afresh (an old part
# must not pass for this run's), both streams into the log.
shard_command() {
  local part log
  part=$(part_of "$1")
  log=$(shard_name "$1" "$shards").log
  printf 'rm -f %s && %s >%s 2>&1\n' "$(quoted "$part")" \
    "$(quoted "$stillstack" -f "$format" -d "$directory" -i "$prefix" -fidx "$(shard_first "$1")" \
      -lidx "$(shard_last "$1")" -o "$part" "${extra[@]}")" "$(quoted "$log")"
}

# The bytes of one frame as the shards write it, told by packing the
# first still alone with the same options: a raw frame, or a Y4M one
# (header line and FRAME line taken off). A first still that cannot be
# packed ends the job here, before any shard runs.
frame_layout() {
  local probe log
  probe="$work/probe$extension"
  log="$work/probe.log"
  rm -f -- "$probe"
  if ! "$stillstack" -f "$format" -d "$directory" -i "$prefix" -fidx "$first" -lidx "$first" \
    -o "$probe" "${extra[@]}" >"$log" 2>&1; then
    log_excerpt "$log" >&2
    die "the first still cannot be packed; see $log"
  fi
  local size header_length
  size=$(file_size "$probe")
  if header_length=$(y4m_header_length "$probe"); then
    y4m=1 frame_bytes=$((size - header_length - 6))
  else
    y4m=0 frame_bytes=$size
  fi
  rm -f -- "$probe"
}

concatenate() {
  local parts=() k
  for ((k = 0; k < shards; ++k))
    do parts+=($(($(shard_last "$k") - $(shard_first "$k") + 1)) "$(part_of "$k")")
  done
  concat_parts "$out" "$frame_bytes" "$y4m" "${parts[@]}"
  if [ "$keep" = 0 ]; then
    for ((k = 0; k < shards; ++k)); do rm -f -- "$(part_of "$k")"; done
  fi
  printf '%s: %d stills in %d shards, concatenated into %s\n' "$prog" $((last - first + 1)) \
    "$shards" "$out"
}

case $mode in
  list)
    for ((k = 0; k < shards; ++k)); do
      printf '%d %d %d %s\n' "$k" "$(shard_first "$k")" "$(shard_last "$k")" "$(part_of "$k")"
    done
    ;;
  one)
    ((shard < shards)) || bad_usage "-s $shard: there are shards 0 to $((shards - 1))"
    mkdir -p -- "$work"
    bash -c "$(shard_command "$shard")" ||
      die "shard $shard failed; see $(shard_name "$shard" "$shards").log"
    ;;
  concat)
    mkdir -p -- "$work"
    frame_layout
    concatenate
    ;;
  all)
    mkdir -p -- "$work"
    frame_layout
    for ((k = 0; k < shards; ++k)); do shard_command "$k"; done >"$work/commands"
    run_with_parallel "$work/commands" "$shards" || exit 1
    concatenate
    ;;
esac
