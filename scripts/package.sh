#!/usr/bin/env bash
# Builds the Debian package kirakira_<version>_<arch>.deb into the current
# folder (or $OUT_DIR); install it with `apt install ./kirakira_*.deb`.
# Builds the program only (Release, in build-package/, or $BUILD_DIR).
set -euo pipefail
out=$(realpath "${OUT_DIR:-.}")
cd "$(dirname "$0")/.."
scripts/deps.sh package
build=${BUILD_DIR:-build-package}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKIRAKIRA_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
for deb in "$build"/package/kirakira_*.deb; do
  cp "$deb" "$out/"
  echo "$out/$(basename "$deb")"
done
