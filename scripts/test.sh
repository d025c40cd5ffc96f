#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, and a short run of every libFuzzer harness.
# Environment: JOBS (parallel jobs, default: number of cores), FUZZ_SECONDS
# (per harness, default 10), SKIP_TSAN=1, SKIP_FUZZ=1 to leave a stage out.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=${JOBS:-$(nproc)}

configure() {  # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQUORVEL_BENCH=OFF "$@" > /dev/null
}

echo "== unit tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
configure build/test -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=address,undefined
cmake --build build/test -j "$jobs"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300

if [[ "${SKIP_TSAN:-0}" != 1 ]]; then
  echo "== threaded tests (ThreadSanitizer; only THREADED test programs are built here)"
  configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=thread
  cmake --build build/tsan -j "$jobs"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600
fi

if [[ "${SKIP_FUZZ:-0}" != 1 ]]; then
  echo "== fuzzers"
  bash scripts/fuzz.sh
fi
echo "== all tests passed"
