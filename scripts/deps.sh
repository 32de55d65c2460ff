#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need,
# only those that are missing (with sudo when not root).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools qtwebengine5-dev libqt5opengl5-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libqt6opengl6-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev
  qttranslations5-l10n qt6-translations-l10n fonts-dejavu-core locales
  xvfb xauth xdotool x11-utils x11-xserver-utils dbus-daemon imagemagick openssl
  desktop-file-utils appstream dpkg-dev file python3
  librsvg2-bin clang-format
  clang libclang-rt-14-dev llvm libjpeg-turbo-progs
  libtsan2
  mutter kwin-wayland kwin-x11 kwin-style-breeze xwayland qtwayland5 qt6-wayland dbus libx11-6
  liblcms2-dev libxcb1-dev libqt5x11extras5-dev zlib1g-dev libisal-dev
  icc-profiles-free colord-data libgs-common
  fuse3 libfuse3-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
echo "Installing: ${missing[*]}"
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
