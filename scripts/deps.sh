#!/usr/bin/env bash
# Installs the Debian packages the build (and, with "test", the tests) need,
# when they are missing. Needs root for apt-get (uses sudo when not root).
# Works on Debian 12 (bookworm) and 13 (trixie); --list prints the names for
# a release (this machine's, or KIRAKIRA_DEBIAN_RELEASE) and installs nothing.
#   scripts/deps.sh [--list] [build|package|test]
set -euo pipefail
list_only=false
if [ "${1:-}" = --list ]; then list_only=true; shift; fi
what=${1:-build}
release=${KIRAKIRA_DEBIAN_RELEASE:-$( . /etc/os-release 2>/dev/null; echo "${VERSION_CODENAME:-}")}
# The sanitizer and libFuzzer runtime goes with the release's clang.
case "$release" in
  bookworm) clang_major=14 ;;
  trixie) clang_major=19 ;;
  *) clang_major=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
     [ -n "$clang_major" ] || { echo "deps: cannot tell which clang release '$release' has" >&2; exit 1; } ;;
esac
packages=(g++ cmake make pkg-config qt6-base-dev qt6-qpa-plugins libxtst-dev libx11-dev libxcb1-dev fonts-ipafont xdg-utils)
if [ "$what" = package ] || [ "$what" = test ]; then
  packages+=(dpkg-dev file)
fi
if [ "$what" = test ]; then
  packages+=(xvfb xauth openbox xdotool xclip zenity x11-utils x11-xkb-utils libxi-dev imagemagick e2fsprogs mount)
  packages+=(desktop-file-utils appstream lintian clang "libclang-rt-$clang_major-dev")
  # Windows checks: cross-compiler and Wine (tests/windows); Ninja, xz and
  # zip for Qt for Windows, the program built with it and its zip
  # (scripts/build-qt-windows.sh, build-windows.sh, package-windows.sh)
  packages+=(g++-mingw-w64-x86-64 wine64 ninja-build xz-utils zip)
  packages+=(debootstrap)
  # RemoteDesktop portal: the conversation test runs its own dbus-daemon.
  packages+=(dbus-daemon)
  # GNOME-like session for the portal paste test: headless mutter, the portal
  # and its GNOME back end, a GTK form, AT-SPI to answer the consent dialog.
  packages+=(mutter xwayland xdg-desktop-portal xdg-desktop-portal-gnome at-spi2-core gir1.2-atspi-2.0 python3-gi gir1.2-gtk-3.0 util-linux)
  # Japanese input methods for the input-method test: IBus and Fcitx 5 with
  # Anthy (Qt carries its own IBus module; Fcitx 5 brings one for Qt 6).
  packages+=(ibus ibus-anthy ibus-gtk3 fcitx5 fcitx5-anthy fcitx5-frontend-qt6 fcitx5-frontend-gtk3)
fi
# Wayland: the wlroots paste back end (protocol code from wayland-scanner),
# and the headless sway session of its end-to-end test.
if [ "$(uname -s)" = Linux ]; then
  packages+=(libwayland-dev libwayland-bin libxkbcommon-dev)
  if [ "$what" = test ]; then
    packages+=(sway xwayland dbus python3-gi gir1.2-gtk-3.0 qt6-wayland util-linux)
    # The same test on labwc, a stacking wlroots compositor (Debian 13 on);
    # xhost lets the test (root) read XWayland's windows there.
    if [ "$release" != bookworm ]; then packages+=(labwc x11-xserver-utils); fi
  fi
fi
# KDE Plasma: KWin's protocol XML for its fake-input back end; for the tests
# a headless KWin and the portal's KDE back end (a Qt 5 program: qtwayland5).
if [ "$(uname -s)" = Linux ]; then
  packages+=(plasma-wayland-protocols)
  if [ "$what" = test ]; then
    packages+=(kwin-wayland xwayland xdg-desktop-portal xdg-desktop-portal-kde qtwayland5)
    # Plasma 6 (Debian 13): KWin's plugins, among them the screen-cast
    # protocol without which the portal's KDE back end refuses every remote
    # desktop session, come apart from kwin-wayland there; the back end's
    # consent dialog is made of Plasma's own dialog components.
    if [ "$release" != bookworm ]; then packages+=(kwin-common plasma-workspace); fi
  fi
fi
# RemoteDesktop portal: the `v` and Tab keys by code where a layout of the
# keymap lacks them (xkbcommon, the keymap read from XWayland); its test
# watches the portal's key calls with dbus-monitor.
if [ "$(uname -s)" = Linux ]; then
  packages+=(libxkbcommon-x11-dev)
  if [ "$what" = test ]; then packages+=(dbus-bin); fi
fi
if $list_only; then
  printf '%s\n' "${packages[@]}" | sort -u
  exit 0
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
