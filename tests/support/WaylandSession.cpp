#include "support/WaylandSession.h"

#include "support/Wait.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <wayland-client.h>

#include <csignal>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kSteadyMs = 250;   // a window that kept its place this long has settled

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

void collectViews(const QJsonObject &node, QList<WaylandSession::View> &views)
{
    if (node.contains(QLatin1String("pid")) && node.value(QLatin1String("pid")).toInteger() > 0) {
        const QJsonObject rect = node.value(QLatin1String("rect")).toObject();
        const QJsonObject inner = node.value(QLatin1String("window_rect")).toObject();
        WaylandSession::View v;
        v.pid = node.value(QLatin1String("pid")).toInteger();
        v.title = node.value(QLatin1String("name")).toString();
        v.shell = node.value(QLatin1String("shell")).toString();
        v.focused = node.value(QLatin1String("focused")).toBool();
        v.client = QRect(rect.value(QLatin1String("x")).toInt() + inner.value(QLatin1String("x")).toInt(),
                         rect.value(QLatin1String("y")).toInt() + inner.value(QLatin1String("y")).toInt(),
                         inner.value(QLatin1String("width")).toInt(), inner.value(QLatin1String("height")).toInt());
        views.append(v);
    }
    for (const char *key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(key)).toArray())
            collectViews(child.toObject(), views);
    }
}

void registryGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *found = static_cast<std::pair<wl_seat **, zwlr_virtual_pointer_manager_v1 **> *>(data);
    if (!std::strcmp(interface, wl_seat_interface.name) && !*found->first)
        *found->first = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) && !*found->second)
        *found->second = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

void registryRemove(void *, wl_registry *, uint32_t) {}

} // namespace

WaylandSession::WaylandSession()
{
    m_root = geteuid() == 0;
    if (!m_runtime.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    const QByteArray dir = QFile::encodeName(m_runtime.path());
    chmod(dir.constData(), 0700);
    if (m_root) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody || chown(dir.constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand the runtime folder to nobody");
            return;
        }
    }

    QFile config(m_runtime.filePath(QStringLiteral("sway.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the sway configuration");
        return;
    }
    config.write("xwayland enable\n"
                 "output HEADLESS-1 resolution 1024x768 position 0 0\n"
                 "focus_follows_mouse no\n"
                 "exec env > \"$XDG_RUNTIME_DIR/session.env.tmp\" && mv \"$XDG_RUNTIME_DIR/session.env.tmp\" "
                 "\"$XDG_RUNTIME_DIR/session.env\"\n");
    config.close();
    config.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);

    m_sway = std::make_unique<QProcess>();
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    env.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QStringLiteral("1"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    m_sway->setProcessEnvironment(env);
    m_sway->setStandardOutputFile(QProcess::nullDevice());
    m_sway->setStandardErrorFile(m_runtime.filePath(QStringLiteral("sway.log")));
    const QStringList command = asUser(QStringLiteral("dbus-run-session"),
                                       {QStringLiteral("--"), QStringLiteral("sway"), QStringLiteral("-c"),
                                        config.fileName()});
    m_sway->start(command.first(), command.mid(1));
    const QString envFile = m_runtime.filePath(QStringLiteral("session.env"));
    if (!m_sway->waitForStarted(5000)
        || !waitUntil([&] { return QFile::exists(envFile) || m_sway->state() == QProcess::NotRunning; }, 20000)
        || !QFile::exists(envFile)) {
        m_error = QStringLiteral("sway did not start");
        return;
    }
    QFile file(envFile);
    file.open(QIODevice::ReadOnly);
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        const QByteArray key = line.left(eq);
        if (eq > 0 && (key == "WAYLAND_DISPLAY" || key == "DISPLAY" || key == "SWAYSOCK"))
            m_sessionEnv.insert(QString::fromUtf8(key), QString::fromUtf8(line.mid(eq + 1)));
    }
    if (!m_sessionEnv.contains(QStringLiteral("WAYLAND_DISPLAY")) || !m_sessionEnv.contains(QStringLiteral("DISPLAY"))) {
        m_error = QStringLiteral("sway did not announce its displays");
        return;
    }
    if (!connectPointer()) {
        m_error = QStringLiteral("no virtual pointer");
        return;
    }
    m_ok = true;
}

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
    if (m_display)
        wl_display_disconnect(m_display);
    if (m_sway && m_sway->state() != QProcess::NotRunning && m_sessionEnv.contains(QStringLiteral("SWAYSOCK")))
        run(QStringLiteral("swaymsg"), {QStringLiteral("exit")});
    if (m_sway && !m_sway->waitForFinished(3000))
        stop(m_sway.get());
    endSessionProcesses();
}

// Whatever still runs with our runtime folder (XWayland, the bus, clients).
void WaylandSession::endSessionProcesses()
{
    const QByteArray mark = "XDG_RUNTIME_DIR=" + QFile::encodeName(m_runtime.path());
    for (int round = 0; round < 2; ++round) {
        bool any = false;
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : pids) {
            bool number = false;
            const int pid = entry.toInt(&number);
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

QProcessEnvironment WaylandSession::environment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), m_runtime.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"),
                               QStringLiteral("LSAN_OPTIONS")}) {
        if (system.contains(key))
            env.insert(key, system.value(key));
    }
    env.insert(m_sessionEnv);
    return env;
}

QStringList WaylandSession::asUser(const QString &program, const QStringList &args) const
{
    if (!m_root)
        return QStringList{program} + args;
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                       QStringLiteral("--clear-groups"), program}
        + args;
}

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

QProcess *WaylandSession::start(const QString &program, const QStringList &args, const QProcessEnvironment &extra)
{
    auto *p = new QProcess;
    QProcessEnvironment env = environment();
    env.insert(extra);
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(m_runtime.path());
    const QStringList command = asUser(program, args);
    p->start(command.first(), command.mid(1));
    p->waitForStarted(5000);
    m_programs.append(p);
    return p;
}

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
    const QJsonDocument tree = QJsonDocument::fromJson(
        run(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")}).toUtf8());
    collectViews(tree.object(), views);
    return views;
}

// A window may still be resized and placed again after it first shows (sway
// centres a floating one anew): the view counts once it has kept its place
// for a while.
WaylandSession::View WaylandSession::viewOfPid(qint64 pid, int timeoutMs) const
{
    View found;
    QElapsedTimer steady;
    waitUntil([&] {
        for (const View &v : views()) {
            if (v.pid != pid || v.client.width() <= 0)
                continue;
            if (!steady.isValid() || v.client != found.client)
                steady.start();
            found = v;
            return steady.elapsed() >= kSteadyMs;
        }
        return false;
    }, timeoutMs);
    return found;
}

qint64 WaylandSession::focusedPid() const
{
    for (const View &v : views()) {
        if (v.focused)
            return v.pid;
    }
    return 0;
}

bool WaylandSession::connectPointer()
{
    const QByteArray socket = QFile::encodeName(
        m_runtime.filePath(m_sessionEnv.value(QStringLiteral("WAYLAND_DISPLAY"))));
    m_display = wl_display_connect(socket.constData());
    if (!m_display)
        return false;
    static const wl_registry_listener listener = {&registryGlobal, &registryRemove};
    std::pair<wl_seat **, zwlr_virtual_pointer_manager_v1 **> found{&m_seat, &m_pointerManager};
    wl_registry *registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(registry, &listener, &found);
    wl_display_roundtrip(m_display);
    wl_registry_destroy(registry);
    if (!m_seat || !m_pointerManager)
        return false;
    m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_pointerManager, m_seat);
    return wl_display_roundtrip(m_display) >= 0;
}

// Through the seat's cursor. (Presses of the virtual pointer on an XWayland
// window that was not active got lost, and mixing the two lost clicks too.)
void WaylandSession::click(const View &window, QPoint at, QElapsedTimer *released)
{
    // Where the window is now.
    QRect client = window.client;
    for (const View &v : views()) {
        if (v.pid == window.pid && v.client.width() > 0)
            client = v.client;
    }
    at += client.topLeft();
    const QString seat = QStringLiteral("seat0");
    run(QStringLiteral("swaymsg"), {QStringLiteral("seat"), seat, QStringLiteral("cursor"), QStringLiteral("set"),
                                    QString::number(at.x()), QString::number(at.y())});
    // The window under the cursor learns that it is there before the press.
    QThread::msleep(200);
    // Timed: the button through our own virtual pointer, so that the
    // release is known to the microsecond (a swaymsg returns later).
    if (released) {
        constexpr uint32_t kLeftButton = 0x110;   // BTN_LEFT
        for (const auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
            zwlr_virtual_pointer_v1_button(m_pointer, 0, kLeftButton, state);
            zwlr_virtual_pointer_v1_frame(m_pointer);
            wl_display_flush(m_display);
            if (state == WL_POINTER_BUTTON_STATE_RELEASED)
                released->start();
            else
                QThread::msleep(100);
        }
        wl_display_roundtrip(m_display);
        return;
    }
    for (const char *action : {"press", "release"}) {
        run(QStringLiteral("swaymsg"), {QStringLiteral("seat"), seat, QStringLiteral("cursor"),
                                        QString::fromLatin1(action), QStringLiteral("button1")});
        if (!std::strcmp(action, "press"))
            QThread::msleep(100);
    }
}
