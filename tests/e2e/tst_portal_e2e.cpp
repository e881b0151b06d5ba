// Pasting on a GNOME-like Wayland desktop through the RemoteDesktop portal:
// a headless mutter with XWayland, xdg-desktop-portal and its GNOME back
// end, the program on XWayland and a native Wayland GTK form. The session is
// run by portal_desktop.py as an unprivileged user (with a fresh runtime
// folder and its own D-Bus session); this test starts it and checks what it
// reports.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One session's run: the lines the driver printed.
struct Run {
    QStringList lines;
    QString error;
    QString value(const QString &key) const
    {
        QString result;
        for (const QString &line : lines) {
            if (line.startsWith(key + QLatin1Char(' ')))
                result = line.mid(key.size() + 1);
        }
        return result;
    }
    QStringList values(const QString &key) const
    {
        QStringList result;
        for (const QString &line : lines) {
            if (line.startsWith(key + QLatin1Char(' ')))
                result << line.mid(key.size() + 1);
        }
        return result;
    }
};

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

Run runSession(const QString &answer, int picks, const QString &xLayouts = QString())
{
    Run run;
    const QString program = qEnvironmentVariable("KIRAKIRA_BIN");
    const QString scripts = QStringLiteral(KIRAKIRA_E2E_DIR);
    QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/kirakira-portal-XXXXXX"));
    if (!runtime.isValid() || program.isEmpty()) {
        run.error = QStringLiteral("no runtime folder or no program");
        return run;
    }
    // The session's user must be able to read everything it runs.
    for (const QString &file : {program, scripts + QStringLiteral("/portal_desktop.py"),
                                scripts + QStringLiteral("/portal_form.py")}) {
        QFile::copy(file, runtime.filePath(QFileInfo(file).fileName()));
    }
    QStringList command{QStringLiteral("env"), QStringLiteral("-i"), QStringLiteral("PATH=/usr/bin:/bin"),
                        QStringLiteral("HOME=") + runtime.path(), QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path(),
                        QStringLiteral("LANG=C.UTF-8"), QStringLiteral("dbus-run-session"), QStringLiteral("--"),
                        QStringLiteral("python3"), runtime.filePath(QStringLiteral("portal_desktop.py")),
                        runtime.filePath(QStringLiteral("kirakira")), answer, QString::number(picks)};
    if (!xLayouts.isEmpty())
        command << xLayouts;
    if (getuid() == 0) {
        // XWayland's socket folder, as an X server run by root makes it: on a
        // fresh machine where no X server ran yet, mutter (as a user) finds
        // none it may write to and gives up.
        if (::mkdir("/tmp/.X11-unix", 01777) == 0)
            ::chmod("/tmp/.X11-unix", 01777);
        // mutter and the portal run as a user, as on a desktop.
        const passwd *nobody = getpwnam("nobody");
        if (!nobody) {
            run.error = QStringLiteral("no user nobody");
            return run;
        }
        const QStringList names = QDir(runtime.path()).entryList(QDir::Files) << QString();
        for (const QString &name : names)
            if (chown(QFile::encodeName(runtime.filePath(name)).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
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
    if (!session.waitForFinished(picks > 0 ? 600000 : 90000)) {
        session.kill();
        session.waitForFinished();
    }
    run.lines = QString::fromUtf8(session.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    endProcessesOf(runtime.path());
    if (run.error.isEmpty())
        run.error = run.value(QStringLiteral("error"));
    return run;
}

// The keys the program sent and those the portal passed on to its GNOME
// back end, in the order each went.
void compareKeyOrder(const Run &run)
{
    QStringList sent;
    QStringList passedOn;
    for (const QString &key : run.values(QStringLiteral("key"))) {
        if (key.startsWith(QLatin1String("impl.")))
            passedOn << key.mid(5);
        else
            sent << key;
    }
    QVERIFY(!sent.isEmpty());
    QCOMPARE(passedOn, sent);
}

} // namespace

class TestPortalE2E : public QObject {
    Q_OBJECT
private slots:
    void consentGiven();
    void consentRefused();
    void keycodeWhereLayoutLacksV();
    void benchmark();
};

// After one consent, two picks paste with Tab into the native form.
void TestPortalE2E::consentGiven()
{
    const Run run = runSession(QStringLiteral("accept"), 0);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error + QLatin1Char('\n') + run.lines.join(QLatin1Char('\n'))));
    qInfo("%s", qPrintable(run.lines.join(QLatin1Char('\n'))));
    QCOMPARE(run.values(QStringLiteral("form")), (QStringList{"alpha|", "alpha|beta"}));
    // Every layout of this keymap has a `v`: the keysym goes, and the
    // compositor finds its key.
    QVERIFY(run.values(QStringLiteral("key")).contains(QStringLiteral("NotifyKeyboardKeysym 118 1")));
    QVERIFY(!run.values(QStringLiteral("key")).join(QLatin1Char('\n')).contains(QStringLiteral("NotifyKeyboardKeycode")));
    compareKeyOrder(run);
}

// A keymap whose first layout (in use) has no `v`, as a Russian one: mutter
// would drop the keysym, so the `v` key goes by its code, found in the
// keymap's other layout (KEY_V, 47), and Ctrl with it still pastes. The
// keymap is set on XWayland, where the program reads it; a headless mutter
// without GNOME Shell keeps its built-in "us" keymap, so what this shows is
// that the code path pastes through the portal, not mutter's Russian layout.
void TestPortalE2E::keycodeWhereLayoutLacksV()
{
    const Run run = runSession(QStringLiteral("accept"), 0, QStringLiteral("ru,us"));
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error + QLatin1Char('\n') + run.lines.join(QLatin1Char('\n'))));
    qInfo("%s", qPrintable(run.lines.join(QLatin1Char('\n'))));
    QCOMPARE(run.values(QStringLiteral("form")), (QStringList{"alpha|", "alpha|beta"}));
    const QStringList keys = run.values(QStringLiteral("key"));
    QVERIFY(keys.contains(QStringLiteral("NotifyKeyboardKeycode 47 1")));
    QVERIFY(!keys.contains(QStringLiteral("NotifyKeyboardKeysym 118 1")));
    // Tab is on every layout: its keysym goes.
    QVERIFY(keys.contains(QStringLiteral("NotifyKeyboardKeysym 65289 1")));
    compareKeyOrder(run);
}

// Refused: the picks only copy, and nothing reaches the form.
void TestPortalE2E::consentRefused()
{
    const Run run = runSession(QStringLiteral("decline"), 0);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error + QLatin1Char('\n') + run.lines.join(QLatin1Char('\n'))));
    qInfo("%s", qPrintable(run.lines.join(QLatin1Char('\n'))));
    QCOMPARE(run.values(QStringLiteral("form")), (QStringList{"-", "-"}));
    QCOMPARE(run.value(QStringLiteral("clip")), QStringLiteral("beta"));
}

// Landed picks and the median click-to-text over many picks; run by hand:
// KIRAKIRA_PORTAL_PICKS=50 tst_portal_e2e benchmark
void TestPortalE2E::benchmark()
{
    const int picks = qEnvironmentVariableIntValue("KIRAKIRA_PORTAL_PICKS");
    if (picks <= 0)
        QSKIP("a measurement: set KIRAKIRA_PORTAL_PICKS");
    const Run run = runSession(QStringLiteral("accept"), picks);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    for (const QString &miss : run.values(QStringLiteral("miss")))
        qInfo("missed: %s", qPrintable(miss));
    qInfo("mutter portal: landed, picks, median click-to-text ms: %s", qPrintable(run.value(QStringLiteral("bench"))));
}

QTEST_GUILESS_MAIN(TestPortalE2E)
#include "tst_portal_e2e.moc"
