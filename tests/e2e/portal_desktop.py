# Runs one headless GNOME-like session (mutter with XWayland, the
# RemoteDesktop portal started on demand) as the calling user, inside the
# D-Bus session it is started in (dbus-run-session), and drives the program
# in it as a user would: a full-screen native Wayland form has the focus, the
# program's window (XWayland) shows two phrases, the portal's consent dialog
# is answered through AT-SPI, and phrases are clicked with mutter's own
# remote-desktop pointer. Prints its findings (see desktop_common.py).
#   key <method> <key> <state>   each key the program sent through the portal
#   portal_version <n>           the RemoteDesktop portal's version
#   dialogs <n>                  consent dialogs seen while the program
#                                started (remember, remembered)
#   token <mode>                 the restore token file's permissions (octal),
#                                in ~/.local/state/kirakira/; "none" if absent
# The answers:
#   accept, decline   the consent dialog's answer
#   remember          consent once: the dialog is accepted (its "remember"
#                     choice left as it is), two picks; then the program is
#                     started again and picks with no dialog expected
#   remembered        a new session for a user (HOME) who consented in an
#                     earlier one: the program starts and picks, no dialog
#                     expected
# remember and remembered stop early, printing only portal_version, when
# the portal keeps no consent (version 1).
# Usage: portal_desktop.py KIRAKIRA accept|decline|remember|remembered PICKS [X-LAYOUTS]
# X-LAYOUTS (e.g. "ru,us") is set as XWayland's keymap after the consent:
# the keymap the program reads there (mutter keeps its own).
import os
import subprocess
import sys
import time

from desktop_common import (Atspi, Form, apps, benchmark, compositor_env, desktop_session, end_children, fail,
                            find_controls, find_items, glib_try, place_program, report_picks, start, start_program,
                            wait_for)
from gi.repository import Gio, GLib

program, answer, picks = sys.argv[1], sys.argv[2], int(sys.argv[3])
x_layouts = sys.argv[4] if len(sys.argv) > 4 else ""
runtime = os.environ["XDG_RUNTIME_DIR"]


# What GNOME's session installs as /usr/share/xdg-desktop-portal/gnome-portals.conf.
GNOME_PORTALS = """[preferred]
default=gnome;gtk;
org.freedesktop.impl.portal.Access=gtk;
org.freedesktop.impl.portal.Notification=gtk;
"""


def main():
    desktop_session(dict(XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_TYPE="wayland"), GNOME_PORTALS)
    os.environ.update(GTK_A11Y="atspi", NO_AT_BRIDGE="0", GSETTINGS_BACKEND="memory")
    log = open(os.path.join(runtime, "mutter.log"), "w")
    start(["mutter", "--headless", "--virtual-monitor", "1024x768", "--wayland"], env=dict(os.environ, **compositor_env()),
          stdout=log, stderr=log)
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
    session = wait_for(lambda: glib_try(lambda: call("/org/gnome/Mutter/RemoteDesktop", rd, "CreateSession")), 10)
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

    def key_end():
        for state in (True, False):
            call(session, S, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (0xff57, state)))

    if answer in ("remember", "remembered"):
        version = portal_version(bus)
        print("portal_version %d" % version, flush=True)
        if version < 2:
            return
        path = place_program(program, runtime)
        for expect_dialog in ((True, False) if answer == "remember" else (False,)):
            consent_once_step(path, expect_dialog, click)
        return

    form = Form()
    start_program(place_program(program, runtime), dict(QT_QPA_PLATFORM="xcb"))

    # The consent dialog: asked for when 貼り付け is on at start.
    controls = wait_for(consent_dialog, 30)
    if not controls:
        fail("no consent dialog (bus calls: %s; accessible programs: %s)"
             % (", ".join(portal_calls()[:40]) or "none", ", ".join(app.get_name() or "?" for app in apps()) or "none"))
    answer_dialog(controls, answer == "accept")

    items = wait_for(lambda: find_items(["alpha", "beta", "gamma"]), 20)
    if not items:
        fail("no phrase list")
    time.sleep(2.0)  # the portal's session starts after the dialog closes

    # mutter hands XWayland its own keymap again when the portal's keyboard
    # starts (measured: one set before the consent was "us" again after it).
    if x_layouts and subprocess.run(["setxkbmap", "-layout", x_layouts], stderr=subprocess.DEVNULL).returncode != 0:
        fail("setxkbmap failed")
    if picks == 0:
        report_picks(form, items, click, (700, 200))
        print_keys()
    else:
        benchmark(form, items, click, (700, 200), key_end, picks,
                  compositor_log=compositor_env() and os.path.join(runtime, "mutter.log"))


def consent_dialog():
    return find_controls(["Allow remote interaction", "Share", "Cancel"])


def answer_dialog(controls, accept):
    if accept:
        controls["Allow remote interaction"].do_action(0)
        # "Share" stays insensitive until the switch is on.
        if not wait_for(lambda: controls["Share"].get_state_set().contains(Atspi.StateType.SENSITIVE), 5):
            fail("Share stays insensitive")
        controls["Share"].do_action(0)
    else:
        controls["Cancel"].do_action(0)
    if not wait_for(lambda: not find_controls(["Share"]), 10):
        fail("the consent dialog stays open")


def portal_version(bus):
    try:
        return bus.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                             "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", ("org.freedesktop.portal.RemoteDesktop", "version")),
                             None, Gio.DBusCallFlags.NONE, 30000, None).unpack()[0]
    except GLib.Error:
        return 0


TOKEN = os.path.join(os.environ["HOME"], ".local", "state", "kirakira", "portal-restore-token")


def token_written_since(when):
    try:
        return os.stat(TOKEN).st_mtime >= when
    except OSError:
        return False


def consent_once_step(path, expect_dialog, click):
    """Starts the program (and a new form); the portal's session is up once
    the program has written its new restore token. Counts the consent
    dialogs until then (each is accepted, so that a wrong one shows as a
    count, not as a hang), then two picks."""
    form = Form()
    started = time.time() - 1  # file times may lag the clock a little
    program_proc = start_program(path, dict(QT_QPA_PLATFORM="xcb"))
    dialogs = 0
    while True:
        seen = wait_for(lambda: consent_dialog() or token_written_since(started), 30)
        if not isinstance(seen, dict):
            break
        dialogs += 1
        answer_dialog(seen, True)
        if dialogs > 2:
            break
    print("dialogs %d" % dialogs, flush=True)
    if not token_written_since(started):
        fail("no session: no restore token written (dialog expected: %s)" % expect_dialog)
    try:
        print("token %o" % (os.stat(TOKEN).st_mode & 0o777), flush=True)
    except OSError:
        print("token none", flush=True)
    items = wait_for(lambda: find_items(["alpha", "beta", "gamma"]), 20)
    if not items:
        fail("no phrase list")
    time.sleep(1.0)
    report_picks(form, items, click, (700, 200))
    for proc in (program_proc, form.proc):
        proc.terminate()
        proc.wait(10)
    wait_for(lambda: not find_items(["alpha"]), 5)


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


try:
    main()
finally:
    end_children()
