#!/usr/bin/env bash
# What runs on each Debian release: installs what is missing, builds with the
# tests into build/ (or $BUILD_DIR), runs every test with ctest, then builds
# the Debian package and checks it (scripts/check-package.sh).
#   scripts/test-release.sh [CTEST_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
# Some tests run programs as an unprivileged user (sway refuses root; the file
# owner checks need one). A system root made from a private folder (0700, as
# mktemp makes it) lets no other user load even libc: open it for searching,
# and for reading as on any Debian machine (0755): xdg-desktop-portal opens
# the caller's root folder (/proc/PID/root) and refuses every portal call with
# "Unable to open /proc/PID/root" when it cannot read it.
if [ "$(id -u)" -eq 0 ] && [ $(( 0$(stat -c %a /) & 5 )) -ne 5 ]; then
  echo "test: the root folder / is not readable and searchable by other users; setting o+rx so unprivileged test programs can run"
  chmod o+rx /
fi
# Likewise the shared-memory folder, where Wayland and X clients of those users
# make their buffers: a system root with /dev bound in without its mounts has
# a plain 0755 folder there instead of the usual 1777.
if [ "$(id -u)" -eq 0 ] && [ -d /dev/shm ] && [ "$(stat -c %a /dev/shm)" != 1777 ]; then
  echo "test: /dev/shm is not writable by other users; setting the usual mode 1777"
  chmod 1777 /dev/shm
fi
scripts/build.sh -DKIRAKIRA_BUILD_TESTS=ON
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure --no-tests=error "$@")
BUILD_DIR=${BUILD_DIR:-build} scripts/check-package.sh
