# Shared by the vigil benchmarks (sourced, with BUILD and MODE set): the
# mode's options, vigil and the feeder built, a work folder removed on exit,
# and clocks.
case "$MODE" in
  log) MODE_ARGS=() ;;
  stats) MODE_ARGS=(-s) ;;
  *) echo "MODE must be log or stats" >&2; exit 2 ;;
esac

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target vigil vigil_feed -j2 >/dev/null
VIGIL="$BUILD/tools/vigil/vigil"
FEED="$BUILD/tests/vigil/vigil_feed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }
ticks_per_second=$(getconf CLK_TCK)
# Processor time of a running process, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
