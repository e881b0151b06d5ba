/*
 * Brings up a private X display with a window manager, runs programs on it and learns about
 * windows by parsing what xprop and xwininfo print. The constructor has to go in order: the
 * server's announced number becomes m_display, environment() hands that to each child, and only
 * then can the window manager and the tools connect. Each query starts a fresh tool through run(),
 * so nothing is cached and two calls can differ. A failed start leaves ok() false and the reason
 * in error().
 */
#include "support/XSession.h"

#include "support/Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

void XSession::stop(QProcess *p)
{
    // A null pointer or a program that has already ended is left alone. Otherwise this blocks for
    // about six seconds at worst, three for each wait.
    if (!p || p->state() == QProcess::NotRunning)
        return;
    p->terminate();
    if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished(3000);
    }
}

XSession::XSession(const QString &screen)
{
    // Xvfb picks a free display number itself and writes it to standard
    // output once it accepts connections, so that sessions started at the
    // same time never share a server.
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::SeparateChannels);
    m_server->setStandardErrorFile(QProcess::nullDevice());
    // With -displayfd 1 the number arrives on standard output, so that channel must stay readable
    // here. -noreset keeps the server from resetting whenever its last client leaves.
    m_server->start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_server->waitForStarted(5000)) {
        m_error = QStringLiteral("Xvfb does not start: ") + m_server->errorString();
        return;
    }
    QByteArray number;
    // The number can arrive in pieces, so they are gathered until the line break that ends it; a
    // server that dies ends the wait early.
    waitUntil([&] {
        number += m_server->readAllStandardOutput();
        return number.contains('\n') || m_server->state() == QProcess::NotRunning;
    }, 20000);
    number = number.trimmed();
    if (number.isEmpty() || m_server->state() != QProcess::Running) {
        m_error = QStringLiteral("Xvfb did not announce its display");
        stop(m_server.get());
        return;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number);
    m_ok = true;

    m_wm = std::make_unique<QProcess>();
    m_wm->setProcessEnvironment(environment());
    m_wm->setStandardOutputFile(QProcess::nullDevice());
    m_wm->setStandardErrorFile(QProcess::nullDevice());
    m_wm->start(QStringLiteral("openbox"), {});
    // A started process is not yet a working window manager: xprop prints a window id here only
    // once one has set this property on the root window.
    const bool wmUp = m_wm->waitForStarted(5000) && waitUntil([this] {
        return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains(QLatin1String("window id"));
    }, 10000);
    if (!wmUp) {
        m_ok = false;
        m_error = QStringLiteral("openbox did not start");
    }
}

XSession::~XSession()
{
    // Clients go first, then the window manager, then the server they are connected to.
    for (QProcess *p : m_programs) {
        stop(p);
        delete p;
    }
    stop(m_wm.get());
    stop(m_server.get());
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // If these two stayed, a Qt program could pick another platform or the developer's own Wayland
    // session instead of this display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The X tools print window titles as UTF-8 only in a UTF-8 locale.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

QString XSession::run(const QString &program, const QStringList &args, int *exitCode, int timeoutMs) const
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, args);
    // Also false when the program could not be started, so that case gives -1 and an empty string,
    // like a timeout.
    if (!p.waitForFinished(timeoutMs)) {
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

QProcess *XSession::start(const QString &program, const QStringList &args, const QProcessEnvironment &extra)
{
    auto *p = new QProcess;
    QProcessEnvironment env = environment();
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    p->setProcessEnvironment(env);
    p->start(program, args);
    p->waitForStarted(5000);
    // The session owns the object and deletes it in its destructor, so callers must not; it is
    // handed back even when the start failed.
    m_programs.append(p);
    return p;
}

QList<quint64> XSession::clientList() const
{
    QList<quint64> windows;
    const QString out = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = hex.globalMatch(out); it.hasNext();)
        windows.append(it.next().captured().toULongLong(nullptr, 16));
    return windows;
}

quint64 XSession::activeWindow() const
{
    const QString out = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    const auto m = hex.match(out);
    // With no active window the property holds 0x0 or is absent, and both come out as 0.
    return m.hasMatch() ? m.captured().toULongLong(nullptr, 16) : 0;
}

quint64 XSession::windowOfPid(qint64 pid, int timeoutMs) const
{
    quint64 found = 0;
    waitUntil([&] {
        for (quint64 w : clientList()) {
            // The "= " before the number makes the match exact: for pid 234, "= 1234" does not end
            // with "= 234".
            if (property(w, QStringLiteral("_NET_WM_PID")).endsWith(QStringLiteral("= %1").arg(pid))) {
                found = w;
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return found;
}

QString XSession::property(quint64 window, const QString &name) const
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), name}).trimmed();
}

bool XSession::hasState(quint64 window, const QString &state) const
{
    return property(window, QStringLiteral("_NET_WM_STATE")).contains(state);
}

QPoint XSession::clientOrigin(quint64 window) const
{
    const QString out = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    // The sign is optional because a window can start left of the screen or above it. Text that
    // does not match gives 0.
    static const QRegularExpression x(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"));
    static const QRegularExpression y(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
    return QPoint(x.match(out).captured(1).toInt(), y.match(out).captured(1).toInt());
}

QSize XSession::clientSize(quint64 window) const
{
    const QString out = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    // The line break ties the match to a line that begins with Width:, so the same word within a
    // window title does not count.
    static const QRegularExpression w(QStringLiteral("\\n\\s*Width:\\s+(\\d+)"));
    static const QRegularExpression h(QStringLiteral("\\n\\s*Height:\\s+(\\d+)"));
    return QSize(w.match(out).captured(1).toInt(), h.match(out).captured(1).toInt());
}

QList<int> XSession::frameExtents(quint64 window) const
{
    QList<int> values;
    const QString out = property(window, QStringLiteral("_NET_FRAME_EXTENTS"));
    // xprop prints something like "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 5"; without the
    // property there is no equals sign and the list stays empty.
    const qsizetype eq = out.indexOf(QLatin1Char('='));
    if (eq < 0)
        return values;
    for (const QString &part : out.mid(eq + 1).split(QLatin1Char(',')))
        values.append(part.trimmed().toInt());
    return values;
}

QRect XSession::frameRect(quint64 window) const
{
    const QList<int> ext = frameExtents(window);
    if (ext.size() != 4)
        return {};
    const QPoint origin = clientOrigin(window);
    const QSize size = clientSize(window);
    // Example: a client of 800x600 at (101, 120) with extents 1, 1, 20, 5 gives a frame at (100,
    // 100) of 802x625.
    return QRect(origin.x() - ext[0], origin.y() - ext[2], size.width() + ext[0] + ext[1],
                 size.height() + ext[2] + ext[3]);
}

void XSession::click(quint64 window, QPoint at, int button, int pauseMs) const
{
    if (pauseMs > 0) {
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                                        QString::number(at.x()), QString::number(at.y())});
        QTest::qWait(pauseMs);
    }
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                                    QString::number(at.x()), QString::number(at.y()),
                                    QStringLiteral("click"), QString::number(button)});
}

void XSession::key(const QString &keys) const
{
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

bool XSession::closeWithAltF4(quint64 window, QProcess *program) const
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
        // The key goes to whichever window has the focus, so it is held back until this one is
        // active, for five seconds at most.
        waitUntil([&] { return activeWindow() == window; }, 5000);
        key(QStringLiteral("alt+F4"));
        if (program->waitForFinished(8000))
            return true;
    }
    return false;
}
