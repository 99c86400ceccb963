#!/usr/bin/env bash
# What the machine gives at most to one process decoding on all its
# processors: as many independent `quarry -j 1` runs as processors, each
# pinned to its own, on the 1 GiB file at once, against one such run alone.
# Nothing is shared between them but the machine (memory bandwidth, the
# last-level cache, processors that may be siblings on the host, the host's
# other guests), so their aggregate speed-up is the ceiling of quarry's own
# scaling here:
#   aggregate = processors x (one alone) / (the slowest of those at once)
# and, less strictly, by their mean time; the CPU time each takes at once
# against alone shows how much the sharing slows the work itself.
#
# The machine may be shared: each round prints the load average with it;
# take the best rounds of quiet moments. It is a report: it exits 0.
#
# Usage: bench/independent_ceiling.sh [ROUNDS]   (default 3)
# Environment: BUILD_DIR, WORK, BIG_MIB as for bench/cpu_scaling.sh.
set -uo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/report_common.sh"
report_settings 3
ROUNDS=${1:-3}

QUARRY=$(build_quarry "$ROOT" "$BUILD_DIR" "$WORK/build-quarry.log") ||
  { echo "building quarry failed (log: $WORK/build-quarry.log)"; exit 0; }
big=$WORK/System-x-${BIG_MIB}MiB.evtx
if [[ ! -f "$big" ]]; then
  echo "no $big (bench/cpu_scaling.sh makes it): nothing to measure"
  exit 0
fi
if ! have python3 || ! have taskset; then
  echo "python3 and taskset are needed: nothing to measure"
  exit 0
fi
cat "$big" >/dev/null
echo "independent runs of $QUARRY -j 1 on $(basename "$big"), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$QUARRY" "$big" "$ROUNDS" <<'PY'
import os, sys, time
quarry, big, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
cpus = sorted(os.sched_getaffinity(0))
devnull = os.open(os.devnull, os.O_WRONLY)
quiet = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]

def at_once(k):
    """k runs started together, run i on processor i: (slowest, mean wall, mean CPU seconds)."""
    start = time.perf_counter()
    running = set()
    for cpu in cpus[:k]:
        running.add(os.posix_spawnp("taskset", ["taskset", "-c", str(cpu), quarry, "-j", "1", big], os.environ,
                                    file_actions=quiet))
    walls, cpu_times = [], []
    while running:
        pid, _, usage = os.wait4(-1, 0)
        running.discard(pid)
        walls.append(time.perf_counter() - start)
        cpu_times.append(usage.ru_utime + usage.ru_stime)
    return max(walls), sum(walls) / k, sum(cpu_times) / k

alone = [at_once(1) for _ in range(rounds)]
one, one_cpu = min(a[0] for a in alone), min(a[2] for a in alone)
n = len(cpus)
print("   one alone: %.0f ms (CPU %.0f ms), best of %d" % (one * 1000, one_cpu * 1000, rounds))
for _ in range(rounds):
    slowest, mean, cpu = at_once(n)
    print("   %d at once (load %s): slowest %.0f ms, mean %.0f ms; aggregate %.2f x by the slowest, %.2f x by the mean;"
          " CPU per run %.2f x alone" % (n, open("/proc/loadavg").read().split()[0], slowest * 1000, mean * 1000,
                                         n * one / slowest, n * one / mean, cpu / one_cpu))
PY
exit 0
