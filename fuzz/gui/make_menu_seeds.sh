#!/usr/bin/env bash
# Writes the seed corpus of the menu file fuzzer: a main menu with two pages
# and one element of each type, an in-game menu with unread bytes filled and
# a trailer, and a header that promises more records than follow.
set -euo pipefail
out=$(dirname "$0")/../corpus/menu_file
mkdir -p "$out"
# Little-endian 32-bit integer; floats are given by their bit patterns.
le32() { local v=$(( $1 & 0xFFFFFFFF )); printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))\\x$(printf %02x $((v >> 16 & 255)))\\x$(printf %02x $((v >> 24 & 255)))"; }
name16() { printf '%s' "$1"; head -c $((16 - ${#1})) /dev/zero; }
zeros() { head -c "$1" /dev/zero; }
F01=0x3DCCCCCD F02=0x3E4CCCCD F025=0x3E800000 F05=0x3F000000
header() {  # background auto_show style show_height music sound pages elements [fill]
  if [[ ${9:-} ]]; then printf '%s' "$9" | head -c 12; else zeros 12; fi
  le32 "$1"; printf "\\x$(printf %02x "$2")"; zeros 16; name16 "$3"
  le32 "$4"; le32 "$5"; le32 "$6"; le32 "$7"; le32 "$8"
}
page() { le32 "$1"; zeros 4; name16 "$2"; le32 "$3"; printf "\\x$(printf %02x "$4")"; zeros 4; }
element() {  # page type entry text text2 kind code
  zeros 4; le32 "$1"; le32 "$2"; name16 "$3"; le32 "$4"; le32 "$5"
  le32 $F01; le32 $F02; le32 $F05; le32 $F01; le32 "$6"; le32 "$7"
}
{
  header 12 0 MAIN $F025 -1 -1 2 11
  page 0 MAIN -1 0
  page 1 OPTIONS 40 1
  element 0 0 ButtonStd 100 0 0 1
  element 0 0 ButtonStd 101 0 1 1
  element 0 1 "" 102 0 0 0
  element 1 2 "" 103 104 0 0
  element 1 3 Box 105 0 2 7
  element 1 4 Bar 0 0 2 4
  element 1 5 "" 0 0 0 14
  element 1 6 "" 0 0 0 4
  element 1 7 Frames 0 0 0 0
  element 1 8 "" 106 0 0 0
  element 1 9 "" 0 0 0 0
} > "$out/main_menu.mnu"
{
  header 13 1 GAME $F01 55 56 1 2 "authoring!!!"
  page 3 Main -1 0
  element 3 0 ButtonStd 1 0 0 9
  element 3 42 "" 0 0 7 7
  printf 'trailing bytes'
} > "$out/game_menu.mnu"
{
  header 12 0 MAIN $F025 -1 -1 5 1000
  page 0 MAIN -1 0
} > "$out/truncated.mnu"
