#!/usr/bin/env bash
# Builds the Lunhaven sample game from the sources beside this script: draws
# every picture, movie and sound with ffmpeg, compiles the menus, scenes and
# route file with qvtool and packs everything into the game directory:
#   LUNHAVEN   the main archive (the first archive by name, so the engine
#              mounts it as the main one)
#   lang_ru    the Russian language package: its .loc file and the pictures
#              that carry Russian text, under RU/ where they replace the
#              English ones
#   addon_extras  an addon: the route chart's background and magnifier
#              shader and the replay pictures
# The same sources and tools give the same bytes. Files the engine writes in
# the game directory (GAME.INI, saves, history, flags) are left alone.
#
# What ffmpeg draws is kept in a cache (CACHE, by default OUTDIR.cache) under
# a key made of its whole recipe: the arguments, the bytes of every file they
# name and the ffmpeg version. A run redraws only what changed, and replaces
# an archive in OUTDIR only when its bytes changed.
#
#   make_game.sh QVTOOL OUTDIR [CACHE]
set -euo pipefail
shopt -s inherit_errexit

usage="usage: make_game.sh QVTOOL OUTDIR [CACHE]"
qvtool=$(realpath "${1:?$usage}")
out=$(realpath -m "${2:?$usage}")
cache=$(realpath -m "${3:-$out.cache}")
src=$(cd "$(dirname "$0")" && pwd)
[[ -f $qvtool && -x $qvtool ]] || { echo "make_game: $qvtool is not a program" >&2; exit 1; }
fonts=/usr/share/fonts/truetype/dejavu
sans=$fonts/DejaVuSans.ttf
bold=$fonts/DejaVuSans-Bold.ttf
serif=$fonts/DejaVuSerif.ttf
serif_bold=$fonts/DejaVuSerif-Bold.ttf
for font in "$sans" "$bold" "$serif" "$serif_bold" "$fonts/DejaVuSansMono.ttf"; do
  [[ -f $font ]] || { echo "make_game: $font is missing (scripts/deps.sh installs fonts-dejavu-core)" >&2; exit 1; }
done

work=$out.work
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
# names: files the engine opens by name; media: files that scenes and menus
# name by archive id. The names are packed first so that their ids are the
# small ones, which the packages' own ids (counted from 0 in every archive)
# then shadow harmlessly; the check at the end keeps it so.
names=$work/names
media=$work/media
compiled=$work/compiled
lang=$work/lang_ru
addon=$work/addon
text=$work/text
game=$work/game
mkdir -p "$names" "$media" "$compiled" "$lang" "$addon" "$text" "$game" "$cache"

step() { echo "make_game: $*"; }
# ff ARGUMENTS... OUTPUT: runs ffmpeg into the cache unless the cache already
# holds the output of the same recipe, then copies it to OUTPUT. Paths of
# this run's work directory are keyed by their bytes, not by where they are,
# so that a cache serves every output directory.
ffmpeg_version=$(ffmpeg -version | head -n 1)
declare -A used_keys=()
made=0
reused=0
ff() {
  local target=${!#} recipe path digest key
  local -a args=("${@:1:$#-1}")
  recipe="$ffmpeg_version"$'\n'"${args[*]//"$work"/@}"$'\n'"${target#"$work"}"
  # The files a recipe can read: texts for drawtext, drawn layers, fonts.
  for path in "$text"/* "$work"/*.png "$fonts"/*.ttf; do
    if [[ "${args[*]}" == *"$path"* && -f $path ]]; then
      digest=$(sha256sum < "$path")
      recipe+=$'\n'"${path#"$work"} ${digest%% *}"
    fi
  done
  key=$(printf '%s' "$recipe" | sha256sum)
  key=${key%% *}.${target##*.}
  used_keys[$key]=1
  if [[ -f $cache/$key ]]; then
    reused=$((reused + 1))
  else
    ffmpeg -nostdin -hide_banner -loglevel error -y "${args[@]}" "$cache/new.$$.$key"
    mv "$cache/new.$$.$key" "$cache/$key"
    made=$((made + 1))
  fi
  mkdir -p "$(dirname "$target")"
  cp "$cache/$key" "$target"
}
# No version strings and no random Ogg serial numbers: same input, same bytes.
exact=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

# A text file for drawtext (which reads it without filter escaping); ffmpeg
# expands %{...} in it.
textfile() {  # name, text
  printf '%s' "$2" > "$text/$1"
  echo "$text/$1"
}
caption() {  # language, name: a caption of captions/LANG/NAME.txt
  local caption_text
  caption_text=$(< "$src/captions/$1/$2.txt")
  textfile "$1_$2" "$caption_text"
}
draw() {  # text file, font, size, colour, x, y: one drawtext filter
  echo "drawtext=textfile=$1:fontfile=$2:fontsize=$3:fontcolor=$4:x=$5:y=$6:line_spacing=6"
}
box() {  # x, y, w, h, colour: a filled box blended over the picture
  echo "drawbox=x=$1:y=$2:w=$3:h=$4:color=$5:t=fill"
}
# A filled box whose colour and alpha replace the pixels below, for pictures
# with transparency. Their graphs draw in yuva444p (ffmpeg 5.1's drawbox
# crashes replacing alpha in RGBA); the PNG encoder converts to RGBA.
paint() {  # x, y, w, h, colour
  echo "drawbox=x=$1:y=$2:w=$3:h=$4:color=$5:t=fill:replace=1"
}
canvas() {  # size: a transparent picture to paint on
  echo "color=c=black@0:s=$1:d=1,format=yuva444p"
}
join() { local IFS=,; echo "$*"; }

# One frame of a filter graph whose output is labelled [out].
still() {  # out, graph, encoder arguments...
  local file=$1 graph=$2
  shift 2
  mkdir -p "$(dirname "$file")"
  ff -filter_complex "$graph" -map "[out]" -frames:v 1 "${exact[@]}" "$@" -f image2 "$file"
}
jpeg() { still "$1" "$2" -c:v mjpeg -q:v 3 -pix_fmt yuvj420p; }
png() { still "$1" "$2" -c:v png -pix_fmt rgba; }

# H.264 in MP4 at 25 frames a second with a key frame every second; x264's
# output depends on its thread count, which is therefore fixed.
movie() {  # out, seconds, graph, inputs...
  local file=$1 seconds=$2 graph=$3
  shift 3
  mkdir -p "$(dirname "$file")"
  ff "$@" -filter_complex "$graph" -map "[out]" -t "$seconds" -r 25 "${exact[@]}" \
    -threads 2 -c:v libx264 -preset veryfast -crf 24 -pix_fmt yuv420p -g 25 -bf 0 \
    -movflags +faststart "$file"
}
# A frame counter and a name in the corner of every movie.
counter() {  # name
  draw "$(textfile "counter_$1" "$1  %{eif:n:d:4}")" "$sans" 14 white@0.8 "w-text_w-12" "h-text_h-10"
}

# Ogg Vorbis at 44.1 kHz from an aevalsrc expression (one per channel,
# separated by "|"); libvorbis gives digital silence back as exact zeros,
# which the quiet passages of the voices rely on for the closed mouth.
tone() {  # out, seconds, expressions
  mkdir -p "$(dirname "$1")"
  ff -f lavfi -i "aevalsrc=exprs='$3':s=44100:d=$2" "${exact[@]}" -c:a libvorbis -q:a 4 "$1"
}
noise() {  # out, seconds, colour, seed, amplitude, filters
  mkdir -p "$(dirname "$1")"
  ff -f lavfi -i "anoisesrc=c=$3:seed=$4:a=$5:d=$2:r=44100" -af "$6" -ac 1 "${exact[@]}" \
    -c:a libvorbis -q:a 4 "$1"
}

le32() {  # a 32-bit little-endian integer
  printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"
  printf "\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"
}

# ---- system pictures ---------------------------------------------------------

step "system pictures"
png "$names/SYSTEM/SCREEN/BLACK.PNG" "color=c=black:s=16x16:d=1,format=rgba[out]"
png "$names/SYSTEM/SCREEN/WHITE.PNG" "color=c=white:s=16x16:d=1,format=rgba[out]"
# The dimming behind a yes/no question.
png "$names/SYSTEM/SCREEN/TRANSPARENT.PNG" "color=c=black@0.6:s=16x16:d=1,format=yuva444p[out]"
# Notification icons, 57 pixels high each: 0 saved, 1 information.
png "$names/SYSTEM/SCREEN/ICONS.PNG" "$(canvas 57x114),$(join \
  "$(draw "$(textfile icon_saved "✔")" "$sans" 40 0x7CD992 "(w-text_w)/2" 8)" \
  "$(draw "$(textfile icon_info "ℹ")" "$sans" 40 0x8FB8E8 "(w-text_w)/2" 65)")[out]"

# The history page's background.
jpeg "$names/SYSTEM/MENU/HISTORY.JPG" \
  "gradients=s=800x450:c0=0x121a30:c1=0x05070f:x0=0:y0=0:x1=0:y1=450:d=1,$(box 40 30 720 390 0x0d1426@0.9)[out]"

# ---- styles: the atlases of SYSTEM/STYLES/*.STL -------------------------------

step "styles"
# A framed square: border colour, then the fill inside a 2-pixel border,
# then a 1-pixel light line along the top of the fill.
frame() {  # x, y, size, border, fill, light
  join "$(paint "$1" "$2" "$3" "$3" "$4")" "$(paint $(($1 + 2)) $(($2 + 2)) $(($3 - 4)) $(($3 - 4)) "$5")" \
    "$(paint $(($1 + 2)) $(($2 + 2)) $(($3 - 4)) 1 "$6")"
}
# A check box in its four looks, unchecked at x and checked at x + 96.
boxes() {  # y, border colours (4), fill, mark
  local y=$1 fill=$6 mark=$7 filters=() i=0
  for border in "$2" "$3" "$4" "$5"; do
    filters+=("$(frame $((i * 24)) "$y" 24 "$border" "$fill" "$fill")")
    filters+=("$(frame $((96 + i * 24)) "$y" 24 "$border" "$fill" "$fill")")
    filters+=("$(paint $((96 + i * 24 + 6)) $((y + 6)) 12 12 "$mark")")
    i=$((i + 1))
  done
  join "${filters[@]}"
}
# A track bar's empty and filled strips (each left end, middle, right end).
strips() {  # y, groove, fill
  join "$(paint 0 "$1" 128 16 0x000000@0)" "$(paint 0 $(($1 + 5)) 128 6 "$2")" \
    "$(paint 128 "$1" 128 16 0x000000@0)" "$(paint 128 $(($1 + 4)) 128 8 "$3")"
}
png "$names/SYSTEM/STYLES/MAIN.PNG" "$(canvas 256x256),$(join \
  "$(frame 0 0 48 0x7fa7d9 0x10203a@0.85 0x3a5a88@0.85)" \
  "$(frame 48 0 48 0x5a5a5a 0x202020@0.6 0x303030@0.6)" \
  "$(frame 96 0 48 0xf2c14e 0x1b3358@0.92 0x4a6a98@0.92)" \
  "$(frame 144 0 48 0xf2c14e 0x2e5a8c@0.95 0x6a8ac0@0.95)" \
  "$(boxes 52 0x7fa7d9 0x5a5a5a 0xf2c14e 0xffffff 0x10203a@0.9 0xf2c14e)" \
  "$(strips 80 0x2a3a58 0x7fa7d9)" \
  "$(paint 0 100 160 120 0x7fa7d9)" "$(paint 2 102 156 116 0x0d1830@0.95)" \
  "$(paint 8 108 144 81 0x000000)" "$(paint 8 194 144 20 0x16284a)" \
  "$(paint 168 108 48 27 0xffffff@0.28)")[out]"
png "$names/SYSTEM/STYLES/GAME.PNG" "$(canvas 256x128),$(join \
  "$(frame 0 0 32 0x8a8a8a@0.9 0x141414@0.75 0x3c3c3c@0.75)" \
  "$(frame 32 0 32 0x4a4a4a@0.8 0x101010@0.5 0x202020@0.5)" \
  "$(frame 64 0 32 0xffd87f 0x2a2a2a@0.85 0x5a5a5a@0.85)" \
  "$(frame 96 0 32 0xffd87f 0x4a4030@0.95 0x7a6a50@0.95)" \
  "$(boxes 36 0x8a8a8a 0x4a4a4a 0xffd87f 0xffffff 0x141414@0.9 0xffd87f)" \
  "$(strips 64 0x3a3a3a 0xffd87f)")[out]"
cp "$src"/data/SYSTEM/STYLES/*.STL "$names/SYSTEM/STYLES/"

# ---- people: Mira and Oren, with their mouths ---------------------------------

step "people"
# A figure on a 200 x 300 transparent layer: head (centre 100, 80, radius
# 50), eyes, hair, neck and coat. Its mouth is left to the lip-sync strip,
# 40 x 16 pixels at (80, 96) of the layer.
figure() {  # out, skin, hair, coat (each "R G B"), long hair (1 or 0)
  local -a skin=($2) hair=($3) coat=($4) lips=(130 40 50)
  local eyes="lte(hypot(X-80,Y-76),6)+lte(hypot(X-120,Y-76),6)"
  local hair_shape="lte(hypot(X-100,Y-68),56)*lt(Y,60)"
  if [[ $5 == 1 ]]; then
    hair_shape="$hair_shape+between(abs(X-100),38,58)*between(Y,55,175)"
  else
    hair_shape="$hair_shape+between(abs(X-100),46,54)*between(Y,55,95)"
  fi
  local head="lte(hypot(X-100,Y-80),50)+lt(abs(X-100),12)*between(Y,120,150)"
  local body="gte(Y,145)*lt(abs(X-100),36+(Y-145)*0.45)"
  # The closed mouth, as the lip-sync strip's first frame draws it.
  local mouth="lte(pow((X-100)/14,2)+pow((Y-104)/1.6,2),1)"
  local part="st(0,if($eyes,1,if($mouth,5,if($hair_shape,2,if($head,3,if($body,4,0))))))"
  # Skin is shaded towards the edge of the face.
  local shade="(1-0.3*hypot(X-100,Y-80)/50)"
  channel() {  # index
    echo "$part;if(eq(ld(0),1),25,if(eq(ld(0),2),${hair[$1]},if(eq(ld(0),3),${skin[$1]}*$shade,if(eq(ld(0),4),${coat[$1]}*(1-(Y-145)/400),if(eq(ld(0),5),${lips[$1]},0)))))"
  }
  png "$1" "color=c=black@0:s=200x300:d=1,format=rgba,geq=r='$(channel 0)':g='$(channel 1)':b='$(channel 2)':a='$part;if(ld(0),255,0)'[out]"
}
figure "$work/mira.png" "236 196 170" "40 28 60" "60 90 140" 1
figure "$work/oren.png" "214 170 140" "170 170 170" "110 70 40" 0

# Three mouth frames side by side (closed, half open, open), 40 x 16 each.
png "$work/mouth.png" "color=c=black@0:s=120x16:d=1,format=rgba,geq=$(
  ry="if(eq(floor(X/40),0),1.6,if(eq(floor(X/40),1),4.5,7.5))"
  outer="lte(pow((mod(X,40)-20)/14,2)+pow((Y-8)/$ry,2),1)"
  inner="lte(pow((mod(X,40)-20)/10,2)+pow((Y-8)/($ry-2.5),2),1)*gt(floor(X/40),0)"
  echo "r='if($inner,60,130)':g='if($inner,12,40)':b='if($inner,18,50)':a='if($outer,255,0)'"
)[out]"
# A mouth file: where the mouth sits in the 800 x 450 picture (x, y of its
# top left corner, width, height, 32-bit little-endian each), then the strip.
mouth() {  # out, figure x, figure y
  mkdir -p "$(dirname "$1")"
  { le32 $(($2 + 80)); le32 $(($3 + 96)); le32 40; le32 16; cat "$work/mouth.png"; } > "$1"
}
# Mira stands at (520, 150) in every picture she is in, Oren at (140, 150).
mouth "$media/FACE/MIRA.LIP" 520 150
mouth "$media/FACE/OREN.LIP" 140 150

# ---- backgrounds ----------------------------------------------------------------

step "backgrounds"
# Stars at fixed pseudo-random places of the upper part of the view.
stars() {  # count, seed
  local n=$1 s=$2 filters=()
  for ((i = 0; i < n; i++)); do
    s=$(((s * 1103515245 + 12345) % 2147483648))
    local x=$((s % 800))
    s=$(((s * 1103515245 + 12345) % 2147483648))
    filters+=("$(box "$x" $((s % 260)) 2 2 0xfff8e0@0.8)")
  done
  join "${filters[@]}"
}
moon() {  # x, y, size
  draw "$(textfile moon "●")" "$sans" "$3" 0xf4efd8 "$1" "$2"
}
night_sky="gradients=s=800x450:c0=0x070b22:c1=0x3b2d5c:x0=0:y0=0:x1=0:y1=330:d=1:seed=1"
# The moon's light on the water: dashes that narrow towards the shore.
reflection() {  # centre x
  local filters=() i
  for ((i = 0; i < 12; i++)); do
    filters+=("$(box $(($1 - 34 + i * 2)) $((304 + i * 12)) $((68 - i * 4)) 3 0xf4efd8@0.35)")
  done
  join "${filters[@]}"
}
harbour="$(join "$night_sky" "$(stars 60 7)" "$(moon 28 30 110)" \
  "$(box 0 300 800 150 0x0b2a3a)" "$(reflection 76)" "$(box 0 290 800 10 0x1a1a24)")"
lighthouse() {  # x: a tower with its lamp room, 40 wide at the base
  join "$(box "$1" 150 40 140 0xd8d0c0)" "$(box "$1" 190 40 14 0xb03030)" "$(box "$1" 240 40 14 0xb03030)" \
    "$(box $(($1 + 6)) 128 28 22 0x303038)" "$(box $(($1 - 4)) 122 48 6 0x202028)"
}
# The harbour at night with a pier, as the ferry arrives.
png "$work/harbour.png" "$(join "$harbour" "$(lighthouse 700)")[out]"
jpeg "$media/BG/PIER.JPG" "$(join "$harbour" "$(lighthouse 700)" \
  "$(box 300 330 500 24 0x5a4030)" "$(box 320 354 14 96 0x3a2a20)" "$(box 760 354 14 96 0x3a2a20)" \
  "$(box 440 250 6 80 0x2a2a2a)" "$(box 432 244 22 10 0xffd87f)")[m];movie=$work/mira.png[f];[m][f]overlay=520:150[out]"
# The lamp room at the top of the tower.
jpeg "$media/BG/LAMP.JPG" "$(join \
  "gradients=s=800x450:type=radial:c0=0x6a4a20:c1=0x120c08:x0=240:y0=220:x1=520:y1=450:d=1:seed=1" \
  "$(box 0 0 800 40 0x1a1410)" "$(box 0 400 800 50 0x2a2018)" \
  "$(box 60 60 12 340 0x2a2018)" "$(box 400 60 12 340 0x2a2018)" "$(box 740 60 12 340 0x2a2018)" \
  "$(draw "$(textfile lens "◉")" "$sans" 200 0xd8c48a@0.85 160 110)")[m];movie=$work/mira.png[f];[m][f]overlay=520:150[out]"
# The tavern: beams, a fireplace and Oren behind the counter.
jpeg "$media/BG/TAVERN.JPG" "$(join \
  "gradients=s=800x450:c0=0x5a3a20:c1=0x20140c:x0=0:y0=0:x1=0:y1=450:d=1:seed=1" \
  "$(box 0 60 800 16 0x2a1a0e)" "$(box 0 200 800 16 0x2a1a0e)" \
  "$(box 520 230 200 170 0x2a1a10)" "$(box 545 280 150 120 0x100804)" \
  "$(box 570 330 100 70 0xe07a20@0.9)" "$(box 590 350 60 50 0xffc040)" \
  "$(box 0 380 800 70 0x3a2414)" "$(box 0 372 800 8 0x6a4428)")[m];movie=$work/oren.png[f];[m][f]overlay=140:150[out]"
# The storm over the harbour, rain in front.
rain=$(textfile rain "$(for ((i = 0; i < 16; i++)); do
  printf '%s\n' "$(printf '/    %.0s' {1..24})"; done)")
jpeg "$media/BG/STORM.JPG" "$(join \
  "gradients=s=800x450:c0=0x10181a:c1=0x3a4448:x0=0:y0=0:x1=0:y1=320:d=1:seed=1" \
  "$(box 0 300 800 150 0x0a1a1e)" "$(box 0 290 800 10 0x141418)" "$(lighthouse 700)" \
  "$(box 706 128 28 22 0x101014)")[m];movie=$work/mira.png[f];[m][f]overlay=520:150,$(draw "$rain" "$sans" 18 0xc0d0e0@0.35 -20 -10)[out]"

# The keeper's note, taller than the view: it scrolls up through it.
note_picture() {  # out, language
  jpeg "$1" "$(join "gradients=s=800x900:c0=0xeadbb2:c1=0xc8b384:x0=0:y0=0:x1=0:y1=900:d=1:seed=1" \
    "$(box 60 40 680 820 0xf2e6c4@0.5)" \
    "$(draw "$(caption "$2" note)" "$serif" 30 0x3a2410 "(w-text_w)/2" 120)")[out]"
}
note_picture "$media/BG/NOTE.JPG" en
note_picture "$lang/RU/BG/NOTE.JPG" ru

# ---- the full-view choice of the lamp room --------------------------------------

step "choice"
# Two columns (left and right answer) and two rows (normal, highlighted),
# each quarter covering half of the view.
choice_sheet() {  # out, language
  png "$1" "$(canvas 800x900),$(join \
    "$(paint 0 450 400 450 0xffd87f@0.12)" "$(paint 400 450 400 450 0x5080c0@0.12)" \
    "$(paint 50 180 300 90 0xc8a860)" "$(paint 53 183 294 84 0x1a140c@0.85)" \
    "$(paint 450 180 300 90 0x5a6a8a)" "$(paint 453 183 294 84 0x0c0e18@0.85)" \
    "$(paint 50 630 300 90 0xffd87f)" "$(paint 54 634 292 82 0x3a2a10@0.92)" \
    "$(paint 450 630 300 90 0x9ab8ff)" "$(paint 454 634 292 82 0x182440@0.92)" \
    "$(draw "$(caption "$2" lamp_left)" "$bold" 26 0xf0e0c0 "200-text_w/2" 208)" \
    "$(draw "$(caption "$2" lamp_right)" "$bold" 26 0xc0c8e0 "600-text_w/2" 208)" \
    "$(draw "$(caption "$2" lamp_left)" "$bold" 26 0xffe89a "200-text_w/2" 658)" \
    "$(draw "$(caption "$2" lamp_right)" "$bold" 26 0xd8e4ff "600-text_w/2" 658)")[out]"
}
choice_sheet "$media/CHOICE/LAMP.PNG" en
choice_sheet "$lang/RU/CHOICE/LAMP.PNG" ru
# Behind it, the lamp's unsteady glow (a loop of four seconds).
movie "$media/CHOICE/LAMP.MP4" 4 "[0]$(join \
  "hue=b='0.6*sin(2*PI*t*1.5)+0.3*sin(2*PI*t*4.25)'" "$(counter LAMP)")[out]" \
  -f lavfi -i "gradients=s=800x450:type=radial:c0=0xc08030:c1=0x100a06:x0=400:y0=200:x1=700:y1=450:r=25:seed=1"

# ---- movies ------------------------------------------------------------------------

step "movies"
# The ferry crosses the harbour under the moon.
png "$work/ferry.png" "$(canvas 180x70),$(join \
  "$(paint 10 40 160 22 0x2a2a30)" "$(paint 30 18 90 22 0xd8d0c0)" "$(paint 40 24 12 8 0xffd87f)" \
  "$(paint 60 24 12 8 0xffd87f)" "$(paint 80 24 12 8 0xffd87f)" "$(paint 110 0 8 18 0x303038)")[out]"
movie "$media/MOVIE/ARRIVAL.MP4" 9 "[0][1]overlay=x='-180+t*70':y=238,$(join \
  "$(draw "$(caption en arrival)" "$serif" 22 white@0.85 40 400)" "$(counter ARRIVAL)")[out]" \
  -loop 1 -framerate 25 -i "$work/harbour.png" -loop 1 -framerate 25 -i "$work/ferry.png"
# The stairs winding up the tower.
movie "$media/MOVIE/STAIRS.MP4" 8 "[0]$(counter STAIRS)[out]" -f lavfi -i \
  "gradients=s=800x450:type=spiral:c0=0x2a2420:c1=0x8a7a68:c2=0x2a2420:n=3:x0=400:y0=225:x1=600:y1=300:speed=0.04:r=25:seed=1"
# The beam of the lit lamp sweeps the sea.
png "$work/beacon.png" "$(join "$night_sky" "$(stars 40 11)" "$(box 0 300 800 150 0x0b2a3a)" \
  "$(lighthouse 380)" "$(box 386 128 28 22 0xfff0a0)")[out]"
movie "$media/MOVIE/BEACON.MP4" 8 "[1]format=gbrp[beam];[0]format=gbrp[sky];[sky][beam]blend=all_mode=screen:all_opacity=0.6,$(counter BEACON)[out]" \
  -loop 1 -framerate 25 -i "$work/beacon.png" -f lavfi -i \
  "gradients=s=800x450:c0=0x000000:c1=0xfff2b0:c2=0x000000:n=3:x0=400:y0=140:x1=1100:y1=140:speed=0.05:r=25:seed=1"
# The closing titles roll up over black; the scene loops them.
movie "$media/MOVIE/ENDROLL.MP4" 10 "[0]$(join \
  "$(draw "$(caption en endroll)" "$serif" 26 0xf0e6d0 "(w-text_w)/2" "h-t*55")" "$(counter ENDROLL)")[out]" \
  -f lavfi -i "color=c=black:s=800x450:r=25"

# ---- menu pictures -----------------------------------------------------------------

step "menu pictures"
title_picture() {  # out, language
  jpeg "$1" "$(join "$harbour" "$(lighthouse 700)" \
    "$(draw "$(caption "$2" title)" "$serif_bold" 56 0xf4efd8 "w-text_w-130" 44)" \
    "$(draw "$(caption "$2" tagline)" "$serif" 20 0xd8c8a0 "w-text_w-134" 120)")[out]"
}
title_picture "$media/SYSTEM/MENU/TITLE.JPG" en
title_picture "$lang/RU/SYSTEM/MENU/TITLE.JPG" ru
jpeg "$media/SYSTEM/MENU/PANEL.JPG" "$(join \
  "gradients=s=800x450:c0=0x182848:c1=0x070b18:x0=0:y0=0:x1=0:y1=450:d=1:seed=1" \
  "$(box 16 16 768 2 0xc8a860)" "$(box 16 432 768 2 0xc8a860)")[out]"
# The in-game bar (the top 0.12 of the view) over the scene, and the dimmed
# view behind the in-game settings.
png "$media/SYSTEM/MENU/GAMEBAR.PNG" "$(canvas 800x450),$(join \
  "$(paint 0 0 800 54 0x000000@0.65)" "$(paint 0 54 800 1 0xffd87f@0.6)")[out]"
png "$media/SYSTEM/MENU/GAMEPANEL.PNG" "color=c=black@0.78:s=800x450:d=1,format=yuva444p[out]"

# ---- extras (the addon) ------------------------------------------------------------

step "extras"
jpeg "$addon/SYSTEM/SCREEN/ROUTE_MAP_BG.JPG" "$(join \
  "gradients=s=800x450:c0=0x0c1428:c1=0x03050c:x0=0:y0=0:x1=0:y1=450:d=1:seed=1" \
  "drawgrid=w=40:h=40:t=1:c=0x2a3a5a@0.5")[out]"
# Replays: four 160 x 90 cells per row (one row holds up to four replays);
# replay 0 is the beacon, replay 1 the storm.
jpeg "$addon/SYSTEM/REPLAY/SCENE_ON.JPG" "$(join "color=c=0x0a0f22:s=640x90:d=1" \
  "$(box 0 60 160 30 0x0b2a3a)" "$(box 74 20 12 40 0xd8d0c0)" "$(box 72 12 16 8 0xfff0a0)" \
  "$(box 88 14 72 4 0xfff2b0@0.6)" "$(box 88 10 72 2 0xfff2b0@0.3)" \
  "$(box 160 0 160 90 0x1c2428)" "$(box 160 60 160 30 0x0a1a1e)" "$(box 234 20 12 40 0xb8b0a0)" \
  "$(box 232 12 16 8 0x202024)" "$(box 190 0 3 22 0xe8f0ff)" "$(box 193 20 3 18 0xe8f0ff)" \
  "$(box 190 36 3 16 0xe8f0ff)")[out]"
jpeg "$addon/SYSTEM/REPLAY/SCENE_OFF.JPG" "$(join "color=c=0x202020:s=640x90:d=1" \
  "$(draw "$(textfile locked "?          ?          ?          ?")" "$bold" 40 0x606060 "(w-text_w)/2" 22)")[out]"
png "$addon/SYSTEM/REPLAY/SCENE_NORM.PNG" "$(canvas 160x90),drawbox=x=0:y=0:w=160:h=90:t=3:color=0xffffff@0.5:replace=1[out]"
png "$addon/SYSTEM/REPLAY/SCENE_MOUSE.PNG" "$(canvas 160x90),drawbox=x=0:y=0:w=160:h=90:t=5:color=0xffd87f:replace=1[out]"
cp -r "$src/addon/." "$addon/"

# ---- sounds ------------------------------------------------------------------------

step "sounds"
# Music: an arpeggio over a held fifth. Notes are NOTE seconds long and
# start and end at zero loudness; frequencies are whole sixteenths of a
# hertz, so a loop of 12 or 16 seconds joins without a click.
music() {  # out, seconds, note seconds, base frequency, semitone steps...
  local file=$1 seconds=$2 step_s=$3 base=$4
  shift 4
  local steps=("$@") table="0" k
  for ((k = ${#steps[@]} - 1; k >= 0; k--)); do
    table="if(eq(ld(0),$k),${steps[k]},$table)"
  done
  local note="st(0,mod(floor(t/$step_s),${#steps[@]}));0.28*sin(PI*mod(t/$step_s,1))*sin(2*PI*$base*pow(2,($table)/12)*t)"
  local pad="0.07*(1+0.3*sin(2*PI*t/$seconds))"
  tone "$file" "$seconds" \
    "$note+$pad*sin(2*PI*($base/2)*t)|$note+$pad*sin(2*PI*($base*3/4)*t)"
}
music "$media/BGM/TITLE.OGG" 16 0.5 220 0 3 7 12 7 3 0 -5
music "$media/BGM/HAVEN.OGG" 16 1 196 0 5 3 7 5 2 0 -2
music "$media/BGM/LIGHT.OGG" 16 0.25 220 0 1 5 8 12 8 5 1 0 3 7 10 12 10 7 3
music "$media/BGM/TAVERN.OGG" 12 0.375 264 0 4 7 4 7 12 7 4 5 9 12 9
music "$media/BGM/BEACON.OGG" 16 0.5 264 0 4 7 11 12 11 7 4

# Voices: syllables of a sung vowel with pauses of digital silence between
# them and between phrases, so the mouth opens and closes.
voice() {  # out, seconds, pitch
  local on="lt(mod(t,0.38),0.26)*lt(mod(t,1.9),1.52)*gt(t,0.1)*lt(t,$2-0.2)"
  local pitch="$3*(1+0.06*sin(2*PI*1.3*t))"
  tone "$1" "$2" "$on*0.55*sin(PI*mod(t,0.38)/0.26)*(sin(2*PI*$pitch*t)+0.5*sin(4*PI*$pitch*t)+0.25*sin(6*PI*$pitch*t))"
}
voice "$media/VOICE/MIRA_01.OGG" 4 220
voice "$media/VOICE/MIRA_02.OGG" 4 230
voice "$media/VOICE/MIRA_03.OGG" 2.6 240
voice "$media/VOICE/MIRA_04.OGG" 3.2 215
voice "$media/VOICE/OREN_01.OGG" 3.6 115
voice "$media/VOICE/OREN_02.OGG" 2.6 110
voice "$media/VOICE/OREN_03.OGG" 3.2 118

# Effects (they loop while their action runs).
noise "$media/SE/WAVES.OGG" 8 brown 1 0.6 "volume='0.45+0.35*sin(2*PI*t/8)':eval=frame,lowpass=f=900"
noise "$media/SE/FIRE.OGG" 6 pink 2 0.25 "lowpass=f=2500,volume='0.6+0.4*sin(2*PI*t*1.5)*sin(2*PI*t*0.5)':eval=frame"
noise "$media/SE/THUNDER.OGG" 4 brown 3 1 "lowpass=f=400,volume='1.8*exp(-1.2*t)':eval=frame"
tone "$media/SE/BELL.OGG" 2 "0.35*exp(-2*t)*(sin(2*PI*660*t)+0.5*sin(2*PI*1320*t)+0.3*sin(2*PI*1985*t))"

# The interface sounds: clicks, the choice sound, up, down, and the sound
# of a choice decided for the player.
tone "$names/SYSSE/NEWSYS/SECLICK_01.OGG" 0.06 "0.5*exp(-60*t)*sin(2*PI*1800*t)"
tone "$names/SYSSE/NEWSYS/SECLICK_02.OGG" 0.06 "0.5*exp(-60*t)*sin(2*PI*1300*t)"
tone "$names/SYSSE/NEWSYS/SEVIEW.OGG" 0.35 "0.4*exp(-4*t)*if(lt(t,0.15),sin(2*PI*660*t),sin(2*PI*880*t))"
tone "$names/SYSSE/NEWSYS/SEUP.OGG" 0.15 "0.4*exp(-10*t)*sin(2*PI*(600+1500*t)*t)"
tone "$names/SYSSE/NEWSYS/SEDOWN.OGG" 0.15 "0.4*exp(-10*t)*sin(2*PI*(1200-1500*t)*t)"
tone "$names/SYSSE/NEWSYS/SESELECT.OGG" 0.5 "0.25*exp(-5*t)*(sin(2*PI*523.25*t)+sin(2*PI*659.25*t)+sin(2*PI*784*t))"

# ---- texts and fonts ---------------------------------------------------------------

step "texts and fonts"
cp -r "$src/data/." "$names/"
mkdir -p "$names/SYSTEM/FONTS"
cp "$sans" "$bold" "$serif" "$fonts/DejaVuSansMono.ttf" "$names/SYSTEM/FONTS/"
cp -r "$src/lang_ru/." "$lang/"

# ---- archives ----------------------------------------------------------------------

step "packing the main archive"
pack() { "$qvtool" pack "$@" > /dev/null; }
pack --revision 1 "$game/LUNHAVEN" "$names" "$media"

# Menus and scenes name media by archive id, so they are compiled against
# the packed archive, in the game directory.
step "compiling menus, scenes and routes"
mkdir -p "$compiled/SYSTEM/MENU" "$compiled/SCRIPT"
(
  cd "$game"
  for menu in MAIN GAME; do
    "$qvtool" menu compile "$src/menus/$menu.txt" "$compiled/SYSTEM/MENU/$menu.MNU"
  done
  for scene in "$src"/scenes/*.txt; do
    name=$(basename "$scene" .txt)
    "$qvtool" script compile "$scene" "$compiled/SCRIPT/$name.BRS" --loc Locales/en.loc > /dev/null
  done
  # Every text of the scenes has its id in both .loc files; a text compile
  # had to add is missing there (and from the translation).
  if [[ -e LOCALES ]]; then
    echo "make_game: texts of the scenes that data/Locales/en.loc lacks:" >&2
    diff <(sed 's/\r$//' "$src/data/Locales/en.loc") LOCALES/EN.LOC | sed -n 's/^> /  /p' >&2
    exit 1
  fi
  "$qvtool" routes compile "$src/routes.txt" "$compiled/SCRIPT/ROUTES.DAT"
)
pack "$game/LUNHAVEN" "$compiled"

step "packing the language package and the addon"
pack "$game/lang_ru" "$lang"
pack "$game/addon_extras" "$addon"

step "checking the archives"
for archive in LUNHAVEN lang_ru addon_extras; do
  "$qvtool" verify "$game/$archive" > /dev/null
done
# Ids count from 0 in every archive, and the file system answers an id from
# the language package and the addons before the main archive: their ids
# must stay below every id that a scene or menu names.
(cd "$media" && find . -type f | cut -c3- | tr '[:lower:]' '[:upper:]') > "$work/media.names"
first_media_id=$("$qvtool" list "$game/LUNHAVEN" | awk '
  FNR == NR { named[$0] = 1; next }
  FNR > 1 && ($5 in named) && (min == "" || $1 + 0 < min) { min = $1 + 0 }
  END { print min }' "$work/media.names" -)
for archive in lang_ru addon_extras; do
  last_id=$("$qvtool" list "$game/$archive" | awk 'NR > 1 && $1 + 0 > max + 0 { max = $1 + 0 } END { print max + 0 }')
  if ((last_id >= first_media_id)); then
    echo "make_game: $archive's id $last_id shadows the main archive's media (ids from $first_media_id)" >&2
    exit 1
  fi
done

# Drawn files that no recipe of this run asked for (and pieces of runs that
# were cut short) leave the cache.
for entry in "$cache"/*; do
  if [[ -e $entry && -z ${used_keys[${entry##*/}]:-} ]]; then rm -f "$entry"; fi
done
step "drew $made files, $reused were up to date"

# Only archive files whose bytes changed are replaced, so an unchanged game
# keeps its files and their times; parts an archive no longer has go.
step "installing into $out"
mkdir -p "$out"
replaced=0
for archive in LUNHAVEN lang_ru addon_extras; do
  for file in "$out/$archive".lhb "$out/$archive".[0-9][0-9][0-9]*; do
    if [[ -e $file && ! -e $game/${file##*/} ]]; then rm -f "$file"; fi
  done
  for file in "$game/$archive".*; do
    if ! cmp -s "$file" "$out/${file##*/}"; then
      mv -f "$file" "$out/"
      replaced=$((replaced + 1))
    fi
  done
done
step "done ($replaced archive files replaced)"
