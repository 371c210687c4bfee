#!/bin/sh
# The benchmarks' figures out of a ctest log, where ctest keeps every test's output: each
# bench_* test's lines under its name and its result, so they stand at the end of a test
# run instead of only in the log.
log=${1:-build-test/Testing/Temporary/LastTest.log}
[ -f "$log" ] || { echo "no ctest log at $log"; exit 0; }
echo "=== benchmark figures"
awk '
  /^[0-9]+\/[0-9]+ Test: bench_/ { name = $3; lines = ""; out = 0; result = "did not finish"; next }
  name == "" { next }
  /^Output:$/ { out = 1; getline; next }
  out && /^<end of output>$/ { out = 0; next }
  out { lines = lines "    " $0 "\n"; next }
  /^Test (Passed|Failed)/ { result = $2; sub(/\.$/, "", result); next }
  /^Test time = / { next }
  $0 ~ ("^\"" name "\" end time") { printf "--- %s: %s\n%s", name, result, lines; name = "" }
' "$log"
