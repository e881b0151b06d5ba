#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test on this machine's
# Debian (scripts/test-release.sh: the whole suite, then the Debian package
# check), after building the program for Windows (Qt for Windows from its
# cache, built once when it is missing: scripts/build-qt-windows.sh; then
# scripts/build-windows.sh and scripts/package-windows.sh), so that the
# suite's tst_wine_e2e runs that build under Wine. Then: the fuzz targets (bounded time each), the whole test suite
# once more in a build with AddressSanitizer and UndefinedBehaviorSanitizer,
# and, as root, the suite and the package check once more in a Debian 13 root
# (scripts/debian13-root.sh, kept in the machine's cache folder; the build in
# build-debian13/). KIRAKIRA_TEST_DEBIAN13=0 leaves that stage out.
#   scripts/test.sh [CTEST_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
stage() { echo "test: $1 ($(date -u +%T))"; }
started=$SECONDS
debian13=false
if [ "${KIRAKIRA_TEST_DEBIAN13:-1}" = 1 ] && [ "$(id -u)" -eq 0 ]; then debian13=true; fi
# The cross-compiler, Wine and debootstrap come with the test packages.
scripts/deps.sh test
# The Debian 13 root, when it has to be made, is mostly downloads and package
# unpacking: made beside the stages that keep the processors busy, not after
# them.
if $debian13; then
  mkdir -p build
  scripts/debian13-root.sh >build/debian13-root.log 2>&1 &
  debian13_root=$!
fi
stage "Windows build"
windows_started=$SECONDS
scripts/build-qt-windows.sh
scripts/build-windows.sh
scripts/package-windows.sh
echo "test: Windows build took $((SECONDS - windows_started)) s"
stage "this machine's Debian"
scripts/test-release.sh "$@"
stage "fuzz targets"
scripts/fuzz.sh
stage "sanitizers"
scripts/sanitize.sh "$@"
if [ "${KIRAKIRA_TEST_DEBIAN13:-1}" != 1 ]; then
  echo "test: Debian 13 stage left out (KIRAKIRA_TEST_DEBIAN13=0)"
elif $debian13; then
  stage "Debian 13"
  debian13_started=$SECONDS
  wait "$debian13_root" || { cat build/debian13-root.log; echo "test: the Debian 13 root could not be made" >&2; exit 1; }
  cat build/debian13-root.log
  scripts/debian13-root.sh run env BUILD_DIR=build-debian13 scripts/test-release.sh "$@"
  echo "test: Debian 13 stage took $((SECONDS - debian13_started)) s"
else
  echo "test: Debian 13 stage left out: it needs root (debootstrap, chroot, mount)"
fi
echo "test: all stages passed in $((SECONDS - started)) s"
