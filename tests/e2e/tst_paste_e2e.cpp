// Picking phrases in the real program pastes them into another program's
// form, field after field; with no other window nothing is typed anywhere.
#include "e2e/PasteRig.h"
#include "support/KeyMonitor.h"
#include "support/Wait.h"

#include <QTest>

using namespace PasteRig;

// Drives the real program on an X display of its own for each case and checks what reaches the
// desktop. One test picks two phrases in turn and reads the text back from a form's output once
// the form is accepted; the other picks with no second window open and checks that only the
// clipboard changes. In both, the key monitor starts after the setup clicks, so the keys it lists
// come from the picks.
class TestPasteE2E : public QObject {
    Q_OBJECT
private slots:
    void twoFieldsOfAForm_data();
    void twoFieldsOfAForm();
    void noOtherWindowTypesNothing();
};

void TestPasteE2E::twoFieldsOfAForm_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");
    const QByteArray mixed = "こんにちは、世界\r\nsecond phrase\r\n";
    // The form prints its entries on one line with "|" between them, so "second phrase" after the
    // bar proves that the second pick landed in field B.
    QTest::newRow("utf-8, us layout") << "" << mixed << "こんにちは、世界|second phrase";
    QTest::newRow("shift-jis, us layout")
        << "" << QByteArray("\x82\xa0\x82\xa2\x82\xa4\r\nABC def\r\n") << "あいう|ABC def";
    // No key of the layout gives the letter v.
    QTest::newRow("utf-8, russian layout") << "ru" << mixed << "こんにちは、世界|second phrase";
}

void TestPasteE2E::twoFieldsOfAForm()
{
    QFETCH(QString, layout);
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    XSession x;
    QVERIFY2(x.ok(), qPrintable(x.error()));
    // The layout is set before the program starts; an empty one leaves the display's own.
    if (!layout.isEmpty()) {
        int code = -1;
        x.run("setxkbmap", {layout}, &code);
        QCOMPARE(code, 0);
    }
    TempTree dir;
    const quint64 w = startWithPhrases(x, dir, file);
    QVERIFY(w);
    x.click(w, kCheckBox1);
    x.click(w, kCheckBox2);

    QProcess *form = x.start("zenity", {"--forms", "--add-entry=A", "--add-entry=B"});
    const quint64 f = x.windowOfPid(form->processId());
    QVERIFY(f);
    QVERIFY(waitUntil([&] { return x.activeWindow() == f; }));
    QTest::qWait(300); // the form puts the caret into its first field

    KeyMonitor keys(x.display());
    QVERIFY(keys.ok());
    for (int row = 0; row < 2; ++row) {
        x.click(w, phraseRow(row));
        // The Tab count shows how far the pasting is: one after row 0, two after row 1. Clicking
        // the next row sooner could overlap a paste still under way.
        QVERIFY2(waitUntil([&] { return keys.presses().count("Tab") == row + 1; }, 5000),
                 qPrintable(keys.presses().join(' ')));
        QVERIFY(waitUntil([&] { return x.activeWindow() == f; }));
    }
    // After the second field the caret is on "Cancel": Tab to "OK".
    x.key("Tab");
    x.key("Return");
    // The entries are printed only when the form is accepted, so its output is read after it ends.
    QVERIFY(form->waitForFinished(10000));
    QCOMPARE(QString::fromUtf8(form->readAllStandardOutput()).trimmed(), expected);
}

void TestPasteE2E::noOtherWindowTypesNothing()
{
    XSession x;
    QVERIFY2(x.ok(), qPrintable(x.error()));
    TempTree dir;
    const quint64 w = startWithPhrases(x, dir, "一行目\r\nline two\r\n");
    QVERIFY(w);
    x.click(w, kCheckBox2); // "Tab" also turns "貼り付け" on
    KeyMonitor keys(x.display());
    QVERIFY(keys.ok());
    x.click(w, phraseRow(1));
    // Kept outside the lambda so that the failure message can show the last text read.
    QString held;
    QVERIFY2(waitUntil([&] {
        held = x.run("xclip", {"-o", "-selection", "clipboard"});
        return held == QStringLiteral("line two");
    }),
             qPrintable(QStringLiteral("the clipboard held \"%1\"; window at %2,%3")
                            .arg(held)
                            .arg(x.clientOrigin(w).x())
                            .arg(x.clientOrigin(w).y())));
    // Keys sent late would be missed by a check made as soon as the clipboard is filled, so they
    // get a second to appear.
    QTest::qWait(1000);
    QCOMPARE(keys.presses(), QStringList());
    QCOMPARE(x.activeWindow(), w);
}

QTEST_GUILESS_MAIN(TestPasteE2E)
#include "tst_paste_e2e.moc"
