#!/usr/bin/env bash
# Makes the seed archives of fuzz_updater_unpack with the zip command: one per
# compression method, with a directory entry, a file in it and a small file.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/corpus/updater_unpack"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/D"
seq 1 300 > "$work/D/numbers.txt"
printf 'alpha\n' > "$work/a.txt"
touch -d '2020-01-01 00:00:00' "$work/D" "$work/D/numbers.txt" "$work/a.txt"
cd "$work"
rm -f "$out"/*.zip
zip -q -X -0 "$out/stored.zip" D D/numbers.txt a.txt
zip -q -X -9 "$out/deflated.zip" D D/numbers.txt a.txt
zip -q -X -Z bzip2 "$out/bzip2.zip" D D/numbers.txt a.txt
