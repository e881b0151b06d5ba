// Pasting on a GNOME-like Wayland desktop through the RemoteDesktop portal:
// a headless mutter with XWayland, xdg-desktop-portal and its GNOME back
// end, the program on XWayland and a native Wayland GTK form. The session is
// run by portal_desktop.py as an unprivileged user (with a fresh runtime
// folder and its own D-Bus session); this test starts it and checks what it
// reports.
#include "support/DesktopRun.h"

#include <QTest>

namespace {

using Run = DesktopRun;

Run runSession(const QString &answer, int picks, const QString &xLayouts = QString())
{
    const QString program = qEnvironmentVariable("KIRAKIRA_BIN");
    if (program.isEmpty())
        return Run{{}, QStringLiteral("no program")};
    const QString scripts = QStringLiteral(KIRAKIRA_E2E_DIR);
    QStringList args{QStringLiteral("kirakira"), answer, QString::number(picks)};
    if (!xLayouts.isEmpty())
        args << xLayouts;
    return runDesktopDriver({scripts + QStringLiteral("/portal_desktop.py"), scripts + QStringLiteral("/portal_form.py"),
                             scripts + QStringLiteral("/desktop_common.py"), program},
                            args, picks > 0 ? 600000 : 90000);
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
