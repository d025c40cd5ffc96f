#!/usr/bin/env bash
# Builds the sample game into a fresh directory and checks it with qvtool as
# the engine would read it: the archives verify, every file the engine opens
# by name is there, the styles check, the menus show without problems and
# name only texts that both languages have, every scene script decompiles
# (with every medium and text resolved) and compiles back to the same bytes
# in both languages, and the route file does the same and has a scene
# script for every scene. A second run changes nothing, and a build into
# another directory gives the same bytes.
#   sample_game_test.sh QVTOOL GAME_SOURCES [MEDIA_CACHE]
set -euo pipefail

qvtool=$(realpath "$1")
src=$(realpath "$2")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cache=${3:-$dir/cache}
fail() {
  echo "sample_game: $*" >&2
  exit 1
}

bash "$src/make_game.sh" "$qvtool" "$dir/game" "$cache" > "$dir/make1.log" ||
  { cat "$dir/make1.log"; fail "make_game.sh failed"; }
ls -l --time-style=+%s.%N "$dir/game" > "$dir/before.ls"
bash "$src/make_game.sh" "$qvtool" "$dir/game" "$cache" > "$dir/make2.log"
grep -q '^make_game: drew 0 files' "$dir/make2.log" || fail "a second run drew again: $(cat "$dir/make2.log")"
grep -q '(0 archive files replaced)' "$dir/make2.log" || fail "a second run replaced archives: $(cat "$dir/make2.log")"
ls -l --time-style=+%s.%N "$dir/game" | cmp -s - "$dir/before.ls" || fail "a second run touched the game directory"
bash "$src/make_game.sh" "$qvtool" "$dir/again" "$cache" > /dev/null
for file in "$dir"/game/*; do
  cmp -s "$file" "$dir/again/${file##*/}" || fail "${file##*/} differs between two builds"
done
[[ $(ls "$dir/game" | wc -l) -eq $(ls "$dir/again" | wc -l) ]] || fail "two builds made different files"
cd "$dir/game"

for archive in LUNHAVEN lang_ru addon_extras; do
  "$qvtool" verify "$archive" > /dev/null || fail "$archive does not verify"
done
"$qvtool" list LUNHAVEN | awk 'NR > 1 { print $5 }' > "$dir/main.names"
"$qvtool" list lang_ru | awk 'NR > 1 { print $5 }' > "$dir/lang.names"
"$qvtool" list addon_extras | awk 'NR > 1 { print $5 }' > "$dir/addon.names"
has() {  # list, name
  grep -qxF "$2" "$dir/$1.names" || fail "$2 is not in the $1 archive"
}

# What the engine opens by name, beside the menus and scenes.
for name in GAME.INI SYSTEM.INI EXTENTIONS.INI LOCALES/EN.LOC SCRIPT/ROUTES.DAT \
  SYSTEM/MENU/MAIN.MNU SYSTEM/MENU/GAME.MNU SYSTEM/MENU/HISTORY.JPG \
  SYSTEM/SCREEN/BLACK.PNG SYSTEM/SCREEN/WHITE.PNG SYSTEM/SCREEN/TRANSPARENT.PNG SYSTEM/SCREEN/ICONS.PNG \
  SYSTEM/STYLES/MAIN.STL SYSTEM/STYLES/MAIN.PNG SYSTEM/STYLES/GAME.STL SYSTEM/STYLES/GAME.PNG; do
  has main "$name"
done
for sound in SECLICK_01 SECLICK_02 SEVIEW SEUP SEDOWN SESELECT; do
  has main "SYSSE/NEWSYS/$sound.OGG"
done
for key in console_font subtitle_font gui_font; do
  font=$(sed -n "s/^$key=//p" "$src/data/SYSTEM.INI" | tr '[:lower:]' '[:upper:]')
  has main "$font"
done
for name in SYSTEM/SCREEN/ROUTE_MAP_BG.JPG SYSTEM/SHADERS/FISH.VERT.GLSL SYSTEM/SHADERS/FISH.FRAG.GLSL \
  SYSTEM/SHADERS/FISH.VARS.GLSL SYSTEM/REPLAY/SCENE_ON.JPG SYSTEM/REPLAY/SCENE_OFF.JPG \
  SYSTEM/REPLAY/SCENE_NORM.PNG SYSTEM/REPLAY/SCENE_MOUSE.PNG; do
  has addon "$name"
done
has lang LOCALES/RU.LOC
# The pictures that carry text, in Russian.
for name in SYSTEM/MENU/TITLE.JPG BG/NOTE.JPG CHOICE/LAMP.PNG; do
  has main "$name"
  has lang "RU/$name"
done

# Both languages have the same text ids.
"$qvtool" extract LUNHAVEN "$dir/x" LOCALES/EN.LOC > /dev/null
"$qvtool" extract lang_ru "$dir/x" LOCALES/RU.LOC > /dev/null
cut -d: -f1 "$dir/x/LOCALES/EN.LOC" | sort -n > "$dir/en.ids"
cut -d: -f1 "$dir/x/LOCALES/RU.LOC" | sort -n > "$dir/ru.ids"
cmp -s "$dir/en.ids" "$dir/ru.ids" || fail "the .loc files differ in their ids: $(diff "$dir/en.ids" "$dir/ru.ids" | tr '\n' ' ')"
# Speakers, scene lines and the engine's own texts are written in Russian.
untranslated=$(awk -F: '$1 >= 1900' "$dir/x/LOCALES/RU.LOC" | { LC_ALL=C grep -v $'[\xd0\xd1]' || true; } | cut -d: -f1)
[[ -z $untranslated ]] || fail "Russian texts without Cyrillic letters: $(echo $untranslated)"

for style in MAIN GAME; do
  "$qvtool" style check "$style" || fail "style $style does not check"
done
for menu in SYSTEM/MENU/MAIN.MNU SYSTEM/MENU/GAME.MNU; do
  "$qvtool" menu show "$menu" > "$dir/menu.txt" || { cat "$dir/menu.txt"; fail "menu $menu shows problems"; }
  for id in $(grep -oE ' text2? [0-9]+' "$dir/menu.txt" | awk '{ print $2 }' | sort -u); do
    grep -qx "$id" "$dir/en.ids" || fail "menu $menu names the text $id, which the .loc files lack"
  done
done

# The route file, and one scene script for every scene of it.
"$qvtool" extract LUNHAVEN "$dir/x" SCRIPT/ROUTES.DAT > /dev/null
"$qvtool" routes decompile "$dir/x/SCRIPT/ROUTES.DAT" "$dir/routes.txt"
"$qvtool" routes compile "$dir/routes.txt" "$dir/ROUTES.DAT"
cmp -s "$dir/x/SCRIPT/ROUTES.DAT" "$dir/ROUTES.DAT" || fail "the route file does not compile back to its bytes"
scenes=$(awk '$1 == "node" && $2 != "END" { print $2 }' "$dir/routes.txt")
# Every replay names its unlocking variable, set by some jump, and scenes.
awk '$1 == "replay"' "$dir/routes.txt" | grep -q . || fail "the route file has no replays"
awk '$1 == "replay" { print $2 }' "$dir/routes.txt" | while read -r variable; do
  grep -qE "^ *set var $variable = 1$" "$dir/routes.txt" || fail "no jump unlocks the replay $variable"
done
[[ $(echo "$scenes" | wc -l) -ge 4 ]] || fail "the route file has fewer than four scenes: $scenes"
[[ $(grep -c '^SCRIPT/.*\.BRS$' "$dir/main.names") -eq $(echo "$scenes" | wc -l) ]] ||
  fail "the scene scripts are not exactly the route file's scenes"

# The Russian table is read as a loose file beside the archives, as qvtool
# reads tables through the game's file system.
mkdir -p LOCALES
cp "$dir/x/LOCALES/RU.LOC" LOCALES/RU.LOC
for scene in $scenes; do
  has main "SCRIPT/$scene.BRS"
  "$qvtool" extract LUNHAVEN "$dir/x" "SCRIPT/$scene.BRS" > /dev/null
  for language in en ru; do
    text=$dir/$scene.$language.txt
    "$qvtool" script decompile "$scene" "$text" --loc "Locales/$language.loc"
    if grep -nE '(^|[^"])#[0-9]+' "$text"; then
      fail "$scene names a medium or text that the game or Locales/$language.loc lacks"
    fi
    "$qvtool" script compile "$text" "$dir/$scene.BRS" --loc "Locales/$language.loc" > /dev/null
    cmp -s "$dir/x/SCRIPT/$scene.BRS" "$dir/$scene.BRS" ||
      fail "$scene does not compile back to its bytes from its $language text"
  done
done
[[ ! -e LOCALES/EN.LOC ]] || fail "compiling the scenes added texts to the English table"
cmp -s "$dir/x/LOCALES/RU.LOC" LOCALES/RU.LOC || fail "compiling the scenes added texts to the Russian table"
echo "sample_game: OK"
