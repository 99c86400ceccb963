#!/usr/bin/env bash
# Installs what is needed, builds the tools in Release mode, writes a small
# demo event log file and prints its events with quarry.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The demo file is made by the tests' writer: the tests are configured even
# where a benchmark report left this folder without them.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=OFF -DBUILD_TESTING=ON >/dev/null
cmake --build build-release -j"$(nproc)" --target quarry vigil evtx_make_demo
./build-release/tests/support/evtx_make_demo demo.evtx
./build-release/tools/quarry/quarry demo.evtx
