#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what the desktop needs to list and start the
# program: the executable, a valid desktop entry that names it and an icon of the name it gives.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

bin="$prefix/bin/quorvelstrand"
entry="$prefix/share/applications/quorvelstrand.desktop"
icon="$prefix/share/icons/hicolor/scalable/apps/quorvelstrand.svg"
[ -x "$bin" ] || fail "no executable at $bin"
[ -f "$entry" ] || fail "no desktop entry at $entry"
[ -s "$icon" ] || fail "no icon at $icon"

command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (scripts/setup installs it)"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"

value() { sed -n "s/^$1=//p" "$entry" | head -n1; }
[ "$(value Type)" = Application ] || fail "Type is not Application"
exec_word=$(value Exec | awk '{print $1}')
[ "$exec_word" = "$(basename "$bin")" ] || fail "Exec names '$exec_word', not the installed program"
[ "$(value Icon)" = "$(basename "$icon" .svg)" ] || fail "Icon names '$(value Icon)', not the installed icon"
grep -q '<svg' "$icon" || fail "the icon is not an SVG"
# Fixed sizes for launchers that draw no SVG: a PNG of the size its folder names.
for size in 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/quorvelstrand.png"
  [ -s "$png" ] || fail "no ${size} px icon at $png"
  header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  [ $((16#${header:32:8})) -eq "$size" ] && [ $((16#${header:40:8})) -eq "$size" ] ||
    fail "$png is not ${size} x ${size}"
done
# What the installed program reads at run time.
find "$prefix/share/quorvelstrand/models" -name '*.onnx' | grep -q . || fail "no face model installed"
find "$prefix/share/quorvelstrand/models" -name '*.tflite' | grep -q . || fail "no segmentation model installed"
[ -s "$prefix/share/quorvelstrand/resources/TriangularPixellate.cikernel" ] || fail "no kernel text installed"
echo "install layout ok"
