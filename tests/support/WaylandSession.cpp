/*
 * Runs a headless sway or labwc in a temporary runtime folder, and lets a test start programs
 * there, find their windows and click on them. The constructor keeps a fixed order: runtime
 * folder, compositor, the environment that its first command writes, the Wayland connection and,
 * on labwc, the X connection; m_ok is set only at the end, and a failed step leaves its reason in
 * m_error. On sway the windows come from swaymsg's JSON tree; on labwc they are pieced together
 * from toplevel events, X properties and the times at which programs started.
 */
#include "support/WaylandSession.h"

#include "support/Wait.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <wayland-client.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kSteadyMs = 250;   // a window that kept its place this long has settled

// labwc: the place of the n-th program started, the top-left corner of its
// windows' client areas (the program's window is 329 pixels wide, a form
// less, the output 1280).
QPoint labwcPlace(int n)
{
    // Three columns, then the next row: n = 4 is column 1 of row 1, so (420, 400). The last column
    // starts at 820, so a window 329 pixels wide ends at 1149, still on the output.
    return QPoint(20 + 400 * (n % 3), 40 + 360 * (n / 3));
}

// Asks with SIGTERM and falls back to SIGKILL after three seconds, so a call can block for about
// six. A null pointer or an ended process is left alone, and the object stays the caller's to
// delete.
void stop(QProcess *p)
{
    if (!p || p->state() == QProcess::NotRunning)
        return;
    p->terminate();
    if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished(3000);
    }
}

// Walks the tree depth first and appends a view for each node with a positive pid. A node without
// one only leads on to its children.
void collectSwayViews(const QJsonObject &node, QList<WaylandSession::View> &views)
{
    if (node.contains(QLatin1String("pid")) && node.value(QLatin1String("pid")).toInteger() > 0) {
        const QJsonObject rect = node.value(QLatin1String("rect")).toObject();
        const QJsonObject inner = node.value(QLatin1String("window_rect")).toObject();
        WaylandSession::View v;
        v.pid = node.value(QLatin1String("pid")).toInteger();
        v.title = node.value(QLatin1String("name")).toString();
        v.shell = node.value(QLatin1String("shell")).toString();
        v.focused = node.value(QLatin1String("focused")).toBool();
        // window_rect is relative to the node's own rect, so the two origins are added: a rect at
        // x 100 with an inner x of 2 puts the client area at 102.
        v.client = QRect(rect.value(QLatin1String("x")).toInt() + inner.value(QLatin1String("x")).toInt(),
                         rect.value(QLatin1String("y")).toInt() + inner.value(QLatin1String("y")).toInt(),
                         inner.value(QLatin1String("width")).toInt(), inner.value(QLatin1String("height")).toInt());
        // Missing JSON values read as 0, so a node without a usable window_rect counts as not yet
        // placed, and viewOfPid() goes on waiting for it.
        v.placed = v.client.width() > 0;
        views.append(v);
    }
    // Sway keeps floating windows in a list apart from the tiled ones; without the second key they
    // would never be found.
    for (const char *key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(key)).toArray())
            collectSwayViews(child.toObject(), views);
    }
}

// Whether a signal is still pending for the process (not yet taken by it).
bool signalPending(qint64 pid, int signal)
{
    // A status file that cannot be opened, as when the process is gone, gives false. That ends a
    // wait for the signal to be taken at once, but it does not show that the process is alive.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // Signal n is bit n - 1 of the mask: SIGHUP (1) tests 0x1, SIGTERM (15) tests 0x4000.
    const quint64 bit = quint64(1) << (signal - 1);
    for (const QByteArray &line : status.readAll().split('\n')) {
        // SigPnd is for the one thread, ShdPnd for the whole process, which is where kill() puts a
        // signal. Both labels are seven characters long with the colon, and the hexadecimal mask
        // follows.
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
            if (line.mid(7).trimmed().toULongLong(nullptr, 16) & bit)
                return true;
        }
    }
    return false;
}

} // namespace

// labwc's windows, as wlr foreign toplevel management and the X server
// tell them, and the programs they belong to.
struct WaylandSession::Labwc {
    // Filled in by the handle's events, except for pid and place: views() works those out and
    // keeps them here, so that a later call comes to the same answer.
    struct Toplevel {
        zwlr_foreign_toplevel_handle_v1 *handle = nullptr;
        QString title;
        bool activated = false;
        qint64 seenMs = -1;   // when first complete, on `clock`
        qint64 pid = 0;       // 0: not yet known
        int place = -1;       // the program's place, for a native window
    };
    // startedMs is on the same clock as Toplevel::seenMs. The two are compared to tell which
    // program a native window belongs to.
    struct Program {
        qint64 pid = 0;
        qint64 startedMs = 0;
        int place = 0;
    };
    QElapsedTimer clock;
    zwlr_foreign_toplevel_manager_v1 *manager = nullptr;
    wl_output *outputProxy = nullptr;
    // Owns its elements: the closed event frees a single one, the destructor those that are left.
    QList<Toplevel *> toplevels;   // in the order they appeared
    QList<Program> programs;       // in the order they started
    // Empty until the output's current mode arrives. click() passes it as the extent of absolute
    // pointer motion, so the constructor does not go on without it.
    QSize output;                  // the output's size (at 0,0)
    Display *x = nullptr;
    qint64 pid = 0;                // labwc's
    QString config;                // its rc.xml

    // The proxies can only be destroyed while the Wayland connection is open, so this has to run
    // before wl_display_disconnect().
    ~Labwc()
    {
        for (Toplevel *t : toplevels) {
            zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
            delete t;
        }
        if (manager)
            zwlr_foreign_toplevel_manager_v1_destroy(manager);
        if (outputProxy)
            wl_output_destroy(outputProxy);
        if (x)
            XCloseDisplay(x);
    }

    // The handle listeners get the whole Labwc as their data and find their own entry here. Null
    // means that the handle is not in the list.
    Toplevel *of(zwlr_foreign_toplevel_handle_v1 *handle)
    {
        for (Toplevel *t : toplevels) {
            if (t->handle == handle)
                return t;
        }
        return nullptr;
    }

    // Runs when the manager announces a window. Title and state come in later events, so the entry
    // starts incomplete, and the listener has to be attached here, before those events are
    // dispatched.
    static void toplevel(void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle)
    {
        auto *self = static_cast<Labwc *>(data);
        auto *t = new Toplevel;
        t->handle = handle;
        self->toplevels.append(t);
        // One table, built on the first call, serves all handles. Events of no interest still need
        // an empty function, because libwayland aborts when an event meets a null entry.
        static const zwlr_foreign_toplevel_handle_v1_listener listener = [] {
            zwlr_foreign_toplevel_handle_v1_listener l{};
            l.title = [](void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *title) {
                if (Toplevel *t = static_cast<Labwc *>(data)->of(handle))
                    t->title = QString::fromUtf8(title);
            };
            l.app_id = [](void *, zwlr_foreign_toplevel_handle_v1 *, const char *) {};
            l.output_enter = [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {};
            l.output_leave = [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {};
            l.state = [](void *data, zwlr_foreign_toplevel_handle_v1 *handle, wl_array *states) {
                Toplevel *t = static_cast<Labwc *>(data)->of(handle);
                if (!t)
                    return;
                // The event carries the complete set of states, so the flag is cleared first: an
                // array without "activated" means that the window lost the focus.
                t->activated = false;
                const auto *state = static_cast<const uint32_t *>(states->data);
                for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
                    if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
                        t->activated = true;
                }
            };
            // Done closes a batch of changes such as title and state. Only the first one sets the
            // time; otherwise a later change of title would make the window look younger than it
            // is, and views() could give it to a program started since.
            l.done = [](void *data, zwlr_foreign_toplevel_handle_v1 *handle) {
                auto *self = static_cast<Labwc *>(data);
                Toplevel *t = self->of(handle);
                if (t && t->seenMs < 0)
                    t->seenMs = self->clock.elapsed();
            };
            // The compositor sends nothing more for this handle. The entry leaves the list before
            // it is deleted, so views() and of() cannot meet a dangling pointer.
            l.closed = [](void *data, zwlr_foreign_toplevel_handle_v1 *handle) {
                auto *self = static_cast<Labwc *>(data);
                Toplevel *t = self->of(handle);
                self->toplevels.removeOne(t);
                zwlr_foreign_toplevel_handle_v1_destroy(handle);
                delete t;
            };
            l.parent = [](void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *) {};
            return l;
        }();
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, self);
    }

    // The X server's client windows (as its window manager lists them)
    // with their processes, titles and client areas on the output.
    struct XWindow {
        qint64 pid = 0;
        QString title;
        QRect client;
    };
    // Gives an empty list while there is no X connection. The error handler is set for the whole
    // process, so it is swapped only for the length of this call.
    QList<XWindow> xWindows() const
    {
        QList<XWindow> windows;
        if (!x)
            return windows;
        // A window may go between the list and the questions about it: its
        // error is not the end of the test (Xlib's own handler exits).
        const XErrorHandler before = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        const Window root = DefaultRootWindow(x);
        // The bytes are an array of longs, one for each window: where a long has 8 bytes, 24 bytes
        // are three windows.
        const QByteArray list = property(root, "_NET_CLIENT_LIST", XA_WINDOW);
        const auto *ids = reinterpret_cast<const unsigned long *>(list.constData());
        for (int i = 0; i < list.size() / int(sizeof(unsigned long)); ++i) {
            XWindow w;
            const QByteArray pid = property(ids[i], "_NET_WM_PID", XA_CARDINAL);
            // A window that does not tell its process yields no bytes; the size check then leaves
            // pid at 0 instead of reading past the end.
            if (pid.size() >= int(sizeof(unsigned long)))
                w.pid = qint64(*reinterpret_cast<const unsigned long *>(pid.constData()));
            w.title = QString::fromUtf8(property(ids[i], "_NET_WM_NAME", XInternAtom(x, "UTF8_STRING", False)));
            XWindowAttributes attributes;
            int rootX = 0;
            int rootY = 0;
            Window child = 0;
            // Translating the window's own (0, 0) to the root gives its place on the output,
            // whatever its parent is. If either call fails, client stays empty, and its width of 0
            // makes views() report the window as not placed.
            if (XGetWindowAttributes(x, ids[i], &attributes)
                && XTranslateCoordinates(x, ids[i], root, 0, 0, &rootX, &rootY, &child))
                w.client = QRect(rootX, rootY, attributes.width, attributes.height);
            windows.append(w);
        }
        // X errors arrive after the call that caused them. The sync brings in those still on their
        // way while the quiet handler is set; without it they could reach the old one.
        XSync(x, False);
        XSetErrorHandler(before);
        return windows;
    }

    // A property's items (longs for 32-bit formats, as Xlib hands them).
    QByteArray property(Window window, const char *name, Atom type) const
    {
        Atom actualType = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        QByteArray value;
        // The length is counted in units of 4 bytes, so at most 256 KiB are read. A missing
        // property or one of another type has no items, and the result is empty.
        if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 1 << 16, False, type, &actualType, &format,
                               &items, &after, &data) == Success && data) {
            // Xlib stores each 32-bit item in a long, so the size in memory differs from the
            // format: three items take 24 bytes where a long has 8, not 12.
            const int itemSize = format == 32 ? int(sizeof(long)) : format / 8;
            // This constructor copies the bytes, so the result outlives the XFree() below.
            value = QByteArray(reinterpret_cast<const char *>(data), int(items) * itemSize);
        }
        if (data)
            XFree(data);
        return value;
    }
};

QString WaylandSession::name(Compositor compositor)
{
    return compositor == Compositor::Labwc ? QStringLiteral("labwc") : QStringLiteral("sway");
}

// An empty string means that the compositor can be used. The search goes along the PATH of the
// test process, not the fixed one that environment() gives to children.
QString WaylandSession::unavailable(Compositor compositor)
{
    if (!QStandardPaths::findExecutable(name(compositor)).isEmpty())
        return QString();
    if (compositor == Compositor::Labwc)
        return QStringLiteral("labwc is not installed (Debian has it from 13 on; scripts/deps.sh test installs it there)");
    return QStringLiteral("%1 is not installed (scripts/deps.sh test installs it)").arg(name(compositor));
}

WaylandSession::WaylandSession(Compositor compositor)
    : m_compositor(compositor)
{
    m_root = geteuid() == 0;
    if (!m_runtime.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // The compositor and the programs put their sockets and files here. Run by root, they change
    // to nobody, so the folder, closed to others by mode 0700, has to belong to that user.
    const QByteArray dir = QFile::encodeName(m_runtime.path());
    chmod(dir.constData(), 0700);
    if (m_root) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody || chown(dir.constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand the runtime folder to nobody");
            return;
        }
    }
    if (!(compositor == Compositor::Labwc ? startLabwc() : startSway()))
        return;
    // Needs WAYLAND_DISPLAY from the environment that the compositor has just written, so it
    // cannot come before the start.
    if (!connectWayland()) {
        m_error = QStringLiteral("no virtual pointer");
        return;
    }
    if (m_labwc) {
        if (!m_labwc->manager) {
            m_error = QStringLiteral("labwc offers no foreign toplevel management");
            return;
        }
        if (m_labwc->output.isEmpty()) {
            m_error = QStringLiteral("labwc told no output size");
            return;
        }
        // XWayland lets in its own user alone: the test's too when it is
        // another (root).
        int allowed = 0;
        // run() changes to nobody for root, and that is the user XWayland runs as and listens to.
        // For other users nothing is run, and allowed keeps its 0, which counts as success.
        if (m_root)
            run(QStringLiteral("xhost"), {QStringLiteral("+si:localuser:root")}, &allowed);
        if (allowed != 0) {
            m_error = QStringLiteral("xhost could not let the test into XWayland");
            return;
        }
        m_labwc->x = XOpenDisplay(m_sessionEnv.value(QStringLiteral("DISPLAY")).toLocal8Bit().constData());
        if (!m_labwc->x) {
            m_error = QStringLiteral("XWayland of labwc does not answer");
            return;
        }
    }
    m_ok = true;
}

// The session's environment, written by the compositor's first command.
bool WaylandSession::awaitSessionEnvironment(const QString &compositorName)
{
    const QString envFile = m_runtime.filePath(QStringLiteral("session.env"));
    // The wait also ends when the process dies, so a compositor that fails at once is reported
    // without the full 20 seconds. As either reason can end it, the file is looked for once more.
    if (!m_process->waitForStarted(5000)
        || !waitUntil([&] { return QFile::exists(envFile) || m_process->state() == QProcess::NotRunning; }, 20000)
        || !QFile::exists(envFile)) {
        m_error = compositorName + QStringLiteral(" did not start");
        return false;
    }
    QFile file(envFile);
    file.open(QIODevice::ReadOnly);
    // Only these four variables are taken over; the others would replace what environment() sets
    // on purpose. The split is at the first equals sign, so a value may hold more of them, and a
    // line without one gives eq = -1 and is passed over.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        const QByteArray key = line.left(eq);
        if (eq > 0 && (key == "WAYLAND_DISPLAY" || key == "DISPLAY" || key == "SWAYSOCK" || key == "LABWC_PID"))
            m_sessionEnv.insert(QString::fromUtf8(key), QString::fromUtf8(line.mid(eq + 1)));
    }
    if (!m_sessionEnv.contains(QStringLiteral("WAYLAND_DISPLAY")) || !m_sessionEnv.contains(QStringLiteral("DISPLAY"))) {
        m_error = compositorName + QStringLiteral(" did not announce its displays");
        return false;
    }
    return true;
}

namespace {

// Written under a temporary name and then renamed within the same folder.
// awaitSessionEnvironment() looks for the final name, so it cannot read a file that is half
// written.
const char kWriteEnvironment[] = "env > \"$XDG_RUNTIME_DIR/session.env.tmp\" && mv \"$XDG_RUNTIME_DIR/session.env.tmp\" "
                                 "\"$XDG_RUNTIME_DIR/session.env\"\n";

// For wlroots, on which both compositors are built: one virtual output, drawn in software by
// pixman, and a start without input devices. The session then needs no screen or graphics card.
QProcessEnvironment headless(QProcessEnvironment env)
{
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    env.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QStringLiteral("1"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    return env;
}

// Readable for all because a test run by root writes the file while the compositor reads it as
// nobody. Opening truncates, so a second call replaces the old content; start() uses that for
// rc.xml.
bool writeReadable(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
}

// Every window that maps goes to `place`, without decorations (the client
// still leaves them to labwc, so it draws none either).
QByteArray labwcConfig(QPoint place)
{
    // The rule matches any window, not one program, so a place holds for whatever maps until the
    // file is written and read again. For labwcPlace(1) the action reads x="420" y="40".
    return QStringLiteral("<?xml version=\"1.0\"?>\n"
                          "<labwc_config>\n"
                          "  <core><xwaylandPersistence>yes</xwaylandPersistence></core>\n"
                          "  <focus><followMouse>no</followMouse></focus>\n"
                          "  <windowRules>\n"
                          "    <windowRule identifier=\"*\">\n"
                          "      <action name=\"SetDecorations\" decorations=\"none\"/>\n"
                          "      <action name=\"MoveTo\" x=\"%1\" y=\"%2\"/>\n"
                          "    </windowRule>\n"
                          "  </windowRules>\n"
                          "</labwc_config>\n")
        .arg(place.x())
        .arg(place.y())
        .toUtf8();
}

} // namespace

bool WaylandSession::startSway()
{
    const QString config = m_runtime.filePath(QStringLiteral("sway.conf"));
    // The output sits at 0,0, so layout coordinates are the output's own. Focus does not follow
    // the mouse, so moving the cursor for a click does not by itself activate a window. The shell
    // command completes the line that begins with exec.
    if (!writeReadable(config, QByteArray("xwayland enable\n"
                                          "output HEADLESS-1 resolution 1024x768 position 0 0\n"
                                          "focus_follows_mouse no\n"
                                          "exec ")
                                   + kWriteEnvironment)) {
        m_error = QStringLiteral("cannot write the sway configuration");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    // m_sessionEnv is still empty here, so the compositor gets only the base variables and no
    // display to connect to.
    m_process->setProcessEnvironment(headless(environment()));
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(m_runtime.filePath(QStringLiteral("sway.log")));
    const QStringList command = asUser(QStringLiteral("dbus-run-session"),
                                       {QStringLiteral("--"), QStringLiteral("sway"), QStringLiteral("-c"), config});
    m_process->start(command.first(), command.mid(1));
    return awaitSessionEnvironment(QStringLiteral("sway"));
}

// labwc reads rc.xml and runs autostart from its configuration folder. With
// XWayland kept ("persistence") it starts XWayland at once, not on the
// first X client, and DISPLAY is set for autostart.
bool WaylandSession::startLabwc()
{
    m_labwc = std::make_unique<Labwc>();
    // Has to run before connectWayland(): the done events of toplevels read this clock, and
    // start() notes program times on it.
    m_labwc->clock.start();
    const QString configDir = m_runtime.filePath(QStringLiteral("labwc"));
    m_labwc->config = configDir + QStringLiteral("/rc.xml");
    if (!QDir().mkdir(configDir) || !writeReadable(m_labwc->config, labwcConfig(labwcPlace(0)))
        || !writeReadable(configDir + QStringLiteral("/autostart"), kWriteEnvironment)) {
        m_error = QStringLiteral("cannot write the labwc configuration");
        return false;
    }
    // Nobody needs the execute bit to enter the folder, and the umask of the test may have taken
    // it away when mkdir() made it.
    QFile(configDir).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                    | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(headless(environment()));
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(m_runtime.filePath(QStringLiteral("labwc.log")));
    const QStringList command = asUser(QStringLiteral("dbus-run-session"),
                                       {QStringLiteral("--"), QStringLiteral("labwc"), QStringLiteral("-C"), configDir});
    m_process->start(command.first(), command.mid(1));
    if (!awaitSessionEnvironment(QStringLiteral("labwc")))
        return false;
    // m_process is dbus-run-session, with labwc as its child. The SIGHUP of readLabwcConfigAgain()
    // must reach labwc itself, so its process number comes from the variable that labwc sets for
    // its commands.
    m_labwc->pid = m_sessionEnv.value(QStringLiteral("LABWC_PID")).toLongLong();
    if (m_labwc->pid <= 0) {
        m_error = QStringLiteral("labwc did not tell its process");
        return false;
    }
    return true;
}

// labwc reads its configuration again on SIGHUP, which it takes through a
// signalfd in its event loop: once the signal is no longer pending, the
// reading is under way, and labwc answers our roundtrip only after it.
bool WaylandSession::readLabwcConfigAgain()
{
    // The order matters: send the signal, see it taken, then make the roundtrip. A roundtrip
    // straight after kill() could be answered before labwc turns to the signal, and the next
    // window would go to the previous place.
    if (kill(pid_t(m_labwc->pid), SIGHUP) != 0)
        return false;
    if (!waitUntil([&] { return !signalPending(m_labwc->pid, SIGHUP); }, 5000))
        return false;
    return wl_display_roundtrip(m_display) >= 0;
}

// Takes things down from the outside in: programs while their compositor still runs, Wayland
// objects before the connection they belong to, then the compositor, and last whatever processes
// are left.
WaylandSession::~WaylandSession()
{
    for (QProcess *p : m_programs) {
        stop(p);
        delete p;
    }
    if (m_pointer)
        zwlr_virtual_pointer_v1_destroy(m_pointer);
    if (m_pointerManager)
        zwlr_virtual_pointer_manager_v1_destroy(m_pointerManager);
    if (m_seat)
        wl_seat_destroy(m_seat);
    m_labwc.reset();   // its toplevels are objects of the display
    if (m_display)
        wl_display_disconnect(m_display);
    // run() passes on the variables in m_sessionEnv, and by SWAYSOCK or LABWC_PID the command
    // finds this compositor and not one the user may be running.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        if (m_sessionEnv.contains(QStringLiteral("SWAYSOCK")))
            run(QStringLiteral("swaymsg"), {QStringLiteral("exit")});
        else if (m_sessionEnv.contains(QStringLiteral("LABWC_PID")))
            run(QStringLiteral("labwc"), {QStringLiteral("--exit")});
    }
    // waitForFinished() is also false for a process that had already ended; stop() then returns at
    // once. A compositor still running after three seconds is terminated.
    if (m_process && !m_process->waitForFinished(3000))
        stop(m_process.get());
    endSessionProcesses();
}

// Whatever still runs with our runtime folder (XWayland, the bus, clients).
void WaylandSession::endSessionProcesses()
{
    // Compared with whole entries of the environment, which are separated by zero bytes, so a
    // folder whose name merely begins with ours does not match.
    const QByteArray mark = "XDG_RUNTIME_DIR=" + QFile::encodeName(m_runtime.path());
    // The first round sends SIGTERM, the second, 300 ms later, SIGKILL to those that remain. A
    // round that finds nothing ends the loop.
    for (int round = 0; round < 2; ++round) {
        bool any = false;
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : pids) {
            bool number = false;
            const int pid = entry.toInt(&number);
            // Leaves out entries of /proc that are not processes, and the test itself, which must
            // not be signalled even if its own environment names the folder.
            if (!number || pid == getpid())
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (!environ.open(QIODevice::ReadOnly))
                continue;
            if (environ.readAll().split('\0').contains(mark)) {
                kill(pid, round == 0 ? SIGTERM : SIGKILL);
                any = true;
            }
        }
        if (!any)
            break;
        QThread::msleep(300);
    }
}

// Starts from nothing rather than from the test's environment, so that the user's own display,
// session bus and home do not reach the programs. Before the session is up it holds only the base
// variables.
QProcessEnvironment WaylandSession::environment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), m_runtime.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    // Options for the sanitizers are the exception: without them an instrumented program would run
    // with other settings than the test.
    for (const QString &key : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"),
                               QStringLiteral("LSAN_OPTIONS")}) {
        if (system.contains(key))
            env.insert(key, system.value(key));
    }
    env.insert(m_sessionEnv);
    return env;
}

// For root the command is wrapped in setpriv, which replaces itself with the program. The process
// number that QProcess knows is therefore the program's own, and viewOfPid() can look for it.
QStringList WaylandSession::asUser(const QString &program, const QStringList &args) const
{
    if (!m_root)
        return QStringList{program} + args;
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                       QStringLiteral("--clear-groups"), program}
        + args;
}

// Puts a copy of a file into the runtime folder, owned by nobody when root runs the test, and
// returns its path or an empty string on failure. QFile::copy() does not overwrite, so an older
// copy is removed first.
QString WaylandSession::place(const QString &source, const QString &name)
{
    const QString copy = m_runtime.filePath(name);
    QFile::remove(copy);
    if (!QFile::copy(source, copy))
        return QString();
    if (m_root) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody || chown(QFile::encodeName(copy).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
            return QString();
    }
    return copy;
}

// The session keeps the returned process and deletes it in its destructor, so the caller must not.
// It is returned even when the program did not start.
QProcess *WaylandSession::start(const QString &program, const QStringList &args, const QProcessEnvironment &extra)
{
    // On labwc the program's windows go to a place of its own.
    const int place = m_labwc ? int(m_labwc->programs.size()) : 0;
    // labwc applies the rule when a window maps, so the new place must be in force before the
    // program starts. The count of earlier programs picks it: the third one gets place 2, at (820,
    // 40).
    if (m_labwc && (!writeReadable(m_labwc->config, labwcConfig(labwcPlace(place))) || !readLabwcConfigAgain()))
        qWarning("labwc did not read its configuration again: the program's windows may go elsewhere");
    auto *p = new QProcess;
    QProcessEnvironment env = environment();
    // Inserted last, so a variable given by the caller wins over the session's value.
    env.insert(extra);
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(m_runtime.path());
    const QStringList command = asUser(program, args);
    // The time is taken before the start, so that no window can seem older than its program. The
    // process number is known only afterwards and is filled in below; it stays 0 if the start
    // failed.
    if (m_labwc)
        m_labwc->programs.append({0, m_labwc->clock.elapsed(), place});
    p->start(command.first(), command.mid(1));
    p->waitForStarted(5000);
    if (m_labwc)
        m_labwc->programs.last().pid = p->processId();
    m_programs.append(p);
    return p;
}

// Runs a command to its end and returns its standard output. An exit code of -1 stands for a
// command that crashed, did not start or took more than ten seconds; in that last case the output
// is dropped.
QString WaylandSession::run(const QString &program, const QStringList &args, int *exitCode) const
{
    QProcess p;
    p.setProcessEnvironment(environment());
    const QStringList command = asUser(program, args);
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        if (exitCode)
            *exitCode = -1;
        return QString();
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

QList<WaylandSession::View> WaylandSession::views() const
{
    QList<View> views;
    if (!m_labwc) {
        const QJsonDocument tree = QJsonDocument::fromJson(
            run(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")})
                .toUtf8());
        collectSwayViews(tree.object(), views);
        return views;
    }
    // The roundtrip also dispatches the toplevel events sent before the answer, so titles, focus
    // and closed windows are up to date when the list is read.
    if (wl_display_roundtrip(m_display) < 0)
        return views;
    Labwc &labwc = *m_labwc;
    const QList<Labwc::XWindow> xWindows = labwc.xWindows();
    for (Labwc::Toplevel *t : labwc.toplevels) {
        // Before its first done event a window may lack its title or state, so it is not reported
        // yet.
        if (t->seenMs < 0)
            continue;
        View v;
        v.title = t->title;
        v.focused = t->activated;
        // An XWayland window: the X server knows its process and place.
        const Labwc::XWindow *x = nullptr;
        // Toplevel events carry no process number, so the title links the two lists. Once the
        // process is known it must match too, which keeps another program's window with the same
        // title apart.
        for (const Labwc::XWindow &w : xWindows) {
            if (w.title == t->title && (!t->pid || w.pid == t->pid))
                x = &w;
        }
        if (x) {
            t->pid = x->pid;
            v.shell = QStringLiteral("xwayland");
            v.client = x->client;
        } else {
            // A native one belongs to the program started last before it
            // showed, and it is at that program's place.
            if (!t->pid) {
                // The list is in starting order and the loop runs to its end, so the last program
                // that fits wins. With starts at 1000 and 4000 ms, a window seen at 2500 belongs
                // to the first, one seen at 4300 to the second.
                for (const Labwc::Program &p : labwc.programs) {
                    if (p.startedMs <= t->seenMs) {
                        t->pid = p.pid;
                        t->place = p.place;
                    }
                }
            }
            v.shell = QStringLiteral("xdg_shell");
            // Only the corner is known for a native window, so the size is left at 0 by 0, and
            // placed is taken from the place below instead of the width.
            if (t->place >= 0)
                v.client = QRect(labwcPlace(t->place), QSize(0, 0));
        }
        v.pid = t->pid;
        v.placed = x ? x->client.width() > 0 : t->place >= 0;
        views.append(v);
    }
    return views;
}

// A window may still be resized and placed again after it first shows (sway
// centres a floating one anew): the view counts once it has kept its place
// for a while.
WaylandSession::View WaylandSession::viewOfPid(qint64 pid, int timeoutMs) const
{
    // If time runs out, the last view seen is returned even though it had not settled, or a
    // default one if the program showed no placed window.
    View found;
    QElapsedTimer steady;
    waitUntil([&] {
        for (const View &v : views()) {
            if (v.pid != pid || !v.placed)
                continue;
            // The clock starts with the first placed view and again at each change: a window that
            // moves 200 ms after it showed counts from 450 ms on. The comparison needs the
            // previous view, so found is replaced only after it.
            if (!steady.isValid() || v.client != found.client)
                steady.start();
            found = v;
            return steady.elapsed() >= kSteadyMs;
        }
        return false;
    }, timeoutMs);
    return found;
}

// 0 means that no window has the focus, or that the focused one could not be matched to a process
// yet.
qint64 WaylandSession::focusedPid() const
{
    for (const View &v : views()) {
        if (v.focused)
            return v.pid;
    }
    return 0;
}

bool WaylandSession::connectWayland()
{
    // libwayland uses an absolute path as it stands, so the connection does not depend on the
    // XDG_RUNTIME_DIR of the test process.
    const QByteArray socket = QFile::encodeName(
        m_runtime.filePath(m_sessionEnv.value(QStringLiteral("WAYLAND_DISPLAY"))));
    m_display = wl_display_connect(socket.constData());
    if (!m_display)
        return false;
    static const wl_registry_listener listener = {
        [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
            auto *self = static_cast<WaylandSession *>(data);
            // Here and in the branches below, the check for a null member keeps the first object
            // of each interface; a second one would otherwise overwrite it and leak the first.
            if (!std::strcmp(interface, wl_seat_interface.name) && !self->m_seat) {
                self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            } else if (!std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name)
                       && !self->m_pointerManager) {
                self->m_pointerManager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
                    wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
            } else if (self->m_labwc && !std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name)
                       && !self->m_labwc->manager) {
                // Asking for a higher version than the compositor offers is a protocol error, so
                // the lower number is taken: an offer of 1 binds 1, an offer of 3 binds 2.
                self->m_labwc->manager = static_cast<zwlr_foreign_toplevel_manager_v1 *>(wl_registry_bind(
                    registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 2u)));
                static const zwlr_foreign_toplevel_manager_v1_listener managerListener = {
                    &WaylandSession::Labwc::toplevel, [](void *, zwlr_foreign_toplevel_manager_v1 *) {}};
                // Attached in the same callback as the binding, before the manager can announce
                // the windows that already exist.
                zwlr_foreign_toplevel_manager_v1_add_listener(self->m_labwc->manager, &managerListener,
                                                              self->m_labwc.get());
            } else if (self->m_labwc && !std::strcmp(interface, wl_output_interface.name)
                       && !self->m_labwc->outputProxy) {
                auto *output = static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 1));
                self->m_labwc->outputProxy = output;
                static const wl_output_listener outputListener = [] {
                    wl_output_listener l{};
                    l.geometry = [](void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *,
                                    const char *, int32_t) {};
                    l.mode = [](void *data, wl_output *, uint32_t flags, int32_t width, int32_t height, int32_t) {
                        // An output may list several modes, and only the current one gives the
                        // size.
                        if (flags & WL_OUTPUT_MODE_CURRENT)
                            static_cast<WaylandSession::Labwc *>(data)->output = QSize(width, height);
                    };
                    return l;
                }();
                wl_output_add_listener(output, &outputListener, self->m_labwc.get());
            }
        },
        [](void *, wl_registry *, uint32_t) {}};
    // The first roundtrip brings the globals, and the callback binds those needed. Events of the
    // newly bound objects come later, hence the second roundtrip at the end. The objects outlive
    // the registry, which can go in between.
    wl_registry *registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(registry, &listener, this);
    wl_display_roundtrip(m_display);
    wl_registry_destroy(registry);
    if (!m_seat || !m_pointerManager)
        return false;
    m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_pointerManager, m_seat);
    // The output's mode and the toplevels there are now.
    return wl_display_roundtrip(m_display) >= 0;
}

// On sway through the seat's cursor. (Presses of the virtual pointer on an
// XWayland window that was not active got lost there, and mixing the two
// lost clicks too.) On labwc all through the virtual pointer, which comes
// onto the point in two steps as a hand's pointer does: after a single
// jump into an XWayland window that was not active (our program on
// XWayland, an XWayland form active) the X server passed the press on as a
// leave of the window, and the window saw nothing of the pointer until it
// moved again; two steps lost no press.
void WaylandSession::click(const View &window, QPoint at, QElapsedTimer *released)
{
    // Where the window is now.
    QRect client = window.client;
    // If the window is no longer listed, the rectangle that the caller passed is used.
    for (const View &v : views()) {
        if (v.pid == window.pid && v.placed)
            client = v.client;
    }
    // The point is given relative to the client area: (10, 5) in a window at (420, 40) becomes
    // (430, 45).
    at += client.topLeft();
    if (m_labwc) {
        // Onto the point from one pixel beside it.
        for (const QPoint point : {at - QPoint(1, 0), at}) {
            // The protocol takes a position within an extent. With the output's size as the
            // extent, one unit is one pixel.
            zwlr_virtual_pointer_v1_motion_absolute(m_pointer, 0, uint32_t(point.x()), uint32_t(point.y()),
                                                    uint32_t(m_labwc->output.width()),
                                                    uint32_t(m_labwc->output.height()));
            zwlr_virtual_pointer_v1_frame(m_pointer);
            wl_display_roundtrip(m_display);
        }
        // The window under the cursor learns that it is there before the press.
        QThread::msleep(200);
        // pressAndRelease() always starts a timer, so a caller who wants no time gets this one in
        // its place.
        QElapsedTimer ignored;
        pressAndRelease(released ? released : &ignored);
        return;
    }
    const QString seat = QStringLiteral("seat0");
    run(QStringLiteral("swaymsg"), {QStringLiteral("seat"), seat, QStringLiteral("cursor"), QStringLiteral("set"),
                                    QString::number(at.x()), QString::number(at.y())});
    QThread::msleep(200);
    // Timed: the button through our own virtual pointer, so that the
    // release is known to the microsecond (a swaymsg returns later).
    if (released) {
        pressAndRelease(released);
        return;
    }
    // A press and a release with no pause could reach the program as one moment; 100 ms lie
    // between them, as in pressAndRelease().
    for (const char *action : {"press", "release"}) {
        run(QStringLiteral("swaymsg"), {QStringLiteral("seat"), seat, QStringLiteral("cursor"),
                                        QString::fromLatin1(action), QStringLiteral("button1")});
        if (!std::strcmp(action, "press"))
            QThread::msleep(100);
    }
}

// Clicks wherever the pointer is, so click() has to move it first. The timer must not be null.
void WaylandSession::pressAndRelease(QElapsedTimer *released)
{
    constexpr uint32_t kLeftButton = 0x110;   // BTN_LEFT
    for (const auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
        zwlr_virtual_pointer_v1_button(m_pointer, 0, kLeftButton, state);
        zwlr_virtual_pointer_v1_frame(m_pointer);
        // Sends the requests out at once, so the timer starts right after the release has left.
        // Waiting for an answer first would add the compositor's own time to the measurement.
        wl_display_flush(m_display);
        if (state == WL_POINTER_BUTTON_STATE_RELEASED)
            released->start();
        else
            QThread::msleep(100);
    }
    // On return the compositor has handled both the press and the release.
    wl_display_roundtrip(m_display);
}
