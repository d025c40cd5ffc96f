#!/usr/bin/env bash
# Writes the binary seeds of the route fuzzers: ROUTES.DAT compiled from the
# route text seed with qvtool (QVTOOL, default build/test's), and a small
# history and variables block written byte by byte.
set -euo pipefail
cd "$(dirname "$0")/../.."
qvtool=${QVTOOL:-build/test/tools/qvtool/qvtool}
corpus=fuzz/corpus

"$qvtool" routes compile "$corpus/route_text/story.txt" "$corpus/routes_dat/story.dat"

# history_dat: node and jump counts (3, 2), then HISTORY.DAT with one step:
# magic, version 1, 1 entry, visited nodes, taken jumps, then the entry
# (time, kind 1 = jump, jump 0).
printf '\003\002LHH\000\001\000\000\000\001\000\000\000\001\000\000\001\000' > "$corpus/history_dat/one_step.bin"
printf '\000\000\000\001\000\000\000\000\001\000\000\000\000\000' >> "$corpus/history_dat/one_step.bin"

# variables_block: flag 7 = 1, FEELING = -1, REP01 = 1.
{
  printf '\001\000\000\000\007\000\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000'
  printf '\000\000\000\000FEELING\000\000\000\000\000\000\000\000\000\377\377\000\000'
  printf '\000\000\000\000REP01\000\000\000\000\000\000\000\000\000\000\000\001\000\000\000'
} > "$corpus/variables_block/flags.bin"
