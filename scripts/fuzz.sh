#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a number of seconds.
#
# usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   SECONDS  per target (default 60)
#   TARGET   chunk, file, carve, dates, options, items, rule_cache (default: all)
# environment:
#   FUZZ_BUILD_DIR  build folder (default build-fuzz)
#   FUZZ_WORK       corpora, seeds, logs and findings, outside the project
#                   (default /tmp/evtx-fuzz; the corpora grow from run to run)
#   FUZZ_PARALLEL   targets fuzzed at the same time (default 1)
#   FUZZ_JOBS       build jobs (default 2)
#   SAMPLES_DIR     real event log files for the seeds
#                   (default ../shared/evtx-samples)
# The status is 1 when any target found a crash, hang, leak or undefined
# behaviour; the input that shows it is kept in FUZZ_WORK/findings, and
# `build-fuzz/fuzz/TARGET_fuzzer FILE` replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(chunk file carve dates options items rule_cache)
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
WORK=${FUZZ_WORK:-/tmp/evtx-fuzz}
PARALLEL=${FUZZ_PARALLEL:-1}
JOBS=${FUZZ_JOBS:-2}
SAMPLES=${SAMPLES_DIR:-$(cd .. && pwd)/shared/evtx-samples}

# Longest input per target: a chunk; a header block and two chunks; the
# same with room for junk around them; command-line sized texts (and
# detection items with their event text).
max_len() {
  case $1 in
    chunk) echo 65536 ;;
    file) echo 135168 ;;
    carve) echo 140000 ;;
    dates | options | items) echo 4096 ;;
    rule_cache) echo 16384 ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
  esac
}
for t in "${TARGETS[@]}"; do max_len "$t" >/dev/null; done

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DSANITIZE=address \
  -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]/%/_fuzzer}"

mkdir -p "$WORK/findings" "$WORK/logs"
rm -rf "$WORK/seeds"
python3 fuzz/seed_corpus.py "$SAMPLES" "$WORK/seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local t=$1
  mkdir -p "$WORK/corpus/$t" "$WORK/seeds/$t"
  local log="$WORK/logs/$t.log"
  local status=0
  "$BUILD/fuzz/${t}_fuzzer" "$WORK/corpus/$t" "$WORK/seeds/$t" \
    -max_total_time="$SECONDS_EACH" -max_len="$(max_len "$t")" -timeout=20 -rss_limit_mb=2048 \
    -dict=fuzz/evtx.dict -artifact_prefix="$WORK/findings/$t-" -print_final_stats=1 \
    >"$log" 2>&1 || status=$?
  local cov execs speed
  # A target's log may hold bytes of the inputs it printed: read it as text.
  cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  execs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{print $2}')
  speed=$(grep -ao 'stat::average_exec_per_sec: *[0-9]*' "$log" | awk '{print $2}')
  if [ "$status" -eq 0 ]; then
    echo "fuzz $t: ${SECONDS_EACH}s, ${execs:-?} runs, ${speed:-?}/s, cov ${cov:-?}"
  else
    echo "fuzz $t: FAILED (status $status) after ${execs:-?} runs; see $log"
    grep -a -m1 -E 'ERROR: |runtime error|SUMMARY' "$log" || true
    ls "$WORK/findings/$t-"* 2>/dev/null || true
  fi
  return "$status"
}

failed=0
pids=()
for t in "${TARGETS[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$PARALLEL" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"
