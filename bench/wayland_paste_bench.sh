#!/usr/bin/env bash
# Picks PICKS phrases (default 100) in the real program on a headless sway
# session into a native Wayland form and into an XWayland one, idle and with
# the second core busy.
#   bench/wayland_paste_bench.sh [PICKS]
set -euo pipefail
cd "$(dirname "$0")/.."
picks=${1:-100}
build=${BUILD_DIR:-build}
run() {
    for form in wayland x11; do
        printf '%s, %s form: ' "$1" "$form"
        "$build/bench/wayland_paste_bench" "$build/src/kirakira" tests/e2e/wayland_form.py "$picks" "$form"
    done
}
busy() { while :; do :; done; }
run idle
busy & spinner=$!
run busy
kill "$spinner"; wait "$spinner" 2>/dev/null || true
