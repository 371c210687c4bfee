#!/bin/sh
# What `make test` runs: the normal build and its tests (benchmarks among them), the
# sanitizer build and its tests, then the fuzz targets, each in a build directory of its
# own (build-test/, build-asan/, build-fuzz/: build/ is `make build`'s).  Each step is one
# line here and its whole output a log in build-test/logs/; the run ends with one line for
# all of it, and after a failure with the failing tests named just above that line.
#
#   sh tests/make_test.sh [JOBS] [FUZZ_SECONDS]
set -u
jobs=${1:-2}
fuzz_seconds=${2:-60}
logs=${MAKE_TEST_LOGS:-build-test/logs}

failed_steps=""
notes=""   # lines printed above the verdict: failing and skipped tests

elapsed() {
  s=$(($(date +%s) - $1))
  if [ "$s" -ge 60 ]; then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

# step LABEL RESULT TIME: one line, the label joined to the result by dots.
step() {
  width=$((76 - ${#1} - ${#2} - ${#3}))
  [ "$width" -lt 2 ] && width=2
  dots=""
  while [ ${#dots} -lt "$width" ]; do dots="$dots."; done
  printf '%s %s %s %s\n' "$1" "$dots" "$2" "$3" | sed 's/ $//'
}

# Lines longer than the terminal's 80 columns go on, indented, on the next lines.
wrap() {
  awk '{
    line = $0; lead = ""
    match($0, /^ */); indent = ""; for (i = 0; i < RLENGTH + 4; i++) indent = indent " "
    while (length(lead line) > 79) {
      room = 79 - length(lead); cut = room + 1
      while (cut > 10 && substr(line, cut, 1) != " ") cut--
      if (cut <= 10) cut = room + 1
      print lead substr(line, 1, cut - 1)
      line = substr(line, cut); sub(/^ +/, "", line); lead = indent
    }
    print lead line }'
}

# note TEXT: kept for the end.
note() {
  notes="$notes$(printf '%s\n' "$1" | wrap)
"
}

# build DIR LABEL CMAKE-ARGS...: configure and build; stops the run when it fails.
build() {
  dir=$1 label=$2
  shift 2
  start=$(date +%s)
  log="$logs/build-$label.log"
  if cmake -S . -B "$dir" "$@" >"$log" 2>&1 && cmake --build "$dir" -j "$jobs" >>"$log" 2>&1
  then
    step "build, $label" ok "$(elapsed "$start")"
    return 0
  fi
  step "build, $label" FAILED "$(elapsed "$start")"
  echo "--- the end of $log:"
  tail -n 20 "$log" | cut -c 1-79
  echo "FAILED: the $label build did not build; its whole output is in $log"
  exit 1
}

# tests DIR LABEL [ENV...]: the build's ctest run; sets passed, skipped, failed, benches.
tests() {
  dir=$1 label=$2
  shift 2
  start=$(date +%s)
  log="$logs/tests-$label.log"
  # In a session of its own, without this terminal: a door under test that looked for a
  # sysop's screen would otherwise draw on it.
  (cd "$dir" && env "$@" setsid -w ctest --output-on-failure -j "$jobs" --timeout 900) \
    </dev/null >"$log" 2>&1
  # One line per test: "n/N Test #k: name ....   Passed   1.0 sec" (or ***Failed, ...).
  counts=$(awk '
    $2 == "Test" && $3 ~ /^#[0-9]+:$/ {
      name = $4
      if ($0 ~ / Passed /) { p++; if (name ~ /^bench_/) bp++ }
      else if ($0 ~ /\*\*\*Skipped/) { s++; sk = sk " " name }
      else { f++; fl = fl " " name }
      if (name ~ /^bench_/) bt++
    }
    END { printf "%d %d %d %d %d|%s|%s\n", p, s, f, bp, bt, sk, fl }' "$log")
  set -- $(echo "${counts%%|*}")
  passed=$1 skipped=$2 failed=$3 bench_ok=$4 bench_all=$5
  rest=${counts#*|}
  skipped_names=${rest%%|*}
  failed_names=${rest#*|}
  total=$((passed + skipped + failed))
  if [ "$total" -eq 0 ] || ! grep -q "tests passed" "$log"; then
    failed=$((failed + 1))
    failed_names="$failed_names (ctest did not finish)"
  fi
  result="$passed passed, $failed failed, $skipped skipped"
  step "tests, $label" "$result" "$(elapsed "$start")"
  [ -n "$skipped_names" ] && note "skipped ($label):$skipped_names"
  if [ "$failed" -ne 0 ]; then
    failed_steps="$failed_steps $label"
    note "FAILED ($label):$failed_names; output in $log and $dir/Testing/Temporary/LastTest.log"
  fi
}

# The notes kept for the end, then the one line of the whole run; the run's exit status.
finish() {
  printf '%s' "$notes"
  units_text=$(awk -v u="$units" 'BEGIN {
    if (u >= 1e6) printf "%.1fM", u / 1e6; else if (u >= 1e3) printf "%.0fk", u / 1e3
    else printf "%d", u }')
  verdict="OK"
  [ -n "$failed_steps" ] && verdict="FAILED"
  line="$verdict $n_passed+$a_passed passed, $n_skipped+$a_skipped skipped,"
  line="$line $((n_failed + a_failed)) failed; fuzz $units_text units, $findings found;"
  echo "$line bench $n_bench_ok/$n_bench_all"
  [ -z "$failed_steps" ]
}

# Sourced by its own test with MAKE_TEST_LIBRARY set: the steps above, nothing run.
[ -n "${MAKE_TEST_LIBRARY:-}" ] && return 0

cd "$(dirname "$0")/.." || exit 1
mkdir -p "$logs" || exit 1
rm -f "$logs"/*.log

build build-test normal -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOSTMETER_TESTS=ON -DPOSTMETER_BENCH=ON
tests build-test normal
n_passed=$passed n_skipped=$skipped n_failed=$failed n_bench_ok=$bench_ok n_bench_all=$bench_all
# The figures of every benchmark, from the test log, wrapped to the terminal.
sh bench/figures.sh build-test/Testing/Temporary/LastTest.log >"$logs/bench-figures.log" 2>&1
if [ "$n_bench_ok" -ne "$n_bench_all" ]; then
  failed_steps="$failed_steps benchmarks"
fi
step "benchmarks (normal tests)" "$n_bench_ok of $n_bench_all within their bounds" ""

build build-asan sanitizers -DCMAKE_BUILD_TYPE=Debug -DPOSTMETER_TESTS=ON \
  -DPOSTMETER_BENCH=OFF -DPOSTMETER_SANITIZE=ON
tests build-asan sanitizers ASAN_OPTIONS=detect_leaks=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
a_passed=$passed a_skipped=$skipped a_failed=$failed

units=0 findings=0 targets=0
if ls fuzz/*.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ build build-fuzz fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPOSTMETER_TESTS=OFF -DPOSTMETER_BENCH=OFF -DPOSTMETER_FUZZ=ON
  start=$(date +%s)
  sh fuzz/run.sh build-fuzz "$fuzz_seconds" >"$logs/fuzz.log" 2>&1
  fuzz_status=$?
  targets=$(grep -c '^== ' "$logs/fuzz.log")
  findings=$(grep -c '^!! .* failed' "$logs/fuzz.log")
  units=$(awk '/^stat::number_of_executed_units/ { u += $NF } END { print u + 0 }' \
    "$logs/fuzz.log")
  if [ "$fuzz_status" -ne 0 ] && [ "$findings" -eq 0 ]; then findings=1; fi
  step "fuzz, $targets targets x $fuzz_seconds s" "$units units, $findings findings" \
    "$(elapsed "$start")"
  if [ "$findings" -ne 0 ]; then
    failed_steps="$failed_steps fuzz"
    note "FAILED (fuzz): $(grep '^!! .* failed' "$logs/fuzz.log" | cut -d' ' -f2 | tr '\n' ' ')output in $logs/fuzz.log"
  fi
fi

echo "--- benchmark figures (again: sh bench/figures.sh)"
sed 1d "$logs/bench-figures.log" | wrap
finish
