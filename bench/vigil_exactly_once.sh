#!/usr/bin/env bash
# Does vigil deliver each event of a live log exactly once? For each rate, a
# feeder (vigil_feed) appends logon events at that rate for SECONDS_PER_RATE
# seconds, record batch by record batch as the system writes them, while
# vigil follows the file with -e, a gzip output file and a bookmark (and -s,
# or one log line per event with MODE=log). Once the feeder is done and
# vigil's bookmark holds the last record (or has not moved for 15 s), vigil
# is interrupted and its output file read back.
#
# Reported per rate: events written; distinct events in the output file;
# duplicates (lines beyond the first of an event) and losses (events
# written, never delivered), which must both be 0; the records vigil itself
# reported as missed (warning lines); how long after the last write the
# bookmark held the last record; vigil's peak memory (VmHWM) and processor
# time (all threads, user and system), also as a share of one processor
# over the feeding time.
#
# With SLOTS=n the log is circular with n chunk slots (a 20 MB log has
# about 320): a vigil that falls behind then loses the records overwritten
# before it reads them, and must report exactly as many as it lost.
#
# Usage: bench/vigil_exactly_once.sh   (BUILD_DIR, MODE, RATES,
# SECONDS_PER_RATE and SLOTS may be set in the environment; not run by CI)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
RATES=${RATES:-"10 1000 50000"}
SECONDS_PER_RATE=${SECONDS_PER_RATE:-30}
SLOTS=${SLOTS:-0}
MODE=${MODE:-stats}
# vigil and its feeder, built; a work folder; clocks.
source bench/vigil_bench_common.sh
peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
bookmarked() { sed -n 's/^record //p' "$1" 2>/dev/null || true; }

echo "mode: $MODE, $SECONDS_PER_RATE s per rate, slots: ${SLOTS/#0/unlimited}, $(nproc) processors"
printf '%8s %9s %9s %6s %6s %7s %8s %8s %8s %6s\n' rate written distinct dups lost missed lag_ms peak_MiB cpu_s cpu_%
for rate in $RATES; do
  log="$work/live-$rate.evtx"
  err="$work/vigil-$rate.err"
  out="$work/out-$rate.gz"
  bookmark="$work/bookmark-$rate"
  "$FEED" "$log" "$rate" "$SECONDS_PER_RATE" 300 "$SLOTS" >"$work/feed-$rate.txt" &
  feed=$!
  while [ ! -s "$log" ] && kill -0 "$feed" 2>/dev/null; do sleep 0.01; done
  "$VIGIL" -e "${MODE_ARGS[@]}" -w "$out" -b "$bookmark" "$log" 2>"$err" >/dev/null &
  vigil=$!
  wait "$feed"
  read -r written last chunks end_ns < <(sed -E 's/[a-z_]+=//g' "$work/feed-$rate.txt")

  seen_at=""
  reached=""
  deadline=$(( $(now_ns) + 15000000000 ))
  while [ "$(now_ns)" -lt "$deadline" ]; do
    now=$(bookmarked "$bookmark")
    if [ "$now" = "$last" ]; then
      seen_at=$(now_ns)
      break
    fi
    if [ "$now" != "$reached" ]; then
      reached=$now
      deadline=$(( $(now_ns) + 15000000000 ))
    fi
    sleep 0.01
  done
  ticks=$(cpu_ticks "$vigil")
  peak=$(peak_kib "$vigil")
  kill -INT "$vigil" 2>/dev/null || true
  wait "$vigil" 2>/dev/null || true

  read -r distinct dups < <({ zcat "$out" 2>/dev/null || true; } | { grep -o '"EventRecordID":"[0-9]*"' || true; } | sort | uniq -c |
    awk '{ n++; if ($1 > 1) d += $1 - 1 } END { print n + 0, d + 0 }')
  lost=$(( written - distinct ))
  missed=$({ grep -o 'WARNING - Monitoring [^:]*: [0-9]* record' "$err" || true; } | awk '{ s += $(NF-1) } END { print s + 0 }')
  lag_ms="-"
  if [ -n "$seen_at" ]; then lag_ms=$(( (seen_at - end_ns) / 1000000 )); fi
  cpu_s=$(awk -v t="$ticks" -v hz="$ticks_per_second" 'BEGIN { printf "%.2f", t / hz }')
  cpu_pct=$(awk -v t="$ticks" -v hz="$ticks_per_second" -v s="$SECONDS_PER_RATE" 'BEGIN { printf "%.1f", 100 * t / hz / s }')
  printf '%8s %9s %9s %6s %6s %7s %8s %8s %8s %6s\n' "$rate" "$written" "$distinct" "$dups" "$lost" "$missed" "$lag_ms" \
    "$(( peak / 1024 ))" "$cpu_s" "$cpu_pct"
  rm -f "$log" "$out" "$err" "$bookmark"
done
