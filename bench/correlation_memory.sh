#!/usr/bin/env bash
# Correlation state is bounded by the rules' time spans, not by the length of
# the log: quarry's peak memory over a log of about 100,000 events and over
# one of about 1,000,000, with a base rule and event_count correlations of a
# 10 minute span grouped by a field, must stay flat (goal: the large log at
# most FLAT_MIB, 4 by default, above the small one).
#
# The logs are copies of the chunks of ../shared/evtx-samples/System.evtx
# (bench/make_big_log.py with MOVE_TIMES=1, so that each copy follows the one
# before in time, as one long log would). Each copy holds a burst of about
# 29,000 Schannel fatal alerts (event 36888) within one minute, which the
# base rule matches. Two correlations count them per ErrorState over 10
# minutes: one fires at 1,000 (its windows start afresh at each firing), the
# other asks for 1,000,000 and never fires, so its windows keep every match
# for the whole span: the most the span lets a window hold. Each run also
# goes with the base rule alone, and with a control correlation that holds
# almost nothing, for the memory that is the windows'.
# The goal is judged on the runs with one malloc arena (see below); the runs
# with the allocator as it comes are printed beside them.
#
# usage: bench/correlation_memory.sh [BUILD_DIR]   (default: build; not run by CI)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
QUARRY=$BUILD/tools/quarry/quarry
SYSTEM=$ROOT/../shared/evtx-samples/System.evtx
FLAT_MIB=${FLAT_MIB:-4}
if [ ! -f "$SYSTEM" ]; then
  echo "skipped: $SYSTEM is absent (the shared samples are needed)"
  exit 0
fi
if [ ! -x "$QUARRY" ]; then echo "build $QUARRY first"; exit 1; fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/base" "$WORK/correlated"
cat >"$WORK/base/fatal_alert.yml" <<'EOF'
title: Schannel fatal alert
id: 0b5e1f3c-7a51-4c55-9d0e-000000000001
name: schannel_fatal_alert
level: low
logsource:
  product: windows
  service: system
detection:
  selection:
    EventID: 36888
  condition: selection
EOF
cp "$WORK/base/fatal_alert.yml" "$WORK/correlated/"
cat >"$WORK/correlated/alert_burst.yml" <<'EOF'
title: A thousand fatal alerts of one error state in ten minutes
id: 0b5e1f3c-7a51-4c55-9d0e-000000000002
level: medium
correlation:
  type: event_count
  rules:
    - schannel_fatal_alert
  group-by:
    - ErrorState
  timespan: 10m
  condition:
    gte: 1000
EOF
cat >"$WORK/correlated/alerts_held.yml" <<'EOF'
title: A million fatal alerts of one error state in ten minutes
id: 0b5e1f3c-7a51-4c55-9d0e-000000000003
level: high
correlation:
  type: event_count
  rules:
    - schannel_fatal_alert
  group-by:
    - ErrorState
  timespan: 10m
  condition:
    gte: 1000000
EOF

# A control: the same pipeline with a correlation that holds almost nothing
# (a one second span, one group), so that what quarry's threads hold apart
# from the windows shows.
mkdir -p "$WORK/control"
cp "$WORK/base/fatal_alert.yml" "$WORK/control/"
cat >"$WORK/control/one_second.yml" <<'EOF'
title: A billion fatal alerts in a second
id: 0b5e1f3c-7a51-4c55-9d0e-000000000004
level: low
correlation:
  type: event_count
  rules:
    - schannel_fatal_alert
  timespan: 1s
  condition:
    gte: 1000000000
EOF

# One copy of System.evtx is about 16 MiB and 60,000 events: 2 copies for the
# small log, 17 for the large.
make_log() { MOVE_TIMES=1 python3 "$ROOT/bench/make_big_log.py" "$SYSTEM" "$1" "$2" >/dev/null; }
make_log "$WORK/small.evtx" $((20 << 20))
make_log "$WORK/large.evtx" $((260 << 20))

# Peak resident memory in KiB, and the lines printed, of quarry with the
# rules of folder $1 over log $2 (the environment given before, if any).
run() {
  env "${@:3}" /usr/bin/time -f %M -o "$WORK/time" "$QUARRY" -rules "$1" "$2" 2>"$WORK/err" >"$WORK/out" || {
    cat "$WORK/err" >&2
    exit 1
  }
  echo "$(tail -n 1 "$WORK/time") $(wc -l <"$WORK/out")"
}
mib() { echo "$1 / 1024" | bc -l; }

declare -A total matched
for size in small large; do
  total[$size]=$("$QUARRY" -s "$WORK/$size.evtx" 2>/dev/null | awk -F, 'NR > 1 { n += $NF } END { print n + 0 }')
done

# Each run with glibc's allocator as it comes, then with one arena for all
# threads: quarry's decoding threads each keep an arena, and what one frees
# of maps another made stays with that arena, so the first figures carry the
# allocator's slack, the second what the program holds.
for allocator in default one_arena; do
  environment=()
  [ "$allocator" = one_arena ] && environment=(MALLOC_ARENA_MAX=1)
  echo "allocator: $allocator"
  printf '  %-6s %9s %9s %14s %17s %19s %12s %8s\n' log events matched base_peak_MiB control_peak_MiB correlated_peak_MiB windows_MiB firings
  declare -A peak=()
  for size in small large; do
    log="$WORK/$size.evtx"
    read -r base_kib _ < <(run "$WORK/base" "$log" "${environment[@]}")
    read -r control_kib _ < <(run "$WORK/control" "$log" "${environment[@]}")
    read -r corr_kib firings < <(run "$WORK/correlated" "$log" "${environment[@]}")
    matched=$(sed -n 's/.*; \([0-9]*\) events matched.*/\1/p' "$WORK/err")
    peak[$size]=$corr_kib
    printf '  %-6s %9s %9s %14.1f %17.1f %19.1f %12.1f %8s\n' "$size" "${total[$size]}" "$matched" \
      "$(mib "$base_kib")" "$(mib "$control_kib")" "$(mib "$corr_kib")" "$(mib $((corr_kib - control_kib)))" "$firings"
  done
  growth=$(mib $((peak[large] - peak[small])))
  verdict=flat
  if [ "$(echo "$growth > $FLAT_MIB" | bc)" = 1 ]; then verdict="grows with the log"; fi
  printf '  large - small with correlations: %.1f MiB (goal: at most %s MiB): %s\n' "$growth" "$FLAT_MIB" "$verdict"
done
