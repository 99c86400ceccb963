#!/usr/bin/env bash
# The triage measures of quarry on a folder argument:
#   1. every sample as one folder: events/s with one processor and with two;
#   2. a run keeping one event id (-id 4624) against the full run;
#   3. a folder of 300 small logs (links to the small samples), with one
#      processor and with two, beside the same files given one by one to a
#      second quarry (BASELINE, e.g. a build without the overlap of files).
# Each figure is the best wall time of RUNS runs, output to /dev/null.
#
# Usage: bench/triage_speed.sh [QUARRY] [SAMPLES] [RUNS]
# Environment: BASELINE  another quarry to time on the same inputs (optional)
# Not run by CI: timings depend on what else the machine is doing.
set -euo pipefail
export LC_ALL=C
ROOT=$(cd "$(dirname "$0")/.." && pwd)
QUARRY=${1:-$ROOT/build-release/tools/quarry/quarry}
SAMPLES=${2:-$ROOT/../shared/evtx-samples}
RUNS=${3:-5}
if [ ! -d "$SAMPLES" ]; then echo "no sample folder $SAMPLES"; exit 0; fi
if [ ! -x "$QUARRY" ]; then echo "build quarry first (bash scripts/demo.sh builds build-release)"; exit 1; fi
BASELINE=${BASELINE:-}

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

# report NAME EVENTS SECONDS
report() {
  printf "%-44s %8.3f s  %10.0f events/s\n" "$1" "$3" "$(echo "$2 / $3" | bc -l)"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Lines printed; some samples are damaged, which makes the status 1.
count() { { "$@" 2>/dev/null || true; } | wc -l; }
events=$(count "$QUARRY" "$SAMPLES")
kept=$(count "$QUARRY" -id 4624 "$SAMPLES")
echo "folder: $SAMPLES, $events events ($kept with event id 4624), best of $RUNS runs"
one=$(best taskset -c 0 "$QUARRY" "$SAMPLES")
two=$(best taskset -c 0,1 "$QUARRY" "$SAMPLES")
report "quarry FOLDER (taskset -c 0)" "$events" "$one"
report "quarry FOLDER (taskset -c 0,1)" "$events" "$two"
printf "%-44s %8.2f\n" "two processors / one (wall time)" "$(echo "$two / $one" | bc -l)"
full=$(best "$QUARRY" "$SAMPLES")
filtered=$(best "$QUARRY" -id 4624 "$SAMPLES")
report "quarry FOLDER" "$events" "$full"
report "quarry -id 4624 FOLDER (events read)" "$events" "$filtered"
printf "%-44s %8.2f\n" "-id 4624 / full (wall time)" "$(echo "$filtered / $full" | bc -l)"

# 300 small logs: links to the samples of at most 1.1 MB, in turn.
mapfile -t small < <(find "$SAMPLES" -maxdepth 1 -iname '*.evtx' -size -1100k | sort)
mkdir "$work/small"
for n in $(seq 1 300); do
  ln -s "${small[$((n % ${#small[@]}))]}" "$work/small/$(printf %03d "$n").evtx"
done
files=("$work"/small/*.evtx)
smallEvents=$(count "$QUARRY" "$work/small")
echo "300 small logs: $(du -shL "$work/small" | cut -f1), $smallEvents events"
for cpus in 0 0,1; do
  report "quarry FOLDER (taskset -c $cpus)" "$smallEvents" "$(best taskset -c "$cpus" "$QUARRY" "$work/small")"
  if [ -n "$BASELINE" ]; then
    report "BASELINE FILES... (taskset -c $cpus)" "$smallEvents" "$(best taskset -c "$cpus" "$BASELINE" "${files[@]}")"
  fi
done
