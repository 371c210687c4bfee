#!/bin/sh
# Runs every fuzz target built in BUILD_DIR for SECONDS each, starting from a copy of its
# seed corpus fuzz/corpus/<target>/ (the seeds in the tree are never changed).  Fails when
# a target finds a crash, a leak, a hang or runs out of memory, or when none was built.
#
#   sh fuzz/run.sh BUILD_DIR SECONDS
set -u

if [ $# -ne 2 ]; then
  echo "usage: sh fuzz/run.sh BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$1
seconds=$2
case $seconds in
  '' | *[!0-9]*) echo "run.sh: SECONDS must be a whole number" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)

# The targets write and replace drop files on every run, with an fsync each time: in
# memory that costs nothing.  Their scratch directories live inside the work directory,
# so nothing is left behind.
base=${TMPDIR:-/tmp}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
work=$(mktemp -d "$base/pmfuzz-run.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
mkdir "$work/tmp"
TMPDIR="$work/tmp"
export TMPDIR

found=0
failed=0
for target in "$build"/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  found=$((found + 1))
  name=$(basename "$target")
  corpus="$work/$name/corpus"
  artifacts="$work/$name/artifacts"
  mkdir -p "$corpus" "$artifacts"
  if [ -d "$here/corpus/$name" ]; then
    cp -R "$here/corpus/$name/." "$corpus/"
  fi
  echo "== $name: $seconds s from $(ls "$corpus" | wc -l) seeds"
  log="$work/$name/log"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
    "$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" >"$log" 2>&1
  status=$?
  if [ $status -ne 0 ] || [ -n "$(ls "$artifacts")" ]; then
    failed=$((failed + 1))
    echo "!! $name failed (exit $status)"
    tail -n 60 "$log"
    for a in "$artifacts"/*; do
      [ -f "$a" ] || continue
      keep="$build/$(basename "$a")-$name"
      cp "$a" "$keep"
      echo "!! input kept as $keep"
    done
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$log" | tail -n 2
  fi
done

if [ $found -eq 0 ]; then
  echo "run.sh: no fuzz targets in $build" >&2
  exit 1
fi
[ $failed -eq 0 ]
