#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each one for
# FUZZ_SECONDS (default 10) from its seed corpus in fuzz/corpus/<name>.
# New inputs go to a scratch directory, so the repository stays unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
seconds=${FUZZ_SECONDS:-10}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build build/fuzz -j "$jobs" --target fuzzers

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for fuzzer in build/fuzz/fuzz/fuzz_* build/fuzz/fuzz/*/fuzz_*; do
  [[ -x "$fuzzer" && -f "$fuzzer" ]] || continue
  name=$(basename "$fuzzer"); name=${name#fuzz_}
  mkdir -p "$scratch/$name"
  seeds=()
  [[ -d "fuzz/corpus/$name" ]] && seeds=("fuzz/corpus/$name")
  echo "-- $name (${seconds}s)"
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
      "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=0 "$scratch/$name" "${seeds[@]}" > "$scratch/$name.log" 2>&1; then
    echo "fuzzer $name failed:"; tail -n 60 "$scratch/$name.log"; status=1
  fi
done
exit $status
