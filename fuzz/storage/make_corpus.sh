#!/usr/bin/env bash
# Rebuilds the seed corpora of the storage fuzzers: small archives packed by
# qvtool (in the harness's form: index length, index, part 1) and an
# extension rules file. Usage: fuzz/storage/make_corpus.sh [QVTOOL]
set -euo pipefail
cd "$(dirname "$0")/../.."
qvtool=$(realpath "${1:-build/test/tools/qvtool/qvtool}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/SCRIPT" "$work/src/SE"
printf 'scene one' > "$work/src/SCRIPT/A01.BRS"
printf 'scene one' > "$work/src/SCRIPT/COPY.BRS"
printf 'a sound effect' > "$work/src/SE/X.OGG"
: > "$work/src/EMPTY.TXT"

# seed NAME INDEX PART: the harness's input format.
seed() {
  python3 -c 'import struct, sys
index = open(sys.argv[2], "rb").read()
part = open(sys.argv[3], "rb").read() if sys.argv[3] != "-" else b""
open(sys.argv[1], "wb").write(struct.pack("<I", len(index)) + index + part)' "$@"
}

out=fuzz/corpus/lhb
mkdir -p "$out"
"$qvtool" pack --revision 3 "$work/DATA" "$work/src" > /dev/null
seed "$out/packed.bin" "$work/DATA.lhb" "$work/DATA.001"
seed "$out/index_only.bin" "$work/DATA.lhb" -
printf 'x' > "$work/src/SE/X.OGG"  # shorter content leaves a free block
"$qvtool" pack "$work/DATA" "$work/src" > /dev/null
seed "$out/updated.bin" "$work/DATA.lhb" "$work/DATA.001"

out=fuzz/corpus/extension_rules
mkdir -p "$out"
printf 'SE|BGM=.OGG|.WAV\r\nBG=.JPG|.PNG\n=.TXT\nno rule here\n' > "$out/rules.ini"
