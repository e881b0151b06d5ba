# Where a compositor's main thread was while it handled no message: reads
# `perf sched timehist -w` (recorded with CLOCK_MONOTONIC) and prints each
# wait of the main thread over 20 ms that it began in a futex (waiting for
# another of its threads, not for a message) while a pick was under way,
# with the CPU time each of its other threads ran meanwhile, then how many
# picks were held and the medians.
#   python3 bench/compositor_holds.py TIMEHIST COMPOSITOR_PID BENCH_OUTPUT
# BENCH_OUTPUT: desktop_paste_bench's, with a "span: <click s> <text s>"
# line for each landed pick.
import re
import sys

ROW = re.compile(r'\s*(\d+\.\d+)\s+\[\d+\]\s+(\S+?)\[(\d+)(?:/(\d+))?\]\s+(\d+\.\d+)\s+(\d+\.\d+)\s+(\d+\.\d+)\s*(.*)')
HOLD_MS = 20


def runs(path, pid):
    """Each time a thread of `pid` left the CPU: (end s, thread name, tid,
    wait ms, delay ms, run ms, kernel stack)."""
    out = []
    with open(path) as f:
        for line in f:
            m = ROW.match(line)
            if m and (m.group(4) or m.group(3)) == pid:
                out.append((float(m.group(1)), m.group(2), m.group(3), float(m.group(5)), float(m.group(6)),
                            float(m.group(7)), m.group(8)))
    return out


def holds(rows, pid):
    """The main thread's futex waits over HOLD_MS: (start s, end s)."""
    found, left_in = [], None
    for end, _, tid, wait, delay, run, stack in rows:
        if tid != pid:
            continue
        start = end - (run + delay) / 1000
        if left_in is not None and wait > HOLD_MS and "futex" in left_in:
            found.append((start - wait / 1000, start))
        left_in = stack
    return found


def median(values):
    return values[len(values) // 2]


def spans(path):
    with open(path) as f:
        return [tuple(map(float, line.split()[1:3])) for line in f if line.startswith("span: ")]


def main():
    path, pid, bench = sys.argv[1], sys.argv[2], sys.argv[3]
    rows = runs(path, pid)
    picks = spans(bench)
    waits = [(a, b) for a, b in holds(rows, pid) if any(a < t1 and b > t0 for t0, t1 in picks)]
    # Each pick's click-to-text time and how much of it the holds took.
    timed = [((t1 - t0) * 1000, sum(max(0, min(b, t1) - max(a, t0)) for a, b in waits) * 1000) for t0, t1 in picks]
    held = sorted(ms for ms, hold in timed if hold > 0)
    free = sorted(ms for ms, hold in timed if hold == 0)
    without = sorted(ms - hold for ms, hold in timed if hold > 0)
    print("%d of %d landed picks had the main thread held over %d ms" % (len(held), len(picks), HOLD_MS))
    if held:
        print("click to text, median: held picks %.1f ms (%.1f ms without the holds), the others %s"
              % (median(held), median(without), "%.1f ms" % median(free) if free else "none"))
    each = []
    for a, b in waits:
        ran = {}
        for end, name, tid, _, _, run, _ in rows:
            if tid != pid and a <= end - run / 1000 and end <= b + 0.001:
                ran[name] = ran.get(name, 0) + run
        print("hold %.1f ms: %s" % ((b - a) * 1000,
                                     ", ".join("%s ran %.1f ms" % kv for kv in sorted(ran.items())) or "nothing ran"))
        each.append(ran)
    if not waits:
        print("no futex wait of the main thread over %d ms" % HOLD_MS)
        return
    lengths = sorted((b - a) * 1000 for a, b in waits)
    print("%d holds over %d ms; median %.1f ms" % (len(waits), HOLD_MS, median(lengths)))
    for name in sorted(set().union(*each)):
        print("  %s ran a median %.1f ms of each" % (name, median(sorted(ran.get(name, 0) for ran in each))))


main()
