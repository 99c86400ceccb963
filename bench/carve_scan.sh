#!/usr/bin/env bash
# Scan rate of carving: builds an image of pseudo-random data (at least 1 GB)
# with a few chunks at unaligned offsets in a temporary folder, then times
# `quarry -c IMAGE >/dev/null` beside `cat IMAGE >/dev/null`.
#
# Usage: bench/carve_scan.sh [QUARRY_BINARY]
# Environment:
#   SIZE_MB      image size in MiB (default 1024; at least 954, i.e. 1 GB)
#   RUNS         timed runs of each command (default 3; the best is kept)
#   EVTX_SOURCE  event log file whose chunks are inserted (default: a shared
#                sample, else a demo file made by evtx_make_demo)
#   TMPDIR       where the image is built (default /tmp)
#   DROP_CACHES  0 to keep the page cache (it is system-wide: dropping it
#                slows everything else on the machine for a while)
# Not run by CI.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
size_mb=${SIZE_MB:-1024}
runs=${RUNS:-3}
chunk_count=4

find_in_builds() {  # first build folder holding the given relative path
  local rel=$1 d
  for d in "$repo"/build*/; do
    if [[ -x "$d$rel" ]]; then echo "$d$rel"; return 0; fi
  done
  return 1
}

quarry=${1:-$(find_in_builds tools/quarry/quarry || true)}
if [[ -z "$quarry" || ! -x "$quarry" ]]; then
  echo "quarry binary not found; pass its path as the first argument" >&2
  exit 2
fi
if (( size_mb < 954 )); then
  echo "SIZE_MB must be at least 954 (1 GB)" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/carve-scan.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# Chunks to insert.
source_file=${EVTX_SOURCE:-$repo/../shared/evtx-samples/security.evtx}
if [[ ! -f "$source_file" ]]; then
  maker=$(find_in_builds tests/support/evtx_make_demo || true)
  if [[ -z "$maker" ]]; then
    echo "no EVTX_SOURCE and no evtx_make_demo built; cannot get chunks" >&2
    exit 2
  fi
  source_file=$work/demo.evtx
  "$maker" "$source_file"
fi
source_chunks=$(( ($(stat -c %s "$source_file") - 4096) / 65536 ))
if (( source_chunks < 1 )); then
  echo "$source_file holds no whole chunk" >&2
  exit 2
fi

image=$work/image.raw
block=$work/block.raw
echo "building a ${size_mb} MiB image in $work ..."
head -c $((64 << 20)) /dev/urandom >"$block"
: >"$image"
remaining=$size_mb
while (( remaining > 0 )); do
  piece=$(( remaining < 64 ? remaining : 64 ))
  head -c $((piece << 20)) "$block" >>"$image"
  remaining=$(( remaining - piece ))
done
rm -f "$block"

image_bytes=$(stat -c %s "$image")
declare -a offsets=()
for ((i = 0; i < chunk_count; i++)); do
  # Spread over the image, at odd offsets.
  offset=$(( image_bytes / (chunk_count + 1) * (i + 1) + 2 * i + 1 ))
  offsets+=("$offset")
  dd if="$source_file" of="$image" bs=65536 count=1 skip=$(( 4096 + (i % source_chunks) * 65536 )) \
     iflag=skip_bytes seek="$offset" oflag=seek_bytes conv=notrunc status=none
done

# Every run should read from storage; when caches cannot be dropped, every
# run reads from the page cache instead (warmed by one read first).
drop_caches() {
  [[ "${DROP_CACHES:-1}" != 0 ]] || return 1
  sync
  if [[ -w /proc/sys/vm/drop_caches ]] && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
    return 0
  fi
  return 1
}
if drop_caches; then
  cache_note="caches dropped before each run (cold reads)"
  prepare() { drop_caches; }
else
  cache_note="caches could not be dropped: warm page-cache reads"
  cat "$image" >/dev/null
  prepare() { :; }
fi

now() { date +%s.%N; }
best_seconds() {  # best wall time of $runs runs of the command
  local best="" t0 t1 t
  for ((r = 0; r < runs; r++)); do
    prepare
    t0=$(now)
    "$@"
    t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [[ -z "$best" ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
  done
  echo "$best"
}
rate() { echo "scale=1; $image_bytes / 1000000 / $1" | bc -l; }

run_cat() { cat "$image" >/dev/null; }
run_carve() { "$quarry" -c "$image" >/dev/null 2>"$work/carve.log"; }
run_carve_first() { "$quarry" -c -l 1 "$image" >/dev/null 2>/dev/null; }
: >"$work/empty.raw"
run_carve_empty() { "$quarry" -c "$work/empty.raw" >/dev/null 2>/dev/null; }

cat_s=$(best_seconds run_cat)
carve_s=$(best_seconds run_carve)
found=$(grep -c 'Parsing Chunk @ Offset' "$work/carve.log" || true)
first_s=$(best_seconds run_carve_first)
startup_s=$(best_seconds run_carve_empty)
net_s=$(echo "$carve_s - $startup_s" | bc -l)

echo "image: $image_bytes bytes ($size_mb MiB), $chunk_count chunks inserted at ${offsets[*]}"
echo "chunks announced by quarry -c: $found"
echo "$cache_note; best of $runs runs"
printf 'cat IMAGE >/dev/null        %8.3f s  %8s MB/s\n' "$cat_s" "$(rate "$cat_s")"
printf 'quarry -c IMAGE >/dev/null  %8.3f s  %8s MB/s\n' "$carve_s" "$(rate "$carve_s")"
printf 'quarry -c EMPTY             %8.3f s  (program start-up and exit)\n' "$startup_s"
printf 'quarry -c IMAGE, net        %8.3f s  %8s MB/s\n' "$net_s" "$(rate "$net_s")"
printf 'quarry -c -l 1 IMAGE        %8.3f s  (stops the scan after the first chunk)\n' "$first_s"
echo "scan rate relative to cat: $(echo "scale=2; $cat_s / $carve_s" | bc -l) (net of start-up: $(echo "scale=2; $cat_s / $net_s" | bc -l))"
