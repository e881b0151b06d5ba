#include "support/DesktopRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList linesAfter(const QStringList &lines, const QString &key)
{
    QStringList result;
    for (const QString &line : lines) {
        if (line.startsWith(key + QLatin1Char(' ')))
            result << line.mid(key.size() + 1);
    }
    return result;
}

// Ends every process left with `runtime` in its environment (services the
// session's bus started, XWayland).
void endProcessesOf(const QString &runtime)
{
    const QByteArray marker = "XDG_RUNTIME_DIR=" + QFile::encodeName(runtime) + '\0';
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid || pid == getpid())
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().contains(marker))
            ::kill(pid, SIGKILL);
    }
}

// Unmounts what the session left mounted below `runtime` (the document
// portal's FUSE folder stays mounted after its process has ended), deepest
// first, so that the folder can be removed.
void unmountBelow(const QString &runtime)
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return;
    const QByteArray prefix = QFile::encodeName(runtime) + '/';
    QList<QByteArray> below;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The mount point, with space, tab, newline and backslash in octal.
        QByteArray point = fields.value(1);
        for (const char *escaped : {"\\040", "\\011", "\\012", "\\134"})
            point.replace(escaped, QByteArray(1, char(QByteArray(escaped + 1).toInt(nullptr, 8))));
        if (point.startsWith(prefix))
            below.append(point);
    }
    std::sort(below.begin(), below.end(), [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
    for (const QByteArray &point : below) {
        if (::umount2(point.constData(), MNT_DETACH) != 0)
            QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-uz"), QFile::decodeName(point)});
    }
}

} // namespace

QString DesktopRun::value(const QString &key) const
{
    const QStringList all = values(key);
    return all.isEmpty() ? QString() : all.last();
}

QStringList DesktopRun::values(const QString &key) const
{
    return linesAfter(lines, key);
}

DesktopRun runDesktopDriver(const QStringList &files, QStringList args, int timeoutMs, const QString &home)
{
    DesktopRun run;
    QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/kirakira-desktop-XXXXXX"));
    if (!runtime.isValid() || files.isEmpty()) {
        run.error = QStringLiteral("no runtime folder or no driver");
        return run;
    }
    // The session's user must be able to read everything it runs.
    for (const QString &file : files) {
        const QString name = QFileInfo(file).fileName();
        if (!QFile::copy(file, runtime.filePath(name)))
            run.error = QStringLiteral("cannot copy ") + file;
        args.replaceInStrings(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(name)
                                                 + QStringLiteral("$")),
                              runtime.filePath(name));
    }
    QStringList command{QStringLiteral("env"), QStringLiteral("-i"), QStringLiteral("PATH=/usr/bin:/bin"),
                        QStringLiteral("HOME=") + (home.isEmpty() ? runtime.path() : home),
                        QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path(),
                        QStringLiteral("LANG=C.UTF-8"), QStringLiteral("dbus-run-session"), QStringLiteral("--"),
                        QStringLiteral("python3"), runtime.filePath(QFileInfo(files.first()).fileName())};
    command += args;
    // Passed on to the driver (the benchmarks): each pick's steps printed,
    // the compositor's own Wayland trace among them, and the form on
    // XWayland.
    for (const char *name : {"BENCH_TIMELINES", "BENCH_COMPOSITOR_TRACE", "BENCH_FORM_BACKEND"})
        if (qEnvironmentVariableIsSet(name))
            command.insert(command.indexOf(QStringLiteral("dbus-run-session")),
                           QLatin1String(name) + QLatin1Char('=') + qEnvironmentVariable(name));
    if (getuid() == 0) {
        // XWayland's socket folder, as an X server run by root makes it: on a
        // fresh machine where no X server ran yet, a compositor run as a user
        // finds none it may write to and gives up; KWin also refuses one
        // without the sticky bit, as a compositor run as a user leaves it.
        ::mkdir("/tmp/.X11-unix", 01777);
        ::chmod("/tmp/.X11-unix", 01777);
        // The compositor and the portal run as a user, as on a desktop.
        const passwd *nobody = getpwnam("nobody");
        if (!nobody) {
            run.error = QStringLiteral("no user nobody");
            return run;
        }
        const QStringList names = QDir(runtime.path()).entryList(QDir::Files) << QString();
        for (const QString &name : names)
            if (chown(QFile::encodeName(runtime.filePath(name)).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                run.error = QStringLiteral("chown failed");
        if (!home.isEmpty() && chown(QFile::encodeName(home).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
            run.error = QStringLiteral("chown failed");
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                              QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")}
            + command;
    }
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess session;
    session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString first = command.takeFirst();
    session.start(first, command);
    if (!session.waitForFinished(timeoutMs)) {
        session.kill();
        session.waitForFinished();
    }
    run.lines = QString::fromUtf8(session.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    endProcessesOf(runtime.path());
    unmountBelow(runtime.path());
    if (run.error.isEmpty())
        run.error = run.value(QStringLiteral("error"));
    if (run.error.isEmpty() && (session.exitStatus() != QProcess::NormalExit || session.exitCode() != 0))
        run.error = QStringLiteral("the driver ended with status %1").arg(session.exitCode());
    return run;
}
