#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need.
# Safe to run again; needs root (or sudo).
set -euo pipefail
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PACKAGES=(
  build-essential cmake pkg-config g++ clang libclang-rt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev libcurl4-openssl-dev librdkafka-dev libsnappy-dev
  libgoogle-perftools-dev google-perftools libfmt-dev
  libyaml-cpp-dev libpcre2-dev libvectorscan-dev
  kcat python3 python3-evtx python3-yaml libevtx-utils
  valgrind time gzip bc strace hyperfine ccache
  dpkg-dev file
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
