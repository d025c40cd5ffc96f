#!/usr/bin/env bash
# Installs what is missing, builds the engine, its tools and the sample game
# (build/release/game), and starts the engine in the game's directory.
# Extra arguments go to quorvel (scripts/run.sh --help lists them; for
# example --scene 01_ARRIVAL starts the first scene at once, --debug
# --verbose 2 shows the log).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z "${DISPLAY:-}" ]]; then
  echo "run.sh: no X display (DISPLAY is not set); start it from a desktop session," >&2
  echo "run.sh: or under a virtual one: xvfb-run -s '-screen 0 1280x800x24' scripts/run.sh" >&2
  exit 1
fi

bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF > /dev/null
# Only what playing needs: the engine, the unpacker it starts for updates,
# and the game made with qvtool.
cmake --build build/release -j "${JOBS:-$(nproc)}" --target quorvel updater sample_game
cd build/release/game
status=0
../src/quorvel "$@" || status=$?
if [[ $status -ne 0 && " $* " != *" --help "* ]]; then
  echo "run.sh: quorvel ended with status $status; scripts/run.sh --debug --verbose 1 shows why" >&2
fi
exit "$status"
