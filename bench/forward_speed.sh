#!/usr/bin/env bash
# Events per second that quarry forwards to HTTP (one event a request and in
# batches), TCP and Kafka collectors on loopback, beside a plain dump.
#
# Usage: bench/forward_speed.sh [BUILD] [FILE] [RUNS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
FILE=${2:-$ROOT/../shared/evtx-samples/security.evtx}
RUNS=${3:-3}
if [ ! -f "$FILE" ]; then echo "no input file $FILE (the sample folder is absent?)"; exit 0; fi
if [ ! -x "$BUILD/tests/output/forward_speed" ]; then
  echo "build it first: cmake --build $BUILD --target forward_speed"; exit 1
fi
exec "$BUILD/tests/output/forward_speed" "$FILE" "$RUNS"
