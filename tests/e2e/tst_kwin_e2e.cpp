// Pasting on a KDE Plasma-like Wayland desktop: a headless KWin with
// XWayland, the program on XWayland and a native Wayland GTK form that keeps
// the focus (in one case an XWayland one). The session is run by kwin_desktop.py as an unprivileged user
// (with a fresh runtime folder and its own D-Bus session); this test starts
// it and checks what it reports.
#include "support/DesktopSessions.h"

#include <QTest>

class TestKwinE2E : public QObject {
    Q_OBJECT
private slots:
    void ways_data();
    void ways();
};

void TestKwinE2E::ways_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QStringList>("phrases");  // empty: "alpha", "beta", "gamma"
    QTest::addColumn<int>("formBusyMs");       // the form's work at each paste
    QTest::addColumn<QString>("notice");       // the last notification; empty: none at all
    QTest::addColumn<QStringList>("form");
    QTest::addColumn<QString>("focus");        // empty: not asked
    QTest::addColumn<bool>("xForm");           // the form on XWayland
    const QStringList pasted{"alpha|", "alpha|beta"};
    // Through xdg-desktop-portal-kde: on Plasma 5 no consent dialog for a
    // program outside a sandbox, only a notice; on Plasma 6 one dialog. Then
    // two picks paste with Tab into the form, which keeps the focus
    // throughout.
    QTest::newRow("portal") << "portal" << QStringList() << 0 << "Remote control session started" << pasted
                            << "form" << false;
    // An X window as the target reads the program's X11 clipboard itself;
    // KWin bridges the clipboards between X and Wayland meanwhile.
    QTest::newRow("portal, XWayland form") << "portal" << QStringList() << 0 << "Remote control session started"
                                           << pasted << "" << true;
    // No portal: KWin's fake input, which KWin grants by the program's
    // desktop entry. The click activates the program; it returns to the form
    // through KWin's window list and pastes there only once the form is
    // active again.
    QTest::newRow("fake input") << "fake" << QStringList() << 0 << "" << pasted << "form" << false;
    // Japanese: KWin copies the clipboard of the program's (active) X11
    // window onto the Wayland clipboard in place of the program's own offer;
    // a form whose read that copy cut off fell back to a Latin-1 type and
    // got "?"s. A form busy at the paste reads after the copy could come.
    const QStringList japanese{"こんにちは", "ありがとう", "日本語の文"};
    const QStringList pastedJapanese{"こんにちは|", "こんにちは|ありがとう"};
    QTest::newRow("fake input, Japanese") << "fake" << japanese << 0 << "" << pastedJapanese << "form" << false;
    QTest::newRow("fake input, Japanese, form busy at the paste")
        << "fake" << japanese << 100 << "" << pastedJapanese << "form" << false;
    // An X window as the target reads the program's X11 clipboard itself,
    // once the X server has moved the focus there; nothing is offered on
    // Wayland's for it (KWin copies the X11 clipboard there on its own).
    QTest::newRow("fake input, XWayland form, Japanese")
        << "fake" << japanese << 0 << "" << pastedJapanese << "" << true;
    // Neither a portal nor a desktop entry asking for fake input: KWin
    // grants nothing, and picks only copy.
    QTest::newRow("not granted") << "bare" << QStringList() << 0 << "" << QStringList{"-", "-"} << "" << false;
}

void TestKwinE2E::ways()
{
    QFETCH(QString, way);
    QFETCH(QStringList, phrases);
    QFETCH(int, formBusyMs);
    QFETCH(QString, notice);
    QFETCH(QStringList, form);
    QFETCH(QString, focus);
    QFETCH(bool, xForm);
    if (xForm)
        qputenv("BENCH_FORM_BACKEND", "x11");
    const DesktopRun run = runKwinSession(way, 0, phrases, formBusyMs);
    qunsetenv("BENCH_FORM_BACKEND");
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error + QLatin1Char('\n') + run.lines.join(QLatin1Char('\n'))));
    qInfo("%s", qPrintable(run.lines.join(QLatin1Char('\n'))));
    // Plasma 6's portal asks in a dialog where Plasma 5's told in a notice.
    const bool asks = run.value(QStringLiteral("plasma")).toInt() >= 6;
    if (notice.isEmpty())
        QVERIFY(run.values(QStringLiteral("notice")).isEmpty());
    else if (!asks)
        QCOMPARE(run.value(QStringLiteral("notice")), notice);
    QCOMPARE(run.value(QStringLiteral("dialogs")), way == QLatin1String("portal") ? QString::number(asks) : QString());
    QCOMPARE(run.values(QStringLiteral("form")), form);
    if (!focus.isEmpty())
        QCOMPARE(run.value(QStringLiteral("focus")), focus);
    // At each pick the status panel shows the clipboard's text as read
    // back (after a notice, where one is shown); after the picks both
    // clipboards, X11's and Wayland's, hold the last phrase, whichever
    // window the paste went to.
    const QStringList picked = phrases.isEmpty() ? QStringList{"alpha", "beta"} : phrases.mid(0, 2);
    const QStringList status = run.values(QStringLiteral("status"));
    QVERIFY2(status.size() >= 2, qPrintable(status.join(QLatin1String(" / "))));
    for (int i = 0; i < 2; ++i)
        QVERIFY2(status[i].endsWith(picked[i]), qPrintable(status[i]));
    // On KWin 6.3, once the focus went from our window back to the Wayland
    // form (fake input), xclip, an X client without the focus, read
    // nothing from X11's: not checked there.
    if (!(asks && way == QLatin1String("fake")))
        QCOMPARE(run.value(QStringLiteral("clip")), picked[1]);
    QCOMPARE(run.value(QStringLiteral("wayland-clip")), picked[1]);
    // The form read each pick whole, as UTF-8: no read cut off, no
    // Latin-1 type asked for.
    const QStringList utf8Types{"text/plain;charset=utf-8", "UTF8_STRING"};
    const QStringList events{"offer", "copy", "V"};
    for (const QString &fetched : run.values(QStringLiteral("fetched"))) {
        for (const QString &what : fetched.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            QVERIFY2(utf8Types.contains(what) || events.contains(what), qPrintable(fetched));
    }
}

QTEST_GUILESS_MAIN(TestKwinE2E)
#include "tst_kwin_e2e.moc"
