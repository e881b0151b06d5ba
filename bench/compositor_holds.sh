#!/usr/bin/env bash
# What holds a desktop's compositor while picks are under way: PICKS picks
# (default 20) through desktop_paste_bench with the compositor's own Wayland
# trace (how long it handled no message at all within each pick) and, for
# the same run, the scheduler's record of the processors this script may
# use: each time the compositor's main thread waited over 20 ms for another
# of its threads, and which of them ran meanwhile (compositor_holds.py).
# With BUSY=1 one of those processors is kept spinning. Needs root (the
# scheduler's trace points) and perf (linux-perf).
#   [BUSY=1] taskset -c 8,9 bench/compositor_holds.sh mutter|kwin-portal|kwin-fake [PICKS [PROGRAM]]
set -euo pipefail
cd "$(dirname "$0")/.."
desktop=${1:?desktop}
picks=${2:-20}
build=${BUILD_DIR:-build}
program=${3:-$build/src/kirakira}
case $desktop in
mutter) compositor=mutter ;;
kwin-portal | kwin-fake) compositor=kwin_wayland ;;
*) echo "unknown desktop $desktop" >&2; exit 2 ;;
esac
command -v perf >/dev/null || { echo "perf is missing (apt-get install linux-perf)" >&2; exit 2; }
cpus=$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)
work=$(mktemp -d)
spinner=
cleanup() {
    [ -z "$spinner" ] || kill "$spinner" 2>/dev/null || true
    [ -z "${recorder:-}" ] || kill -INT "$recorder" 2>/dev/null || true
    [ -n "${KEEP:-}" ] && cp -r "$work" "$KEEP"; rm -rf "$work"
}
trap cleanup EXIT
if [ "${BUSY:-0}" = 1 ]; then
    (while :; do :; done) &
    spinner=$!
fi

# The newest compositor process started after this point is the run's.
before=$(pgrep -x "$compositor" | tr '\n' ' ' || true)
BENCH_COMPOSITOR_TRACE=1 KIRAKIRA_BIN=$program "$build/bench/desktop_paste_bench" "$desktop" "$picks" \
    >"$work/bench.txt" 2>"$work/bench.err" &
bench=$!
pid=
for _ in $(seq 300); do
    for p in $(pgrep -x "$compositor" || true); do
        case " $before " in *" $p "*) ;; *) pid=$p ;; esac
    done
    [ -n "$pid" ] && break
    sleep 0.1
done
[ -n "$pid" ] || { echo "no $compositor started" >&2; exit 1; }
perf sched record -g -k CLOCK_MONOTONIC -C "$cpus" -o "$work/sched.data" >/dev/null 2>&1 &
recorder=$!
wait "$bench" || { cat "$work/bench.err" >&2; exit 1; }
kill -INT "$recorder"
wait "$recorder" || true
recorder=
grep -E '^(landed|steps|compositor silent)' "$work/bench.txt"
perf sched timehist -w -i "$work/sched.data" 2>/dev/null >"$work/timehist.txt"
python3 bench/compositor_holds.py "$work/timehist.txt" "$pid" "$work/bench.txt"
