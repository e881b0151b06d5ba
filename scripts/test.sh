#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The tests that need
# an X server start their own (Xvfb with openbox).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
scripts/build.sh -DKIRAKIRA_BUILD_TESTS=ON
cd "${BUILD_DIR:-build}"
ctest --output-on-failure --no-tests=error "$@"
