#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (into build-fuzz/, or $FUZZ_BUILD_DIR)
# and runs each for a bounded time, starting from the seed corpus in
# fuzz/corpus/. New inputs go to build-fuzz/corpus/ (kept between runs); a
# crash, leak or sanitizer report fails the run and leaves its input in
# build-fuzz/crashes/: fix the code, then add the input to fuzz/corpus/.
#   scripts/fuzz.sh [SECONDS_EACH]     (default 40)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-40}}
build=${FUZZ_BUILD_DIR:-build-fuzz}
CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
status=0
for target in phrasetext settingstext; do
  mkdir -p "$build/corpus/$target" "$build/crashes"
  echo "fuzz_$target: ${seconds}s"
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
       "$build/corpus/$target" "fuzz/corpus/$target" > "$build/fuzz_$target.log" 2>&1; then
    tail -n 60 "$build/fuzz_$target.log"
    echo "fuzz_$target: FAILED (input in $build/crashes/)" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/fuzz_$target.log" | tail -n 2
  fi
done
exit $status
