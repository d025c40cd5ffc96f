#!/usr/bin/env bash
# Installs what is missing, builds the engine and its tools, and starts it.
# Extra arguments go to quorvel.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF > /dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}"
exec build/release/src/quorvel --help "$@"
