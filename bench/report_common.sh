# Shared by the report scripts (sourced, with ROOT set to the project's
# folder): paths, sections and notes, arithmetic on decimal figures, and the
# summary of figures beside their targets.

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

# Builds quarry as a Release build without tests and benchmarks (configured
# when the folder has no CMake cache yet) and prints the binary's path:
# build_quarry SOURCE-FOLDER BUILD-FOLDER LOG
build_quarry() {
  local src=$1 dir=$2 log=$3
  if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF >"$log" 2>&1 || return 1
  fi
  cmake --build "$dir" --target quarry -j"${BUILD_JOBS:-2}" >>"$log" 2>&1 || return 1
  echo "$dir/tools/quarry/quarry"
}
