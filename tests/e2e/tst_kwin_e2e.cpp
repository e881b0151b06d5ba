// Pasting on a KDE Plasma-like Wayland desktop: a headless KWin with
// XWayland, the program on XWayland and a native Wayland GTK form that keeps
// the focus. The session is run by kwin_desktop.py as an unprivileged user
// (with a fresh runtime folder and its own D-Bus session); this test starts
// it and checks what it reports. KWin's binary is run from a copy: the
// installed one carries a file capability that a container may not grant.
#include "support/DesktopRun.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

namespace {

DesktopRun runSession(const QString &way, int picks)
{
    const QString program = qEnvironmentVariable("KIRAKIRA_BIN");
    const QString kwin = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    if (program.isEmpty() || kwin.isEmpty())
        return DesktopRun{{}, QStringLiteral("no program or no kwin_wayland")};
    const QString scripts = QStringLiteral(KIRAKIRA_E2E_DIR);
    return runDesktopDriver({scripts + QStringLiteral("/kwin_desktop.py"), scripts + QStringLiteral("/desktop_common.py"),
                             scripts + QStringLiteral("/portal_form.py"), program, kwin,
                             QStringLiteral(KIRAKIRA_KWIN_INPUT), QStringLiteral(KIRAKIRA_DESKTOP_ENTRY)},
                            {QStringLiteral("kirakira"), QStringLiteral("kwin_wayland"), QStringLiteral("kwin_input"),
                             QFileInfo(QStringLiteral(KIRAKIRA_DESKTOP_ENTRY)).fileName(), way, QString::number(picks)},
                            picks > 0 ? 600000 : 90000);
}

} // namespace

class TestKwinE2E : public QObject {
    Q_OBJECT
private slots:
    void portal();
    void fakeInput();
    void notGranted();
    void benchmark();
};

// Through xdg-desktop-portal-kde: no consent dialog for a program outside a
// sandbox, only a notice; then two picks paste with Tab into the form, which
// keeps the focus throughout.
void TestKwinE2E::portal()
{
    const DesktopRun run = runSession(QStringLiteral("portal"), 0);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error + QLatin1Char('\n') + run.lines.join(QLatin1Char('\n'))));
    qInfo("%s", qPrintable(run.lines.join(QLatin1Char('\n'))));
    QCOMPARE(run.value(QStringLiteral("notice")), QStringLiteral("Remote control session started"));
    QCOMPARE(run.values(QStringLiteral("form")), (QStringList{"alpha|", "alpha|beta"}));
    QCOMPARE(run.value(QStringLiteral("focus")), QStringLiteral("form"));
}

// No portal: KWin's fake input, which KWin grants by the program's desktop
// entry. The click activates the program; it returns to the form through
// KWin's window list and pastes there only once the form is active again.
void TestKwinE2E::fakeInput()
{
    const DesktopRun run = runSession(QStringLiteral("fake"), 0);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error + QLatin1Char('\n') + run.lines.join(QLatin1Char('\n'))));
    qInfo("%s", qPrintable(run.lines.join(QLatin1Char('\n'))));
    QVERIFY(run.values(QStringLiteral("notice")).isEmpty());
    QCOMPARE(run.values(QStringLiteral("form")), (QStringList{"alpha|", "alpha|beta"}));
    QCOMPARE(run.value(QStringLiteral("focus")), QStringLiteral("form"));
}

// Neither a portal nor a desktop entry asking for fake input: KWin grants
// nothing, and picks only copy.
void TestKwinE2E::notGranted()
{
    const DesktopRun run = runSession(QStringLiteral("bare"), 0);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error + QLatin1Char('\n') + run.lines.join(QLatin1Char('\n'))));
    qInfo("%s", qPrintable(run.lines.join(QLatin1Char('\n'))));
    QCOMPARE(run.values(QStringLiteral("form")), (QStringList{"-", "-"}));
    QCOMPARE(run.value(QStringLiteral("clip")), QStringLiteral("beta"));
}

// Landed picks and the median click-to-text over many picks; run by hand:
// KIRAKIRA_KWIN_PICKS=50 [KIRAKIRA_KWIN_WAY=portal|fake] tst_kwin_e2e benchmark
void TestKwinE2E::benchmark()
{
    const int picks = qEnvironmentVariableIntValue("KIRAKIRA_KWIN_PICKS");
    if (picks <= 0)
        QSKIP("a measurement: set KIRAKIRA_KWIN_PICKS");
    QString way = qEnvironmentVariable("KIRAKIRA_KWIN_WAY");
    if (way.isEmpty())
        way = QStringLiteral("portal");
    const DesktopRun run = runSession(way, picks);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    for (const QString &miss : run.values(QStringLiteral("miss")))
        qInfo("missed: %s", qPrintable(miss));
    qInfo("KWin %s: landed, picks, median click-to-text ms: %s", qPrintable(way),
          qPrintable(run.value(QStringLiteral("bench"))));
}

QTEST_GUILESS_MAIN(TestKwinE2E)
#include "tst_kwin_e2e.moc"
