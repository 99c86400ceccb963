# Shared by the report scripts (sourced, with ROOT set to the project's
# folder): paths, sections and notes, arithmetic on decimal figures, the
# summary of figures beside their targets, timed runs taking turns,
# instruction counts and the Release build of a quarry to measure.

# A path as given when absolute, otherwise under the project's folder.
abs() { case $1 in /*) echo "$1" ;; *) echo "$ROOT/$1" ;; esac; }

have() { command -v "$1" >/dev/null 2>&1; }
section() { printf '\n== %s\n' "$1"; }
note() { printf '   %s\n' "$*"; }
# Floating-point arithmetic: num EXPR [DECIMALS].
num() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }
# Exit status 0 when the awk condition holds.
holds() { awk "BEGIN { exit !($1) }"; }
verdict() { if holds "$1"; then echo met; else echo "not met"; fi; }

# summary NAME MEASURED TARGET VERDICT: one row of the closing table.
SUM_NAME=() SUM_MEASURED=() SUM_TARGET=() SUM_VERDICT=()
summary() { SUM_NAME+=("$1") SUM_MEASURED+=("$2") SUM_TARGET+=("$3") SUM_VERDICT+=("$4"); }
# skip NAME WHY TARGET: a figure that could not be measured, and why.
skip() { note "skipped: $2"; summary "$1" skipped "$3" skipped; }

# big_log SOURCE FILE MIB: FILE, a log of at least MIB MiB made of SOURCE's
# chunks by bench/make_big_log.py, with FILE.info beside it. It is made
# once and then only read: other runs, of this report or others, may be
# reading it at any time. Its dates say nothing of its content (a new
# checkout or copy of the samples is newer than it), so it is remade only
# when it is missing, under another name first.
big_log() {
  if [[ -f "$2" && -f "$2.info" ]]; then
    note "reusing $2"
  else
    note "building $2 ..."
    python3 "$ROOT/bench/make_big_log.py" "$1" "$2.new" $(($3 << 20)) >"$2.info.new" &&
      mv "$2.new" "$2" && mv "$2.info.new" "$2.info"
  fi
}

# Runs commands in turns, RUNS times each: race RUNS CMD... [-- CMD...]...
# Prints a line per command: the least wall, user and system seconds of
# its runs and the median of its voluntary context switches (all threads;
# from the kernel's account of each run, so to the microsecond).
race() {
  python3 - "$@" <<'PY'
import os, statistics, sys, time
runs = int(sys.argv[1])
commands, current = [], []
for word in sys.argv[2:]:
    if word == "--":
        commands.append(current)
        current = []
    else:
        current.append(word)
commands.append(current)
devnull = os.open(os.devnull, os.O_WRONLY)
quiet = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
seen = [[] for _ in commands]
for _ in range(runs):
    for command, runs_of in zip(commands, seen):
        start = time.perf_counter()
        pid = os.posix_spawnp(command[0], command, os.environ, file_actions=quiet)
        _, _, usage = os.wait4(pid, 0)
        runs_of.append((time.perf_counter() - start, usage.ru_utime, usage.ru_stime, usage.ru_nvcsw))
for runs_of in seen:
    print("%.6f %.6f %.6f %d" % (min(r[0] for r in runs_of), min(r[1] for r in runs_of),
                                 min(r[2] for r in runs_of), statistics.median(r[3] for r in runs_of)))
PY
}
# The least wall seconds of RUNS runs of one command.
best_of() { race "$@" | cut -d' ' -f1; }

# Instructions of one run, all threads (callgrind).
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/^==[0-9]*== Collected : *\([0-9]*\).*/\1/p' | tail -n 1
}

# Builds quarry (Release, without tests) in a folder of its own:
# build_quarry SOURCE-FOLDER BUILD-FOLDER LOG prints the binary.
build_quarry() {
  local src=$1 dir=$2 log=$3
  if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF >"$log" 2>&1 || return 1
  fi
  cmake --build "$dir" --target quarry -j"${BUILD_JOBS:-2}" >>"$log" 2>&1 || return 1
  echo "$dir/tools/quarry/quarry"
}


# The settings every report takes from its environment (the build folder,
# the work folder, the samples, the timed runs, the large file's size), with
# the number of runs it makes by default: report_settings DEFAULT_RUNS
report_settings() {
  BUILD_DIR=$(abs "${BUILD_DIR:-build-release}")
  WORK=$(abs "${WORK:-/tmp/evtx-bench}")
  SAMPLES=$(abs "${SAMPLES:-$ROOT/../shared/evtx-samples}")
  RUNS=${RUNS:-$1}
  BIG_MIB=${BIG_MIB:-1024}
  mkdir -p "$WORK"
}
