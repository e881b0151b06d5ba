# Runs one headless KDE Plasma-like session (KWin with XWayland) as the
# calling user, inside the D-Bus session it is started in (dbus-run-session),
# and drives the program in it as a user would: a full-screen native Wayland
# form has the focus, the program's window (XWayland) shows three phrases,
# and phrases are clicked through KWin's fake input (kwin_input, allowed by
# KWIN_WAYLAND_NO_PERMISSION_CHECKS). Two ways for the program to paste:
#   portal  the RemoteDesktop portal (xdg-desktop-portal-kde). For a program
#           outside a sandbox it shows no consent dialog, only a
#           notification, which this driver receives as the desktop's
#           notification service and reports as "notice <summary>".
#   fake    no portal: KWin's fake input, granted to the program by its
#           desktop entry (X-KDE-Wayland-Interfaces)
# Prints its findings (see desktop_common.py).
# Usage: kwin_desktop.py KIRAKIRA KWIN_WAYLAND KWIN_INPUT portal|fake PICKS
import os
import subprocess
import sys
import time

from desktop_common import (Form, benchmark, end_children, fail, find_items, report_picks, start, start_program,
                            wait_for)
from gi.repository import Gio, GLib

program, kwin, kwin_input, way, picks = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
runtime = os.environ["XDG_RUNTIME_DIR"]

KEY_END = 107  # evdev KEY_END

NOTIFICATIONS = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>"""


notices = []


def serve_notifications(bus):
    """The desktop's notification service: prints each notice's summary."""
    def call(_connection, _sender, _path, _interface, method, args, invocation):
        if method == "Notify":
            notices.append(args[3])
            print("notice " + args[3], flush=True)
            invocation.return_value(GLib.Variant("(u)", (1,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "test", "1", "1.2")))
        else:
            invocation.return_value(None)
    node = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS)
    bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], call)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE)


def main():
    os.environ.update(XDG_CURRENT_DESKTOP="KDE", XDG_SESSION_TYPE="wayland", KDE_FULL_SESSION="true",
                      KDE_SESSION_VERSION="5", GTK_A11Y="atspi", NO_AT_BRIDGE="0", GSETTINGS_BACKEND="memory",
                      QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    log = open(os.path.join(runtime, "kwin.log"), "w")
    kwin_proc = start([kwin, "--virtual", "--xwayland", "--width", "1024", "--height", "768", "--socket", "wayland-0",
                       "--no-lockscreen", "--no-global-shortcuts"], stdout=log, stderr=log,
                      env=dict(os.environ, KWIN_WAYLAND_NO_PERMISSION_CHECKS="1"))
    if not wait_for(lambda: os.path.exists(os.path.join(runtime, "wayland-0")), 20):
        fail("KWin did not start")

    def x_display():
        # The XWayland KWin started: its display is on its command line.
        try:
            with open("/proc/%d/task/%d/children" % (kwin_proc.pid, kwin_proc.pid)) as f:
                pids = f.read().split()
            for pid in pids:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    words = f.read().decode().split("\0")
                if "Xwayland" in words[0]:
                    return next((w for w in words if w.startswith(":")), None)
        except OSError:
            pass
        return None
    display = wait_for(x_display, 20)
    if not display:
        fail("no XWayland")
    os.environ.update(WAYLAND_DISPLAY="wayland-0", DISPLAY=display)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    serve_notifications(bus)
    # Services the bus starts (the portal) see the session's displays.
    names = ("WAYLAND_DISPLAY", "DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "KDE_FULL_SESSION",
             "KDE_SESSION_VERSION")
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "UpdateActivationEnvironment", GLib.Variant("(a{ss})", ({k: os.environ[k] for k in names},)),
                  None, Gio.DBusCallFlags.NONE, 5000, None)

    tool = start([kwin_input], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def send(command):
        tool.stdin.write(command + "\n")
        tool.stdin.flush()
        lines = []
        for line in iter(tool.stdout.readline, ""):
            if line.strip() == "ok":
                return lines
            lines.append(line.strip())
        fail("kwin_input: " + " ".join(lines))

    def click(x, y):
        send("click %d %d" % (x, y))
        return time.monotonic()

    def active_window():
        return next((w.split(" ", 3)[3] for w in send("windows") if w.startswith("window 1 ")), "")

    form = Form()
    start_program(program, runtime, dict(QT_QPA_PLATFORM="xcb"))
    items = wait_for(lambda: find_items(["alpha", "beta", "gamma"]), 20)
    if not items:
        fail("no phrase list")
    # The portal's session starts when 貼り付け is on at start; the portal
    # tells the user so.
    if way == "portal":
        if not wait_for(lambda: notices, 20):
            fail("no notice from the portal")
        wait_for(lambda: False, 1.0)  # answering the portal's further calls
    if picks == 0:
        report_picks(form, items, click, (700, 200))
        print("focus " + active_window(), flush=True)
    else:
        benchmark(form, items, click, (700, 200), lambda: send("key %d" % KEY_END), picks)


try:
    main()
finally:
    end_children()
