# What stillstack-shards.sh and quartersieve-shards.sh share: checks of
# numbers and paths, the shard commands' quoting, running them with GNU
# parallel, and the checked concatenation of the parts. Sourced by those
# scripts (which set $prog and define usage), not run on its own.

# Refusals. A bad command line prints the usage, status 2; a failed run
# says why, status 1.
bad_usage() {
  printf '%s: %s\n' "$prog" "$1" >&2
  usage >&2
  exit 2
}
die() {
  printf '%s: %s\n' "$prog" "$1" >&2
  exit 1
}

# A count from 1 up (at most nine digits, so that sums stay in 64 bits).
is_count() {
  [[ $1 =~ ^[1-9][0-9]{0,8}$ ]]
}

# An index as the programs take it: a 32-bit whole number, an optional
# minus sign, no leading zeros.
is_index() {
  [[ $1 =~ ^-?(0|[1-9][0-9]{0,9})$ ]] && (($1 >= -2147483648 && $1 <= 2147483647))
}

# The path as every host sees it: absolute, as the user spelt it (links
# are kept).
absolute() {
  case $1 in
    /*) printf '%s' "$1" ;;
    .) printf '%s' "$PWD" ;;
    ./*) printf '%s/%s' "$PWD" "${1#./}" ;;
    *) printf '%s/%s' "$PWD" "$1" ;;
  esac
}

# The extension of a file name, dot included ("" when it has none). The
# parts get the output's, so the programs choose the same format for
# them as they would for the output.
extension_of() {
  local base=${1##*/}
  case $base in
    ?*.*) printf '.%s' "${base##*.}" ;;
  esac
}

# The words quoted for a shell, as one line.
quoted() {
  local words
  printf -v words '%q ' "$@"
  printf '%s' "${words% }"
}

file_size() {
  stat -L -c %s -- "$1"
}

# The name of shard k's part and log in the work folder: the index
# zero-padded to the width of the last one, so that a listing sorts them
# in order too.
shard_name() {   # k shards
  printf '%s/part%0*d' "$work" "${#2}" "$1"
}

# Runs the command lines in the file with GNU parallel: $jobs at once on
# each host, on $hosts when given (GNU parallel's -S list: "h1,h2",
# "8/h1", ":" for this machine), stopping new shards after the first that
# fails. The job log goes beside the commands. On a failure, names the
# failed shards and their logs (with their last lines) and returns 1.
run_with_parallel() {   # commands shards
  local commands=$1 shards=$2
  parallel --version 2>/dev/null | grep -q '^GNU parallel' ||
    die "GNU parallel is needed (the Debian package \"parallel\")"
  local args=(--will-cite --halt soon,fail=1 -j "$jobs" --joblog "$work/joblog")
  [ -n "$hosts" ] && args+=(-S "$hosts")
  if parallel "${args[@]}" -a "$commands"; then
    return 0
  fi
  # The job log: Seq Host Starttime JobRuntime Send Receive Exitval
  # Signal Command, one line a shard that ran; Seq counts from 1.
  local seq host start runtime send receive exitval signal rest failed=0 ran=0
  while read -r seq host start runtime send receive exitval signal rest; do
    [[ $seq =~ ^[0-9]+$ ]] || continue
    ran=$((ran + 1))
    if [ "$exitval" != 0 ] || [ "$signal" != 0 ]; then
      failed=$((failed + 1))
      local log
      log=$(shard_name $((seq - 1)) "$shards").log
      printf '%s: shard %d failed (exit %s, signal %s on %s), its log %s:\n' "$prog" \
        $((seq - 1)) "$exitval" "$signal" "$host" "$log" >&2
      log_excerpt "$log" >&2
    fi
  done <"$work/joblog"
  printf '%s: %d of %d shards failed, %d not run; nothing was concatenated\n' "$prog" "$failed" \
    "$shards" $((shards - ran)) >&2
  return 1
}

# What a failed run's log says: its messages (the lines that name an error,
# a refusal or an interrupt), else its last lines, indented.
log_excerpt() {
  local lines
  lines=$(grep -a -i -E "error|can't|cannot|needs|must|refused|interrupted|not found|denied" -- \
    "$1" 2>/dev/null | tail -n 5) || true
  [ -n "$lines" ] || lines=$(grep -a -v '^[[:space:]]*$' -- "$1" 2>/dev/null | tail -n 5) || true
  [ -z "$lines" ] || printf '%s\n' "$lines" | sed 's/^/    /'
}

# The length of a Y4M part's header line, its newline included; status 1
# when the part does not start as Y4M.
y4m_header_length() {
  [ "$(head -c 10 -- "$1")" = "YUV4MPEG2 " ] || return 1
  head -n 1 -- "$1" | wc -c
}

# Concatenates the parts, in the order given, into out, once each one is
# checked: it exists and holds exactly its count of frames of frame_bytes
# each (raw), or, as Y4M (y4m = 1), the first part's header line and its
# count of frames each led by a FRAME line. Every part after the first
# loses its header line, so the result is one Y4M file. The result is
# written beside out and renamed to it only when whole, so out is either
# the old file or the new one, never a partial one. Returns 1 with a
# message, out untouched, when a part is missing or of the wrong size.
concat_parts() {   # out frame_bytes y4m count part [count part ...]
  local out=$1 frame_bytes=$2 y4m=$3
  shift 3
  local header_length=0 header="" record=$frame_bytes total=0
  if [ "$y4m" = 1 ]; then
    [ -f "$2" ] || die "part $2 is missing"
    header_length=$(y4m_header_length "$2") || die "part $2 does not start with a Y4M header"
    header=$(head -n 1 -- "$2")
    record=$((6 + frame_bytes))   # "FRAME\n" and the frame
  fi
  local args=("$@") i count part size want
  for ((i = 0; i < ${#args[@]}; i += 2)); do
    count=${args[i]}
    part=${args[i + 1]}
    [ -f "$part" ] || die "part $part is missing"
    size=$(file_size "$part")
    if [ "$y4m" = 1 ]; then
      [ "$(head -n 1 -- "$part")" = "$header" ] ||
        die "part $part has another Y4M header than the first part"
      want=$((header_length + count * record))
      total=$((total + count * record))
    else
      want=$((count * record))
      total=$((total + want))
    fi
    [ "$size" = "$want" ] ||
      die "part $part holds $size bytes, not the $want of $count frames"
  done
  total=$((total + header_length))
  local partial
  partial="$(dirname -- "$out")/.$(basename -- "$out").partial.$$"
  trap 'rm -f -- "$partial"' EXIT
  {
    for ((i = 0; i < ${#args[@]}; i += 2)); do
      part=${args[i + 1]}
      if [ "$i" = 0 ] || [ "$y4m" != 1 ]; then
        cat -- "$part"
      else
        tail -c +$((header_length + 1)) -- "$part"   # bytes, not lines: safe on binary
      fi
    done
  } >"$partial" || die "cannot write $partial"
  [ "$(file_size "$partial")" = "$total" ] || die "$partial holds other than $total bytes"
  mv -f -- "$partial" "$out" || die "cannot rename $partial to $out"
  trap - EXIT
}
