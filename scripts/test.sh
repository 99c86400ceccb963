#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test, then the
# whole suite under the address and undefined-behaviour sanitizers and a
# short pass of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Compiled objects are reused from earlier builds of any checkout when the
# compiler cache can keep them (paths taken relative to the checkout).
# CI_CCACHE=0 builds everything afresh.
if [ "${CI_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null &&
   mkdir -p "$(ccache -k cache_dir)" 2>/dev/null && [ -w "$(ccache -k cache_dir)" ]; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=1
fi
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
  # Two targets at a time: each is one process on one processor.
  FUZZ_WORK=$work FUZZ_PARALLEL=${FUZZ_PARALLEL:-2} bash scripts/fuzz.sh "$FUZZ_SECONDS"
  rm -rf "$work"
fi
