#!/usr/bin/env bash
# Installs what is missing, builds the engine, its tools and the sample game
# (build/release/game), and starts the engine in the game's directory.
# Extra arguments go to quorvel (scripts/run.sh --help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF > /dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}"
cmake --build build/release --target sample_game
cd build/release/game
exec ../src/quorvel "$@"
