#!/usr/bin/env bash
# Runs bench_phraselist inside a private X server (Xvfb) with a window
# manager (openbox), so that the start-up comparison sees a real display.
#   bench/phraselist_bench.sh [bench_phraselist options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
Xvfb -displayfd 4 2>/dev/null -screen 0 1024x768x24 -nolisten tcp 4>"${TMPDIR:-/tmp}/phraselist_bench.display.$$" &
server=$!
trap 'kill $wm $server 2>/dev/null || true; rm -f "${TMPDIR:-/tmp}/phraselist_bench.display.$$"' EXIT
wm=
for _ in $(seq 100); do
  [ -s "${TMPDIR:-/tmp}/phraselist_bench.display.$$" ] && break
  sleep 0.1
done
export DISPLAY=":$(cat "${TMPDIR:-/tmp}/phraselist_bench.display.$$")"
openbox --sm-disable 2>/dev/null &
wm=$!
# The window manager has taken the screen when it names itself on the root.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
"$build/bench/bench_phraselist" "$@"
