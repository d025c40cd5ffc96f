#!/usr/bin/env bash
# Generates the media the sound and video tests and benchmarks play, with the
# ffmpeg command, into the directory given as the first argument. Everything is
# synthetic and reproducible; nothing here is committed.
#   make_test_media.sh OUTDIR [bench|seeds]
# "bench" adds the large benchmark clips; "seeds" makes only the tiny files of
# the fuzzers' seed corpora (fuzz/corpus/ogg and fuzz/corpus/movie).
set -euo pipefail

out=${1:?usage: make_test_media.sh OUTDIR [bench]}
mode=${2:-tests}
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Ogg Vorbis at 44.1 kHz. libvorbis decodes digital silence back to exact zeros,
# which the lip-movement test relies on for its quiet passages.
tone() {  # name, channels, frequency, seconds
  ff -f lavfi -i "sine=frequency=$3:sample_rate=44100:duration=$4" \
    -ac "$2" -c:a libvorbis -q:a 6 "$1"
}
if [[ "$mode" == seeds ]]; then
  tone SEED.OGG 1 440 0.05
  ff -f lavfi -i "color=c=red:s=16x16:r=25:d=0.2" -pix_fmt yuv420p -c:v libx264 -preset veryfast \
    -g 25 -bf 0 SEED.MP4
  ff -i SEED.MP4 -c copy SEED.MKV
  exit 0
fi

tone TONE440_MONO.OGG 1 440 2
tone TONE660_STEREO.OGG 2 660 1
tone TONE300_SHORT.OGG 1 300 0.5
# 30 s of stereo: 5.3 MB of PCM, more than one 4 MiB block.
tone TONE220_LONG.OGG 2 220 30
# Voice-like: 0.6 s loud 150 Hz, 0.6 s silence, twice over.
ff -f lavfi -i "aevalsrc=if(lt(mod(t\,1.2)\,0.6)\,0.8*sin(2*PI*150*t)\,0):s=44100:d=2.4" \
  -ac 1 -c:a libvorbis -q:a 6 VOICE.OGG

# Solid colours that change every second, H.264 in MP4 at 25 fps, a key frame
# every second. Colour i of the list is shown during second i.
colours=(red lime blue white yellow magenta cyan black gray orange)
solid_clip() {  # name, size, seconds, extra ffmpeg arguments...
  local name=$1 size=$2 seconds=$3; shift 3
  local graph="" inputs=""
  for ((i = 0; i < seconds; i++)); do
    graph+="color=c=${colours[i % ${#colours[@]}]}:s=$size:r=25:d=1[v$i];"
    inputs+="[v$i]"
  done
  graph+="${inputs}concat=n=$seconds:v=1:a=0,format=yuv420p[out]"
  ff -filter_complex "$graph" -map "[out]" "$@" -c:v libx264 -preset veryfast -g 25 \
    -bf 0 -movflags +faststart "$name"
}
solid_clip COLOURS.MP4 64x48 4
# One second of four quadrants, for the orientation of the drawn picture:
# red top left, lime top right, blue bottom left, white bottom right.
quadrant() { echo "color=c=$1:s=32x24:r=25:d=1[$2];"; }
ff -filter_complex "$(quadrant red a)$(quadrant lime b)$(quadrant blue c)$(quadrant white d)\
[a][b]hstack[top];[c][d]hstack[bottom];[top][bottom]vstack,format=yuv420p[out]" \
  -map "[out]" -c:v libx264 -preset veryfast -g 25 -bf 0 -movflags +faststart QUADRANTS.MP4
# Eight bands of 30 rows across 320x240, in another order in the second
# second: a picture several upload strips high whose every band changes.
bands=(red lime blue white yellow magenta cyan black)
graph=""
for second in 0 1; do
  inputs=""
  for band in 0 1 2 3 4 5 6 7; do
    graph+="color=c=${bands[(band + 3 * second) % 8]}:s=320x30:r=25:d=1[b$second$band];"
    inputs+="[b$second$band]"
  done
  graph+="${inputs}vstack=inputs=8[s$second];"
done
ff -filter_complex "${graph}[s0][s1]concat=n=2:v=1:a=0,format=yuv420p[out]" -map "[out]" \
  -c:v libx264 -preset veryfast -g 25 -bf 0 -movflags +faststart BANDS.MP4
# The same with an audio stream ahead of the video stream.
ff -i COLOURS.MP4 -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=4" \
  -map 1:a -map 0:v -c:v copy -c:a aac -shortest AUDIOFIRST.MP4
# Matroska records no frame count.
ff -i COLOURS.MP4 -c copy COLOURS.MKV
# Audio only: a movie without a video stream.
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" -c:a aac NOVIDEO.MP4

if [[ "$mode" == bench ]]; then
  solid_clip CLIP720.MP4 1280x720 10
  tone TONE_60S.OGG 2 440 60
fi
