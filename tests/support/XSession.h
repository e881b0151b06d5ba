// A private X server (Xvfb) with a window manager (openbox) for end-to-end
// tests, and the few X queries the tests make through the standard tools.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class XSession {
public:
    explicit XSession(const QString &screen = QStringLiteral("1024x768x24"));
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QString display() const { return m_display; }
    QProcessEnvironment environment() const;

    // Runs a tool to its end (bounded); returns its standard output.
    QString run(const QString &program, const QStringList &args, int *exitCode = nullptr, int timeoutMs = 10000) const;

    // Starts a program in the session; the session stops it at the end.
    QProcess *start(const QString &program, const QStringList &args,
                    const QProcessEnvironment &extra = QProcessEnvironment());

    // The managed top-level window of a process (from _NET_CLIENT_LIST and
    // _NET_WM_PID), waiting up to timeoutMs; 0 when none appears.
    quint64 windowOfPid(qint64 pid, int timeoutMs = 20000) const;
    QList<quint64> clientList() const;
    quint64 activeWindow() const;

    QString property(quint64 window, const QString &name) const;
    bool hasState(quint64 window, const QString &state) const;  // _NET_WM_STATE_...
    QPoint clientOrigin(quint64 window) const;                   // absolute upper-left of the client
    QSize clientSize(quint64 window) const;
    QList<int> frameExtents(quint64 window) const;               // left, right, top, bottom
    QRect frameRect(quint64 window) const;                        // outer rectangle; empty before framing

    // Mouse click at a point of a window's client area; with a pause, the
    // pointer rests there first, as a person's hand does before a click.
    void click(quint64 window, QPoint at, int button = 1, int pauseMs = 0) const;
    void key(const QString &keys) const;

    // Closes a program's window the way a user does (activate it, Alt+F4)
    // and waits for the program to end; tries twice, as a loaded machine can
    // let the key reach the window before the focus does.
    bool closeWithAltF4(quint64 window, QProcess *program) const;

    // Ends a program: asks it to terminate, kills it after 3 s.
    static void stop(QProcess *program);

private:
    bool m_ok = false;
    QString m_error;
    QString m_display;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_wm;
    QList<QProcess *> m_programs;
};
