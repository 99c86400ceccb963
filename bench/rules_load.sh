#!/usr/bin/env bash
# The rule set's load time (goal 0.5 s; every file parsed, and from a warm
# rule cache) and match cost, with one processor,
# with two and with every one.
#
# Usage: bench/rules_load.sh [RULES_LOAD] [PATH...]
# Not run by CI: timings depend on what else the machine is doing.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/bench/rules_load}
shift || true
if [ ! -x "$BIN" ]; then echo "build the benchmarks first (cmake --build build --target rules_load)"; exit 1; fi
for cpus in 0 0,1 ""; do
  if [ -n "$cpus" ]; then
    echo "== processors $cpus"
    taskset -c "$cpus" "$BIN" "$@"
  else
    echo "== every processor ($(nproc))"
    "$BIN" "$@"
  fi
done
