/*
 * Runs tables of inputs through two text helpers of Dialogs: the title made from an executable's
 * path and the wording an error box shows. A _data slot fills the table, and Qt Test runs the slot
 * without that suffix once per row.
 */
#include "platform/Dialogs.h"

#include <QTest>

class TestDialogText : public QObject {
    Q_OBJECT
private slots:
    void applicationTitle_data();
    void applicationTitle();
    void errorBoxText_data();
    void errorBoxText();
};

void TestDialogText::applicationTitle_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/kirakira" << "kirakira";
    // The directories and whatever follows the first dot go, leaving KIRAKIRA; its first letter
    // stays as it is and the rest is lowered.
    QTest::newRow("cut at the first dot") << "/opt/KIRAKIRA.bin.old" << "Kirakira";
    QTest::newRow("first kept, rest lower") << "/x/kIRA" << "kira";
}

void TestDialogText::applicationTitle()
{
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(Dialogs::applicationTitleFor(executable), title);
}

void TestDialogText::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("japanese gets a dot") << "ファイル /a は開けません" << "ファイル /a は開けません.";
    QTest::newRow("closing parenthesis does not") << "範囲を超えています (-1)" << "範囲を超えています (-1)";
    QTest::newRow("ending in a dot") << "done." << "done.";
    QTest::newRow("letter") << "abc" << "abc.";
    // Empty text stays empty instead of turning into a lone dot.
    QTest::newRow("empty") << "" << "";
}

void TestDialogText::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(Dialogs::errorBoxText(message), shown);
}

QTEST_MAIN(TestDialogText)
#include "tst_dialogtext.moc"
