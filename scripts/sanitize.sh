#!/usr/bin/env bash
# Builds everything and runs the whole test suite under AddressSanitizer with
# UndefinedBehaviorSanitizer (build-asan) and under ThreadSanitizer
# (build-tsan), each in its own build folder.
#
# usage: scripts/sanitize.sh [address|thread]...   (default: both)
# environment: SANITIZE_JOBS (build and test jobs, default: processors)
# Any sanitizer report fails the test that caused it; the status is 1 when
# a build or a test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
KINDS=("$@")
[ ${#KINDS[@]} -gt 0 ] || KINDS=(address thread)
JOBS=${SANITIZE_JOBS:-$(nproc)}
SUPP=$(pwd)/scripts/sanitizers

# Every report ends the process with a failure status; leaks are reports.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:suppressions=$SUPP/asan.supp}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$SUPP/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.supp}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp:print_suppressions=0}

status=0
for kind in "${KINDS[@]}"; do
  case $kind in
    address) dir=build-asan ;;
    thread) dir=build-tsan ;;
    *) echo "unknown sanitizer: $kind (address or thread)" >&2; exit 2 ;;
  esac
  echo "== $kind: building in $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE="$kind" -DBUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$JOBS"
  echo "== $kind: testing"
  # The CPU and heap profilers (gperftools, with its own allocator) cannot
  # run beside a sanitizer, so sanitizer builds leave them out, and the test
  # that asks for profile files with them.
  skip='QuarryCli\.ProfilesAreWritten'
  # librdkafka starts its threads with C11 thrd_create, which the
  # ThreadSanitizer runtime does not intercept: the first allocation on such
  # a thread crashes inside the runtime (no report can be suppressed). The
  # Kafka output is left to the address sanitizer suite.
  [ "$kind" = thread ] && skip="$skip|KafkaOutput\..*"
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 1200 -E "^($skip)\$" || status=1
done
exit "$status"
