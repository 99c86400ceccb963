#!/usr/bin/env bash
# Hunting with every Windows rule of the shared rule set, against the plain
# dump of the same input. One run prints every figure beside its goal:
#   1. rules: of the Windows rules, the share that loads      at least 98 %
#      (rules left out by their own status, deprecated or unsupported, are
#      not counted against it); the others listed by reason
#   2. the rule set's regression tests that pass               at least 99 %
#   3. hunting's wall time over the dump's (output to /dev/null), on one
#      processor and on all: System.evtx, the sample folder, a 1 GiB log,
#      with the rule cache warm (what a run whose rules did not change
#      costs; the goal), and without it (every rule file parsed)
#                                                               at most 1.25
#      beside the warm ratio, the same less the load (figure 4's, warm): what
#      matching the events costs once loading costs nothing
#   4. loading the whole rule set (a 1-record log hunted, less its dump),
#      on one processor and on all, warm and without the cache  at most 0.5 s
#      peak resident memory beyond the dump's, on the 1 GiB log at most 64 MiB
# The rule cache lives in WORK/rule-cache for the report, never in the
# user's own cache folder.
# It is a report: it exits 0 whether the goals are met or not, and skips a
# figure, saying why, when something it needs is missing.
#
# Usage: bench/hunt_speed.sh
# Environment:
#   BUILD_DIR  build folder of quarry (default build-release; a Release build
#              without tests is configured there when it has none)
#   SIGMA      the rule set (default ../shared/sigma)
#   SAMPLES    the sample folder (default ../shared/evtx-samples)
#   WORK       folder for the 1 GiB log and raw outputs (default /tmp/evtx-bench)
#   RUNS       timed runs per command, the best kept (default 5)
#   BIG_MIB    least size of the large log in MiB (default 1024)
set -uo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/report_common.sh"
report_settings 5
SIGMA=$(abs "${SIGMA:-$ROOT/../shared/sigma}")

MIN_LOADED_PERCENT=98
MIN_REGRESSION_PERCENT=99
MAX_HUNT_RATIO=1.25
MAX_LOAD_SECONDS=0.5
MAX_EXTRA_MIB=64

# Peak resident memory of one run, in KiB.
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

echo "hunting report, $(date -u '+%Y-%m-%d %H:%M:%S UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo "processors: $(nproc), load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
if ! have python3; then
  echo "python3 is needed: nothing to measure"
  exit 0
fi
if [[ ! -d "$SIGMA/rules" ]]; then
  echo "no rule set at $SIGMA: nothing to measure"
  exit 0
fi
QUARRY=$(BUILD_JOBS=$(nproc) build_quarry "$ROOT" "$BUILD_DIR" "$WORK/build-quarry.log") ||
  { echo "building quarry failed (log: $WORK/build-quarry.log)"; tail -n 20 "$WORK/build-quarry.log"; exit 0; }
echo "quarry: $QUARRY"

CACHE_HOME=$WORK/rule-cache
rm -rf "$CACHE_HOME"
WARM=(env XDG_CACHE_HOME="$CACHE_HOME")
NO_CACHE=(env XDG_CACHE_HOME="$CACHE_HOME" QUARRY_RULE_CACHE=off)

RULES=()
for d in rules/windows rules-threat-hunting/windows rules-emerging-threats; do
  [[ -d "$SIGMA/$d" ]] && RULES+=(-rules "$SIGMA/$d")
done
SYSTEM=$SAMPLES/System.evtx
ONE_RECORD=$SAMPLES/security_sample.evtx
[[ -f "$ONE_RECORD" ]] || ONE_RECORD=$SYSTEM

section "1. rules loaded"
# (This run fills the rule cache that the warm figures read.)
"${WARM[@]}" "$QUARRY" "${RULES[@]}" "$ONE_RECORD" >/dev/null 2>"$WORK/hunt-load.err"
end=$(grep -o 'Hunting done: .*' "$WORK/hunt-load.err" | tail -n 1)
note "${end:-no end line}"
warnings=$(grep -c 'WARNING' "$WORK/hunt-load.err")
note "warning lines: $warnings (first ones below)"
grep 'WARNING' "$WORK/hunt-load.err" | head -n 5 | sed 's/^/     /'
read -r loaded skipped_all other own < <(python3 - "$end" <<'PY'
import re, sys
line = sys.argv[1]
m = re.search(r"(\d+) rules loaded, (\d+) skipped", line)
loaded, skipped = (int(m.group(1)), int(m.group(2))) if m else (0, 0)
reasons = dict((k.strip(), int(v)) for k, v in re.findall(r"([^(,;]+): (\d+)", line.split("skipped", 1)[-1].split(";")[0]))
other = reasons.get("other product", 0)
own = sum(v for k, v in reasons.items() if k in ("deprecated", "unsupported status"))
print(loaded, skipped, other, own)
PY
)
windows=$((loaded + skipped_all - other - own))
if ((windows > 0)); then
  share=$(num "100 * $loaded / $windows" 1)
  note "Windows rules: $windows (besides $own left out by their own status and $other for other products); loaded $loaded"
  summary "Windows rules loaded" "$share %" ">= $MIN_LOADED_PERCENT %" "$(verdict "$share >= $MIN_LOADED_PERCENT")"
else
  skip "Windows rules loaded" "no rule loaded" ">= $MIN_LOADED_PERCENT %"
fi

section "2. regression tests"
reg=$(python3 "$ROOT/tests/e2e/sigma_regression.py" "$QUARRY" "$SIGMA" "$MIN_REGRESSION_PERCENT" 2>&1)
grep '^FAILED' <<<"$reg" | sed 's/^/   /'
last=$(tail -n 1 <<<"$reg")
note "$last"
pass=$(sed -n 's/.*(\([0-9.]*\) %.*/\1/p' <<<"$last")
if [[ -n "$pass" ]]; then
  summary "regression tests passing" "$pass %" ">= $MIN_REGRESSION_PERCENT %" "$(verdict "$pass >= $MIN_REGRESSION_PERCENT")"
else
  skip "regression tests passing" "no figure" ">= $MIN_REGRESSION_PERCENT %"
fi

section "3. hunting against the dump (best of $RUNS runs)"
big=$WORK/System-x-${BIG_MIB}MiB.evtx
[[ -f "$SYSTEM" ]] && big_log "$SYSTEM" "$big" "$BIG_MIB"
# The warm load, as figure 4 takes it: a 1-record log hunted, less its dump.
declare -A LOAD SMALL_DUMP SMALL_WARM
for cpus in one all; do
  run=()
  [[ $cpus = one ]] && run=(taskset -c 0)
  SMALL_DUMP[$cpus]=$(best_of "$RUNS" "${run[@]}" "${WARM[@]}" "$QUARRY" "$ONE_RECORD")
  SMALL_WARM[$cpus]=$(best_of "$RUNS" "${run[@]}" "${WARM[@]}" "$QUARRY" "${RULES[@]}" "$ONE_RECORD")
  LOAD[$cpus]=$(num "${SMALL_WARM[$cpus]} - ${SMALL_DUMP[$cpus]}" 4)
done
printf '   %-28s %-10s %9s %10s %8s %10s %12s %8s\n' input processors dump "hunt warm" ratio "less load" "hunt parsed" \
  ratio
for input in "$SYSTEM" "$SAMPLES" "$big"; do
  [[ -e "$input" ]] || continue
  name=$(basename "$input")
  [[ -d "$input" ]] && name="sample folder"
  [[ -f "$input" ]] && cat "$input" >/dev/null
  for cpus in one all; do
    run=()
    [[ $cpus = one ]] && run=(taskset -c 0)
    dump=$(best_of "$RUNS" "${run[@]}" "${WARM[@]}" "$QUARRY" "$input")
    hunt=$(best_of "$RUNS" "${run[@]}" "${WARM[@]}" "$QUARRY" "${RULES[@]}" "$input")
    parsed=$(best_of "$RUNS" "${run[@]}" "${NO_CACHE[@]}" "$QUARRY" "${RULES[@]}" "$input")
    ratio=$(num "$hunt / $dump" 2)
    less_load=$(num "($hunt - ${LOAD[$cpus]}) / $dump" 2)
    ratio_parsed=$(num "$parsed / $dump" 2)
    printf '   %-28s %-10s %8ss %9ss %8s %10s %11ss %8s\n' "$name" "$cpus" "$(num "$dump" 3)" "$(num "$hunt" 3)" "$ratio" \
      "$less_load" "$(num "$parsed" 3)" "$ratio_parsed"
    summary "hunt/dump, $name, $cpus" "$ratio" "<= $MAX_HUNT_RATIO" "$(verdict "$ratio <= $MAX_HUNT_RATIO")"
  done
done

section "4. loading and memory"
for cpus in one all; do
  run=()
  [[ $cpus = one ]] && run=(taskset -c 0)
  t_dump=${SMALL_DUMP[$cpus]} t_warm=${SMALL_WARM[$cpus]}
  t_parsed=$(best_of "$RUNS" "${run[@]}" "${NO_CACHE[@]}" "$QUARRY" "${RULES[@]}" "$ONE_RECORD")
  warm=$(num "$t_warm - $t_dump" 3)
  parsed=$(num "$t_parsed - $t_dump" 3)
  note "a small log, $cpus processor(s): dump $(num "$t_dump" 3) s, hunt $(num "$t_warm" 3) s warm, $(num "$t_parsed" 3) s without the cache"
  summary "loading every rule, warm, $cpus" "$warm s" "<= $MAX_LOAD_SECONDS s" "$(verdict "$warm <= $MAX_LOAD_SECONDS")"
  summary "loading every rule, parsed, $cpus" "$parsed s" "<= $MAX_LOAD_SECONDS s" "$(verdict "$parsed <= $MAX_LOAD_SECONDS")"
done
if [[ -f "$big" ]] && [[ -x /usr/bin/time ]]; then
  m_dump=$(peak_kib "${WARM[@]}" "$QUARRY" "$big")
  m_hunt=$(peak_kib "${WARM[@]}" "$QUARRY" "${RULES[@]}" "$big")
  m_parsed=$(peak_kib "${NO_CACHE[@]}" "$QUARRY" "${RULES[@]}" "$big")
  extra=$(num "($m_hunt - $m_dump) / 1024" 1)
  note "peak resident memory on the 1 GiB log: dump $(num "$m_dump / 1024" 1) MiB, hunt $(num "$m_hunt / 1024" 1) MiB warm, $(num "$m_parsed / 1024" 1) MiB without the cache"
  summary "memory beyond the dump's" "$extra MiB" "<= $MAX_EXTRA_MIB MiB" "$(verdict "$extra <= $MAX_EXTRA_MIB")"
else
  skip "memory beyond the dump's" "no 1 GiB log or no /usr/bin/time" "<= $MAX_EXTRA_MIB MiB"
fi

section "summary"
printf '   %-40s %-14s %-12s %s\n' figure measured goal verdict
for i in "${!SUM_NAME[@]}"; do
  printf '   %-40s %-14s %-12s %s\n' "${SUM_NAME[$i]}" "${SUM_MEASURED[$i]}" "${SUM_TARGET[$i]}" "${SUM_VERDICT[$i]}"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit 0
