// A private headless wlroots session (sway or labwc, with XWayland) for
// end-to-end tests. Neither compositor runs as root, so when the test runs
// as root the session and every program started in it run as the user
// "nobody", with a fresh runtime folder owned by that user. The test keeps
// a virtual pointer so that the headless seat has one.
//
// Where the windows are and which one has the focus: sway tells through
// its IPC (swaymsg). labwc has no such means: there the session places each
// program's windows itself, at a place of that program's own (a window rule
// that labwc reads again whenever a program starts), without decorations,
// and follows the windows, their titles and which one is active through
// wlr foreign toplevel management; an XWayland window's process and place
// are read from the X server. On labwc, start programs that show windows
// one after another, each once the window of the one before is there.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

struct wl_display;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

class WaylandSession {
public:
    enum class Compositor { Sway, Labwc };
    static QString name(Compositor compositor);
    // Why the compositor cannot run here (it is not installed), or empty.
    static QString unavailable(Compositor compositor);

    explicit WaylandSession(Compositor compositor = Compositor::Sway);
    ~WaylandSession();
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    Compositor compositor() const { return m_compositor; }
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
        bool placed = false;   // where its client area is, is known
        // The client area on the output. On labwc the size of a native
        // Wayland window's is not known (0).
        QRect client;
    };
    QList<View> views() const;
    View viewOfPid(qint64 pid, int timeoutMs = 20000) const;   // pid 0 when none appears
    qint64 focusedPid() const;

    // Left click at a point of a window's client area.
    // `released`, when given, is restarted once the button is released.
    void click(const View &window, QPoint at, QElapsedTimer *released = nullptr);

    struct Labwc;   // what the session knows of labwc's windows

private:
    QStringList asUser(const QString &program, const QStringList &args) const;
    bool startSway();
    bool startLabwc();
    bool awaitSessionEnvironment(const QString &compositorName);
    bool connectWayland();
    bool readLabwcConfigAgain();
    void pressAndRelease(QElapsedTimer *released);
    void endSessionProcesses();

    Compositor m_compositor;
    bool m_ok = false;
    bool m_root = false;
    QString m_error;
    QTemporaryDir m_runtime;
    QProcessEnvironment m_sessionEnv;
    std::unique_ptr<QProcess> m_process;   // the compositor (in its own bus session)
    QList<QProcess *> m_programs;
    wl_display *m_display = nullptr;
    wl_seat *m_seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *m_pointerManager = nullptr;
    zwlr_virtual_pointer_v1 *m_pointer = nullptr;
    std::unique_ptr<Labwc> m_labwc;
};
