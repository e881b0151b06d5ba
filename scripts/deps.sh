#!/usr/bin/env bash
# Installs the Debian packages the build (and, with "test", the tests) need,
# when they are missing. Needs root for apt-get (uses sudo when not root).
#   scripts/deps.sh [build|package|test]
set -euo pipefail
what=${1:-build}
packages=(g++ cmake make pkg-config qt6-base-dev qt6-qpa-plugins libxtst-dev libx11-dev libxcb1-dev fonts-ipafont xdg-utils)
if [ "$what" = package ] || [ "$what" = test ]; then
  packages+=(dpkg-dev file)
fi
if [ "$what" = test ]; then
  packages+=(xvfb xauth openbox xdotool xclip zenity x11-utils x11-xkb-utils libxi-dev imagemagick e2fsprogs mount)
  packages+=(desktop-file-utils appstream lintian clang libclang-rt-14-dev)
  # Windows checks: cross-compiler and Wine (tests/windows)
  packages+=(g++-mingw-w64-x86-64 wine64)
  packages+=(debootstrap)
  # RemoteDesktop portal: the conversation test runs its own dbus-daemon.
  packages+=(dbus-daemon)
  # GNOME-like session for the portal paste test: headless mutter, the portal
  # and its GNOME back end, a GTK form, AT-SPI to answer the consent dialog.
  packages+=(mutter xwayland xdg-desktop-portal xdg-desktop-portal-gnome at-spi2-core gir1.2-atspi-2.0 python3-gi gir1.2-gtk-3.0 util-linux)
fi
# Wayland: the wlroots paste back end (protocol code from wayland-scanner),
# and the headless sway session of its end-to-end test.
if [ "$(uname -s)" = Linux ]; then
  packages+=(libwayland-dev libwayland-bin libxkbcommon-dev)
  if [ "$what" = test ]; then
    packages+=(sway xwayland dbus python3-gi gir1.2-gtk-3.0 qt6-wayland util-linux)
  fi
fi
# KDE Plasma: KWin's protocol XML for its fake-input back end; for the tests
# a headless KWin and the portal's KDE back end (a Qt 5 program: qtwayland5).
if [ "$(uname -s)" = Linux ]; then
  packages+=(plasma-wayland-protocols)
  if [ "$what" = test ]; then
    packages+=(kwin-wayland xwayland xdg-desktop-portal xdg-desktop-portal-kde qtwayland5)
  fi
fi
# RemoteDesktop portal: the `v` and Tab keys by code where a layout of the
# keymap lacks them (xkbcommon, the keymap read from XWayland); its test
# watches the portal's key calls with dbus-monitor.
if [ "$(uname -s)" = Linux ]; then
  packages+=(libxkbcommon-x11-dev)
  if [ "$what" = test ]; then packages+=(dbus-bin); fi
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps: need root (or sudo) to install ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
