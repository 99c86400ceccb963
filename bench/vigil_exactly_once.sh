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
# Then the same at RULES_RATES (default 50000) with -rules: every Windows
# rule of ../shared/sigma (rules/windows, rules-threat-hunting/windows,
# rules-emerging-threats; skipped with a message when absent) and one rule
# of the benchmark's own that matches every logon the feeder writes. vigil
# then writes only detections, so an event is delivered when the own rule's
# detection of it is in the output: those lines are the ones counted, and
# the other rules' detections of the same events are left aside. Lag and
# processor use are printed beside those of the run without rules at the
# same rate.
#
# Usage: bench/vigil_exactly_once.sh   (BUILD_DIR, MODE, RATES, RULES_RATES,
# SECONDS_PER_RATE, SLOTS and SIGMA may be set in the environment; not run
# by CI)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
RATES=${RATES:-"10 1000 50000"}
SECONDS_PER_RATE=${SECONDS_PER_RATE:-30}
SLOTS=${SLOTS:-0}
MODE=${MODE:-stats}
RULES_RATES=${RULES_RATES:-50000}
SIGMA=${SIGMA:-../shared/sigma}
# vigil and its feeder, built; a work folder; clocks.
source bench/vigil_bench_common.sh
peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
bookmarked() { sed -n 's/^record //p' "$1" 2>/dev/null || true; }

# The rule the benchmark adds: every event the feeder writes matches it.
OWN_RULE_ID=6c7c4a7e-0000-4000-8000-0000000000fe
own_rule="$work/own/every_logon.yml"
mkdir -p "$work/own"
cat >"$own_rule" <<EOF
title: Every logon the feeder writes
id: $OWN_RULE_ID
level: informational
logsource:
  product: windows
  service: security
detection:
  selection:
    EventID: 4624
  condition: selection
EOF

# One run at rate $1, labelled $2, vigil given the options that follow.
# Prints the row, and leaves lag_ms and cpu_pct set.
run_rate() {
  local rate=$1 label=$2
  shift 2
  local log="$work/live-$rate.evtx" err="$work/vigil-$rate.err" out="$work/out-$rate.gz" bookmark="$work/bookmark-$rate"
  "$FEED" "$log" "$rate" "$SECONDS_PER_RATE" 300 "$SLOTS" >"$work/feed-$rate.txt" &
  local feed=$!
  while [ ! -s "$log" ] && kill -0 "$feed" 2>/dev/null; do sleep 0.01; done
  "$VIGIL" -e "${MODE_ARGS[@]}" "$@" -w "$out" -b "$bookmark" "$log" 2>"$err" >/dev/null &
  local vigil=$!
  wait "$feed"
  local written last chunks end_ns
  read -r written last chunks end_ns < <(sed -E 's/[a-z_]+=//g' "$work/feed-$rate.txt")

  local seen_at="" reached="" now
  local deadline=$(( $(now_ns) + 15000000000 ))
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
  local ticks peak
  ticks=$(cpu_ticks "$vigil")
  peak=$(peak_kib "$vigil")
  kill -INT "$vigil" 2>/dev/null || true
  wait "$vigil" 2>/dev/null || true

  # With rules, only the own rule's detections stand for the events.
  local distinct dups
  read -r distinct dups < <({ zcat "$out" 2>/dev/null || true; } |
    if [ "$label" = rules ]; then { grep -F "{\"@rule\":{\"id\":\"$OWN_RULE_ID\"" || true; }; else cat; fi |
    { grep -o '"EventRecordID":"[0-9]*"' || true; } | sort | uniq -c |
    awk '{ n++; if ($1 > 1) d += $1 - 1 } END { print n + 0, d + 0 }')
  local lost=$(( written - distinct ))
  local missed
  missed=$({ grep -o 'WARNING - Monitoring [^:]*: [0-9]* record' "$err" || true; } | awk '{ s += $(NF-1) } END { print s + 0 }')
  lag_ms="-"
  if [ -n "$seen_at" ]; then lag_ms=$(( (seen_at - end_ns) / 1000000 )); fi
  local cpu_s
  cpu_s=$(awk -v t="$ticks" -v hz="$ticks_per_second" 'BEGIN { printf "%.2f", t / hz }')
  cpu_pct=$(awk -v t="$ticks" -v hz="$ticks_per_second" -v s="$SECONDS_PER_RATE" 'BEGIN { printf "%.1f", 100 * t / hz / s }')
  printf '%8s %6s %9s %9s %6s %6s %7s %8s %8s %8s %6s\n' "$rate" "$label" "$written" "$distinct" "$dups" "$lost" \
    "$missed" "$lag_ms" "$(( peak / 1024 ))" "$cpu_s" "$cpu_pct"
  rm -f "$log" "$out" "$err" "$bookmark"
}

echo "mode: $MODE, $SECONDS_PER_RATE s per rate, slots: ${SLOTS/#0/unlimited}, $(nproc) processors"
printf '%8s %6s %9s %9s %6s %6s %7s %8s %8s %8s %6s\n' rate rules written distinct dups lost missed lag_ms peak_MiB cpu_s cpu_%
declare -A plain_lag plain_cpu
for rate in $RATES; do
  run_rate "$rate" none
  plain_lag[$rate]=$lag_ms
  plain_cpu[$rate]=$cpu_pct
done

rule_paths=()
rule_folders=()
for folder in rules/windows rules-threat-hunting/windows rules-emerging-threats; do
  if [ -d "$SIGMA/$folder" ]; then
    rule_paths+=(-rules "$SIGMA/$folder")
    rule_folders+=("$SIGMA/$folder")
  else
    echo "skipped: $SIGMA/$folder is absent"
  fi
done
if [ ${#rule_paths[@]} -eq 0 ]; then
  echo "skipped: the runs with rules (no shared rule folder)"
  exit 0
fi
rule_files=$(find "${rule_folders[@]}" -name '*.yml' -o -name '*.yaml' 2>/dev/null | wc -l)
echo "with rules: $rule_files rule files of $SIGMA and the own rule ($OWN_RULE_ID)"
# Loading the rules is part of the run's processor time; measured apart (-V
# ends vigil once the rules are loaded) so the share while following shows.
/usr/bin/time -f '%U %S' -o "$work/load-time" "$VIGIL" "${rule_paths[@]}" -rules "$own_rule" -V >/dev/null 2>&1 || true
load_s=$(tail -n 1 "$work/load-time" | awk '{ printf "%.2f", $1 + $2 }')
echo "loading the rules: $load_s s of processor (in cpu_s of the runs with rules)"
for rate in $RULES_RATES; do
  run_rate "$rate" rules "${rule_paths[@]}" -rules "$own_rule"
  rules_lag=$lag_ms
  rules_cpu=$cpu_pct
  if [ -z "${plain_lag[$rate]:-}" ]; then
    run_rate "$rate" none >/dev/null
    plain_lag[$rate]=$lag_ms
    plain_cpu[$rate]=$cpu_pct
  fi
  following=$(awk -v p="$rules_cpu" -v l="$load_s" -v s="$SECONDS_PER_RATE" 'BEGIN { printf "%.1f", p - 100 * l / s }')
  echo "at $rate e/s: lag ${plain_lag[$rate]} ms without rules, $rules_lag ms with rules;" \
    "processor ${plain_cpu[$rate]}% of one without rules, $rules_cpu% with rules ($following% less the loading)"
done
