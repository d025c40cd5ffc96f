#!/usr/bin/env bash
# Writes the seed corpus of the ".STL" fuzzer: a style with one entry of each
# kind, one with comments and CR LF line ends, and one of colours only.
set -euo pipefail
out=$(dirname "$0")/../corpus/style_stl
mkdir -p "$out"
r() { printf '%d\t%d\t%d\t%d' "$@"; }
{
  printf 'Enabled\tFFFFFF\nDisabled\tD3D3D3\nMouseOver\t0000FF\nW\t64\nH\t64\n'
  printf 'Button\tButtonStd\t3\t1\n'
  for k in 0 1 2 3; do
    y=$((k * 12))
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(r 0 $y 4 4)" "$(r 8 $y 4 4)" "$(r 0 $((y+8)) 4 4)" \
      "$(r 8 $((y+8)) 4 4)" "$(r 4 $y 4 4)" "$(r 4 $((y+8)) 4 4)" "$(r 0 $((y+4)) 4 4)" \
      "$(r 8 $((y+4)) 4 4)" "$(r 4 $((y+4)) 4 4)"
  done
  printf 'CheckBox\tBox\t0\t0\t8\n'
  for k in 0 1 2 3; do printf '%s\n' "$(r 16 $((k * 8)) 8 8)"; done
  printf 'TrackBar\tBar\t0\t0\n%s\t%s\t%s\n%s\t%s\t%s\n' "$(r 32 0 4 8)" "$(r 36 0 4 8)" "$(r 40 0 4 8)" \
    "$(r 32 8 4 8)" "$(r 36 8 4 8)" "$(r 40 8 4 8)"
  printf 'SavedGames\tSavedGames\t0\t0\n'
  for k in 0 1 2 3; do printf '%s\n' "$(r 48 $((k * 4)) 4 4)"; done
} > "$out/all_kinds.stl"
printf '# comment\r\n  W\t32\r\nH\t32\r\nCheckBox\tX\t1\t2\t4.5\r\n# states\r\n\r\n%s\r\n%s\r\n%s\r\n%s\r\nLabel\tx\r\n' \
  "$(r 0 0 4 4)" "$(r 4 0 4 4)" "$(r 8 0 4 4)" "$(r 12 0 4 4)" > "$out/comments_crlf.stl"
printf 'Enabled\t0x1FFFFFF\nDisabled\t-7F\nMouseOver\tff00ff\n\tButton\tignored\t1\t1\n' > "$out/colours.stl"
