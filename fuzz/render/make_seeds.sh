#!/usr/bin/env bash
# Writes the seed corpora of the render fuzzers: tiny pictures made with
# ffmpeg (RGB and grey JPEG, RGBA PNG) and a few variables lists.
set -euo pipefail
cd "$(dirname "$0")/../corpus"
mkdir -p load_image_memory shader_variables
ff=(ffmpeg -v error -y -f lavfi)
"${ff[@]}" -i "testsrc=size=16x8:rate=1" -frames:v 1 -q:v 5 load_image_memory/rgb.jpg
"${ff[@]}" -i "testsrc=size=8x8:rate=1" -frames:v 1 -pix_fmt gray -q:v 5 load_image_memory/grey.jpg
"${ff[@]}" -i "testsrc=size=6x4:rate=1" -frames:v 1 -pix_fmt rgba load_image_memory/rgba.png
"${ff[@]}" -i "testsrc=size=5x3:rate=1" -frames:v 1 -pix_fmt pal8 load_image_memory/palette.png
printf 'tint\nvec4\n1\n0\n0.5\n1\ngain\nfloat\n0.25\ncount\nint\n3\n' > shader_variables/mixed.txt
{ printf 'm\r\nmat4\r\n'; for i in $(seq 1 16); do printf '%s\r\n' "$i"; done; printf 'r\r\nmat2\r\n1\r\n\r\n2\r\n3\r\n4\r\n'; } \
  > shader_variables/matrices.txt
printf 'offset\nvec2\n-1e3\n 7abc\nflag\ninteger\n2147483647\n' > shader_variables/edges.txt
