#!/bin/bash
# One shard of a sharded stillstack or quartersieve job, as a Slurm array
# task: shard $SLURM_ARRAY_TASK_ID of the job that the arguments describe,
# the shards script's own (see slurm-submit.sh, which submits this array
# and the concatenation after it).
#
#   sbatch --array=0-89 slurm-shard.sbatch /path/stillstack-shards.sh ARGS...
#
# The programs' default thread counts follow the task's CPUs
# (--cpus-per-task sets the affinity mask they read); -- -threads N in
# ARGS sets them outright.
#SBATCH --job-name=shard
#SBATCH --cpus-per-task=4
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail
if [ $# -lt 1 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=0-N ${0##*/} SHARDS_SCRIPT ARGS..." >&2
  exit 2
fi
shards=$1
shift
exec bash "$shards" -s "$SLURM_ARRAY_TASK_ID" "$@"
