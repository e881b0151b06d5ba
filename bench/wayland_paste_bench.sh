#!/usr/bin/env bash
# Picks PICKS phrases (default 100) in the real program on a headless sway
# session into a native Wayland form, idle and with the second core busy.
#   bench/wayland_paste_bench.sh [PICKS]
set -euo pipefail
cd "$(dirname "$0")/.."
picks=${1:-100}
build=${BUILD_DIR:-build}
run() { "$build/bench/wayland_paste_bench" "$build/src/kirakira" tests/e2e/wayland_form.py "$picks"; }
busy() { while :; do :; done; }
printf 'idle: '; run
busy & spinner=$!
printf 'busy: '; run
kill "$spinner"; wait "$spinner" 2>/dev/null || true
