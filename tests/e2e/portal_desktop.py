# Runs one headless GNOME-like session (mutter with XWayland, the
# RemoteDesktop portal started on demand) as the calling user, inside the
# D-Bus session it is started in (dbus-run-session), and drives the program
# in it as a user would: a full-screen native Wayland form has the focus, the
# program's window (XWayland) shows two phrases, the portal's consent dialog
# is answered through AT-SPI, and phrases are clicked with mutter's own
# remote-desktop pointer. Prints one line per finding for the test to check:
#   form <field1>|<field2>       after each pick (or "form -" when unchanged)
#   status <text>                the program's status bar message
#   clip <text>                  the clipboard
#   bench <landed> <picks> <median ms>
#   key <method> <key> <state>   each key the program sent through the portal
# Usage: portal_desktop.py KIRAKIRA accept|decline PICKS [X-LAYOUTS]
# X-LAYOUTS (e.g. "ru,us") is set as XWayland's keymap after the consent:
# the keymap the program reads there (mutter keeps its own).
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

warnings.simplefilter("ignore")
HERE = os.path.dirname(os.path.abspath(__file__))
program, answer, picks = sys.argv[1], sys.argv[2], int(sys.argv[3])
x_layouts = sys.argv[4] if len(sys.argv) > 4 else ""
runtime = os.environ["XDG_RUNTIME_DIR"]
children = []


def start(args, env=None, **kw):
    p = subprocess.Popen(args, env=env, **kw)
    children.append(p)
    return p


def wait_for(predicate, timeout):
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return None


def fail(message):
    print("error " + message, flush=True)
    raise SystemExit(1)


def main():
    os.environ.update(XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_TYPE="wayland", GTK_A11Y="atspi",
                      NO_AT_BRIDGE="0", GSETTINGS_BACKEND="memory")
    log = open(os.path.join(runtime, "mutter.log"), "w")
    start(["mutter", "--headless", "--virtual-monitor", "1024x768", "--wayland"], stdout=log, stderr=log)
    if not wait_for(lambda: os.path.exists(os.path.join(runtime, "wayland-0")), 20):
        fail("mutter did not start")

    def x_display():
        with open(os.path.join(runtime, "mutter.log")) as f:
            for line in f:
                if "Using public X11 display" in line:
                    return line.split("display ")[1].split(",")[0].strip()
        return None
    display = wait_for(x_display, 20)
    auth = wait_for(lambda: [n for n in os.listdir(runtime) if n.startswith(".mutter-Xwaylandauth")], 20)
    if not display or not auth:
        fail("no XWayland")
    os.environ.update(WAYLAND_DISPLAY="wayland-0", DISPLAY=display, XAUTHORITY=os.path.join(runtime, auth[0]))
    # Every call and error on the session bus: the program's keys to the
    # portal and the portal's to its GNOME back end, and where a session that
    # never showed its dialog got stuck.
    monitor_log = open(os.path.join(runtime, "monitor.log"), "w")
    start(["dbus-monitor", "--session", "type='method_call'", "type='error'"],
          stdout=monitor_log, stderr=subprocess.DEVNULL)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    rd = "org.gnome.Mutter.RemoteDesktop"

    def call(path, iface, method, args=None):
        return bus.call_sync(rd, path, iface, method, args, None, Gio.DBusCallFlags.NONE, 5000, None)
    session = wait_for(lambda: _try(lambda: call("/org/gnome/Mutter/RemoteDesktop", rd, "CreateSession")), 10)
    if not session:
        fail("no mutter remote desktop")
    session = session.unpack()[0]
    S = rd + ".Session"
    call(session, S, "Start")

    def click(x, y):
        call(session, S, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (-5000.0, -5000.0)))
        call(session, S, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (float(x), float(y))))
        call(session, S, "NotifyPointerButton", GLib.Variant("(ib)", (272, True)))
        call(session, S, "NotifyPointerButton", GLib.Variant("(ib)", (272, False)))
        return time.monotonic()

    form = start([sys.executable, os.path.join(HERE, "portal_form.py"), "form"],
                 env=dict(os.environ, GDK_BACKEND="wayland"), stdout=subprocess.PIPE, text=True)
    if form.stdout.readline().strip() != "ready":
        fail("form did not start")
    os.set_blocking(form.stdout.fileno(), False)

    # The program in a folder of its own, with 貼り付け, Tab and 常に前面 on.
    home = tempfile.mkdtemp(dir=runtime)
    os.makedirs(os.path.join(home, "phrases"))
    shutil.copy(program, os.path.join(home, "kirakira"))
    with open(os.path.join(home, "phrases", "p.txt"), "wb") as f:
        f.write(b"alpha\r\nbeta\r\ngamma\r\n")
    with open(os.path.join(home, "kirakira.ini"), "wb") as f:
        f.write(("%s\r\n%s\r\n1\r\n1\r\n1\r\n" % (os.path.join(home, "phrases"),
                                                 os.path.join(home, "phrases", "p.txt"))).encode())
    start([os.path.join(home, "kirakira")],
          env=dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   XDG_STATE_HOME=os.path.join(home, "state")))

    # The consent dialog: asked for when 貼り付け is on at start.
    controls = wait_for(lambda: find_controls(["Allow remote interaction", "Share", "Cancel"]), 30)
    if not controls:
        fail("no consent dialog (bus calls: %s; accessible programs: %s)"
             % (", ".join(portal_calls()[:40]) or "none", ", ".join(app.get_name() or "?" for app in apps()) or "none"))
    if answer == "accept":
        controls["Allow remote interaction"].do_action(0)
        # "Share" stays insensitive until the switch is on.
        if not wait_for(lambda: controls["Share"].get_state_set().contains(Atspi.StateType.SENSITIVE), 5):
            fail("Share stays insensitive")
        controls["Share"].do_action(0)
    else:
        controls["Cancel"].do_action(0)
    if not wait_for(lambda: not find_controls(["Share"]), 10):
        fail("the consent dialog stays open")

    items = wait_for(lambda: find_items(["alpha", "beta", "gamma"]), 20)
    if not items:
        fail("no phrase list")
    time.sleep(2.0)  # the portal's session starts after the dialog closes

    last = [""]

    def read_form():
        try:
            for line in form.stdout:
                last[0] = line.rstrip("\n")
        except (BlockingIOError, TypeError):
            pass
        return last[0]

    def pick(name, expect, timeout):
        before = read_form()
        t0 = click(*items[name])
        seen = wait_for(lambda: read_form() != before and read_form() == expect and read_form(), timeout)
        return (time.monotonic() - t0) * 1000 if seen else None

    # mutter hands XWayland its own keymap again when the portal's keyboard
    # starts (measured: one set before the consent was "us" again after it).
    if x_layouts and subprocess.run(["setxkbmap", "-layout", x_layouts], stderr=subprocess.DEVNULL).returncode != 0:
        fail("setxkbmap failed")
    click(700, 200)  # into the first field
    time.sleep(0.3)
    if picks == 0:
        for name, expect in (("alpha", "alpha|"), ("beta", "alpha|beta")):
            print("active " + str(program_active()), flush=True)
            pick(name, expect, 3)
            print("form " + (read_form() or "-"), flush=True)
            print("status " + status_text(), flush=True)
        print("status " + status_text(), flush=True)
        print("clip " + subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                                       text=True).stdout, flush=True)
        print_keys()
        return
    # Pick after pick, as a user fills a form: Tab moves on to the other
    # field, where GTK selects the text, so each paste replaces it. After a
    # miss the first field is clicked again (the caret then ends its text).
    landed, times, fields, target, append = 0, [], ["", ""], 0, True
    for i in range(picks):
        name = ("alpha", "beta", "gamma")[i % 3]
        fields[target] = (fields[target] if append else "") + name
        ms = pick(name, "|".join(fields), 3)
        if ms is not None:
            landed += 1
            times.append(ms)
            target, append = 1 - target, False
        else:
            print("miss %s -> %s" % ("|".join(fields), read_form()), flush=True)
            time.sleep(0.5)
            click(700, 200)
            for state in (True, False):
                call(session, S, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (0xff57, state)))  # End
            time.sleep(0.5)
            fields = (read_form() or "|").split("|", 1)
            target, append = 0, True
        time.sleep(0.5)  # the next pick is no double click for GTK
    times.sort()
    median = times[len(times) // 2] if times else -1
    print("bench %d %d %.0f" % (landed, picks, median), flush=True)


REMOTE_DESKTOP = "interface=org.freedesktop.portal.RemoteDesktop;"
IMPL_REMOTE_DESKTOP = "interface=org.freedesktop.impl.portal.RemoteDesktop;"


# The bus's calls from the program's first call to the portal on, and its
# errors with their text.
def portal_calls():
    calls, error = [], None
    with open(os.path.join(runtime, "monitor.log")) as f:
        for line in f:
            if error is not None:
                calls.append("error %s %s" % (error, line.strip()))
                error = None
            elif line.startswith("method call") and (calls or REMOTE_DESKTOP in line):
                interface = line.split("interface=", 1)[-1].split(";", 1)[0]
                calls.append(interface.rsplit(".", 1)[-1] + "." + line.rsplit("member=", 1)[-1].strip())
            elif line.startswith("error ") and calls:
                error = line.rsplit("error_name=", 1)[-1].split(" ", 1)[0]
    return calls


def print_keys():
    monitor_log = os.path.join(runtime, "monitor.log")
    method, values = None, []
    with open(monitor_log) as f:
        for line in f:
            line = line.strip()
            if line.startswith("method call"):
                method = None
                if "member=NotifyKeyboard" in line and (REMOTE_DESKTOP in line or IMPL_REMOTE_DESKTOP in line):
                    method = line.rsplit("member=", 1)[-1]
                    if IMPL_REMOTE_DESKTOP in line:
                        method = "impl." + method  # as the portal passed it on to its GNOME back end
                values = []
            elif method and line.split(" ")[0] in ("int32", "uint32"):
                values.append(line.split(" ")[1])
                if len(values) == 2:
                    print("key %s %s %s" % (method, values[0], values[1]), flush=True)
                    method = None


def _try(f):
    try:
        return f()
    except GLib.Error:
        return None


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


def find_controls(names):
    found = {}
    for app in apps():
        if "portal" not in (app.get_name() or ""):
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


try:
    main()
finally:
    for child in reversed(children):
        child.terminate()
    for child in reversed(children):
        try:
            child.wait(3)
        except subprocess.TimeoutExpired:
            child.kill()
