// Pasting on a GNOME-like Wayland desktop through the RemoteDesktop portal:
// a headless mutter with XWayland, xdg-desktop-portal and its GNOME back
// end, the program on XWayland and a native Wayland GTK form. The session is
// run by portal_desktop.py as an unprivileged user (with a fresh runtime
// folder and its own D-Bus session); this test starts it and checks what it
// reports.
#include "support/DesktopSessions.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The keys the program sent and those the portal passed on to its GNOME
// back end, in the order each went.
void compareKeyOrder(const DesktopRun &run)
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
    void consent_data();
    void consent();
    void consentOnce();
};

void TestPortalE2E::consent_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("xLayouts");
    QTest::addColumn<QStringList>("form");
    QTest::addColumn<QStringList>("keysSent");      // each among the keys
    QTest::addColumn<QStringList>("keysNotSent");   // none in any key
    QTest::addColumn<QString>("clip");              // empty: not asked
    const QStringList pasted{"alpha|", "alpha|beta"};
    // After one consent, two picks paste with Tab into the native form.
    // Every layout of this keymap has a `v`: the keysym goes, and the
    // compositor finds its key.
    QTest::newRow("given") << "accept" << "" << pasted << QStringList{"NotifyKeyboardKeysym 118 1"}
                           << QStringList{"NotifyKeyboardKeycode"} << "";
    // A keymap whose first layout (in use) has no `v`, as a Russian one:
    // mutter would drop the keysym, so the `v` key goes by its code, found in
    // the keymap's other layout (KEY_V, 47), and Ctrl with it still pastes.
    // Tab is on every layout: its keysym goes. The keymap is set on XWayland,
    // where the program reads it; a headless mutter without GNOME Shell keeps
    // its built-in "us" keymap, so what this shows is that the code path
    // pastes through the portal, not mutter's Russian layout.
    QTest::newRow("given, the layout in use lacks v")
        << "accept" << "ru,us" << pasted
        << QStringList{"NotifyKeyboardKeycode 47 1", "NotifyKeyboardKeysym 65289 1"}
        << QStringList{"NotifyKeyboardKeysym 118 1\n"} << "";
    // Refused: the picks only copy, and nothing reaches the form.
    QTest::newRow("refused") << "decline" << "" << QStringList{"-", "-"} << QStringList{} << QStringList{} << "beta";
}

void TestPortalE2E::consent()
{
    QFETCH(QString, answer);
    QFETCH(QString, xLayouts);
    QFETCH(QStringList, form);
    QFETCH(QStringList, keysSent);
    QFETCH(QStringList, keysNotSent);
    QFETCH(QString, clip);
    const DesktopRun run = runMutterSession(answer, 0, xLayouts);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error + QLatin1Char('\n') + run.lines.join(QLatin1Char('\n'))));
    qInfo("%s", qPrintable(run.lines.join(QLatin1Char('\n'))));
    QCOMPARE(run.values(QStringLiteral("form")), form);
    const QStringList keys = run.values(QStringLiteral("key"));
    for (const QString &key : keysSent)
        QVERIFY2(keys.contains(key), qPrintable(key));
    const QString allKeys = keys.join(QLatin1Char('\n')) + QLatin1Char('\n');
    for (const QString &key : keysNotSent)
        QVERIFY2(!allKeys.contains(key), qPrintable(key));
    if (!clip.isEmpty())
        QCOMPARE(run.value(QStringLiteral("clip")), clip);
    if (answer == QLatin1String("accept"))
        compareKeyOrder(run);
}

// Consent once, ever: the first start shows the portal's dialog once; a
// restart of the program, and then a new session of the same user, paste
// with Tab and show none. The portal's restore token is the user's alone.
void TestPortalE2E::consentOnce()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const DesktopRun first = runMutterSession(QStringLiteral("remember"), 0, {}, home.path());
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error + QLatin1Char('\n') + first.lines.join(QLatin1Char('\n'))));
    qInfo("%s", qPrintable(first.lines.join(QLatin1Char('\n'))));
    const uint version = first.value(QStringLiteral("portal_version")).toUInt();
    QVERIFY2(version >= 1, "no RemoteDesktop portal answered");
    if (version < 2)
        QSKIP("this RemoteDesktop portal (version 1) keeps no consent");
    const QStringList pasted{"alpha|", "alpha|beta"};
    QCOMPARE(first.values(QStringLiteral("dialogs")), (QStringList{"1", "0"}));
    QCOMPARE(first.values(QStringLiteral("form")), pasted + pasted);
    QCOMPARE(first.values(QStringLiteral("token")), (QStringList{"600", "600"}));

    const DesktopRun again = runMutterSession(QStringLiteral("remembered"), 0, {}, home.path());
    QVERIFY2(again.error.isEmpty(), qPrintable(again.error + QLatin1Char('\n') + again.lines.join(QLatin1Char('\n'))));
    qInfo("%s", qPrintable(again.lines.join(QLatin1Char('\n'))));
    QCOMPARE(again.values(QStringLiteral("dialogs")), QStringList{"0"});
    QCOMPARE(again.values(QStringLiteral("form")), pasted);
    QCOMPARE(again.values(QStringLiteral("token")), QStringList{"600"});
}

QTEST_GUILESS_MAIN(TestPortalE2E)
#include "tst_portal_e2e.moc"
