#!/usr/bin/env bash
# Every desktop measured the same way: PICKS picks (default 100) in the real
# program, each into another program's text field, counting the ones that
# landed and timing the median and 90th percentile from the click to the
# text in the field, idle and with the second core busy; then the median
# time of each step the program traced (kirakira.paste.trace), from the
# click, over the landed picks.
#   bench/paste_all_desktops.sh [PICKS] [PROGRAM...]
# Desktops (DESKTOPS to choose): x11 (Xvfb + openbox, a Qt field, fresh
# sessions of 5 picks), sway-wayland and sway-x11 (headless sway, a GTK form
# on native Wayland or XWayland, with Tab as on mutter and KWin), mutter (the RemoteDesktop portal, a native
# GTK form), kwin-portal and kwin-fake (KWin through the portal or its fake
# input, a native GTK form), the same three with the form on XWayland
# (mutter-x11, kwin-portal-x11, kwin-fake-x11), and ipc: a D-Bus round trip on a bus of its own
# and a clipboard fetch over a pipe, without any program (ipc_bench). Given
# two or more programs (builds), they take
# turns on each desktop and load, so that each faces the same load; the load
# average is printed with each figure.
set -euo pipefail
cd "$(dirname "$0")/.."
picks=${1:-100}
shift || true
build=${BUILD_DIR:-build}
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$build/src/kirakira")
desktops=${DESKTOPS:-ipc x11 sway-wayland sway-x11 mutter mutter-x11 kwin-portal kwin-portal-x11 kwin-fake kwin-fake-x11}
for p in "${programs[@]}"; do
    [ -x "$p" ] || { echo "not a program: $p" >&2; exit 2; }
done

measure() {   # desktop program
    case $1 in
    x11) "$build/bench/paste_bench" "$2" "$build/bench/paste_target" $(((picks + 4) / 5)) 5 ;;
    sway-wayland) WAYLAND_BENCH_TAB=1 "$build/bench/wayland_paste_bench" "$2" tests/e2e/wayland_form.py "$picks" wayland ;;
    sway-x11) WAYLAND_BENCH_TAB=1 "$build/bench/wayland_paste_bench" "$2" tests/e2e/wayland_form.py "$picks" x11 ;;
    mutter) KIRAKIRA_BIN=$2 "$build/bench/desktop_paste_bench" mutter "$picks" ;;
    kwin-portal | kwin-fake) KIRAKIRA_BIN=$2 "$build/bench/desktop_paste_bench" "$1" "$picks" ;;
    mutter-x11 | kwin-portal-x11 | kwin-fake-x11)
        BENCH_FORM_BACKEND=x11 KIRAKIRA_BIN=$2 "$build/bench/desktop_paste_bench" "${1%-x11}" "$picks" ;;
    ipc) dbus-run-session -- "$build/bench/ipc_bench" 1000 ;;
    *) echo "unknown desktop $1" >&2; return 2 ;;
    esac
}

errors=$(mktemp)
spinner=
stop_spinner() {
    if [ -n "$spinner" ]; then
        kill "$spinner" 2>/dev/null || true
        wait "$spinner" 2>/dev/null || true
        spinner=
    fi
}
trap 'stop_spinner; rm -f "$errors"' EXIT

for desktop in $desktops; do
    for load in idle busy; do
        if [ $load = busy ]; then
            (while :; do :; done) &
            spinner=$!
        fi
        for program in "${programs[@]}"; do
            echo "== $desktop, $load, $program (load average $(cut -d' ' -f1-3 /proc/loadavg))"
            measure "$desktop" "$program" 2>"$errors" | grep -E '^(landed|steps|missed|D-Bus|pipe)' \
                || { echo "failed:"; tail -5 "$errors"; }
            [ "$desktop" != ipc ] || break   # the same for every program
        done
        stop_spinner
    done
done
