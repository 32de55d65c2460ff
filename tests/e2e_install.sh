#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree:
# exactly the expected files, a valid desktop entry and AppStream metadata
# that agree with each other, and icons that really are what they claim.
# Args: kepo binary, build dir, source dir.
set -euo pipefail
kepo=$1 build=$2 src=$3
id=it.kepoviewer.kepo
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$(mktemp -d) home=$(mktemp -d)
trap 'rm -rf "$prefix" "$home"' EXIT
source "$(dirname "$0")/e2e/home.sh"
private_home "$home"
cmake --install "$build" --prefix "$prefix" >/dev/null

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
expected="bin/kepo
$libdir/kepo/kepo_browser.so
share/applications/$id.desktop
share/doc/kepo/copyright
share/icons/hicolor/256x256/apps/$id.png
share/icons/hicolor/scalable/apps/$id.svg
share/metainfo/$id.metainfo.xml"
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"

[ -x "$prefix/bin/kepo" ] || fail "bin/kepo is not executable"
cmp -s "$kepo" "$prefix/bin/kepo" || fail "bin/kepo is not the built program"
cmp -s "$build/kepo_browser.so" "$prefix/$libdir/kepo/kepo_browser.so" || fail "the web page window's plugin is not the built one"

desktop=$prefix/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
field() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(field Type)" = Application ] || fail "Type"
[ "$(field Name)" = KEPO ] || fail "Name: $(field Name)"
[ "$(field Exec)" = kepo ] || fail "Exec must be the bare program, got: $(field Exec)"
[ "$(field Icon)" = "$id" ] || fail "Icon: $(field Icon)"
[ "$(field Categories)" = "Graphics;Viewer;Qt;" ] || fail "Categories: $(field Categories)"
[ -n "$(field GenericName)" ] && [ -n "$(field Comment)" ] || fail "GenericName and Comment"

meta=$prefix/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$meta" || fail "appstreamcli validate"
grep -q "<id>$id</id>" "$meta" || fail "metainfo id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" || fail "launchable"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$meta" || fail "project licence"
grep -q '<summary xml:lang="it">' "$meta" && grep -q '<p xml:lang="it">' "$meta" || fail "Italian texts"
[ "$(grep -c '<screenshot ' "$meta")" = 1 ] || fail "one screenshot entry"
shot=$(sed -n 's|.*<image>\(.*\)</image>.*|\1|p' "$meta")
case $shot in https://*/docs/screenshot.png) ;; *) fail "screenshot address: $shot" ;; esac
[ -s "$src/docs/screenshot.png" ] || fail "docs/screenshot.png missing from the sources"
grep -q 'GNU GENERAL PUBLIC LICENSE' "$src/LICENSE" && grep -q 'Version 3' "$src/LICENSE" || fail "LICENSE"

png=$prefix/share/icons/hicolor/256x256/apps/$id.png
file -b "$png" | grep -q '^PNG image data, 256 x 256,' || fail "256 px icon: $(file -b "$png")"
svg=$prefix/share/icons/hicolor/scalable/apps/$id.svg
rsvg-convert --width 64 --height 64 "$svg" --output "$prefix/check.png" || fail "the SVG icon does not render"
file -b "$prefix/check.png" | grep -q '^PNG image data, 64 x 64,' || fail "rendered SVG"
echo "install tree OK"
