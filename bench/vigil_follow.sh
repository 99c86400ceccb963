#!/usr/bin/env bash
# Does vigil keep up with a live event log that grows fast? For each rate, a
# feeder (vigil_feed) appends logon events at that rate while vigil follows
# the file with -e and -w out.gz, either logging one line per event (MODE=log,
# the default) or counting them (MODE=stats, -s). Reported per rate: events
# written, distinct events in vigil's output file, lines in it (more than
# the distinct events would be duplicates), those lines per
# second of feeding, and how long after the last write vigil had the last
# event (seen in its log line, or in the live statistics' TimeLastEvent,
# shown every 100 ms), and the processor time vigil used (all its threads,
# user and system) per line delivered, which varies less than the lag on a
# busy machine. vigil keeps up when it delivered every event and the last
# one within a second (the longest pause between passes is 250 ms).
#
# Usage: bench/vigil_follow.sh   (BUILD_DIR, MODE, RATES and SECONDS_PER_RATE
# may be set in the environment; not run by CI)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
RATES=${RATES:-"5000 10000 20000 40000 50000 60000"}
SECONDS_PER_RATE=${SECONDS_PER_RATE:-5}
MODE=${MODE:-log}
# vigil and its feeder, built; a work folder; clocks.
source bench/vigil_bench_common.sh

# The feeder's events are created 2024-01-01T00:00:00Z plus their record
# identifier in seconds.
time_of() { date -u -d "@$((1704067200 + $1))" +%Y-%m-%dT%H:%M:%SZ; }

echo "mode: $MODE, $SECONDS_PER_RATE s per rate, $(nproc) processors"
printf '%8s %9s %9s %10s %11s %9s %10s %s\n' rate written seen delivered lines/s lag_ms cpu_us/line "keeps up"
for rate in $RATES; do
  log="$work/live-$rate.evtx"
  err="$work/vigil-$rate.err"
  out="$work/out-$rate.gz"
  "$FEED" "$log" "$rate" "$SECONDS_PER_RATE" 300 >"$work/feed-$rate.txt" &
  feed=$!
  while [ ! -s "$log" ] && kill -0 "$feed" 2>/dev/null; do sleep 0.01; done
  "$VIGIL" -e "${MODE_ARGS[@]}" -w "$out" "$log" 2>"$err" >/dev/null &
  vigil=$!
  wait "$feed"
  read -r written last chunks end_ns < <(sed -E 's/[a-z_]+=//g' "$work/feed-$rate.txt")

  # Wait (up to 5 s) for vigil to have the last event written.
  if [ "$MODE" = log ]; then
    last_seen="EventRecordID: $last,"
  else
    last_seen="TimeLastEvent: $(time_of "$last") "
  fi
  seen_at=""
  deadline=$(( $(now_ns) + 5000000000 ))
  while [ "$(now_ns)" -lt "$deadline" ]; do
    if tail -c 65536 "$err" | grep -q "$last_seen"; then
      seen_at=$(now_ns)
      break
    fi
    sleep 0.005
  done
  ticks=$(cpu_ticks "$vigil")
  kill -INT "$vigil" 2>/dev/null || true
  wait "$vigil" 2>/dev/null || true

  zcat "$out" 2>/dev/null | grep -o '"EventRecordID":"[0-9]*"' >"$work/ids-$rate.txt" || true
  seen=$(sort -u "$work/ids-$rate.txt" | wc -l)
  delivered=$(wc -l <"$work/ids-$rate.txt")
  if [ -n "$seen_at" ]; then
    lag_ms=$(( (seen_at - end_ns) / 1000000 ))
  else
    lag_ms="-"
  fi
  per_second=$(( delivered / SECONDS_PER_RATE ))
  cpu_per_line="-"
  if [ "$delivered" -gt 0 ]; then cpu_per_line=$(( ticks * 1000000 / ticks_per_second / delivered )); fi
  verdict=no
  if [ "$seen" -eq "$written" ] && [ "$lag_ms" != "-" ] && [ "$lag_ms" -lt 1000 ]; then verdict=yes; fi
  printf '%8s %9s %9s %10s %11s %9s %10s %s\n' "$rate" "$written" "$seen" "$delivered" "$per_second" "$lag_ms" "$cpu_per_line" "$verdict"
  rm -f "$log" "$out" "$err" "$work/ids-$rate.txt"
done
