#!/usr/bin/env bash
# quarry on every processor, and on one. One run prints every figure beside
# its target with a verdict:
#   1. decoding threads: by default one per processor quarry may use (its
#      affinity mask), -j N at most N, -j 1 no helper      threads at once
#      output, log lines and status identical to the earlier quarry's at
#      -j 1, 2, 4 and all, on every sample, the sample folder and the 1 GiB
#      file (for -s, whose earlier log lines came in thread order, the same
#      lines, and the same order at every -j)                identical
#      peak memory on the 1 GiB file at 1, 2 and all processors, and -j 64
#                                                          at most 64 MiB
#   2. the 1 GiB file (bench/make_big_log.py from System.evtx) on all
#      processors against one           at least 0.8 x processors faster
#   3. one processor: System.evtx and the 1 GiB file against the earlier
#      quarry                                                 at most 0.7
#      instructions per record on System.evtx (callgrind)  at most 4,500
#   4. every sample alone (the slowest relative to the earlier quarry) and
#      the sample folder as one run, all processors           at most 0.8
#      a folder of 6,000 one-chunk logs made of System.evtx's chunks:
#      processors busy, (user + system) / wall, against all of them
#                                                          at least 0.8
# Then the table of the other reader (evtxexport) against quarry at 1, 2, 8
# and all processors, with user and system time and peak memory.
#
# The machine may be shared: wall times move with its load (printed at the
# start and the end), while instruction counts and the identity checks do
# not. Commands compared take turns run by run. It is a report: it exits 0
# whether the targets are met or not, and skips what it cannot measure.
#
# Usage: bench/cpu_scaling.sh
# Environment:
#   BUILD_DIR  build folder of quarry (default build-release, configured as a
#              Release build without tests when it has none yet)
#   BASELINE   the earlier quarry (a binary); or
#   BASE_REV   the revision to build it from (default 0221205, the last one
#              whose decoding used half the processors)
#   SAMPLES    the sample folder (default ../shared/evtx-samples)
#   WORK       folder for the large file, the small logs, the earlier build
#              and raw outputs (default /tmp/evtx-bench)
#   RUNS       timed runs per command (default 5; the 1 GiB file 3)
#   BIG_MIB    least size of the large file in MiB (default 1024)
set -uo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/report_common.sh"
report_settings 5
BIG_RUNS=$(((RUNS + 2) / 3))
BASE_REV=${BASE_REV:-0221205}
SMALL_LOGS=6000
REPORT_START=$EPOCHREALTIME

MIN_SCALING=0.8
MAX_ONE_RATIO=0.7
MAX_INSTR_PER_RECORD=4500
MAX_SMALL_RATIO=0.8
MIN_BUSY_SHARE=0.8
MAX_PEAK_MIB=64

echo "processor report, $(date -u '+%Y-%m-%d %H:%M:%S UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo "processors: $(nproc), load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
if ! have python3 || ! have taskset; then
  echo "python3 and taskset are needed: nothing to measure"
  exit 0
fi
QUARRY=$(build_quarry "$ROOT" "$BUILD_DIR" "$WORK/build-quarry.log") ||
  { echo "building quarry failed (log: $WORK/build-quarry.log)"; exit 0; }
BASE=""
if [[ -n "${BASELINE:-}" ]]; then
  BASE=$(abs "$BASELINE")
else
  rm -rf "$WORK/base-src"
  if git -C "$ROOT" archive --prefix=base-src/ "$BASE_REV" 2>/dev/null | tar -x -C "$WORK"; then
    BASE=$(build_quarry "$WORK/base-src" "$WORK/base-build-$BASE_REV" "$WORK/build-base.log") || BASE=""
  fi
fi
[[ -n "$BASE" && ! -x "$BASE" ]] && BASE=""
echo "quarry:  $QUARRY"
echo "earlier: ${BASE:-none: the comparisons are skipped}"
SYSTEM=$SAMPLES/System.evtx
if [[ ! -f "$SYSTEM" ]]; then
  echo "no sample folder $SAMPLES: nothing to measure"
  exit 0
fi

# The processors this script may use, and sets of the first 1, 2, 8 of them.
mapfile -t CPUS < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
P=${#CPUS[@]}
cpus_of() { local n=$1 IFS=,; echo "${CPUS[*]:0:$n}"; }
on() { local n=$1; shift; taskset -c "$(cpus_of "$n")" "$@"; }
COUNTS=(1)
[[ $P -ge 2 ]] && COUNTS+=(2)
[[ $P -gt 8 ]] && COUNTS+=(8)
[[ $P -gt 2 ]] && COUNTS+=("$P")

RECORDS=$("$QUARRY" "$SYSTEM" 2>/dev/null | wc -l)
big=$WORK/System-x-${BIG_MIB}MiB.evtx
big_log "$SYSTEM" "$big" "$BIG_MIB"
copies=$(sed -n 's/.*copies=\([0-9]*\).*/\1/p' "$big.info" 2>/dev/null)
BIG_RECORDS=$((${copies:-0} * RECORDS))
small=$WORK/one-chunk-logs
if [[ $(find "$small" -name '*.evtx' 2>/dev/null | wc -l) -ne $SMALL_LOGS ]]; then
  rm -rf "$small"
  python3 - "$SYSTEM" "$small" "$SMALL_LOGS" <<'PY'
# Logs of one chunk each, System.evtx's chunks in turn behind its header
# counting one chunk.
import os, struct, sys
src, out, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(src, "rb").read()
head = bytearray(data[:4096])
chunks = [data[o:o + 65536] for o in range(4096, len(data) - 65535, 65536) if data[o:o + 8] == b"ElfChnk\x00"]
struct.pack_into("<QQ", head, 8, 0, 0)
struct.pack_into("<H", head, 42, 1)
os.makedirs(out, exist_ok=True)
for i in range(n):
    with open(os.path.join(out, "log%05d.evtx" % i), "wb") as f:
        f.write(head + chunks[i % len(chunks)])
PY
fi
cat "$SAMPLES"/*.evtx "$big" >/dev/null 2>&1
echo "System.evtx: $RECORDS records; $(basename "$big"): $BIG_RECORDS records; $SMALL_LOGS one-chunk logs in $small"

# ---- 1. threads, identity, memory ---------------------------------------------

ms() { num "$1 * 1000" "${2:-1}"; }

section "1. decoding threads, identical output, bounded memory"
threads_at_once() {  # the most threads besides the first alive at once (strace), output discarded
  strace -f --seccomp-bpf -e trace=clone,clone3,exit -o "$WORK/clones" "$@" >/dev/null 2>&1
  python3 - "$WORK/clones" <<'PY'
import re, sys
alive = peak = 0
for line in open(sys.argv[1]):
    if re.search(r"clone3?\(.*\) = [1-9]", line) or re.search(r"<\.\.\. clone3? resumed>.*= [1-9]", line):
        alive += 1
        peak = max(peak, alive)
    elif "+++ exited" in line:
        alive -= 1
print(peak)
PY
}
# Threads alive at once, not threads made: a folder's entries are checked on
# threads that end before the decoding helpers start, and a dirty file
# (System.evtx) counts its chunk signatures on several threads first; never
# more than -j run at once.
if have strace; then
  t_all=$(threads_at_once "$QUARRY" "$small")
  t_one=$(threads_at_once "$QUARRY" -j 1 "$small")
  t_two=$(threads_at_once "$QUARRY" -j 2 "$small")
  t_cpu=$(threads_at_once on 1 "$QUARRY" "$small")
  note "threads at once besides the first, on the one-chunk logs: default $t_all, -j 1 $t_one, -j 2 $t_two, on one processor $t_cpu;" \
    "on the 1 GiB file: default $(threads_at_once "$QUARRY" "$big"), -j 2 $(threads_at_once "$QUARRY" -j 2 "$big")"
  summary "threads by default" "$t_all" "$((P - 1)) (P - 1)" "$(verdict "$t_all == $P - 1")"
  summary "threads with -j 1, -j 2" "$t_one, $t_two" "0, 1" "$(verdict "$t_one == 0 && $t_two == 1")"
else
  skip "threads by default" "strace is not installed" "$((P - 1)) (P - 1)"
fi
# Standard error without the dates of its lines and the addresses of stack
# traces, which differ from run to run.
undated() { sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ##; /^ ?#[0-9]+ /d' "$1"; }
run_to() {  # run_to PREFIX CMD...: PREFIX.out, PREFIX.err, PREFIX.rc
  local to=$1
  shift
  "$@" >"$to.out" 2>"$to.raw"
  echo $? >"$to.rc"
  undated "$to.raw" >"$to.err"
}
compared=0 differing=0
same_as() {  # same_as A B [sorted]: whether two runs match
  cmp -s "$1.out" "$2.out" && cmp -s "$1.rc" "$2.rc" || return 1
  if [[ "${3:-}" = sorted ]]; then cmp -s <(sort "$1.err") <(sort "$2.err"); else cmp -s "$1.err" "$2.err"; fi
}
check() {  # check NAME ARGS...: the earlier quarry's run against -j 1, 2, 4, all
  local name=$1
  shift
  local how=""
  [[ " $* " = *" -s "* ]] && how=sorted
  [[ -n "$BASE" ]] && run_to "$WORK/id-base" "$BASE" "$@"
  run_to "$WORK/id-j1" "$QUARRY" -j 1 "$@"
  for j in 1 2 4 all; do
    if [[ $j = all ]]; then run_to "$WORK/id-new" "$QUARRY" "$@"; else run_to "$WORK/id-new" "$QUARRY" -j "$j" "$@"; fi
    compared=$((compared + 1))
    if { [[ -n "$BASE" ]] && ! same_as "$WORK/id-base" "$WORK/id-new" $how; } || ! same_as "$WORK/id-j1" "$WORK/id-new"; then
      differing=$((differing + 1))
      note "differs: $name at -j $j"
    fi
  done
}
for f in "$SAMPLES"/*.evtx; do check "$(basename "$f")" "$f"; done
check "sample folder" "$SAMPLES"
check "sample folder, -s" -s "$SAMPLES"
check "sample folder, -format xml" -format xml "$SAMPLES"
check "System.evtx carved" -c "$SYSTEM"
check "1 GiB file" "$big"
check "1 GiB file, -s" -s "$big"
check "one-chunk logs" "$small"
note "$compared runs compared, $differing differ"
summary "identical output at any -j" "$((compared - differing)) of $compared" "all" "$(verdict "$differing == 0")"
if [[ -x /usr/bin/time ]]; then
  peak() { /usr/bin/time -f '%M' -o "$WORK/peak" "$@" >/dev/null 2>&1; num "$(tail -n 1 "$WORK/peak") / 1024" 1; }
  peaks=""
  worst=0
  for n in 1 2 "$P"; do
    m=$(peak taskset -c "$(cpus_of "$n")" "$QUARRY" "$big")
    peaks+="$n: $m MiB, "
    holds "$m > $worst" && worst=$m
  done
  m=$(peak "$QUARRY" -j 64 "$big")
  holds "$m > $worst" && worst=$m
  note "peak resident memory on the 1 GiB file, by processors: ${peaks}-j 64: $m MiB"
  summary "peak RSS, 1 GiB file, any -j" "$worst MiB" "<= $MAX_PEAK_MIB MiB" "$(verdict "$worst <= $MAX_PEAK_MIB")"
fi

# ---- 2. scaling ----------------------------------------------------------------

section "2. the 1 GiB file by processors (best of $BIG_RUNS)"
declare -A BIG
for n in "${COUNTS[@]}"; do
  BIG[$n]=$(race "$BIG_RUNS" taskset -c "$(cpus_of "$n")" "$QUARRY" "$big")
  read -r t u s sleeps <<<"${BIG[$n]}"
  read -r _ u1 s1 _ <<<"${BIG[1]}"
  # Processor time against one processor's, and the times a thread went to
  # sleep: where threads wait for one another (a lock, a full window) both
  # rise, while the wall time may not show it on a busy machine.
  note "$n processor(s): $(ms "$t") ms, $(num "$BIG_RECORDS / $t" 0) records/s, user $(ms "$u") ms, system $(ms "$s") ms," \
    "$(num "$(cut -d' ' -f1 <<<"${BIG[1]}") / $t" 2) x one processor; processor time $(num "($u + $s) / ($u1 + $s1)" 2) x" \
    "one processor's, $sleeps sleeps"
done
if [[ $P -ge 2 ]]; then
  speedup=$(num "$(cut -d' ' -f1 <<<"${BIG[1]}") / $(cut -d' ' -f1 <<<"${BIG[$P]}")" 2)
  want=$(num "$MIN_SCALING * $P" 1)
  summary "1 GiB, all $P processors / one" "$speedup x" ">= $want x" "$(verdict "$speedup >= $want")"
fi
note "the stores decoding threads share (kept definitions, render plans) are looked up in each thread's own list first;" \
  "a thread takes their lock only for what it has not met, and then takes everything kept since it last looked"
note "on one thread still: start-up, reading a folder's listing and sorting it (when only printing, the entries the" \
  "listing calls regular files are not looked at before they are opened), ordering a file's chunk headers, the header" \
  "reads of a file opened while helpers decode (a large first file's are shared with the helpers, each share through" \
  "a description of the file of its own), the writing, and the end (joining the helpers, which give back their" \
  "rooms' pages first, and the exit); bench/independent_ceiling.sh measures what the machine gives at most"

# ---- 3. one processor ------------------------------------------------------------

section "3. one processor against the earlier quarry (best of $RUNS; the 1 GiB file $BIG_RUNS)"
if [[ -n "$BASE" ]]; then
  mapfile -t got < <(race "$RUNS" taskset -c "${CPUS[0]}" "$QUARRY" "$SYSTEM" -- taskset -c "${CPUS[0]}" "$BASE" "$SYSTEM")
  SYS_NEW=${got[0]} SYS_BASE=${got[1]}
  r=$(num "$(cut -d' ' -f1 <<<"$SYS_NEW") / $(cut -d' ' -f1 <<<"$SYS_BASE")" 2)
  note "System.evtx: quarry $(ms "$(cut -d' ' -f1 <<<"$SYS_NEW")") ms, earlier $(ms "$(cut -d' ' -f1 <<<"$SYS_BASE")") ms"
  summary "System.evtx, one processor / earlier" "$r" "<= $MAX_ONE_RATIO" "$(verdict "$r <= $MAX_ONE_RATIO")"
  BIG_BASE1=$(race "$BIG_RUNS" taskset -c "${CPUS[0]}" "$BASE" "$big")
  r=$(num "$(cut -d' ' -f1 <<<"${BIG[1]}") / $(cut -d' ' -f1 <<<"$BIG_BASE1")" 2)
  note "1 GiB file: quarry $(ms "$(cut -d' ' -f1 <<<"${BIG[1]}")") ms, earlier $(ms "$(cut -d' ' -f1 <<<"$BIG_BASE1")") ms"
  summary "1 GiB file, one processor / earlier" "$r" "<= $MAX_ONE_RATIO" "$(verdict "$r <= $MAX_ONE_RATIO")"
else
  skip "System.evtx, one processor / earlier" "no earlier quarry" "<= $MAX_ONE_RATIO"
fi
if have valgrind; then
  per=$(num "$(instructions "$QUARRY" -j 1 "$SYSTEM") / $RECORDS" 0)
  before=""
  [[ -n "$BASE" ]] && before=$(num "$(instructions "$BASE" "$SYSTEM") / $RECORDS" 0)
  note "instructions per record on System.evtx: $per${before:+ (earlier quarry: $before)}"
  summary "instructions per record" "$per" "<= $MAX_INSTR_PER_RECORD" "$(verdict "$per <= $MAX_INSTR_PER_RECORD")"
else
  skip "instructions per record" "valgrind is not installed" "<= $MAX_INSTR_PER_RECORD"
fi

# ---- 4. small files ----------------------------------------------------------------

section "4. small files and folders, all processors (best of $RUNS)"
if [[ -n "$BASE" ]]; then
  mapfile -t got < <(race "$RUNS" "$QUARRY" "$SAMPLES" -- "$BASE" "$SAMPLES")
  r=$(num "$(cut -d' ' -f1 <<<"${got[0]}") / $(cut -d' ' -f1 <<<"${got[1]}")" 2)
  note "sample folder: quarry $(ms "$(cut -d' ' -f1 <<<"${got[0]}")") ms, earlier $(ms "$(cut -d' ' -f1 <<<"${got[1]}")") ms"
  summary "sample folder / earlier" "$r" "<= $MAX_SMALL_RATIO" "$(verdict "$r <= $MAX_SMALL_RATIO")"
  worst="" worst_name=""
  for f in "$SAMPLES"/*.evtx; do
    mapfile -t got < <(race "$RUNS" "$QUARRY" "$f" -- "$BASE" "$f")
    r=$(num "$(cut -d' ' -f1 <<<"${got[0]}") / $(cut -d' ' -f1 <<<"${got[1]}")" 3)
    if [[ -z "$worst" ]] || holds "$r > $worst"; then worst=$r worst_name=$(basename "$f"); fi
  done
  note "each sample alone: the slowest against the earlier quarry is $worst_name"
  summary "each sample alone / earlier, worst" "$(num "$worst" 2)" "<= $MAX_SMALL_RATIO" "$(verdict "$worst <= $MAX_SMALL_RATIO")"
  mapfile -t got < <(race "$RUNS" "$QUARRY" "$small" -- "$BASE" "$small")
  read -r t u s _ <<<"${got[0]}"
  read -r tb ub sb _ <<<"${got[1]}"
  busy=$(num "($u + $s) / $t" 1)
  note "$SMALL_LOGS one-chunk logs: quarry $(ms "$t") ms, $busy processors busy; earlier $(ms "$tb") ms," \
    "$(num "($ub + $sb) / $tb" 1) busy"
  summary "one-chunk logs, processors busy" "$busy of $P" ">= $(num "$MIN_BUSY_SHARE * $P" 1)" "$(verdict "$busy >= $MIN_BUSY_SHARE * $P")"
else
  skip "sample folder / earlier" "no earlier quarry" "<= $MAX_SMALL_RATIO"
fi

# ---- the table --------------------------------------------------------------------

section "the other reader against quarry, output to /dev/null (best of $BIG_RUNS; evtxexport 1 run on the 1 GiB file, all processors)"
row() { printf '   %-26s %14s %14s %16s %14s\n' "$@"; }
row run evtxexport quarry "quarry user/sys" "quarry peak"
for n in "${COUNTS[@]}"; do
  other=-
  if have evtxexport; then
    other=$(ms "$(race "$BIG_RUNS" taskset -c "$(cpus_of "$n")" evtxexport -f xml "$SYSTEM" | cut -d' ' -f1)")
  fi
  read -r t u s _ <<<"$(race "$BIG_RUNS" taskset -c "$(cpus_of "$n")" "$QUARRY" "$SYSTEM")"
  row "System.evtx, $n proc." "$other ms" "$(ms "$t") ms" "$(ms "$u")/$(ms "$s") ms" "-"
done
for n in "${COUNTS[@]}"; do
  # evtxexport takes minutes on the large file: once, on every processor.
  other=-
  if have evtxexport && [[ $n = "${COUNTS[-1]}" ]]; then other=$(ms "$(race 1 evtxexport -f xml "$big" | cut -d' ' -f1)"); fi
  read -r t u s _ <<<"${BIG[$n]}"
  m=-
  [[ -x /usr/bin/time ]] && m="$(peak taskset -c "$(cpus_of "$n")" "$QUARRY" "$big") MiB"
  row "1 GiB file, $n proc." "$other ms" "$(ms "$t") ms" "$(ms "$u")/$(ms "$s") ms" "$m"
done

section "summary"
printf '   %-36s %-22s %-14s %s\n' figure measured target verdict
for i in "${!SUM_NAME[@]}"; do
  printf '   %-36s %-22s %-14s %s\n' "${SUM_NAME[$i]}" "${SUM_MEASURED[$i]}" "${SUM_TARGET[$i]}" "${SUM_VERDICT[$i]}"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); report made in $(num "$EPOCHREALTIME - $REPORT_START" 0) s"
exit 0
