# What the desktop session drivers (portal_desktop.py on GNOME,
# kwin_desktop.py on KDE Plasma) share: starting and ending their programs,
# the program in a folder of its own, the native Wayland form, finding
# things through AT-SPI, and the picks a user makes with their findings:
#   form <field1>|<field2>       after each pick (or "form -" when unchanged)
#   active <bool>                whether the program was active before a pick
#   status <text>                the program's status bar message
#   clip <text>                  the clipboard
#   fetched <events>             after each pick, what happened to the
#                                clipboard as the form saw it (see
#                                Form.fetched)
#   bench <landed> <picks> <median ms> <p90 ms>, and "miss ..." for each lost pick
#   lossy <n>                    picks that arrived with "?" in place of text
#   steps <step> <ms>...         of a measurement: the median time of each step
#                                the program traced, from the click, over the landed picks
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

warnings.simplefilter("ignore")
HERE = os.path.dirname(os.path.abspath(__file__))
PHRASES = ("alpha", "beta", "gamma")
children = []


def start(args, env=None, **kw):
    p = subprocess.Popen(args, env=env, **kw)
    children.append(p)
    return p


def end_children():
    for child in reversed(children):
        child.terminate()
    for child in reversed(children):
        try:
            child.wait(3)
        except subprocess.TimeoutExpired:
            child.kill()


def wait_for(predicate, timeout):
    end = time.time() + timeout
    while time.time() < end:
        # D-Bus services a driver offers answer from the main context.
        while GLib.MainContext.default().iteration(False):
            pass
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return None


def desktop_session(environment, portals):
    """Sets the desktop's session environment, in this driver and for the
    services the bus starts from now on (xdg-desktop-portal picks its back
    ends by XDG_CURRENT_DESKTOP when it starts, which the compositor's first
    programs make it do), and writes the user's portal configuration for that
    desktop, as the desktop's session package installs it system-wide:
    without one, xdg-desktop-portal 1.18 and later fall back to the GTK back
    end, which has no RemoteDesktop. `portals` is that file's text."""
    os.environ.update(environment)
    folder = os.path.join(config_home(), "xdg-desktop-portal")
    os.makedirs(folder, exist_ok=True)
    desktop = environment["XDG_CURRENT_DESKTOP"].split(":")[0].lower()
    with open(os.path.join(folder, desktop + "-portals.conf"), "w") as f:
        f.write(portals)
    update_activation_environment(environment)


def config_home():
    return os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"], ".config")


def update_activation_environment(environment):
    Gio.bus_get_sync(Gio.BusType.SESSION).call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "UpdateActivationEnvironment",
        GLib.Variant("(a{ss})", (dict(environment),)), None, Gio.DBusCallFlags.NONE, 5000, None)


def fail(message):
    print("error " + message, flush=True)
    raise SystemExit(1)


def glib_try(f):
    try:
        return f()
    except GLib.Error:
        return None


def place_program(program, runtime, phrases=PHRASES):
    """A copy of the program in a folder of its own, with three phrases
    (UTF-8) and 貼り付け, Tab and 常に前面 on; returns the copy's path."""
    home = tempfile.mkdtemp(dir=runtime)
    os.makedirs(os.path.join(home, "phrases"))
    shutil.copy(program, os.path.join(home, "kirakira"))
    with open(os.path.join(home, "phrases", "p.txt"), "wb") as f:
        f.write("".join(p + "\r\n" for p in phrases).encode())
    with open(os.path.join(home, "kirakira.ini"), "wb") as f:
        f.write(("%s\r\n%s\r\n1\r\n1\r\n1\r\n" % (os.path.join(home, "phrases"),
                                                 os.path.join(home, "phrases", "p.txt"))).encode())
    return os.path.join(home, "kirakira")


def program_log(path):
    return os.path.join(os.path.dirname(path), "program.log")


def start_program(path, env):
    """Starts the program with its paste trace on; what it writes to
    standard error goes to program_log(path) too. Its state (the portal's
    restore token) goes to the user's state folder, ~/.local/state."""
    env = dict(env)
    env["QT_LOGGING_RULES"] = ";".join(filter(None, (env.get("QT_LOGGING_RULES"), "kirakira.paste.trace=true")))
    log = open(program_log(path), "w")
    start_program.log = log.name
    p = start([path], env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **env),
              stderr=subprocess.PIPE, text=True)
    # Passed on to our own standard error as it comes, and kept.
    def tee():
        for line in p.stderr:
            log.write(line)
            log.flush()
            if "kirakira.paste.trace:" not in line:
                sys.stderr.write(line)
    threading.Thread(target=tee, daemon=True).start()
    return p


def program_trace(log_path):
    """The steps the program traced: (CLOCK_MONOTONIC seconds, step), in
    order."""
    stamps = []
    try:
        with open(log_path) as f:
            for line in f:
                # After whatever QT_MESSAGE_PATTERN puts first (KWin's runs
                # put the time).
                at = line.find("kirakira.paste.trace: ")
                if at >= 0:
                    words = line[at:].split()
                    stamps.append((int(words[-1]) / 1e6, " ".join(words[1:-1])))
    except OSError:
        pass
    return sorted(stamps)


def pick_spans(clicks):
    """Each click with the next one (infinity after the last): the span of
    time that belongs to its pick."""
    return zip(clicks, clicks[1:] + [float("inf")])


def traced_steps(stamps, clicks, kept):
    """Traced steps ((CLOCK_MONOTONIC seconds, step), in order) pick by
    pick: for each click that is in `kept`, the time of each step after it
    and before the next click, in ms from the click, by step."""
    per_step = {}
    for t0, t1 in pick_spans(clicks):
        if t0 not in kept:
            continue
        seen = {}
        for t, step in stamps:
            if t0 <= t < t1:
                # A step that comes again is counted apart ("keys handled 2").
                seen[step] = seen.get(step, 0) + 1
                name = step if seen[step] == 1 else "%s %d" % (step, seen[step])
                per_step.setdefault(name, []).append((t - t0) * 1000)
    return per_step


def median_steps(per_step):
    """The median of each step's times, in the order of the medians."""
    medians = [(sorted(v)[len(v) // 2], step) for step, v in per_step.items()]
    return [(step, ms) for ms, step in sorted(medians)]


def form_steps(form, clicks, texts):
    """What the form saw of each landed pick, in ms from its click: the
    first v and the first Tab it handled before the next click ("form v",
    "form tab"), when it asked the compositor for the clipboard's text
    ("form asked"), and the text in the field ("form text"); `texts` maps
    each landed click to the last."""
    form.fetched()
    per_step = {}
    for t0, t1 in pick_spans(clicks):
        if t0 not in texts:
            continue
        per_step.setdefault("form text", []).append(texts[t0])
        for name, step in (("v", "form v"), ("receive", "form asked"), ("Tab", "form tab")):
            seen = [t for t, key in form.keys if t0 <= t < t1 and key == name]
            if seen:
                per_step.setdefault(step, []).append((seen[0] - t0) * 1000)
    return per_step


def print_timelines(traced, form, clicks, texts):
    """Each pick's steps, the traced ones and the form's, in the order they
    came, in ms from its click ("timeline ..."), until 300 ms after it."""
    stamps = [(t, step.replace(" ", "_")) for t, step in traced]
    stamps = sorted(stamps + [(t, "form_" + key) for t, key in form.keys])
    for t0 in clicks:
        seen = ["%.1f:%s" % ((t - t0) * 1000, step) for t, step in stamps if t0 <= t < t0 + 0.3]
        text = "%.1f:form_text" % texts[t0] if t0 in texts else "lost"
        print("timeline %s %s" % (" ".join(seen), text), flush=True)


# The lines of libwayland's trace (WAYLAND_DEBUG) that fetched() reads:
# objects are "name@id" up to libwayland 1.22, "name#id" from 1.23 on, where
# an event's line may also name its queue ("{Default Queue}").
RECEIVE = re.compile(r'-> wl_data_offer[@#]\d+\.receive\("([^"]*)"')
OFFER = re.compile(r'\]\s*(?:\{[^}]*\}\s*)?wl_data_offer[@#](\d+)\.offer\("([^"]*)"')
SELECTION = re.compile(r'wl_data_device[@#]\d+\.selection\(wl_data_offer[@#](\d+)\)')
PASTE_KEY = re.compile(r'wl_keyboard[@#]\d+\.key\(.*, 47, 1\)\s*$')
FORM_KEY = re.compile(r'^form-key (\d+) (\S+)$')
FORM_CLOCK = re.compile(r'^form-clock (\d+) (\d+)$')
TRACE_TIME = re.compile(r'^\[\s*(\d+)\.(\d+)\]')


# The compositor's side of libwayland's trace (WAYLAND_DEBUG=server): a
# request it dispatched has no arrow, an event it sent has one. Only the
# form reads the clipboard over Wayland (XWayland's programs go through
# the compositor's own bridge), and only the form has the keyboard.
SERVER_RECEIVE = re.compile(r'^\[[\d. ]+\]\s+wl_data_offer[@#]\d+\.receive\(')
SERVER_KEY = re.compile(r'^\[[\d. ]+\]\s+-> wl_keyboard[@#]\d+\.key\(\d+, \d+, (47|15), 1\)')


def compositor_env():
    """The compositor's environment for its own Wayland trace, when the
    benchmark asks for it (BENCH_COMPOSITOR_TRACE=1): it costs the
    compositor a line for every message, so it is off otherwise."""
    return {"WAYLAND_DEBUG": "server"} if os.environ.get("BENCH_COMPOSITOR_TRACE") else {}


def compositor_trace(log_path, form):
    """When the compositor sent the form v and Tab ("compositor v",
    "compositor tab") and when it took up the form's request for the
    clipboard ("compositor asked"): (CLOCK_MONOTONIC seconds, step)."""
    stamps, last = [], None
    with open(log_path, errors="replace") as f:
        for line in f:
            when = form.trace_time(line)
            if when is None:
                continue
            # A time the compositor handled no message at all, of any
            # program: its main loop was held (by its own painting, say).
            if last is not None and when - last > SILENCE:
                stamps += [(last, "compositor silent"), (when, "compositor back")]
            last = when
            key = SERVER_KEY.match(line)
            step = ("compositor v" if key.group(1) == "47" else "compositor tab") if key else \
                "compositor asked" if SERVER_RECEIVE.match(line) else None
            if step:
                stamps.append((when, step))
    return stamps


SILENCE = 0.020  # s


def longest_silences(traced, clicks, texts):
    """For each landed pick, the longest time from its click to its text in
    which the compositor handled no message (0 if none was longer than
    SILENCE), in ms."""
    silent = [t for t, step in traced if step == "compositor silent"]
    back = [t for t, step in traced if step == "compositor back"]
    longest = []
    for t0 in clicks:
        if t0 in texts:
            t1 = t0 + texts[t0] / 1000
            spans = [min(b, t1) - max(a, t0) for a, b in zip(silent, back) if a < t1 and b > t0]
            longest.append(max(spans, default=0) * 1000)
    return longest


class Form:
    """The native Wayland GTK form (portal_form.py), its last report and
    when the form made it (CLOCK_MONOTONIC seconds). Its Wayland requests go
    to a log (WAYLAND_DEBUG), from which fetched() tells which clipboard
    types it asked for."""

    def __init__(self, busy_ms=0):
        self.trace = tempfile.TemporaryFile(mode="w+", dir=os.environ.get("XDG_RUNTIME_DIR"))
        # BENCH_FORM_BACKEND=x11 (the benchmarks, a test): the form on XWayland,
        # whose clipboard and keys then come through the X server.
        backend = os.environ.get("BENCH_FORM_BACKEND") or "wayland"
        self.proc = start([sys.executable, os.path.join(HERE, "portal_form.py"), "form", str(busy_ms)],
                          env=dict(os.environ, GDK_BACKEND=backend, WAYLAND_DEBUG="client"),
                          stdout=subprocess.PIPE, stderr=self.trace, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            fail("form did not start")
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.last = ""
        self.when = 0.0
        self.trace_at = 0
        self.keys = []  # (CLOCK_MONOTONIC seconds, key name) of each key the form handled
        self.clock = None  # (CLOCK_MONOTONIC us, CLOCK_REALTIME us) at the same moment

    def trace_time(self, line):
        """When libwayland wrote `line` of its trace, CLOCK_MONOTONIC
        seconds: its time is CLOCK_REALTIME in us modulo 2^32, written as
        ms and us."""
        stamp = TRACE_TIME.match(line)
        if not stamp or not self.clock:
            return None
        mono0, real0 = self.clock
        wrap = 1 << 32
        real = real0 - real0 % wrap + int(stamp.group(1)) * 1000 + int(stamp.group(2))
        if real < real0 - wrap // 2:
            real += wrap
        return (mono0 + real - real0) / 1e6

    def fetched(self):
        """What happened to the clipboard, as the form saw it, since the last
        call: each type it asked for, "cancelled" for each read GTK gave up,
        "V" where Ctrl+V came, and each new clipboard it was told of: "copy"
        when copied from an X11 program (its types include X11's own
        TARGETS), "offer" otherwise."""
        self.trace.seek(self.trace_at)
        found, types = [], {}
        for line in self.trace:
            received = RECEIVE.search(line)
            offered = OFFER.search(line)
            selection = SELECTION.search(line)
            form_key = FORM_KEY.match(line)
            form_clock = FORM_CLOCK.match(line)
            if form_key:
                self.keys.append((int(form_key.group(1)) / 1e6, form_key.group(2)))
            elif form_clock:
                self.clock = (int(form_clock.group(1)), int(form_clock.group(2)))
            elif received:
                found.append(received.group(1))
                when = self.trace_time(line)
                if when is not None:
                    self.keys.append((when, "receive"))
            elif "error reading selection buffer" in line:
                found.append("cancelled")
            elif offered:
                types.setdefault(offered.group(1), []).append(offered.group(2))
            elif selection:
                found.append("copy" if "TARGETS" in types.get(selection.group(1), []) else "offer")
            elif PASTE_KEY.search(line):
                found.append("V")
        self.trace_at = self.trace.tell()
        return found

    def read(self):
        try:
            for line in self.proc.stdout:
                stamp, _, self.last = line.rstrip("\n").partition(" ")
                self.when = int(stamp) / 1e6
        except (BlockingIOError, TypeError):
            pass
        return self.last


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            yield from walk(node.get_child_at_index(i), depth + 1)
        except GLib.Error:
            pass


def apps():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None:
            yield app


def find_controls(names, app_name="portal"):
    """Buttons and switches of an application whose name holds `app_name`,
    by (part of) their names; None until all are there."""
    found = {}
    for app in apps():
        if app_name not in (app.get_name() or ""):
            continue
        for node in walk(app):
            try:
                role, name = node.get_role_name(), node.get_name() or ""
            except GLib.Error:
                continue
            # Only what can be acted on: GNOME 48 names a switch's row too.
            if role in ("check box", "toggle button", "switch", "push button", "button") and actions(node):
                for want in names:
                    if want.lower() in name.lower():
                        found.setdefault(want, node)
    return found if len(found) == len(names) else None


def controls_seen(app_name="portal"):
    """The buttons and switches of applications whose name holds
    `app_name`, for a failure's message."""
    seen = []
    for app in apps():
        if app_name not in (app.get_name() or ""):
            continue
        for node in walk(app):
            try:
                if node.get_name() or actions(node):
                    seen.append("%s: %s (%d actions)" % (node.get_role_name(), node.get_name(), actions(node)))
            except GLib.Error:
                continue
    return seen


def actions(node):
    try:
        return node.get_n_actions()
    except (GLib.Error, AttributeError):
        return 0


def find_items(names):
    found = {}
    for app in apps():
        if app.get_name() != "kirakira":
            continue
        for node in walk(app):
            try:
                if node.get_role_name() == "list item" and node.get_name() in names:
                    e = node.get_extents(Atspi.CoordType.SCREEN)
                    found[node.get_name()] = (e.x + min(e.width, 60) // 2, e.y + e.height // 2)
            except GLib.Error:
                continue
    return found if len(found) == len(names) else None


def program_active():
    for app in apps():
        if app.get_name() == "kirakira":
            for i in range(app.get_child_count()):
                if app.get_child_at_index(i).get_state_set().contains(Atspi.StateType.ACTIVE):
                    return True
    return False


def status_text():
    for app in apps():
        if app.get_name() != "kirakira":
            continue
        for node in walk(app):
            try:
                if node.get_role_name() == "status bar":
                    return " ".join(filter(None, (c.get_name() for c in walk(node))))
            except GLib.Error:
                continue
    return ""


def pick(form, click, at, expect, timeout, clicks=None):
    """Clicks a phrase; the time in ms until the form reads `expect`, by
    the form's own clock. `clicks` collects the time of each click."""
    before = form.read()
    t0 = click(*at)
    if clicks is not None:
        clicks.append(t0)
    seen = wait_for(lambda: form.read() != before and form.read() == expect and form.read(), timeout)
    return (form.when - t0) * 1000 if seen else None


def report_picks(form, items, click, field, phrases=PHRASES):
    """Two picks into the form's first field (at `field`), with findings."""
    click(*field)
    time.sleep(0.3)
    form.fetched()
    first, second = phrases[0], phrases[1]
    for name, expect in ((first, first + "|"), (second, first + "|" + second)):
        print("active " + str(program_active()), flush=True)
        pick(form, click, items[name], expect, 3)
        print("form " + (form.read() or "-"), flush=True)
        print("fetched " + " ".join(form.fetched()), flush=True)
        print("status " + status_text(), flush=True)
    print("status " + status_text(), flush=True)
    print("clip " + subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                                   text=True).stdout, flush=True)


def benchmark(form, items, click, field, key_end, picks, phrases=PHRASES, compositor_log=None):
    """Pick after pick, as a user fills a form: Tab moves on to the other
    field, where GTK selects the text, so each paste replaces it. After a
    miss the first field is clicked again and End pressed. `compositor_log`
    is the compositor's own Wayland trace (compositor_env()), if any."""
    click(*field)
    time.sleep(0.3)
    form.fetched()
    landed, lossy, times, fields, target, append = 0, 0, [], ["", ""], 0, True
    clicks, landed_clicks = [], {}
    for i in range(picks):
        name = phrases[i % 3]
        fields[target] = (fields[target] if append else "") + name
        before = form.read()
        ms = pick(form, click, items[name], "|".join(fields), 3, clicks)
        fetched = " ".join(form.fetched())
        print("fetched " + fetched, flush=True)
        if ms is not None:
            landed += 1
            times.append(ms)
            landed_clicks[clicks[-1]] = ms
            target, append = 1 - target, False
        else:
            got = form.read()
            # This pick's text, one "?" for each of its characters.
            lossy += got.count("?") - before.count("?") >= len(name)
            seen = " ".join("%s@%.1f" % (key, (t - clicks[-1]) * 1000) for t, key in form.keys if t >= clicks[-1])
            print("miss %s -> %s (fetched %s; form keys %s; text changed @%.1f)"
                  % ("|".join(fields), got, fetched, seen, (form.when - clicks[-1]) * 1000), flush=True)
            time.sleep(0.5)
            click(*field)
            key_end()
            time.sleep(0.5)
            fields = (form.read() or "|").split("|", 1)
            target, append = 0, True
        time.sleep(0.5)  # the next pick is no double click for GTK
    times.sort()
    median = times[len(times) // 2] if times else -1
    p90 = times[int(0.9 * (len(times) - 1))] if times else -1
    print("bench %d %d %.1f %.1f" % (landed, picks, median, p90), flush=True)
    print("lossy %d" % lossy, flush=True)
    # Of the landed picks only: a lost one may lack steps or wait long.
    traced = program_trace(start_program.log)
    if compositor_log:
        traced = sorted(traced + compositor_trace(compositor_log, form))
    if compositor_log:
        # Each landed pick's span, click to text, for the scheduler's record
        # of the same run (bench/compositor_holds.sh).
        for t0 in clicks:
            if t0 in landed_clicks:
                print("span %.6f %.6f" % (t0, t0 + landed_clicks[t0] / 1000), flush=True)
        silences = sorted(longest_silences(traced, clicks, landed_clicks))
        print("silence %d %d %.1f" % (sum(ms > 0 for ms in silences), len(silences),
                                     silences[len(silences) // 2] if silences else 0), flush=True)
    steps = traced_steps(traced, clicks, set(landed_clicks))
    steps.update(form_steps(form, clicks, landed_clicks))
    if os.environ.get("BENCH_TIMELINES"):
        print_timelines(traced, form, clicks, landed_clicks)
    steps = median_steps(steps)
    print("steps " + " ".join("%s=%.1f" % (s.replace(" ", "_"), ms) for s, ms in steps), flush=True)
