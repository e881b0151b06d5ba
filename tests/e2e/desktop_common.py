# What the desktop session drivers (portal_desktop.py on GNOME,
# kwin_desktop.py on KDE Plasma) share: starting and ending their programs,
# the program in a folder of its own, the native Wayland form, finding
# things through AT-SPI, and the picks a user makes with their findings:
#   form <field1>|<field2>       after each pick (or "form -" when unchanged)
#   active <bool>                whether the program was active before a pick
#   status <text>                the program's status bar message
#   clip <text>                  the clipboard
#   bench <landed> <picks> <median ms>, and "miss ..." for each lost pick
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.simplefilter("ignore")
HERE = os.path.dirname(os.path.abspath(__file__))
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


def fail(message):
    print("error " + message, flush=True)
    raise SystemExit(1)


def glib_try(f):
    try:
        return f()
    except GLib.Error:
        return None


def place_program(program, runtime):
    """A copy of the program in a folder of its own, with three phrases and
    貼り付け, Tab and 常に前面 on; returns the copy's path."""
    home = tempfile.mkdtemp(dir=runtime)
    os.makedirs(os.path.join(home, "phrases"))
    shutil.copy(program, os.path.join(home, "kirakira"))
    with open(os.path.join(home, "phrases", "p.txt"), "wb") as f:
        f.write(b"alpha\r\nbeta\r\ngamma\r\n")
    with open(os.path.join(home, "kirakira.ini"), "wb") as f:
        f.write(("%s\r\n%s\r\n1\r\n1\r\n1\r\n" % (os.path.join(home, "phrases"),
                                                 os.path.join(home, "phrases", "p.txt"))).encode())
    return os.path.join(home, "kirakira")


def start_program(path, env):
    start([path], env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                           XDG_STATE_HOME=os.path.join(os.path.dirname(path), "state"), **env))


class Form:
    """The native Wayland GTK form (portal_form.py) and its last report."""

    def __init__(self):
        self.proc = start([sys.executable, os.path.join(HERE, "portal_form.py"), "form"],
                          env=dict(os.environ, GDK_BACKEND="wayland"), stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            fail("form did not start")
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.last = ""

    def read(self):
        try:
            for line in self.proc.stdout:
                self.last = line.rstrip("\n")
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
            if role in ("check box", "toggle button", "switch", "push button"):
                for want in names:
                    if want.lower() in name.lower():
                        found.setdefault(want, node)
    return found if len(found) == len(names) else None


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


def pick(form, click, at, expect, timeout):
    """Clicks a phrase; the time in ms until the form reads `expect`."""
    before = form.read()
    t0 = click(*at)
    seen = wait_for(lambda: form.read() != before and form.read() == expect and form.read(), timeout)
    return (time.monotonic() - t0) * 1000 if seen else None


def report_picks(form, items, click, field):
    """Two picks into the form's first field (at `field`), with findings."""
    click(*field)
    time.sleep(0.3)
    for name, expect in (("alpha", "alpha|"), ("beta", "alpha|beta")):
        print("active " + str(program_active()), flush=True)
        pick(form, click, items[name], expect, 3)
        print("form " + (form.read() or "-"), flush=True)
        print("status " + status_text(), flush=True)
    print("status " + status_text(), flush=True)
    print("clip " + subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                                   text=True).stdout, flush=True)


def benchmark(form, items, click, field, key_end, picks):
    """Pick after pick, as a user fills a form: Tab moves on to the other
    field, where GTK selects the text, so each paste replaces it. After a
    miss the first field is clicked again and End pressed."""
    click(*field)
    time.sleep(0.3)
    landed, times, fields, target, append = 0, [], ["", ""], 0, True
    for i in range(picks):
        name = ("alpha", "beta", "gamma")[i % 3]
        fields[target] = (fields[target] if append else "") + name
        ms = pick(form, click, items[name], "|".join(fields), 3)
        if ms is not None:
            landed += 1
            times.append(ms)
            target, append = 1 - target, False
        else:
            print("miss %s -> %s" % ("|".join(fields), form.read()), flush=True)
            time.sleep(0.5)
            click(*field)
            key_end()
            time.sleep(0.5)
            fields = (form.read() or "|").split("|", 1)
            target, append = 0, True
        time.sleep(0.5)  # the next pick is no double click for GTK
    times.sort()
    median = times[len(times) // 2] if times else -1
    print("bench %d %d %.0f" % (landed, picks, median), flush=True)
