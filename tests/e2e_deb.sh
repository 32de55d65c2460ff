#!/usr/bin/env bash
# Builds the Debian package into its own temporary folder and checks its
# control fields and contents.
# Args: kepo binary, build dir, source dir.
set -euo pipefail
build=$2 src=$3
id=it.kepoviewer.kepo
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source "$(dirname "$0")/e2e/home.sh"
private_home "$out/home"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$out") > "$out/cpack.log" 2>&1 \
  || { cat "$out/cpack.log" >&2; fail "cpack"; }
shopt -s nullglob
debs=("$out"/*.deb)
[ ${#debs[@]} = 1 ] || fail "expected one .deb, got ${#debs[@]}"
deb=${debs[0]}

version=$(sed -n 's/^project(kepo VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
maintainer=$(sed -n 's/^KEPO_PACKAGE_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
qt=$(sed -n 's/^KEPO_QT_MAJOR:STRING=//p' "$build/CMakeCache.txt")
case $qt in
  5) qtlibs="libqt5widgets5 libqt5core5a libqt5webenginewidgets5" other=libqt6 qttr=qttranslations5-l10n ;;
  6) qtlibs="libqt6widgets6 libqt6core6 libqt6webenginewidgets6" other=libqt5 qttr=qt6-translations-l10n ;;
  *) fail "no Qt major version in the build's cache: '$qt'" ;;
esac
f() { dpkg-deb --field "$deb" "$1"; }
dpkg-deb --info "$deb" >/dev/null || fail "dpkg-deb --info"
[ "$(f Package)" = kepo ] || fail "Package: $(f Package)"
[ "$(f Version)" = "$version" ] || fail "Version $(f Version), project $version"
[ "$(f Section)" = graphics ] || fail "Section: $(f Section)"
[ -n "$maintainer" ] && [ "$(f Maintainer)" = "$maintainer" ] || fail "Maintainer: $(f Maintainer)"
[ "$(basename "$deb")" = "kepo_${version}_$(f Architecture).deb" ] || fail "file name $(basename "$deb")"
depends=$(f Depends)
for lib in $qtlibs libc6; do
  [[ ", $depends," == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done
[[ $depends != *"$other"* ]] || fail "Depends names the other Qt: $depends"
[ "$(f Recommends)" = "$qttr" ] || fail "Recommends: $(f Recommends)"

contents=$(dpkg-deb --contents "$deb")
has() { grep -Eq "^$1 +[^ ]+ +[0-9]+ [0-9-]+ [0-9:]+ \./usr/$2\$" <<<"$contents" || fail "no $2 ($1) in the package"; }
has '-rwxr-xr-x' bin/kepo
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
has '-rw[-x]r-[-x]r-[-x]' "$libdir/kepo/kepo_browser.so"
has '-rw-r--r--' "share/applications/$id.desktop"
has '-rw-r--r--' "share/icons/hicolor/scalable/apps/$id.svg"
has '-rw-r--r--' "share/icons/hicolor/256x256/apps/$id.png"
has '-rw-r--r--' "share/metainfo/$id.metainfo.xml"
has '-rw-r--r--' share/doc/kepo/copyright

# The unpacked files are what a system would get.
dpkg-deb -x "$deb" "$out/root"
desktop-file-validate "$out/root/usr/share/applications/$id.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$out/root/usr/share/metainfo/$id.metainfo.xml" || fail "metainfo"
file -b "$out/root/usr/bin/kepo" | grep -q 'ELF.*executable' || fail "usr/bin/kepo is no executable"
# The web engine's libraries come with the plugin only.
! readelf -d "$out/root/usr/bin/kepo" | grep -qi 'NEEDED.*webengine' || fail "usr/bin/kepo needs a web engine library"
readelf -d "$out/root/usr/$libdir/kepo/kepo_browser.so" | grep -q 'NEEDED.*WebEngineWidgets' || fail "the plugin lacks QtWebEngine"
echo "package $(basename "$deb") OK"
