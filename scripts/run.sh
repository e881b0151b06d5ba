#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
KIRAKIRA_BUILD_TESTS=OFF scripts/build.sh -DKIRAKIRA_BUILD_TESTS=OFF
exec "${BUILD_DIR:-build}/src/kirakira"
