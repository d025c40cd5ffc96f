#!/usr/bin/env bash
# Writes the seeds of the scene-script fuzzer: scene texts compiled with
# qvtool (QVTOOL, default build/test's), each behind the settings byte the
# harness reads first. Media and texts are named by the ids the harness
# packs and registers.
set -euo pipefail
cd "$(dirname "$0")/../.."
qvtool=$(realpath "${QVTOOL:-build/test/tools/qvtool/qvtool}")
corpus=$(realpath fuzz/corpus)/script_brs
mkdir -p "$corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seed() {  # name, settings byte (octal escape), scene text
  printf '%s' "$3" > "$work/$1.txt"
  (cd "$work" && "$qvtool" script compile "$1.txt" "$1.BRS" > /dev/null)
  { printf "$2"; cat "$work/$1.BRS"; } > "$corpus/$1.bin"
}

# Pictures, a scrolling picture, a mouth, fades and a subtitle.
seed pictures '\000' '0 1000 CreateBG #0
500 2500 ScrollTexture #1
0 2500 LipSync #2
0 500 BlackFade in
2000 2500 WhiteFade out
100 900 PrintText #10 by #11
3000 3000 Next
'
# Full select: the choice ends after Next and holds the scene.
seed full_select '\001' '0 800 CreateBG #0
500 2000 SetSELECT #1 or #2
1500 1500 Next
'
# Automatic choices on a node of kind 1, one real option.
seed auto_kind1 '\012' '1000 2000 SetSELECT #1 or #3
2500 2500 Next
'
# A playlist and the full-view choice screen.
seed playlist_screen '\004' '1000 2000 UserSelect sheet #0 picture #1 movie none flag 7
2500 2500 Next
'
# Speed 2 and a skip to the choice; texts jumped over go to the history.
seed skip '\240' '100 200 PrintText #10 by #11
300 400 PrintText #11 by #10
1000 2000 SetSELECT #1 or #2
3000 3000 Next
'
# Damaged records: an unknown code, an end before the start, an unsupported
# operation, a resource no archive holds, and a trailing piece.
seed damaged '\000' '0 100 #25 a=1
500 100 CreateBG #0
0 100 MoveSom
0 300 PlayVoice #99999
0 300 PlayMovie #99999
400 400 Next
'
printf 'tail' >> "$corpus/damaged.bin"
