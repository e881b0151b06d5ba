#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (into build-asan/, or $ASAN_BUILD_DIR) and runs the whole test suite. A
# sanitizer report from any process, the tests or the program that the
# end-to-end tests start, fails the run.
#   scripts/sanitize.sh [CTEST_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ASAN_BUILD_DIR:-build-asan}
sanitizers=-fsanitize=address,undefined
# The Windows build under Wine is run once, by the release build's suite.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKIRAKIRA_BUILD_TESTS=ON -DKIRAKIRA_WINDOWS_BUILD_DIR= \
  -DCMAKE_CXX_FLAGS="$sanitizers -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >/dev/null
cmake --build "$build" -j"$(nproc)"

logs=$(realpath "$build")/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
status=0
(cd "$build" && ctest --output-on-failure --no-tests=error "$@") || status=$?
if compgen -G "$logs/*" >/dev/null; then
  cat "$logs"/*
  echo "sanitize: the sanitizers reported the faults above" >&2
  status=1
fi
exit $status
