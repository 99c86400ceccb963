#!/usr/bin/env bash
# One report of every speed and memory goal of quarry and vigil, each figure
# beside its target with a verdict:
#   1. instructions per printed record of `quarry FILE` (callgrind, all
#      threads together)                                       at most 6,500
#   2. wall time on every processor / wall time on one         at most 0.6
#      (with records/s and MB/s of quarry, cat and evtxexport)
#   3. peak resident memory of quarry on a file of at least 1 GiB
#      made of FILE's chunks (bench/make_big_log.py)           at most 64 MB
#   4. carving scan rate of `quarry -c` relative to cat
#      (bench/carve_scan.sh, warm page cache)                  at least 0.8
#   5. vigil keeps up with 50,000 events/s (bench/vigil_follow.sh)
# FILE is the shared System.evtx sample unless SAMPLE names another file.
#
# It is a report: it exits 0 whether the targets are met or not, and skips a
# part, saying why, when a tool it needs is missing.
#
# Usage: bench/speed_report.sh
# Environment:
#   BUILD_DIR        build folder of quarry (default build-release; configured
#                    as a Release build without tests and benchmarks when it
#                    has no CMake cache yet); quarry is brought up to date
#   VIGIL_BUILD_DIR  build folder for vigil and its feeder, which need the
#                    tests (default BUILD_DIR when its tests are on, else
#                    BUILD_DIR/vigil-follow, configured as Release with tests)
#   WORK             folder for the 1 GiB file (kept for the next run) and the
#                    raw outputs (default /tmp/evtx-bench)
#   RUNS             timed runs per command, the best is kept (default 5)
#   SAMPLE           the event log measured (default the System.evtx sample)
#   BIG_MIB          least size of the large file in MiB (default 1024)
# Not run by CI: timings depend on what else the machine is doing.
set -uo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/report_common.sh"
report_settings 5
SAMPLE=$(abs "${SAMPLE:-$ROOT/../shared/evtx-samples/System.evtx}")
REPORT_START=$EPOCHREALTIME

# Targets.
MAX_INSTR_PER_RECORD=6500
MAX_PARALLEL_RATIO=0.6
MAX_PEAK_MB=64
MIN_CARVE_RATIO=0.8
FOLLOW_RATE=50000

# ---- helpers ---------------------------------------------------------------

# Wall seconds of one run of a command, its output discarded.
wall() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  num "$end - $start" 4
}
# Best wall seconds of RUNS runs.
best_wall() {
  local best="" t
  for ((run = 0; run < RUNS; run++)); do
    t=$(wall "$@")
    if [[ -z "$best" ]] || holds "$t < $best"; then best=$t; fi
  done
  echo "$best"
}

# ---- set-up ----------------------------------------------------------------

echo "speed report, $(date -u '+%Y-%m-%d %H:%M:%S UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo "processors: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg), best of $RUNS runs"
echo "build folder: $BUILD_DIR"
echo "work folder:  $WORK"

QUARRY=""
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  echo "configuring $BUILD_DIR (Release, no tests, no benchmarks) ..."
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DBUILD_BENCH=OFF >"$WORK/configure.log" 2>&1 || { echo "configuring failed:"; tail -n 20 "$WORK/configure.log"; }
fi
if [[ -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  echo "build type: $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD_DIR/CMakeCache.txt"); bringing quarry up to date ..."
  if cmake --build "$BUILD_DIR" --target quarry -j2 >"$WORK/build-quarry.log" 2>&1; then
    QUARRY=$BUILD_DIR/tools/quarry/quarry
  else
    echo "building quarry failed (log: $WORK/build-quarry.log):"
    tail -n 20 "$WORK/build-quarry.log"
  fi
fi

RECORDS=""
BYTES=""
if [[ ! -f "$SAMPLE" ]]; then
  echo "no sample file $SAMPLE (is ../shared/evtx-samples absent?): the parts on it are skipped"
elif [[ -n "$QUARRY" ]]; then
  BYTES=$(stat -c %s "$SAMPLE")
  RECORDS=$("$QUARRY" "$SAMPLE" 2>/dev/null | wc -l)
  echo "file: $SAMPLE, $BYTES bytes, $RECORDS records printed by quarry"
fi
ready() { [[ -n "$QUARRY" && -n "$RECORDS" ]]; }

# ---- 1. instructions per record ----------------------------------------------

section "1. instructions per printed record (callgrind, all threads)"
if ! ready; then
  note "skipped: no quarry or no sample"
  summary "instructions per record" skipped "<= $MAX_INSTR_PER_RECORD" skipped
elif ! have valgrind; then
  note "skipped: valgrind is not installed (Debian package valgrind)"
  summary "instructions per record" skipped "<= $MAX_INSTR_PER_RECORD" skipped
else
  lines=$(valgrind --tool=callgrind --callgrind-out-file="$WORK/callgrind.out" \
    "$QUARRY" "$SAMPLE" 2>"$WORK/callgrind.err" | wc -l)
  collected=$(sed -n 's/^==[0-9]*== Collected : *\([0-9]*\).*/\1/p' "$WORK/callgrind.err" | tail -n 1)
  if [[ -z "$collected" || "$lines" -eq 0 ]]; then
    note "no instruction total in valgrind's output ($WORK/callgrind.err) or no output line"
    summary "instructions per record" failed "<= $MAX_INSTR_PER_RECORD" "not met"
  else
    per=$(num "$collected / $lines" 0)
    note "instructions collected: $collected; lines printed: $lines"
    note "instructions per record: $per (profile: $WORK/callgrind.out)"
    summary "instructions per record" "$per" "<= $MAX_INSTR_PER_RECORD" "$(verdict "$per <= $MAX_INSTR_PER_RECORD")"
  fi
fi

# ---- 2. every processor against one ------------------------------------------

rate_line() {  # name seconds
  printf '   %-30s %8.3f s %12.0f records/s %8.1f MB/s\n' "$1" "$2" \
    "$(num "$RECORDS / $2" 0)" "$(num "$BYTES / $2 / 1000000" 1)"
}
section "2. wall time on every processor against one (best of $RUNS)"
if ! ready; then
  note "skipped: no quarry or no sample"
  summary "wall time all / one processor" skipped "<= $MAX_PARALLEL_RATIO" skipped
else
  note "records/s counts the $RECORDS records of the file; MB/s its $BYTES bytes"
  cat "$SAMPLE" >/dev/null  # warm the page cache
  rate_line "cat" "$(best_wall cat "$SAMPLE")"
  t_all=$(best_wall "$QUARRY" "$SAMPLE")
  rate_line "quarry ($(nproc) processors)" "$t_all"
  if ! have taskset; then
    note "skipped one-processor run: taskset is not installed (Debian package util-linux)"
    summary "wall time all / one processor" skipped "<= $MAX_PARALLEL_RATIO" skipped
  else
    t_one=$(best_wall taskset -c 0 "$QUARRY" "$SAMPLE")
    rate_line "quarry (taskset -c 0)" "$t_one"
    ratio=$(num "$t_all / $t_one" 2)
    note "wall time ratio, every processor / one: $ratio"
    if [[ $(nproc) -lt 2 ]]; then
      note "only one processor: the ratio says nothing"
      summary "wall time all / one processor" "$ratio" "<= $MAX_PARALLEL_RATIO" skipped
    else
      summary "wall time all / one processor" "$ratio" "<= $MAX_PARALLEL_RATIO" "$(verdict "$ratio <= $MAX_PARALLEL_RATIO")"
    fi
  fi
  if have evtxexport; then
    rate_line "evtxexport -f xml" "$(best_wall evtxexport -f xml "$SAMPLE")"
  else
    note "evtxexport skipped: not installed (Debian package libevtx-utils)"
  fi
fi

# ---- 3. peak memory on a large file ------------------------------------------

section "3. peak resident memory on a file of at least $BIG_MIB MiB"
if ! ready; then
  note "skipped: no quarry or no sample"
  summary "peak RSS, ${BIG_MIB} MiB file" skipped "<= $MAX_PEAK_MB MB" skipped
elif ! have python3; then
  note "skipped: python3 is needed to build the large file"
  summary "peak RSS, ${BIG_MIB} MiB file" skipped "<= $MAX_PEAK_MB MB" skipped
elif [[ ! -x /usr/bin/time ]]; then
  note "skipped: /usr/bin/time is not installed (Debian package time)"
  summary "peak RSS, ${BIG_MIB} MiB file" skipped "<= $MAX_PEAK_MB MB" skipped
else
  big=$WORK/$(basename "$SAMPLE" .evtx)-x-${BIG_MIB}MiB.evtx
  big_log "$SAMPLE" "$big" "$BIG_MIB"
  info=$(tail -n 1 "$big.info" 2>/dev/null)
  if [[ ! -f "$big" || "$info" != chunks=* ]]; then
    note "the large file could not be built"
    summary "peak RSS, ${BIG_MIB} MiB file" failed "<= $MAX_PEAK_MB MB" "not met"
  else
    copies=$(sed 's/.*copies=\([0-9]*\).*/\1/' <<<"$info")
    big_bytes=$(stat -c %s "$big")
    expected=$((copies * RECORDS))
    cat "$big" >/dev/null  # from the page cache, as the small file
    # One run; its output is counted by wc -l to check that every event came out.
    lines=$(/usr/bin/time -f '%M %e' -o "$WORK/big.time" "$QUARRY" "$big" 2>"$WORK/big.err" | wc -l)
    read -r peak_kb secs < <(tail -n 1 "$WORK/big.time")
    peak_mb=$(num "$peak_kb / 1024" 1)
    note "file: $big_bytes bytes, $(sed 's/.*chunks=\([0-9]*\).*/\1/' <<<"$info") chunks ($copies copies of the sample's)"
    note "records printed: $lines (expected $copies x $RECORDS = $expected)"
    [[ "$lines" -eq "$expected" ]] || note "WARNING: quarry did not print every event (its errors: $WORK/big.err)"
    note "$(printf '%.2f s, %.0f records/s, %.1f MB/s (output piped to wc -l)' "$secs" \
      "$(num "$lines / $secs" 0)" "$(num "$big_bytes / $secs / 1000000" 1)")"
    note "peak resident memory: $peak_kb KiB = $peak_mb MiB"
    summary "peak RSS, ${BIG_MIB} MiB file" "$peak_mb MiB" "<= $MAX_PEAK_MB MB" "$(verdict "$peak_mb <= $MAX_PEAK_MB")"
    summary "records/s, ${BIG_MIB} MiB file" "$(num "$lines / $secs" 0)" "-" "info"
  fi
fi

# ---- 4. carving scan rate ---------------------------------------------------

section "4. carving scan rate against cat (bench/carve_scan.sh, warm cache, best of $RUNS)"
if [[ -z "$QUARRY" ]]; then
  note "skipped: no quarry"
  summary "quarry -c scan rate / cat" skipped ">= $MIN_CARVE_RATIO" skipped
elif ! have bc; then
  note "skipped: carve_scan.sh needs bc (Debian package bc)"
  summary "quarry -c scan rate / cat" skipped ">= $MIN_CARVE_RATIO" skipped
else
  carve_source=()
  [[ -f "$SAMPLE" ]] && carve_source=(EVTX_SOURCE="$SAMPLE")
  env TMPDIR="$WORK" RUNS="$RUNS" DROP_CACHES=0 "${carve_source[@]}" \
    bash "$ROOT/bench/carve_scan.sh" "$QUARRY" >"$WORK/carve.txt" 2>&1 ||
    echo "carve_scan.sh failed (exit status $?)" >>"$WORK/carve.txt"
  sed 's/^/   /' "$WORK/carve.txt"
  # Gross rate (start-up included, as for cat), then net of quarry's start-up.
  read -r carve_ratio carve_net < <(sed -n 's/^scan rate relative to cat: \([0-9.]*\) (net of start-up: \([0-9.]*\)).*/\1 \2/p' "$WORK/carve.txt")
  if [[ -z "${carve_ratio:-}" ]]; then
    note "no rate in carve_scan.sh's output"
    summary "quarry -c scan rate / cat" failed ">= $MIN_CARVE_RATIO" "not met"
  else
    carve_ratio=$(num "$carve_ratio" 2)
    note "verdict on the gross rate: $carve_ratio (net of start-up: $(num "${carve_net:-0}" 2))"
    summary "quarry -c scan rate / cat" "$carve_ratio (net $(num "${carve_net:-0}" 2))" ">= $MIN_CARVE_RATIO" "$(verdict "$carve_ratio >= $MIN_CARVE_RATIO")"
  fi
fi

# ---- 5. vigil following a fast log ------------------------------------------

section "5. vigil following $FOLLOW_RATE events/s (bench/vigil_follow.sh)"
VIGIL_BUILD=${VIGIL_BUILD_DIR:-}
if [[ -z "$VIGIL_BUILD" ]]; then
  if grep -qx 'BUILD_TESTING:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
    VIGIL_BUILD=$BUILD_DIR
  else
    VIGIL_BUILD=$BUILD_DIR/vigil-follow
  fi
fi
VIGIL_BUILD=$(abs "$VIGIL_BUILD")
vigil_ready=1
if [[ ! -f "$VIGIL_BUILD/CMakeCache.txt" ]]; then
  note "configuring $VIGIL_BUILD (Release, with the tests, which hold the feeder) ..."
  cmake -S "$ROOT" -B "$VIGIL_BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DBUILD_BENCH=OFF >"$WORK/configure-vigil.log" 2>&1 || vigil_ready=0
fi
if [[ $vigil_ready = 1 ]]; then
  note "bringing vigil and vigil_feed up to date in $VIGIL_BUILD ..."
  cmake --build "$VIGIL_BUILD" --target vigil vigil_feed -j2 >"$WORK/build-vigil.log" 2>&1 || vigil_ready=0
fi
if [[ $vigil_ready = 0 ]]; then
  note "skipped: vigil or its feeder could not be built (logs: $WORK/configure-vigil.log, $WORK/build-vigil.log;"
  note "the feeder is part of the tests and needs GoogleTest to configure)"
  summary "vigil keeps up, $FOLLOW_RATE ev/s" skipped "yes" skipped
else
  BUILD_DIR="$VIGIL_BUILD" RATES="$FOLLOW_RATE" bash "$ROOT/bench/vigil_follow.sh" >"$WORK/follow.txt" 2>&1 ||
    echo "vigil_follow.sh failed (exit status $?)" >>"$WORK/follow.txt"
  sed 's/^/   /' "$WORK/follow.txt"
  # The table's columns are found by their titles; the verdict is the last.
  row=$(awk -v rate="$FOLLOW_RATE" '
    $1 == "rate" { for (i = 1; i <= NF; i++) col[$i] = i; titled = 1; next }
    titled && $1 == rate { print $col["written"], $col["seen"], $col["lag_ms"], $NF }' "$WORK/follow.txt")
  if [[ -z "$row" ]]; then
    note "no row for $FOLLOW_RATE in vigil_follow.sh's output"
    summary "vigil keeps up, $FOLLOW_RATE ev/s" failed "yes" "not met"
  else
    read -r written seen lag keeps <<<"$row"
    keeps_verdict="not met"
    [[ "$keeps" = yes ]] && keeps_verdict=met
    if [[ "$lag" = - ]]; then lag="last not seen"; else lag="lag $lag ms"; fi
    summary "vigil keeps up, $FOLLOW_RATE ev/s" "$keeps ($seen of $written, $lag)" "yes" "$keeps_verdict"
  fi
fi

# ---- summary ----------------------------------------------------------------

section "summary"
printf '   %-32s %-38s %-10s %s\n' figure measured target verdict
for i in "${!SUM_NAME[@]}"; do
  printf '   %-32s %-38s %-10s %s\n' "${SUM_NAME[$i]}" "${SUM_MEASURED[$i]}" "${SUM_TARGET[$i]}" "${SUM_VERDICT[$i]}"
done
echo "report made in $(num "$EPOCHREALTIME - $REPORT_START" 0) s"
exit 0
