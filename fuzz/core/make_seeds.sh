#!/usr/bin/env bash
# Writes the seeds of the save reader's fuzzer: a current save made with
# qvtool (QVTOOL, default build/test's) from a tiny JPEG and a variables
# block, and one of the old layout written byte by byte.
set -euo pipefail
cd "$(dirname "$0")/../.."
qvtool=${QVTOOL:-build/test/tools/qvtool/qvtool}
corpus=fuzz/corpus

"$qvtool" save make "$corpus/save_file/current.lhsv" --time 1700000000123 --scene 01_A \
  --node 1 --position 41999 --picture "$corpus/load_image_memory/grey.jpg" \
  --vars "$corpus/variables_block/flags.bin"

# Old layout: "LHSV", time 1000, the scene line "01_A" CR LF, P = 4, the
# picture, position 5000, then one flag entry after it.
{
  printf 'LHSV\350\003\000\000\000\000\000\00001_A\r\n\004\000\000\000pict'
  printf '\210\023\000\000\000\000\000\000'
  printf '\001\000\000\000\007\000\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000'
} > "$corpus/save_file/old.lhsv"
