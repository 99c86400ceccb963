#!/usr/bin/env bash
# How much does vigil lose when its log is cleared or rotated while it grows,
# does it say so, how far behind the writer is it, and what does it cost
# while the log is idle? For each rate, a feeder (vigil_feed) grows a log
# for SECONDS_PER_RATE seconds; a third of the way in it clears the log as
# the service does (emptied in place, begun anew from record 1), two thirds
# in it renames it away and begins a new one. vigil follows it with -e,
# -w out.gz and one log line per event, with its default pause.
#
# Reported per rate, each beside its goal:
# - lost_clear: records written before the clear that never reached the
#   output (goal 0); said: what vigil's line said of them (the records it
#   named, "?" for "may have been lost", "-" for no line); a loss must be
#   said (named exactly, or "?").
# - lost_rot: the same for the rotation (goal 0: the old file is read a
#   last time).
# - lag_ms: from the feeder's last write to vigil's log line for its last
#   record (goal: under 50 ms; batches are written every 10 ms).
# Each rate is fed REPEATS times (the loss depends on where the clear falls
# between two of vigil's looks). Then, on a log nobody writes to, vigil's
# processor time over IDLE_SECONDS (all threads, from the scheduler's
# counters, in microseconds a second) and how often its threads woke,
# IDLE_ROUNDS times. (Processor time under load: bench/vigil_exactly_once.sh.)
#
# With BEFORE_VIGIL=path/to/vigil (another build, such as the main branch's
# built apart), each figure is measured for it too, on the same feeds, and
# the idle goal is to use no more than it (the same wake-ups a second, the
# processor time within the machine's noise).
#
# Usage: bench/vigil_clear.sh   (BUILD_DIR, RATES, SECONDS_PER_RATE, REPEATS,
# IDLE_SECONDS, IDLE_ROUNDS and BEFORE_VIGIL may be set in the environment;
# not run by CI)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
RATES=${RATES:-"100 1000"}
SECONDS_PER_RATE=${SECONDS_PER_RATE:-6}
IDLE_SECONDS=${IDLE_SECONDS:-10}
IDLE_ROUNDS=${IDLE_ROUNDS:-3}
REPEATS=${REPEATS:-3}
MODE=log
# vigil and its feeder, built; a work folder; clocks.
source bench/vigil_bench_common.sh
export TZ=UTC

now_us() { echo "${EPOCHREALTIME/./}"; }
# Processor time of all the threads of a running process, in nanoseconds.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'; }
# How many times its threads were given a processor: its wake-ups.
runs() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $3 } END { print s + 0 }'; }
# The feeder's records of era E (0 before the clear, 1 after, 2 after the
# rotation) carry creation dates a day apart.
era_date() { date -u -d "2024-01-01 + $1 days" +%Y-%m-%d; }
# Distinct records of era E in the output file.
delivered_of_era() {
  { zcat "$1" 2>/dev/null || true; } | { grep -o '"EventRecordID":"[0-9]*".*"SystemTime":"'"$(era_date "$2")" || true; } |
    sed -E 's/"EventRecordID":"([0-9]*)".*/\1/' | sort -u | wc -l
}
# What vigil said of the log left behind: the records it named lost, "?"
# when it said some may have been lost, "-" when it said nothing.
said() {
  local err=$1 how=$2 line
  if [ "$how" = cleared ]; then
    line=$(grep -E "WARNING - Monitoring [^:]*: .*(records? [0-9]+( to [0-9]+)? (was|were) cleared|may have been lost)" "$err" |
      head -n 1 || true)
  else
    line=$(grep -E "Monitoring [^:]*: .* from the old file .*(rotated away|deleted|none was left unread)" "$err" | head -n 1 || true)
  fi
  if [ -z "$line" ]; then
    echo -
  elif [[ $line =~ "none was left unread" ]]; then
    echo 0
  elif [[ $line =~ records\ ([0-9]+)\ to\ ([0-9]+) ]]; then
    echo $(( BASH_REMATCH[2] - BASH_REMATCH[1] + 1 ))
  elif [[ $line =~ record\ ([0-9]+)\ was ]]; then
    echo 1
  else
    echo "?"
  fi
}
verdict() {  # lost said
  if [ "$1" -eq 0 ] || [ "$2" = "?" ] || [ "$2" = "$1" ]; then echo yes; else echo no; fi
}

builds=("after:$VIGIL")
if [ -n "${BEFORE_VIGIL:-}" ]; then builds=("before:$BEFORE_VIGIL" "${builds[@]}"); fi

# One feeding of `rate` records a second followed by the vigil `bin`: one row.
feed_once() {
  local name=$1 bin=$2 rate=$3
  log="$work/live.evtx"
  err="$work/vigil.err"
  out="$work/out.gz"
  rm -f "$log" "$log.1" "$out" "$err"
  # A start delay at random within a pause, so that the clear falls
  # anywhere between two of a polling vigil's looks.
  "$FEED" "$log" "$rate" "$SECONDS_PER_RATE" $((300 + RANDOM % 250)) 0 $((SECONDS_PER_RATE / 3)) \
    $((2 * SECONDS_PER_RATE / 3)) >"$work/feed.txt" &
  feed=$!
  while [ ! -s "$log" ] && kill -0 "$feed" 2>/dev/null; do sleep 0.01; done
  "$bin" -e -w "$out" "$log" 2>"$err" >/dev/null &
  vigil=$!
  wait "$feed"
  read -r written last chunks end_ns < <(head -n 1 "$work/feed.txt" | sed -E 's/[a-z_]+=//g')
  read -r cleared_after rotated_after < <(sed -n 2p "$work/feed.txt" | sed -E 's/[a-z_]+=//g')

  # The last record's line: its record identifier and its era's date.
  last_seen="Time: $(era_date 2) [0-9:]* +0000 UTC EventRecordID: $last,"
  # Looked for every millisecond or so; the shell's own clock costs no
  # process, so the figure is vigil's lag, not the looking's.
  seen_at=""
  deadline=$(( $(now_us) + 5000000 ))
  while [ "$(now_us)" -lt "$deadline" ]; do
    if tail -c 16384 "$err" | grep -q "$last_seen"; then
      seen_at=$(now_us)
      break
    fi
    sleep 0.001
  done
  kill -INT "$vigil" 2>/dev/null || true
  wait "$vigil" 2>/dev/null || true

  lost_clear=$(( cleared_after - $(delivered_of_era "$out" 0) ))
  lost_rot=$(( rotated_after - $(delivered_of_era "$out" 1) ))
  said_clear=$(said "$err" cleared)
  said_rot=$(said "$err" rotated)
  told=$(verdict "$lost_clear" "$said_clear")
  [ "$(verdict "$lost_rot" "$said_rot")" = yes ] || told=no
  lag_ms="-"
  if [ -n "$seen_at" ]; then lag_ms=$(( (seen_at - end_ns / 1000) / 1000 )); fi
  lag_ok=no
  if [ "$lag_ms" != "-" ] && [ "$lag_ms" -lt 50 ]; then lag_ok=yes; fi
  printf '%-7s %6s %10s %5s %8s %5s %5s %8s %s\n' "$name" "$rate" "$lost_clear" "$said_clear" "$lost_rot" "$said_rot" \
    "$told" "$lag_ms" "$lag_ok"
}

echo "$SECONDS_PER_RATE s per rate, cleared at $((SECONDS_PER_RATE / 3)) s, rotated at $((2 * SECONDS_PER_RATE / 3)) s, $(nproc) processors"
printf '%-7s %6s %10s %5s %8s %5s %5s %8s %s\n' build rate lost_clear said lost_rot said told lag_ms "lag<50ms"
for rate in $RATES; do
  for repeat in $(seq "$REPEATS"); do
    for build in "${builds[@]}"; do
      feed_once "${build%%:*}" "${build#*:}" "$rate"
    done
  done
done

# Idle: a log of a few records that nobody writes to, followed by every
# build at once over the same seconds (the machine's load then weighs on
# them alike), IDLE_ROUNDS times; the median of each.
echo
"$FEED" "$work/idle.evtx" 100 0.2 >/dev/null
declare -A idle wakeups
for round in $(seq "$IDLE_ROUNDS"); do
  declare -A pid=() start=() woke=()
  for build in "${builds[@]}"; do
    "${build#*:}" -e "$work/idle.evtx" 2>/dev/null >/dev/null &
    pid[${build%%:*}]=$!
  done
  sleep 1  # past start-up and the first passes
  for name in "${!pid[@]}"; do
    start[$name]=$(cpu_ns "${pid[$name]}")
    woke[$name]=$(runs "${pid[$name]}")
  done
  sleep "$IDLE_SECONDS"
  for name in "${!pid[@]}"; do
    used=$(( $(cpu_ns "${pid[$name]}") - start[$name] ))
    idle[$name]="${idle[$name]:-} $(( used / 1000 / IDLE_SECONDS ))"
    wakeups[$name]="${wakeups[$name]:-} $(( ($(runs "${pid[$name]}") - woke[$name]) / IDLE_SECONDS ))"
  done
  for name in "${!pid[@]}"; do
    kill -INT "${pid[$name]}" 2>/dev/null || true
    wait "${pid[$name]}" 2>/dev/null || true
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '%-7s %14s %-24s %10s %s\n' build "idle_us_per_s" rounds "wakeups/s" goal
before_idle=""
before_wakeups=""
for build in "${builds[@]}"; do
  name=${build%%:*}
  per_s=$(echo "${idle[$name]}" | median)
  woken=$(echo "${wakeups[$name]}" | median)
  goal="-"
  if [ "$name" = before ]; then
    before_idle=$per_s
    before_wakeups=$woken
  elif [ -n "$before_idle" ]; then
    # The processor time within a tenth (one build's rounds differ by as
    # much on a shared machine), and no more wake-ups.
    if [ "$per_s" -le $(( before_idle + before_idle / 10 )) ] && [ "$woken" -le "$before_wakeups" ]; then
      goal="yes (no more than before)"
    else
      goal="no (before: $before_idle us/s, $before_wakeups wake-ups/s)"
    fi
  fi
  printf '%-7s %14s %-24s %10s %s\n' "$name" "$per_s" "${idle[$name]# }" "$woken" "$goal"
done
