# Runs one headless KDE Plasma-like session (KWin with XWayland) as the
# calling user, inside the D-Bus session it is started in (dbus-run-session),
# and drives the program in it as a user would: a full-screen native Wayland
# form has the focus, the program's window (XWayland) shows three phrases,
# and phrases are clicked through KWin's fake input (kwin_input). KWin
# offers fake input and its window list only to programs whose desktop entry
# asks for them, matched by the path of the program (the first word of the
# entry's Exec), among the entries KDE's service cache knows: this driver
# writes entries for kwin_input and, in "fake", for the program (from the
# entry that is installed with it), and the applications menu a Plasma
# session has. The session's environment and portal choice are Plasma's
# (KDE_SESSION_VERSION: KWin's major version). Two ways for the program to
# paste:
#   portal  the RemoteDesktop portal (xdg-desktop-portal-kde). For a program
#           outside a sandbox it shows no consent dialog, only a
#           notification, which this driver receives as the desktop's
#           notification service and reports as "notice <summary>".
#   fake    no portal (the program is on a bus without services): KWin's
#           fake input, granted by the program's desktop entry
#           (X-KDE-Wayland-Interfaces)
#   bare    the same without the program's desktop entry: nothing granted
# PHRASES (comma-separated, three) replace "alpha,beta,gamma"; with
# BUSY_MS the form is busy that long at each Ctrl+V (see portal_form.py).
# Prints its findings (see desktop_common.py), and
#   plasma <n>    Plasma's major version (KWin's)
#   dialogs <n>   in "portal": the portal's consent dialogs answered (Plasma 6)
# Usage: kwin_desktop.py KIRAKIRA KWIN_WAYLAND KWIN_INPUT DESKTOP_ENTRY portal|fake|bare PICKS [PHRASES [BUSY_MS]]
import glob
import os
import subprocess
import sys
import time

from desktop_common import (PHRASES, Form, apps, benchmark, compositor_env, config_home, controls_seen, desktop_session, end_children,
                            fail, find_controls, find_items, report_picks, start, place_program, start_program,
                            update_activation_environment, wait_for)
from gi.repository import Gio, GLib

program, kwin, kwin_input, entry, way = sys.argv[1:6]
picks = int(sys.argv[6])
phrases = sys.argv[7].split(",") if len(sys.argv) > 7 else list(PHRASES)
busy_ms = int(sys.argv[8]) if len(sys.argv) > 8 else 0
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


def kde_session_version():
    """Plasma's major version, as its session tells its programs: KWin's."""
    try:
        # Off the bus: KWin would start the portal there before the session's
        # environment is set.
        words = subprocess.run([kwin, "--version"], capture_output=True, text=True, timeout=20,
                               env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")).stdout.split()
        return words[-1].split(".")[0] if words and words[-1][:1].isdigit() else "5"
    except (OSError, subprocess.TimeoutExpired):
        return "5"


def write_entry(name, text):
    folder = os.path.join(runtime, "share", "applications")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


# What Plasma's session installs as /usr/share/xdg-desktop-portal/kde-portals.conf.
KDE_PORTALS = """[preferred]
default=kde;
"""


# Plasma's applications menu (plasma-applications.menu, found by the session's
# XDG_MENU_PREFIX), in short: KDE's service cache of KDE Frameworks 6 knows
# only the desktop entries a menu takes in, and KWin 6 finds a program's
# entry there; with no menu at all, no entry is found and nothing granted.
PLASMA_MENU = """<!DOCTYPE Menu PUBLIC "-//freedesktop//DTD Menu 1.0//EN"
 "http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd">
<Menu><Name>Applications</Name><DefaultAppDirs/><DefaultDirectoryDirs/><Include><All/></Include></Menu>
"""


def main():
    menus = os.path.join(config_home(), "menus")
    os.makedirs(menus, exist_ok=True)
    with open(os.path.join(menus, "plasma-applications.menu"), "w") as f:
        f.write(PLASMA_MENU)
    version = kde_session_version()
    print("plasma " + version, flush=True)
    desktop_session(dict(XDG_CURRENT_DESKTOP="KDE", XDG_SESSION_TYPE="wayland", KDE_FULL_SESSION="true",
                         KDE_SESSION_VERSION=version, XDG_MENU_PREFIX="plasma-"), KDE_PORTALS)
    os.environ.update(GTK_A11Y="atspi", NO_AT_BRIDGE="0", GSETTINGS_BACKEND="memory",
                      QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_DATA_HOME=os.path.join(runtime, "share"))
    write_entry("kirakira-test-input.desktop",
                "[Desktop Entry]\nType=Application\nName=test input\nNoDisplay=true\nExec=%s\n"
                "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management\n" % kwin_input)
    path = place_program(program, runtime, phrases)
    if way == "fake":
        # As installed: the entry starts the program by its full path.
        with open(entry) as f:
            text = f.read()
        if "\nExec=kirakira\n" not in text:
            fail("the desktop entry does not start kirakira")
        write_entry(os.path.basename(entry), text.replace("\nExec=kirakira\n", "\nExec=%s\n" % path))
    log = open(os.path.join(runtime, "kwin.log"), "w")
    # KWin itself runs without the two that choose Qt's KDE theme: with them
    # KWin 6.3 on Qt 6.8 crashes at start (the session's other programs get
    # them).
    kwin_env = {k: v for k, v in os.environ.items() if k not in ("KDE_FULL_SESSION", "KDE_SESSION_VERSION")}
    kwin_env.update(compositor_env())
    kwin_proc = start([kwin, "--virtual", "--xwayland", "--width", "1024", "--height", "768", "--socket", "wayland-0",
                       "--no-lockscreen", "--no-global-shortcuts"], env=kwin_env, stdout=log, stderr=log)
    if not wait_for(lambda: os.path.exists(os.path.join(runtime, "wayland-0")), 20):
        fail("KWin did not start")

    def x_display():
        # KWin holds the X display's lock file itself (KWin 6 starts XWayland
        # only when the first X client connects; 5.27 at once, as its child,
        # whose command line names the display).
        try:
            with open("/proc/%d/task/%d/children" % (kwin_proc.pid, kwin_proc.pid)) as f:
                pids = f.read().split()
            for pid in pids:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    words = f.read().decode().split("\0")
                if "Xwayland" in words[0]:
                    return next((w for w in words if w.startswith(":")), None)
            for lock in glob.glob("/tmp/.X*-lock"):
                with open(lock) as f:
                    if f.read().strip() == str(kwin_proc.pid):
                        return ":" + os.path.basename(lock)[2:-5]
        except OSError:
            pass
        return None
    display = wait_for(x_display, 20)
    if not display:
        with open(os.path.join(runtime, "kwin.log")) as f:
            fail("no XWayland (KWin's log ends: %s)" % " / ".join(f.read().splitlines()[-6:]))
    os.environ.update(WAYLAND_DISPLAY="wayland-0", DISPLAY=display)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    serve_notifications(bus)
    # Services the bus starts (the portal) see the session's displays.
    names = ("WAYLAND_DISPLAY", "DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "KDE_FULL_SESSION",
             "KDE_SESSION_VERSION", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON")
    update_activation_environment({k: os.environ[k] for k in names})

    tool = start([kwin_input], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def send(command):
        try:
            tool.stdin.write(command + "\n")
            tool.stdin.flush()
        except BrokenPipeError:
            fail("kwin_input ended: " + " ".join(line.strip() for line in tool.stdout))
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

    form = Form(busy_ms)
    extra = dict(QT_QPA_PLATFORM="xcb", QT_MESSAGE_PATTERN="%{time process} %{category}: %{message}", QT_LOGGING_RULES="kirakira.paste.kwin.debug=true;kirakira.clipboard.x11.debug=true")
    if way in ("fake", "bare"):
        extra["DBUS_SESSION_BUS_ADDRESS"] = bus_without_services(bus)
    start_program(path, extra)
    items = wait_for(lambda: find_items(phrases), 20)
    if not items:
        fail("no phrase list")
    # The portal's session starts when 貼り付け is on at start. Plasma 5's
    # portal starts it and tells the user so in a notice; Plasma 6's asks
    # first, in a dialog ("Remote control requested", with "Allow restoring
    # on future sessions"), which is accepted as it comes.
    if way == "portal":
        def consent_dialog():
            return find_controls(["Share", "Cancel"], "xdg-desktop-portal-kde")
        seen = wait_for(lambda: notices or consent_dialog(), 20)
        if not seen:
            fail("no notice from the portal (accessible programs: %s; the portal's controls: %s)"
                 % (", ".join(app.get_name() or "?" for app in apps()), ", ".join(controls_seen())))
        print("dialogs %d" % isinstance(seen, dict), flush=True)
        if isinstance(seen, dict):
            seen["Share"].do_action(0)
            if not wait_for(lambda: not consent_dialog(), 10):
                fail("the consent dialog stays open")
        wait_for(lambda: False, 1.0)  # answering the portal's further calls
    if picks == 0:
        report_picks(form, items, click, (700, 200), phrases)
        print("focus " + active_window(), flush=True)
        # What Wayland's windows would paste now.
        print("wayland-clip " + next((w[5:] for w in send("clip") if w.startswith("clip")), ""), flush=True)
    else:
        benchmark(form, items, click, (700, 200), lambda: send("key %d" % KEY_END), picks, phrases,
                  compositor_env() and os.path.join(runtime, "kwin.log"))


try:
    main()
finally:
    end_children()
