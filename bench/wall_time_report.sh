#!/usr/bin/env bash
# Where the user feels quarry's speed: start-up, wall time on one and on two
# processors, thread hand-offs and small files. One run prints every
# figure beside its target with a verdict:
#   1. start-up: `quarry -V` and `quarry` on a 1-record sample, best time
#      against /bin/true's                                    at most 2x
#      and the memory touched before a file is read (page faults of
#      `quarry -V` beyond /bin/true's)                        below 1 MiB
#   2. one processor: System.evtx against the earlier quarry  at most 0.65
#   3. two processors: System.evtx against the earlier quarry at most 0.5
#      records/s on a 1 GiB file, two processors / one        at least 1.7
#   4. voluntary context switches on System.evtx, one and two processors
#                                                     at most 2 per chunk
#   5. the *.evtx samples as one run, and each alone (the slowest of them
#      relative to the earlier quarry), speed-up              at least 1.5
#   6. instructions per record (callgrind, all threads)       at most 6,000
#      peak resident memory on the 1 GiB file                 at most 64 MiB
# Then the comparison with the earlier quarry and with evtxexport (the
# independent reader) in one table, and the counts that do not depend on
# the machine's load (voluntary context switches, futex calls, user and
# system time) before and after.
#
# Times are the best of RUNS runs. The commands compared with each other
# take turns run by run (A, B, A, B, ...), so that a change in the machine's
# load weighs on both alike; the load average is printed at the start and at
# the end: on a busy machine the wall times say less than the counts.
#
# It is a report: it exits 0 whether the targets are met or not, and skips a
# figure, saying why, when a tool or the earlier quarry is missing.
#
# Usage: bench/wall_time_report.sh
# Environment:
#   BUILD_DIR  build folder of quarry (default build-release; configured as a
#              Release build without tests and benchmarks when it has no CMake
#              cache yet); quarry is brought up to date
#   BASELINE   the earlier quarry to compare with (a binary); or
#   BASE_REV   a git revision to build it from (in WORK, Release)
#   SAMPLES    the sample folder (default ../shared/evtx-samples)
#   WORK       folder for the 1 GiB file, the earlier build and raw outputs
#              (default /tmp/evtx-bench)
#   RUNS       timed runs per command (default 10; start-up runs 20 times more,
#              evtxexport, much slower, 2)
#   BIG_MIB    least size of the large file in MiB (default 1024)
set -uo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/report_common.sh"
report_settings 10
REPORT_START=$EPOCHREALTIME

MAX_START_RATIO=2
MAX_TOUCHED_KIB=1024
MAX_ONE_RATIO=0.65
MAX_TWO_RATIO=0.5
MIN_BIG_SPEEDUP=1.7
MAX_SWITCHES_PER_CHUNK=2
MIN_SMALL_SPEEDUP=1.5
MAX_INSTR_PER_RECORD=6000
MAX_PEAK_MIB=64

# ---- helpers ---------------------------------------------------------------

ms() { num "$1 * 1000" "${2:-1}"; }

# Futex system calls of one run, all threads.
futex_calls() {
  if ! have strace; then echo -; return; fi
  strace -f -c -e trace=futex -o "$WORK/strace.out" "$@" >/dev/null 2>&1
  awk '$NF == "futex" { print $4; found = 1 } END { if (!found) print 0 }' "$WORK/strace.out"
}
# ---- set-up ----------------------------------------------------------------

echo "wall time report, $(date -u '+%Y-%m-%d %H:%M:%S UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo "processors: $(nproc), load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "timing: best of $RUNS runs, the commands compared taking turns"
if ! have python3; then
  echo "python3 is needed to time the runs: nothing to measure"
  exit 0
fi

QUARRY=$(build_quarry "$ROOT" "$BUILD_DIR" "$WORK/build-quarry.log") ||
  { echo "building quarry failed (log: $WORK/build-quarry.log)"; tail -n 20 "$WORK/build-quarry.log"; exit 0; }
echo "quarry:  $QUARRY"

BASE=""
if [[ -n "${BASELINE:-}" ]]; then
  BASE=$(abs "$BASELINE")
elif [[ -n "${BASE_REV:-}" ]]; then
  base_src=$WORK/base-src
  rm -rf "$base_src"
  if git -C "$ROOT" archive --prefix=base-src/ "$BASE_REV" | tar -x -C "$WORK"; then
    BASE=$(build_quarry "$base_src" "$WORK/base-build" "$WORK/build-base.log") || BASE=""
  fi
  [[ -z "$BASE" ]] && echo "building the earlier quarry from $BASE_REV failed (log: $WORK/build-base.log)"
fi
[[ -n "$BASE" && ! -x "$BASE" ]] && { echo "no earlier quarry at $BASE"; BASE=""; }
echo "earlier: ${BASE:-none (set BASELINE or BASE_REV): the comparisons are skipped}"

SYSTEM=$SAMPLES/System.evtx
SECURITY=$SAMPLES/security.evtx
if [[ ! -f "$SYSTEM" ]]; then
  echo "no sample folder $SAMPLES: nothing to measure"
  exit 0
fi
RECORDS=$("$QUARRY" "$SYSTEM" 2>/dev/null | wc -l)
CHUNKS=$((($(stat -c %s "$SYSTEM") - 4096) / 65536))
echo "System.evtx: $RECORDS records, $CHUNKS chunks"
# A sample of one record, the smallest start of a real dump.
ONE=""
for f in "$SAMPLES"/*.evtx; do
  if [[ $("$QUARRY" "$f" 2>/dev/null | wc -l) -eq 1 ]]; then ONE=$f; break; fi
done
# The first one and the first two of the processors this script may use.
read -r first second < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0))[:2])' 2>/dev/null || echo 0 1)
ONE_CPU=(taskset -c "$first") TWO_CPUS=()
[[ -n "${second:-}" && $(nproc) -ge 2 ]] && TWO_CPUS=(taskset -c "$first,$second")
if ! have taskset; then ONE_CPU=() TWO_CPUS=(); fi
cat "$SAMPLES"/*.evtx >/dev/null  # warm the page cache

# ---- 1. start-up -------------------------------------------------------------

STARTS=$((RUNS * 20))
section "1. start-up against /bin/true (best of $STARTS)"
start_cmds=(/bin/true -- "$QUARRY" -V)
[[ -n "$ONE" ]] && start_cmds+=(-- "$QUARRY" "$ONE")
[[ -n "$BASE" ]] && start_cmds+=(-- "$BASE" -V)
have evtxexport && start_cmds+=(-- evtxexport -V)
mapfile -t started < <(race "$STARTS" "${start_cmds[@]}")
t_true=$(cut -d' ' -f1 <<<"${started[0]}")
t_version=$(cut -d' ' -f1 <<<"${started[1]}")
sys_version=$(cut -d' ' -f3 <<<"${started[1]}")
next=2
if [[ -n "$ONE" ]]; then t_one=$(cut -d' ' -f1 <<<"${started[$next]}"); next=$((next + 1)); fi
t_base_version=""
if [[ -n "$BASE" ]]; then t_base_version=$(cut -d' ' -f1 <<<"${started[$next]}"); next=$((next + 1)); fi
t_other_version=""
have evtxexport && t_other_version=$(cut -d' ' -f1 <<<"${started[$next]}")
note "/bin/true $(ms "$t_true" 2) ms, quarry -V $(ms "$t_version" 2) ms"
r=$(num "$t_version / $t_true" 2)
summary "quarry -V / /bin/true" "$r" "<= $MAX_START_RATIO" "$(verdict "$r <= $MAX_START_RATIO")"
if [[ -n "$ONE" ]]; then
  note "quarry on $(basename "$ONE") (1 record) $(ms "$t_one" 2) ms"
  r=$(num "$t_one / $t_true" 2)
  summary "quarry 1-record file / /bin/true" "$r" "<= $MAX_START_RATIO" "$(verdict "$r <= $MAX_START_RATIO")"
else
  skip "quarry 1-record file / /bin/true" "no sample with one record" "<= $MAX_START_RATIO"
fi
if [[ -x /usr/bin/time ]]; then
  faults() { /usr/bin/time -f '%R' -o "$WORK/faults" "$@" >/dev/null 2>&1; tail -n 1 "$WORK/faults"; }
  f_true=$(faults /bin/true)
  f_version=$(faults "$QUARRY" -V)
  touched=$(((f_version - f_true) * $(getconf PAGESIZE) / 1024))
  note "page faults: /bin/true $f_true, quarry -V $f_version: $touched KiB more"
  summary "memory touched by quarry -V" "$touched KiB" "< $MAX_TOUCHED_KIB KiB" "$(verdict "$touched < $MAX_TOUCHED_KIB")"
else
  skip "memory touched by quarry -V" "/usr/bin/time is not installed (Debian package time)" "< $MAX_TOUCHED_KIB KiB"
fi

# ---- 2, 3. one and two processors ------------------------------------------

section "2, 3. System.evtx on one and on two processors (best of $RUNS)"
# Per run kind (quarry or base, one or two): "wall user system switches".
declare -A M
for n in one two; do
  cpus=("${ONE_CPU[@]}")
  [[ $n = two ]] && cpus=("${TWO_CPUS[@]}")
  if [[ ${#cpus[@]} -eq 0 ]]; then continue; fi
  if [[ -n "$BASE" ]]; then
    mapfile -t got < <(race "$RUNS" "${cpus[@]}" "$QUARRY" "$SYSTEM" -- "${cpus[@]}" "$BASE" "$SYSTEM")
    M[quarry,$n]=${got[0]} M[base,$n]=${got[1]}
  else
    M[quarry,$n]=$(race "$RUNS" "${cpus[@]}" "$QUARRY" "$SYSTEM")
  fi
done
wall() { cut -d' ' -f1 <<<"${M[$1]:-}"; }
for n in one two; do
  target=$MAX_ONE_RATIO
  [[ $n = two ]] && target=$MAX_TWO_RATIO
  name="System.evtx, $n processor$([[ $n = two ]] && echo s) / earlier"
  if [[ -z "${M[quarry,$n]:-}" ]]; then
    skip "$name" "not enough processors or no taskset" "<= $target"
  elif [[ -z "$BASE" ]]; then
    note "$n: quarry $(ms "$(wall quarry,$n)") ms"
    skip "$name" "no earlier quarry" "<= $target"
  else
    r=$(num "$(wall quarry,$n) / $(wall base,$n)" 2)
    note "$n: quarry $(ms "$(wall quarry,$n)") ms, earlier $(ms "$(wall base,$n)") ms: $r"
    summary "$name" "$r" "<= $target" "$(verdict "$r <= $target")"
  fi
done

section "3. records per second on a file of at least $BIG_MIB MiB, two processors against one"
big=$WORK/System-x-${BIG_MIB}MiB.evtx
if [[ ${#TWO_CPUS[@]} -eq 0 ]]; then
  skip "1 GiB records/s, two / one" "fewer than two processors" ">= $MIN_BIG_SPEEDUP"
else
  big_log "$SYSTEM" "$big" "$BIG_MIB"
  copies=$(sed -n 's/.*copies=\([0-9]*\).*/\1/p' "$big.info" 2>/dev/null)
  if [[ -z "$copies" ]]; then
    skip "1 GiB records/s, two / one" "the large file could not be built" ">= $MIN_BIG_SPEEDUP"
  else
    big_records=$((copies * RECORDS))
    cat "$big" >/dev/null
    big_runs=$(((RUNS + 2) / 3))
    mapfile -t got < <(race "$big_runs" "${ONE_CPU[@]}" "$QUARRY" "$big" -- "${TWO_CPUS[@]}" "$QUARRY" "$big")
    read -r t1 u1 s1 _ <<<"${got[0]}"
    read -r t2 u2 s2 _ <<<"${got[1]}"
    note "one processor $(num "$big_records / $t1" 0) records/s (user $u1 s, system $s1 s)," \
      "two $(num "$big_records / $t2" 0) records/s (user $u2 s, system $s2 s), best of $big_runs"
    r=$(num "$t1 / $t2" 2)
    summary "1 GiB records/s, two / one" "$r" ">= $MIN_BIG_SPEEDUP" "$(verdict "$r >= $MIN_BIG_SPEEDUP")"
  fi
fi

# ---- 4. hand-offs ---------------------------------------------------------------

section "4. voluntary context switches on System.evtx ($CHUNKS chunks; median of $RUNS runs)"
limit=$((MAX_SWITCHES_PER_CHUNK * CHUNKS))
for n in one two; do
  [[ -z "${M[quarry,$n]:-}" ]] && continue
  vcs=$(cut -d' ' -f4 <<<"${M[quarry,$n]}")
  note "$n processor(s): $vcs voluntary context switches"
  summary "context switches, $n processor(s)" "$vcs" "<= $limit" "$(verdict "$vcs <= $limit")"
done

# ---- 5. small files ---------------------------------------------------------------

section "5. small files: the *.evtx samples as one run and each alone (best of $RUNS)"
samples=("$SAMPLES"/*.evtx)
if [[ -z "$BASE" ]]; then
  skip "samples as one run, speed-up" "no earlier quarry" ">= $MIN_SMALL_SPEEDUP"
  skip "each sample alone, least speed-up" "no earlier quarry" ">= $MIN_SMALL_SPEEDUP"
else
  mapfile -t got < <(race "$RUNS" "$QUARRY" "${samples[@]}" -- "$BASE" "${samples[@]}")
  t_all_new=$(cut -d' ' -f1 <<<"${got[0]}")
  t_all_base=$(cut -d' ' -f1 <<<"${got[1]}")
  r=$(num "$t_all_base / $t_all_new" 2)
  note "${#samples[@]} samples in one run: quarry $(ms "$t_all_new") ms, earlier $(ms "$t_all_base") ms: $r x"
  summary "samples as one run, speed-up" "$r" ">= $MIN_SMALL_SPEEDUP" "$(verdict "$r >= $MIN_SMALL_SPEEDUP")"
  worst="" worst_name="" product=1
  for f in "${samples[@]}"; do
    mapfile -t got < <(race "$RUNS" "$QUARRY" "$f" -- "$BASE" "$f")
    r=$(num "$(cut -d' ' -f1 <<<"${got[1]}") / $(cut -d' ' -f1 <<<"${got[0]}")" 3)
    product=$(num "$product * $r" 6)
    if [[ -z "$worst" ]] || holds "$r < $worst"; then worst=$r worst_name=$(basename "$f"); fi
  done
  geo=$(num "exp(log($product) / ${#samples[@]})" 2)
  note "each alone: least speed-up $(num "$worst" 2) x ($worst_name), geometric mean $geo x"
  summary "each sample alone, least speed-up" "$(num "$worst" 2) (mean $geo)" ">= $MIN_SMALL_SPEEDUP" "$(verdict "$worst >= $MIN_SMALL_SPEEDUP")"
fi

# ---- 6. instructions and memory -----------------------------------------------

section "6. instructions per record and peak memory"
if have valgrind; then
  instr=$(instructions "$QUARRY" "$SYSTEM")
  per=$(num "$instr / $RECORDS" 0)
  note "quarry System.evtx: $instr instructions, $per per record; quarry -V: $(instructions "$QUARRY" -V)"
  summary "instructions per record" "$per" "<= $MAX_INSTR_PER_RECORD" "$(verdict "$per <= $MAX_INSTR_PER_RECORD")"
  if [[ -n "$BASE" ]]; then
    note "earlier quarry: $(num "$(instructions "$BASE" "$SYSTEM") / $RECORDS" 0) per record; -V: $(instructions "$BASE" -V)"
  fi
else
  skip "instructions per record" "valgrind is not installed (Debian package valgrind)" "<= $MAX_INSTR_PER_RECORD"
fi
if [[ -f "$big" && -x /usr/bin/time ]]; then
  /usr/bin/time -f '%M' -o "$WORK/peak" "$QUARRY" "$big" >/dev/null 2>&1
  peak=$(num "$(tail -n 1 "$WORK/peak") / 1024" 1)
  note "peak resident memory on $(basename "$big"): $peak MiB"
  summary "peak RSS, ${BIG_MIB} MiB file" "$peak MiB" "<= $MAX_PEAK_MIB MiB" "$(verdict "$peak <= $MAX_PEAK_MIB")"
else
  skip "peak RSS, ${BIG_MIB} MiB file" "no large file or no /usr/bin/time" "<= $MAX_PEAK_MIB MiB"
fi

# ---- the comparison table ---------------------------------------------------------

section "comparison in ms (best of $RUNS, evtxexport of 2; output to /dev/null)"
row() { printf '   %-30s %12s %12s %12s %18s\n' "$@"; }
show() { [[ -n "${1:-}" ]] && ms "$1" || echo -; }
other() { have evtxexport && race 2 "$@" | cut -d' ' -f1; }
row run "evtxexport" "earlier" "quarry" "quarry's system"
for n in one two; do
  [[ -z "${M[quarry,$n]:-}" ]] && continue
  cpus=("${ONE_CPU[@]}")
  [[ $n = two ]] && cpus=("${TWO_CPUS[@]}")
  row "System.evtx, $n processor(s)" "$(show "$(other "${cpus[@]}" evtxexport -f xml "$SYSTEM")")" \
    "$(show "$(wall base,$n)")" "$(show "$(wall quarry,$n)")" "$(show "$(cut -d' ' -f3 <<<"${M[quarry,$n]}")")"
done
if [[ -f "$SECURITY" ]]; then
  if [[ -n "$BASE" ]]; then
    mapfile -t got < <(race "$RUNS" "$QUARRY" "$SECURITY" -- "$BASE" "$SECURITY")
  else
    got=("$(race "$RUNS" "$QUARRY" "$SECURITY")" "")
  fi
  row "security.evtx" "$(show "$(other evtxexport -f xml "$SECURITY")")" "$(show "$(cut -d' ' -f1 <<<"${got[1]}")")" \
    "$(show "$(cut -d' ' -f1 <<<"${got[0]}")")" "$(show "$(cut -d' ' -f3 <<<"${got[0]}")")"
fi
row "quarry -V (start-up)" "$(show "$t_other_version")" "$(show "$t_base_version")" "$(show "$t_version")" "$(show "$sys_version")"

section "counts on System.evtx, earlier and now"
note "voluntary context switches: median of $RUNS runs; user and system time: least of $RUNS runs; futex calls: one run"
printf '   %-28s %14s %12s %10s %10s\n' run "vol. switches" "futex calls" "user ms" "system ms"
for who in base quarry; do
  bin=$QUARRY
  [[ $who = base ]] && bin=$BASE
  for n in one two; do
    [[ -z "${M[$who,$n]:-}" ]] && continue
    cpus=("${ONE_CPU[@]}")
    [[ $n = two ]] && cpus=("${TWO_CPUS[@]}")
    read -r _ user sys vcs <<<"${M[$who,$n]}"
    printf '   %-28s %14s %12s %10s %10s\n' "$([[ $who = base ]] && echo earlier || echo quarry), $n processor(s)" \
      "$vcs" "$(futex_calls "${cpus[@]}" "$bin" "$SYSTEM")" "$(ms "$user")" "$(ms "$sys")"
  done
done

# ---- summary ----------------------------------------------------------------

section "summary"
printf '   %-36s %-22s %-12s %s\n' figure measured target verdict
for i in "${!SUM_NAME[@]}"; do
  printf '   %-36s %-22s %-12s %s\n' "${SUM_NAME[$i]}" "${SUM_MEASURED[$i]}" "${SUM_TARGET[$i]}" "${SUM_VERDICT[$i]}"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); report made in $(num "$EPOCHREALTIME - $REPORT_START" 0) s"
exit 0
