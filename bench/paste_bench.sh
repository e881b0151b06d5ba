#!/usr/bin/env bash
# Picks 50 phrases in the real program (10 fresh X sessions of 5 picks) and
# reports how many arrived in another program's text field and how long each
# took from the click, idle and with the second core busy, for both ways of
# returning to the previous window.
#   bench/paste_bench.sh [SESSIONS [PICKS_PER_SESSION]]
set -euo pipefail
cd "$(dirname "$0")/.."
sessions=${1:-10}
picks=${2:-5}
scripts/deps.sh test
scripts/build.sh -DKIRAKIRA_BUILD_TESTS=ON
build=${BUILD_DIR:-build}
bench=$build/bench
run() { "$bench/paste_bench" "$1" "$bench/paste_target" "$sessions" "$picks"; }
busy() { while :; do :; done; }
for method in activate alttab; do
  if [ $method = activate ]; then program=$build/src/kirakira; else program=$bench/kirakira_alttab; fi
  printf '%-9s idle: ' "$method"; run "$program"
  busy & spinner=$!
  printf '%-9s busy: ' "$method"; run "$program"
  kill "$spinner"; wait "$spinner" 2>/dev/null || true
done
