#!/usr/bin/env bash
# Submits a sharded stillstack or quartersieve job to Slurm: an array of
# one task a shard (slurm-shard.sbatch), then the check and concatenation
# of the parts as a job that starts only once every task has succeeded
# (afterok) and is cancelled, not left waiting, when one fails
# (--kill-on-invalid-dep=yes).
#
# The shards script's arguments are those of a run with GNU parallel
# (stillstack-shards.sh -h), less -j and -S: Slurm places the tasks. The
# stills or the input, the programs and the work folder must be the same
# paths on every node. Other sbatch settings come from sbatch's own
# environment variables (SBATCH_PARTITION, SBATCH_TIMELIMIT,
# SBATCH_ACCOUNT ...).
set -euo pipefail
prog=${0##*/}
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  cat <<USAGE
Usage: $prog [-C CPUS] [-m MAX] SHARDS_SCRIPT ARGS...

  SHARDS_SCRIPT  stillstack-shards.sh or quartersieve-shards.sh (a path, or
                 a name in $here)
  ARGS           its arguments: options, then FIRST LAST OUT or W H IN OUT,
                 then -- and the program's options
  -C CPUS        CPUs a task (sbatch --cpus-per-task; default: 4)
  -m MAX         tasks running at once at most (the array's %MAX; default: no limit)
  -h             this text
Prints the array's and the concatenation's job ids.
USAGE
}
bad_usage() {
  printf '%s: %s\n' "$prog" "$1" >&2
  usage >&2
  exit 2
}

cpus=4 max=""
while getopts ":C:m:h" option; do
  case $option in
    C) cpus=$OPTARG ;;
    m) max=$OPTARG ;;
    h) usage; exit 0 ;;
    :) bad_usage "option -$OPTARG needs a value" ;;
    *) bad_usage "unknown option -$OPTARG" ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || bad_usage "SHARDS_SCRIPT is needed"
[[ $cpus =~ ^[1-9][0-9]*$ ]] || bad_usage "-C needs a count from 1 up, not \"$cpus\""
[ -z "$max" ] || [[ $max =~ ^[1-9][0-9]*$ ]] || bad_usage "-m needs a count from 1 up, not \"$max\""
shards=$1
shift
case $shards in
  */*) ;;
  *) shards=$here/$shards ;;
esac
[ -f "$shards" ] || bad_usage "no shards script $shards"
shards=$(cd "$(dirname "$shards")" && pwd)/${shards##*/}

# The plan, one line a shard; it also checks the arguments (a bad one
# prints the shards script's usage, and nothing is submitted).
plan=$(bash "$shards" -l "$@")
count=$(wc -l <<<"$plan")

array=$(sbatch --parsable --array="0-$((count - 1))${max:+%$max}" --cpus-per-task="$cpus" \
  "$here/slurm-shard.sbatch" "$shards" "$@")
array=${array%%;*}   # "id;cluster" on a federation
printf -v concat '%q ' bash "$shards" -c "$@"
final=$(sbatch --parsable --dependency="afterok:$array" --kill-on-invalid-dep=yes \
  --job-name=concat --cpus-per-task=1 --output="slurm-%j-concat.out" --wrap "$concat")
final=${final%%;*}
printf 'array %s: %d shards; concatenation %s after it\n' "$array" "$count" "$final"
