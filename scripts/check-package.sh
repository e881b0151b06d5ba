#!/usr/bin/env bash
# Checks the Debian package built from build/ (or $BUILD_DIR): lintian finds
# no error; the package installs, its program starts and keeps its settings in
# the user's configuration folder; removing it leaves none of its files.
# As root, and when no kirakira package is installed already, it is installed
# into this machine with apt and removed again; otherwise it is unpacked into
# a temporary root (dpkg -x), where the layout and the start are checked.
# As root with debootstrap, it is also installed into a minimal Debian root
# that has none of the build's packages, and started there.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
installed_here=false
cleanup() {
  # A check that failed half-way does not leave the package installed.
  if $installed_here && dpkg-query -W -f='${Status}' kirakira 2>/dev/null | grep -q 'install ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq kirakira >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"   # apt reads the package as its own user
deb=$(OUT_DIR="$work" BUILD_DIR=${BUILD_DIR:-build} scripts/package.sh | tail -n 1)
echo "check-package: $(basename "$deb"), Depends: $(dpkg-deb -f "$deb" Depends)"
lintian --fail-on error "$deb" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "check-package: lintian reports errors" >&2; exit 1; }

mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|')
if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W -f='${Status}' kirakira 2>/dev/null | grep -q 'install ok installed'; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
  installed_here=true
  root=""
else
  dpkg -x "$deb" "$work/root"
  root=$work/root
fi
for f in "${files[@]}"; do
  [ -e "$root$f" ] || { echo "check-package: $f is missing after install" >&2; exit 1; }
done
program=$root/usr/bin/kirakira
if ldd "$program" | grep 'not found'; then echo "check-package: libraries missing" >&2; exit 1; fi

# Starts the installed program, waits for its window and closes it.
start_and_close() {
  XDG_CONFIG_HOME=$work/config HOME=$work/home "$program" &
  local pid=$! window
  window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name 'Ver1\.22' | head -n 1)
  xdotool windowactivate --sync "$window"
  xdotool key alt+F4
  wait "$pid"
}
export -f start_and_close
export program work
scripts/with-xsession.sh bash -c start_and_close
[ -s "$work/config/kirakira/kirakira.ini" ] || { echo "check-package: no settings in the configuration folder" >&2; exit 1; }
[ ! -e "$(dirname "$program")/kirakira.ini" ] || { echo "check-package: settings written beside the program" >&2; exit 1; }

# In a root that has none of the build's packages (a minimal root of this
# machine's Debian release, made with debootstrap once and kept in the
# machine's cache folder): the package installs with apt and
# --no-install-recommends and its program opens its window under Xvfb, with a
# Japanese font present.
if [ "$(id -u)" -eq 0 ] && command -v debootstrap >/dev/null; then
  clean_started=$SECONDS
  clean=$work/clean
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$clean"
  base=$(scripts/minbase-root.sh "$release")
  tar -xzf "$base" -C "$clean"
  cp /etc/resolv.conf "$clean/etc/resolv.conf"
  cp "$deb" "$clean/tmp/kirakira.deb"
  mount -t proc proc "$clean/proc"
  unmount_clean() { umount "$clean/proc" 2>/dev/null || umount -l "$clean/proc" 2>/dev/null || true; }
  trap 'unmount_clean; cleanup' EXIT
  chroot "$clean" sh -c 'export DEBIAN_FRONTEND=noninteractive; apt-get update -qq &&
    apt-get install -y -qq --no-install-recommends /tmp/kirakira.deb >/dev/null'
  chroot "$clean" fc-list :lang=ja | grep -q . || { echo "check-package: no Japanese font in the clean root" >&2; exit 1; }
  # Started inside the clean root; it reaches the X server outside through
  # its abstract socket, which a change of root does not hide.
  start_in_clean_root() {
    chroot "$clean" env HOME=/root XDG_CONFIG_HOME=/root/.config DISPLAY="$DISPLAY" /usr/bin/kirakira &
    local pid=$! window
    window=$(timeout 30 xdotool search --sync --onlyvisible --name 'Ver1\.22' | head -n 1)
    [ -n "$window" ] && xdotool windowactivate --sync "$window" && xdotool key alt+F4
    wait "$pid"
  }
  export -f start_in_clean_root
  export clean
  scripts/with-xsession.sh bash -c start_in_clean_root
  [ -s "$clean/root/.config/kirakira/kirakira.ini" ] || { echo "check-package: the program did not run in the clean root" >&2; exit 1; }
  unmount_clean
  echo "check-package: installed into a minimal Debian root without recommends, started there ($((SECONDS - clean_started)) s)"
fi

if $installed_here; then
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq kirakira >/dev/null
  for f in "${files[@]}" /usr/share/kirakira /usr/share/doc/kirakira; do
    [ ! -e "$f" ] || { echo "check-package: $f is left after removal" >&2; exit 1; }
  done
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' kirakira 2>/dev/null || true)
  case "$status" in ""|un*|pn*) ;; *) echo "check-package: package state after removal: $status" >&2; exit 1 ;; esac
  echo "check-package: installed with apt, started, removed: nothing left"
else
  echo "check-package: unpacked into a temporary root (not root, or kirakira already installed), started there"
fi
