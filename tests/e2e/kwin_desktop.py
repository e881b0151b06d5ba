# Runs one headless KDE Plasma-like session (KWin with XWayland) as the
# calling user, inside the D-Bus session it is started in (dbus-run-session),
# and drives the program in it as a user would: a full-screen native Wayland
# form has the focus, the program's window (XWayland) shows three phrases,
# and phrases are clicked through KWin's fake input (kwin_input). KWin
# offers fake input and its window list only to programs whose desktop entry
# asks for them, matched by the path of the program: this driver writes
# entries for kwin_input and, in "fake", for the program (from the entry
# that is installed with it). Two ways for the program to paste:
#   portal  the RemoteDesktop portal (xdg-desktop-portal-kde). For a program
#           outside a sandbox it shows no consent dialog, only a
#           notification, which this driver receives as the desktop's
#           notification service and reports as "notice <summary>".
#   fake    no portal (the program is on a bus without services): KWin's
#           fake input, granted by the program's desktop entry
#           (X-KDE-Wayland-Interfaces)
#   bare    the same without the program's desktop entry: nothing granted
# Prints its findings (see desktop_common.py).
# Usage: kwin_desktop.py KIRAKIRA KWIN_WAYLAND KWIN_INPUT DESKTOP_ENTRY portal|fake|bare PICKS
import os
import subprocess
import sys
import time

from desktop_common import (Form, benchmark, end_children, fail, find_items, report_picks, start, place_program,
                            start_program, wait_for)
from gi.repository import Gio, GLib

program, kwin, kwin_input, entry, way = sys.argv[1:6]
picks = int(sys.argv[6])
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


A11Y = """<node><interface name="org.a11y.Bus">
<method name="GetAddress"><arg type="s" direction="out"/></method></interface></node>"""


def bus_without_services(session_bus):
    """A session bus of its own that starts no services, so no portal; this
    driver tells programs on it where the accessibility bus is."""
    config = os.path.join(runtime, "bare-bus.conf")
    with open(config, "w") as f:
        f.write('<busconfig><type>session</type><listen>unix:dir=%s</listen>'
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>' % runtime)
    daemon = start(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                   stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    a11y = session_bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, None,
                                 Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    bare = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    bare.register_object("/org/a11y/bus", Gio.DBusNodeInfo.new_for_xml(A11Y).interfaces[0],
                         lambda *call: call[-1].return_value(GLib.Variant("(s)", (a11y,))))
    Gio.bus_own_name_on_connection(bare, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE)
    bus_without_services.keep = bare
    return address


def write_entry(name, text):
    folder = os.path.join(runtime, "share", "applications")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


def main():
    os.environ.update(XDG_CURRENT_DESKTOP="KDE", XDG_SESSION_TYPE="wayland", KDE_FULL_SESSION="true",
                      KDE_SESSION_VERSION="5", GTK_A11Y="atspi", NO_AT_BRIDGE="0", GSETTINGS_BACKEND="memory",
                      QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_DATA_HOME=os.path.join(runtime, "share"))
    write_entry("kirakira-test-input.desktop",
                "[Desktop Entry]\nType=Application\nName=test input\nNoDisplay=true\nExec=%s\n"
                "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management\n" % kwin_input)
    path = place_program(program, runtime)
    if way == "fake":
        # As installed: the entry starts the program by its full path.
        with open(entry) as f:
            text = f.read()
        if "\nExec=kirakira\n" not in text:
            fail("the desktop entry does not start kirakira")
        write_entry(os.path.basename(entry), text.replace("\nExec=kirakira\n", "\nExec=%s\n" % path))
    log = open(os.path.join(runtime, "kwin.log"), "w")
    kwin_proc = start([kwin, "--virtual", "--xwayland", "--width", "1024", "--height", "768", "--socket", "wayland-0",
                       "--no-lockscreen", "--no-global-shortcuts"], stdout=log, stderr=log)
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
    extra = dict(QT_QPA_PLATFORM="xcb", QT_LOGGING_RULES="kirakira.paste.kwin.debug=true")
    if way in ("fake", "bare"):
        extra["DBUS_SESSION_BUS_ADDRESS"] = bus_without_services(bus)
    start_program(path, extra)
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
