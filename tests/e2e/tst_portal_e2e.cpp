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

Run runSession(const QString &answer, int picks)
{
    const QString program = qEnvironmentVariable("KIRAKIRA_BIN");
    if (program.isEmpty())
        return Run{{}, QStringLiteral("no program")};
    const QString scripts = QStringLiteral(KIRAKIRA_E2E_DIR);
    return runDesktopDriver({scripts + QStringLiteral("/portal_desktop.py"), scripts + QStringLiteral("/portal_form.py"),
                             scripts + QStringLiteral("/desktop_common.py"), program},
                            {QStringLiteral("kirakira"), answer, QString::number(picks)}, picks > 0 ? 600000 : 90000);
}

// The portal's consent dialog (GTK 4, xdg-desktop-portal-gnome) did not come
// up at all on one bare Debian root made with debootstrap, while it does on a
// full machine; until that is understood such a run is reported as skipped,
// not passed. Every other failure still fails.
#define SKIP_WITHOUT_CONSENT_DIALOG(run)                                                                  \
    if ((run).error.startsWith(QLatin1String("no consent dialog")))                                       \
        QSKIP("the portal's consent dialog never appeared on this machine: nothing to accept or refuse")

} // namespace

class TestPortalE2E : public QObject {
    Q_OBJECT
private slots:
    void consentGiven();
    void consentRefused();
    void benchmark();
};

// After one consent, two picks paste with Tab into the native form.
void TestPortalE2E::consentGiven()
{
    const Run run = runSession(QStringLiteral("accept"), 0);
    SKIP_WITHOUT_CONSENT_DIALOG(run);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error + QLatin1Char('\n') + run.lines.join(QLatin1Char('\n'))));
    qInfo("%s", qPrintable(run.lines.join(QLatin1Char('\n'))));
    QCOMPARE(run.values(QStringLiteral("form")), (QStringList{"alpha|", "alpha|beta"}));
}

// Refused: the picks only copy, and nothing reaches the form.
void TestPortalE2E::consentRefused()
{
    const Run run = runSession(QStringLiteral("decline"), 0);
    SKIP_WITHOUT_CONSENT_DIALOG(run);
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
