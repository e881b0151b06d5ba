/*
 * Brings up a private session bus and one input method daemon on it, with a temporary folder as
 * their home. The constructor works in a fixed order: folders, bus, then the daemon, whose
 * configuration is written before it starts. The daemon, the helper commands and the programs
 * under test all take the same bus address and folders from environment(). A step that fails
 * leaves ok() false and its reason in error(), and later steps are skipped. The destructor goes
 * the other way, daemon first and bus last.
 */
#include "support/InputMethods.h"

#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Creates the parent folders first, since QFile::open makes none. A failed open and a short write
// both give false.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

// Only a reference to `x` is kept and environment() reads it at every call, so the X session must
// outlive this object.
InputMethodSession::InputMethodSession(Kind kind, const XSession &x)
    : m_kind(kind)
    , m_x(x)
{
    if (!m_home.isValid()) {
        fail(QStringLiteral("no temporary folder"));
        return;
    }
    QDir(m_home.path()).mkpath(QStringLiteral("runtime"));
    // The XDG rules want a runtime folder that its owner alone can enter, mode 0700.
    QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The bus comes first because the daemon's environment carries its address.
    if (!startBus())
        return;
    m_ok = kind == Kind::IBus ? startIBus() : startFcitx5();
}

// IBus is asked to exit over the bus and gets 3000 ms to do so; Fcitx 5 gets no such request and
// no wait, and is stopped at once. The bus must still run while `ibus exit` talks to the daemon,
// so it is stopped last.
InputMethodSession::~InputMethodSession()
{
    if (m_kind == Kind::IBus && m_daemon && m_daemon->state() == QProcess::Running)
        run(QStringLiteral("ibus"), {QStringLiteral("exit")});
    if (m_daemon && !m_daemon->waitForFinished(m_kind == Kind::IBus ? 3000 : 0))
        XSession::stop(m_daemon.get());
    XSession::stop(m_bus.get());
}

void InputMethodSession::fail(const QString &why)
{
    m_ok = false;
    m_error = why;
}

// Built afresh at each call on top of the X session's variables. Before startBus() has succeeded
// the bus address in it is empty, so the daemons and run() depend on that step.
QProcessEnvironment InputMethodSession::environment() const
{
    QProcessEnvironment env = m_x.environment();
    const QString home = m_home.path();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    // The daemons start Python helpers that need the system's Python (gi).
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:") + env.value(QStringLiteral("PATH")));
    // Toolkits load their input module by this name, and XIM clients find the server by the "@im="
    // form of it.
    const QString name = m_kind == Kind::IBus ? QStringLiteral("ibus") : QStringLiteral("fcitx");
    env.insert(QStringLiteral("QT_IM_MODULE"), name);
    env.insert(QStringLiteral("GTK_IM_MODULE"), name);
    env.insert(QStringLiteral("XMODIFIERS"), QStringLiteral("@im=") + name);
    // Makes GSettings read the key file that startIBus() writes below XDG_CONFIG_HOME, instead of
    // the user's settings database.
    if (m_kind == Kind::IBus)
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    return env;
}

// Gives at most the last 4000 bytes, enough for an error message, and an empty string while there
// is no log file.
QString InputMethodSession::log() const
{
    QFile f(m_home.filePath(QStringLiteral("daemon.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(4000)) : QString();
}

// Blocks until the command ends, at most 10 seconds before it is killed. `exitCode` becomes -1
// when the command did not start, timed out or crashed, so 0 means a normal, successful end. Only
// standard output is returned, trimmed, which lets callers compare it with a plain word.
QString InputMethodSession::run(const QString &program, const QStringList &args, int *exitCode) const
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, args);
    const bool done = p.waitForFinished(10000);
    if (!done) {
        p.kill();
        p.waitForFinished(1000);
    }
    if (exitCode)
        *exitCode = done && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool InputMethodSession::startBus()
{
    // A bus that starts no service on demand: a call to a daemon's name
    // before it owns it must not start a second daemon from the system's
    // service files, without this session's configuration (Fcitx 5 has
    // one; the first then runs without its D-Bus front end).
    const QString config = m_home.filePath(QStringLiteral("bus.conf"));
    writeFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                      "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    m_bus = std::make_unique<QProcess>();
    // The X session's environment is used here, as environment() has no bus address to offer yet.
    m_bus->setProcessEnvironment(m_x.environment());
    m_bus->setStandardErrorFile(QProcess::nullDevice());
    m_bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                 QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus->waitForStarted(5000)) {
        fail(QStringLiteral("dbus-daemon does not start: ") + m_bus->errorString());
        return false;
    }
    // The address can arrive in pieces, so output is gathered until a newline shows that the line
    // is complete. A daemon that dies ends the wait early, and having printed nothing it leaves
    // the address empty.
    QByteArray out;
    waitUntil([&] {
        m_bus->waitForReadyRead(100);
        out += m_bus->readAllStandardOutput();
        return out.contains('\n') || m_bus->state() != QProcess::Running;
    }, 10000);
    m_busAddress = QString::fromUtf8(out).trimmed();
    if (m_busAddress.isEmpty()) {
        fail(QStringLiteral("dbus-daemon did not tell its address"));
        return false;
    }
    return true;
}

// The settings file has to exist before the daemon starts, because the engine takes its first mode
// from it.
bool InputMethodSession::startIBus()
{
    // Anthy starts in Latin mode: hiragana (0) and romaji typing (0), read
    // by the engine through GSettings' key file.
    writeFile(m_home.filePath(QStringLiteral(".config/glib-2.0/settings/keyfile")),
              "[org/freedesktop/ibus/engine/anthy/common]\ninput-mode=0\ntyping-method=0\n");
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessEnvironment(environment());
    m_daemon->setProcessChannelMode(QProcess::MergedChannels);
    m_daemon->setStandardOutputFile(m_home.filePath(QStringLiteral("daemon.log")));
    m_daemon->start(QStringLiteral("ibus-daemon"), {QStringLiteral("--panel=disable"),
                                                    QStringLiteral("--emoji-extension=disable"),
                                                    QStringLiteral("--config=disable")});
    if (!m_daemon->waitForStarted(5000)) {
        fail(QStringLiteral("ibus-daemon does not start: ") + m_daemon->errorString());
        return false;
    }
    // Setting the engine fails while the daemon is still coming up, so each round sets it again
    // and then asks which one is active. The wait also ends when the daemon dies, which is why its
    // state is checked once more afterwards.
    const bool engine = waitUntil([&] {
        // `ibus engine NAME` ends with 1 also when it set the engine: ask.
        run(QStringLiteral("ibus"), {QStringLiteral("engine"), QStringLiteral("anthy")});
        return run(QStringLiteral("ibus"), {QStringLiteral("engine")}) == QStringLiteral("anthy")
            || m_daemon->state() != QProcess::Running;
    }, 20000);
    if (!engine || m_daemon->state() != QProcess::Running) {
        fail(QStringLiteral("IBus did not take the Anthy engine: ") + log());
        return false;
    }
    return true;
}

// Writes a profile with one group, a US keyboard and Anthy, the latter as its default input
// method, then starts the daemon and waits for its controller to answer.
bool InputMethodSession::startFcitx5()
{
    const QString config = m_home.filePath(QStringLiteral(".config/fcitx5/"));
    writeFile(config + QStringLiteral("profile"),
              "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=anthy\n\n"
              "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
              "[Groups/0/Items/1]\nName=anthy\nLayout=\n\n"
              "[GroupOrder]\n0=Default\n");
    // Every new input field starts with Anthy on, in hiragana and romaji.
    writeFile(config + QStringLiteral("config"), "[Behavior]\nActiveByDefault=True\n");
    writeFile(config + QStringLiteral("conf/anthy.conf"), "InputMode=Hiragana\nTypingMethod=Romaji\n");
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessEnvironment(environment());
    m_daemon->setProcessChannelMode(QProcess::MergedChannels);
    m_daemon->setStandardOutputFile(m_home.filePath(QStringLiteral("daemon.log")));
    // The session serves X programs, so the Wayland addons are left out.
    m_daemon->start(QStringLiteral("fcitx5"), {QStringLiteral("--disable=wayland,waylandim")});
    if (!m_daemon->waitForStarted(5000)) {
        fail(QStringLiteral("fcitx5 does not start: ") + m_daemon->errorString());
        return false;
    }
    // dbus-send with --print-reply exits with 0 once a reply has come. As this bus starts no
    // services itself, a reply means that the daemon owns its name and its D-Bus front end works.
    const bool up = waitUntil([&] {
        int code = -1;
        run(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                          QStringLiteral("--dest=org.fcitx.Fcitx5"), QStringLiteral("/controller"),
                                          QStringLiteral("org.fcitx.Fcitx.Controller1.CurrentInputMethod")},
            &code);
        return code == 0 || m_daemon->state() != QProcess::Running;
    }, 20000);
    // A true `up` may also mean that the daemon ended, so both are tested; the log's tail goes
    // into the error.
    if (!up || m_daemon->state() != QProcess::Running) {
        fail(QStringLiteral("Fcitx 5 did not come up on its bus: ") + log());
        return false;
    }
    return true;
}
