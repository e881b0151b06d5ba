#!/usr/bin/env bash
# Builds kirakira.exe for 64-bit Windows with mingw-w64 against the Qt for
# Windows that scripts/build-qt-windows.sh keeps in its cache (built first
# when it is not there). Also builds the core's tests for Windows unless
# KIRAKIRA_BUILD_TESTS=OFF. Output: $BUILD_DIR (default build-windows).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-windows}
start=$(date +%s)
qt=$(scripts/build-qt-windows.sh | tail -n 1)
scripts/build-qt-windows.sh --check || { echo "build-windows: no complete Qt for Windows at $qt" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DKIRAKIRA_QT_WINDOWS_PREFIX="$qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DKIRAKIRA_BUILD_TESTS="${KIRAKIRA_BUILD_TESTS:-ON}" >/dev/null
configured=$(date +%s)
cmake --build "$build" -j"$(nproc)"
echo "build-windows: configure $((configured - start)) s, build $(($(date +%s) - configured)) s: $build/src/kirakira.exe"
