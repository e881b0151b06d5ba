// A private headless sway session (with XWayland) for end-to-end tests.
// sway refuses to run as root, so when the test runs as root the session and
// every program started in it run as the user "nobody", with a fresh runtime
// folder owned by that user. The test keeps a virtual pointer so that the
// headless seat has one.
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

struct wl_display;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

class WaylandSession {
public:
    WaylandSession();
    ~WaylandSession();
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    // A folder the session's user owns (for programs and their files).
    QString home() const { return m_runtime.path(); }
    QProcessEnvironment environment() const;

    // Copies a file into home() for the session's user; returns the copy.
    QString place(const QString &source, const QString &name);

    // Starts a program in the session as its user; stopped at the end.
    QProcess *start(const QString &program, const QStringList &args,
                    const QProcessEnvironment &extra = QProcessEnvironment());
    QString run(const QString &program, const QStringList &args, int *exitCode = nullptr) const;

    struct View {
        qint64 pid = 0;
        QString title;
        QString shell;    // "xdg_shell" or "xwayland"
        bool focused = false;
        QRect client;     // the client area on the output
    };
    QList<View> views() const;
    View viewOfPid(qint64 pid, int timeoutMs = 20000) const;   // pid 0 when none appears
    qint64 focusedPid() const;

    // Left click at a point of a window's client area.
    // `released`, when given, is restarted once the button is released.
    void click(const View &window, QPoint at, QElapsedTimer *released = nullptr);

private:
    QStringList asUser(const QString &program, const QStringList &args) const;
    bool connectPointer();
    void endSessionProcesses();

    bool m_ok = false;
    bool m_root = false;
    QString m_error;
    QTemporaryDir m_runtime;
    QProcessEnvironment m_sessionEnv;
    std::unique_ptr<QProcess> m_sway;
    QList<QProcess *> m_programs;
    wl_display *m_display = nullptr;
    wl_seat *m_seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *m_pointerManager = nullptr;
    zwlr_virtual_pointer_v1 *m_pointer = nullptr;
};
