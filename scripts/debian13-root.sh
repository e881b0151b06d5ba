#!/usr/bin/env bash
# A Debian 13 (trixie) root with every package `scripts/deps.sh test` names
# for that release, kept in the machine's cache folder ($KIRAKIRA_CACHE,
# default /var/cache/kirakira) under a name made from the release, the
# package list and this script's version: a change of either makes a new one.
# It is built in a temporary folder and moved into place only when complete,
# with its stamp written last, so a half-made root is never used.
#   scripts/debian13-root.sh              makes the root if needed, prints its path
#   scripts/debian13-root.sh run CMD...   runs CMD as root inside it, in this
#                                         checkout (bound at /src)
# A run sees the cached root through an overlay whose changes are thrown away
# afterwards, with its own /tmp and /dev/shm (tmpfs, 1777), /proc, /sys and
# /dev; several runs may go at once. Needs root, debootstrap and overlayfs.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
release=trixie
root_version=1   # raise when the way the root is made changes
cache=${KIRAKIRA_CACHE:-/var/cache/kirakira}
[ "$(id -u)" -eq 0 ] || { echo "debian13-root: needs root (debootstrap, chroot, mount)" >&2; exit 1; }

mapfile -t packages < <(KIRAKIRA_DEBIAN_RELEASE=$release scripts/deps.sh --list test)
key=$( { echo "$release $root_version"; printf '%s\n' "${packages[@]}"; } | sha256sum | cut -c1-16)
root=$cache/debian13-$key
stamp=.kirakira-root-complete

# True when nothing is mounted at or below the folder $1.
unmounted() { ! awk '{print $2}' /proc/mounts | grep -q "^$1\(/\|$\)"; }

# Mounts the file systems a chroot's programs expect below $1; undone by
# unmount_below.
mount_system() {
  mount -t proc proc "$1/proc"
  mount --bind /sys "$1/sys"
  mount --bind /dev "$1/dev"
  mount --bind /dev/pts "$1/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$1/dev/shm"
}
# Unmounts everything below $1, deepest first.
unmount_below() {
  local m
  for m in $(awk '{print $2}' /proc/mounts | grep "^$1/" | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
}

make_root() {
  local started=$SECONDS tmp base
  echo "debian13-root: making $root (${#packages[@]} packages)"
  base=$(scripts/minbase-root.sh "$release")
  tmp=$(mktemp -d "$cache/.debian13-$key.XXXXXX")
  # shellcheck disable=SC2064
  trap "unmount_below '$tmp'; unmounted '$tmp' && rm -rf '$tmp'" EXIT
  mkdir -m 755 "$tmp/root"
  tar -xzf "$base" -C "$tmp/root"
  chmod 755 "$tmp/root"
  echo "debian13-root: minimal root unpacked ($((SECONDS - started)) s)"
  # No service starts while packages are installed, nor later in a run.
  printf '#!/bin/sh\nexit 101\n' >"$tmp/root/usr/sbin/policy-rc.d"
  chmod 755 "$tmp/root/usr/sbin/policy-rc.d"
  cp /etc/resolv.conf "$tmp/root/etc/resolv.conf"
  # dpkg need not sync each file: a root is used only once it is complete.
  echo force-unsafe-io >"$tmp/root/etc/dpkg/dpkg.cfg.d/kirakira-unsafe-io"
  mount_system "$tmp/root"
  chroot "$tmp/root" apt-get update -qq
  # Every name must be a package of this release (not only a virtual one).
  local p policy missing=()
  for p in "${packages[@]}"; do
    policy=$(chroot "$tmp/root" apt-cache policy "$p")
    [[ $policy == *"Candidate: "[^\(]* ]] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] || { echo "debian13-root: not in $release: ${missing[*]}" >&2; exit 1; }
  local installing=$SECONDS
  chroot "$tmp/root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${packages[@]}" >"$tmp/install.log" 2>&1 \
    || { tail -n 30 "$tmp/install.log" >&2; echo "debian13-root: package install failed" >&2; exit 1; }
  chroot "$tmp/root" apt-get clean
  unmount_below "$tmp/root"
  echo "debian13-root: packages installed ($((SECONDS - installing)) s, $(du -sh "$tmp/root" | cut -f1))"
  { echo "release=$release"; echo "version=$root_version"; date -u +made=%FT%TZ; } >"$tmp/root/$stamp"
  mv "$tmp/root" "$root"
  # Roots made for an older package list go, unless a run still uses them.
  local old
  for old in "$cache"/debian13-*; do
    [ "$old" != "$root" ] && [ -d "$old" ] && unmounted "$old" && ! grep -q "lowerdir=$old" /proc/mounts \
      && { echo "debian13-root: removing the outdated $old"; rm -rf "$old"; }
  done
  echo "debian13-root: ready in $((SECONDS - started)) s"
}

mkdir -p "$cache"
exec 9>"$cache/debian13.lock"
flock 9
if [ -d "$root" ] && [ ! -f "$root/$stamp" ] && unmounted "$root"; then
  echo "debian13-root: $root is incomplete; making it again"
  rm -rf "$root"
fi
if [ -f "$root/$stamp" ]; then
  echo "debian13-root: using $root"
else
  (make_root)
fi
flock -u 9

if [ "${1:-}" != run ]; then
  echo "$root"
  exit 0
fi
shift
run=$(mktemp -d "$cache/.run-XXXXXX")
merged=$run/merged
# shellcheck disable=SC2064
trap "unmount_below '$run'; unmounted '$run' && rm -rf '$run'" EXIT
mkdir "$run/upper" "$run/work" "$merged"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$run/upper,workdir=$run/work" "$merged"
mount_system "$merged"
mount -t tmpfs -o mode=1777 tmpfs "$merged/tmp"
mkdir -m 1777 "$merged/tmp/.X11-unix"
mkdir -p "$merged/src" "$merged$cache"
mount --bind "$repo" "$merged/src"
mount --bind "$cache" "$merged$cache"   # check-package's clean root
cp /etc/resolv.conf "$merged/etc/resolv.conf"
echo "debian13-root: running in $release: $*"
chroot "$merged" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" KIRAKIRA_CACHE="$cache" \
  bash -c 'cd /src && exec "$@"' bash "$@"
