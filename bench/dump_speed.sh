#!/usr/bin/env bash
# Records per second and input MB/s of `quarry FILE >/dev/null` with every
# processor and with one (and of its CSV form), beside `cat` (the read limit) and `evtxexport -f
# xml` (an independent reader) on the same file, plus peak memory.
#
# Usage: bench/dump_speed.sh [QUARRY] [FILE] [RUNS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
QUARRY=${1:-$ROOT/build-release/tools/quarry/quarry}
FILE=${2:-$ROOT/../shared/evtx-samples/System.evtx}
RUNS=${3:-5}
if [ ! -f "$FILE" ]; then echo "no input file $FILE (the sample folder is absent?)"; exit 0; fi
if [ ! -x "$QUARRY" ]; then echo "build quarry first (bash scripts/demo.sh builds build-release)"; exit 1; fi

BYTES=$(stat -c %s "$FILE")
RECORDS=$("$QUARRY" "$FILE" 2>/dev/null | wc -l)

# Best wall time in seconds of RUNS runs of a command.
best() {
  local best=""
  for _ in $(seq "$RUNS"); do
    local s e t
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

report() {
  local name=$1 secs=$2
  printf "%-28s %8.3f s  %12.0f records/s  %8.1f MB/s\n" "$name" "$secs" \
    "$(echo "$RECORDS / $secs" | bc -l)" "$(echo "$BYTES / $secs / 1000000" | bc -l)"
}

echo "file: $FILE ($BYTES bytes, $RECORDS records), best of $RUNS runs"
cat "$FILE" >/dev/null
report "cat" "$(best cat "$FILE")"
report "quarry (all processors)" "$(best "$QUARRY" "$FILE")"
report "quarry (taskset -c 0)" "$(best taskset -c 0 "$QUARRY" "$FILE")"
# The CSV timeline is made by the same workers through the same plans: its
# goal is the JSON figures above.
report "quarry -format csv (all)" "$(best "$QUARRY" -format csv "$FILE")"
report "quarry -format csv (cpu 0)" "$(best taskset -c 0 "$QUARRY" -format csv "$FILE")"
if command -v evtxexport >/dev/null; then
  report "evtxexport -f xml" "$(best evtxexport -f xml "$FILE")"
fi
PEAK=$(/usr/bin/time -f %M "$QUARRY" "$FILE" 2>&1 >/dev/null | tail -1)
echo "quarry peak resident memory: $((PEAK / 1024)) MB"
