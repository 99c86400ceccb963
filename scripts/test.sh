#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test, then the
# whole suite under the address and undefined-behaviour sanitizers and a
# short pass of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 600
# The Debian package: built, unpacked into a temporary root, run from there.
BUILD_DIR="$BUILD" bash scripts/package_test.sh

# Hostile input: the whole suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer (build-asan), then a short run of every fuzz
# target (build-fuzz) from seeds taken out of the sample files. For local
# runs, CI_SANITIZE=0 and CI_FUZZ_SECONDS=0 leave them out.
if [ "${CI_SANITIZE:-1}" != 0 ]; then
  bash scripts/sanitize.sh address
fi
FUZZ_SECONDS=${CI_FUZZ_SECONDS:-30}
if [ "$FUZZ_SECONDS" != 0 ]; then
  # A fresh corpus each time, so that a run depends only on the sources; it
  # is kept when a target finds something.
  work=$(mktemp -d)
  FUZZ_WORK=$work bash scripts/fuzz.sh "$FUZZ_SECONDS"
  rm -rf "$work"
fi
