#!/usr/bin/env bash
# Peak memory of quarry on files made to exhaust it stays within a fixed
# bound, and does not grow with the size of the file.
#
# The bound. quarry holds at most MaxJobs + 2 chunks' converted events (the
# chunks being converted or waiting for delivery) and the 42 events of its
# output queue. The events of one chunk together convert at most 2^19
# records (texts count one record per 64 bytes), one event at most 2^16, and
# decoding one event uses at most 16 MiB of records. So
#   peak RSS <= BASE + (MaxJobs + 2) * PER_CHUNK + 42 * PER_EVENT
# with BASE 64 MiB (program, libraries, file reads), PER_CHUNK 160 MiB
# (converted maps, decoding arenas, the chunk) and PER_EVENT 24 MiB, where
# MaxJobs is the processors quarry may use (fewer with -j): 1712 MiB on 2 processors.
# Printing only, quarry holds instead the text of at most 4 x P + 4 chunks
# (P the decoding threads, each chunk's text made from what its events
# convert) and no event queue, so the bound taken is the larger of
#   BASE + (MaxJobs + 2) * PER_CHUNK + 42 * PER_EVENT and BASE + (4 P + 4) * PER_CHUNK,
# the second from two processors on (1984 MiB on 2).
#
# usage: bench/memory_bound.sh [BUILD_DIR]   (default: build)
# Prints the peak memory and time of each file and fails when a file goes
# over the bound.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
QUARRY=$BUILD/tools/quarry/quarry
MAKE_FILES=$BUILD/tests/hostile/make_hostile_files
for tool in "$QUARRY" "$MAKE_FILES"; do
  if [ ! -x "$tool" ]; then echo "build $tool first (bash scripts/test.sh builds it)"; exit 1; fi
done

CPUS=$(nproc)
MAX_JOBS=$CPUS
BOUND_MB=$((64 + (MAX_JOBS + 2) * 160 + 42 * 24))
DUMP_BOUND_MB=$((64 + (4 * CPUS + 4) * 160))
[ "$DUMP_BOUND_MB" -gt "$BOUND_MB" ] && BOUND_MB=$DUMP_BOUND_MB

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$MAKE_FILES" "$WORK"
FILES=("$WORK"/*.evtx)
# The largest real sample, for comparison.
SAMPLE=$ROOT/../shared/evtx-samples/System.evtx
[ -f "$SAMPLE" ] && FILES+=("$SAMPLE")

echo "bound: $BOUND_MB MiB (MaxJobs $MAX_JOBS on $CPUS processors)"
failed=0
# Three ways to read each file: dumped to a fast reader, dumped to a reader
# that waits first (so that every queue fills up), and carved.
for f in "${FILES[@]}"; do
  for mode in dump slow carve; do
    args=("$f")
    [ "$mode" = carve ] && args=(-c "$f")
    if [ "$mode" = slow ]; then
      /usr/bin/time -f "%M %e" -o "$WORK/time" "$QUARRY" "${args[@]}" 2>"$WORK/stderr" | (sleep 2; cat >/dev/null) || true
    else
      /usr/bin/time -f "%M %e" -o "$WORK/time" "$QUARRY" "${args[@]}" >/dev/null 2>"$WORK/stderr" || true
    fi
    read -r kb secs < <(tail -n 1 "$WORK/time")
    mb=$((kb / 1024))
    verdict=ok
    if [ "$mb" -gt "$BOUND_MB" ]; then verdict=OVER; failed=1; fi
    printf "%-34s %-5s %6d MiB %7.2f s  %s\n" "$(basename "$f")" "$mode" "$mb" "$secs" "$verdict"
  done
done
exit "$failed"
