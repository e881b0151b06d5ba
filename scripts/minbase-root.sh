#!/usr/bin/env bash
# Prints the path of a gzip'd tar of a minimal Debian root (debootstrap
# --variant=minbase) of RELEASE, made once and kept in the machine's cache
# folder ($KIRAKIRA_CACHE, default /var/cache/kirakira). It is written to a
# temporary name and renamed when complete, so a broken run leaves nothing
# that a later one would trust. Needs root and debootstrap.
#   scripts/minbase-root.sh RELEASE      (bookworm, trixie, ...)
set -euo pipefail
release=${1:?usage: minbase-root.sh RELEASE}
cache=${KIRAKIRA_CACHE:-/var/cache/kirakira}
# The Debian mirror this machine's apt uses (Debian 12's keyring also holds
# the keys of Debian 13).
mirror=$(awk '/^URIs:/ && $2 ~ /debian\/?$/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '/^deb / && $2 ~ /debian\/?$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}
tarball=$cache/minbase-$release.tar.gz
if [ ! -s "$tarball" ]; then
  mkdir -p "$cache"
  started=$SECONDS
  echo "minbase-root: debootstrap $release from $mirror" >&2
  part=$(mktemp -d "$cache/.minbase-$release.XXXXXX")
  trap 'rm -rf "$part"' EXIT
  debootstrap --variant=minbase "$release" "$part/root" "$mirror" >"$part/debootstrap.log" 2>&1 \
    || { tail -n 20 "$part/debootstrap.log" >&2; echo "minbase-root: debootstrap $release failed" >&2; exit 1; }
  tar -czf "$part/root.tar.gz" -C "$part/root" .
  mv "$part/root.tar.gz" "$tarball"
  echo "minbase-root: $tarball made in $((SECONDS - started)) s" >&2
fi
echo "$tarball"
