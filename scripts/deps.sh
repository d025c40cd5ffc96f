#!/usr/bin/env bash
# Installs, from Debian 12 packages, everything the engine, its tools, tests,
# benchmarks, fuzzers and the sample game need. Idempotent: it asks dpkg what is
# present and runs apt only for what is missing (refreshing the package lists
# first, since a fresh machine may have none).
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  # window and rendering
  libx11-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri xvfb xauth
  libfreetype-dev libjpeg62-turbo-dev libpng-dev
  # sound and video
  libopenal-dev libvorbis-dev libogg-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  # updates and the unpacker
  libcurl4-openssl-dev libssl-dev openssl libminizip-dev zlib1g-dev libbz2-dev zip unzip
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # authoring tools and the sample game
  graphviz fonts-dejavu-core python3
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
