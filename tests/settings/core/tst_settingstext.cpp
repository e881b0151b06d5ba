/*
 * Checks the rules for the text of the settings file on values in memory: which lines read as
 * integers, how one line is replaced without changing the number of lines, how much of a long line
 * is read, and which path the file gets. Most checks are a pair, where the _data function fills a
 * table and its partner runs once for each row. The state of the disk is handed in as flags, so
 * the paths in the tables need not exist. Calls count lines from 0, while the comments and row
 * names count from 1.
 */
#include "settings/core/SettingsText.h"

#include <QTest>

class TestSettingsText : public QObject {
    Q_OBJECT
private slots:
    void integers_data();
    void integers();
    void saveKeepsLineCounting_data();
    void saveKeepsLineCounting();
    void longLineReadsAsItsFirst4096Bytes();
    void valueWithALineBreakIsNotWritten_data();
    void valueWithALineBreakIsNotWritten();
    void place_data();
    void place();
};

void TestSettingsText::integers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("1") << QByteArray("1") << true << 1;
    // Spaces may stand before the number but not after it, and a tab is refused even in front.
    QTest::newRow("space 1") << QByteArray(" 1") << true << 1;
    QTest::newRow("1 space") << QByteArray("1 ") << false << 0;
    QTest::newRow("tab 1") << QByteArray("\t1") << false << 0;
    QTest::newRow("$1") << QByteArray("$1") << true << 1;
    QTest::newRow("01") << QByteArray("01") << true << 1;
    QTest::newRow("+1") << QByteArray("+1") << true << 1;
    QTest::newRow("-0") << QByteArray("-0") << true << 0;
    QTest::newRow("abc") << QByteArray("abc") << false << 0;
    QTest::newRow("sign only") << QByteArray("-") << false << 0;
    QTest::newRow("spaces only") << QByteArray("   ") << false << 0;
    QTest::newRow("0x1F") << QByteArray("0x1F") << true << 31;
    QTest::newRow("X1f") << QByteArray("X1f") << true << 31;
    QTest::newRow("x alone") << QByteArray("x") << false << 0;
    // Eight hex digits fill all 32 bits and are read as a signed number, so $FFFFFFFF gives -1. A
    // ninth digit is refused even if the value would fit, as in $000000001.
    QTest::newRow("$FFFFFFFF is -1") << QByteArray("$FFFFFFFF") << true << -1;
    QTest::newRow("nine hex digits") << QByteArray("$000000001") << false << 0;
    QTest::newRow("signed hex") << QByteArray("-$1") << false << 0;
    QTest::newRow("max") << QByteArray("2147483647") << true << 2147483647;
    QTest::newRow("max+1") << QByteArray("2147483648") << false << 0;
    // 2147483648 does not fit an int before the minus is applied, hence the wider literal and the
    // cast.
    QTest::newRow("min") << QByteArray("-2147483648") << true << int(-2147483648LL);
    QTest::newRow("min-1") << QByteArray("-2147483649") << false << 0;
    QTest::newRow("huge") << QByteArray("99999999999999999999") << false << 0;
    QTest::newRow("1.0") << QByteArray("1.0") << false << 0;
}

void TestSettingsText::integers()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    const auto got = SettingsText::toInteger(text);
    QCOMPARE(got.has_value(), ok);
    // For refused text the value column is only a filler, and reading an empty optional would be
    // undefined.
    if (ok)
        QCOMPARE(*got, value);
}

// Filling lines 1 to 5 with "F", "P", "1", "1", "1" as the save does.
void TestSettingsText::saveKeepsLineCounting_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("no file yet: five lines with breaks") << QByteArray("0\r\n0\r\n0\r\n0\r\n0\r\n")
                                                       << QByteArray("F\r\nP\r\n1\r\n1\r\n1\r\n");
    QTest::newRow("empty file: the folder alone") << QByteArray() << QByteArray("F");
    // The final break leaves an empty fourth line, which index 3 fills without adding a break.
    // Index 4 lies past the end, so that value is dropped. In the same way an empty file has one
    // line and takes only "F".
    QTest::newRow("three lines with breaks gain a fourth") << QByteArray("a\r\nb\r\nc\r\n")
                                                         << QByteArray("F\r\nP\r\n1\r\n1");
    QTest::newRow("three lines without final break") << QByteArray("a\r\nb\r\nc") << QByteArray("F\r\nP\r\n1");
    QTest::newRow("more than five keep the rest") << QByteArray("a\r\nb\r\nc\r\nd\r\ne\r\nsix\r\nseven")
                                                << QByteArray("F\r\nP\r\n1\r\n1\r\n1\r\nsix\r\nseven");
    QTest::newRow("empty lines are lines") << QByteArray("\r\n\r\n") << QByteArray("F\r\nP\r\n1");
}

void TestSettingsText::saveKeepsLineCounting()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QByteArray text = before;
    const QList<QByteArray> values{"F", "P", "1", "1", "1"};
    // Each step works on the result of the one before, so a line added or lost early would shift
    // all later values.
    for (int i = 0; i < values.size(); ++i)
        text = SettingsText::replaceLine(text, i, values[i]);
    QCOMPARE(text, after);
    QCOMPARE(SettingsText::lineCount(text), SettingsText::lineCount(before));
    // The longest text in the table has seven lines, indexes 0 to 6, so 7 is past the end in every
    // row and must read as empty.
    QCOMPARE(SettingsText::line(before, 7), QByteArray());
}

void TestSettingsText::longLineReadsAsItsFirst4096Bytes()
{
    const QByteArray longLine(5000, 'a');
    const QByteArray text = "x\r\n" + longLine + "\r\n1";
    QCOMPARE(SettingsText::line(text, 1), longLine.left(4096));
    // The 904 bytes beyond the limit are passed over, not handed out as a line of their own, so
    // the next index still finds "1".
    QCOMPARE(SettingsText::line(text, 2), QByteArray("1"));
}

void TestSettingsText::valueWithALineBreakIsNotWritten_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("LF") << QByteArray("/home/u/a\nb");
    QTest::newRow("CR") << QByteArray("/home/u/a\rb");
    QTest::newRow("CR LF") << QByteArray("/home/u/a\r\nb");
    QTest::newRow("break at the end") << QByteArray("/home/u/a\n");
}

void TestSettingsText::valueWithALineBreakIsNotWritten()
{
    QFETCH(QByteArray, value);
    const QByteArray text("/old/folder\r\n/old/file.txt\r\n1\r\n0\r\n0\r\n");
    QCOMPARE(SettingsText::replaceLine(text, 0, value), text);
    QCOMPARE(SettingsText::replaceLine(text, 1, value), text);
}

void TestSettingsText::place_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("path");
    QTest::newRow("portable") << false << true << false << "/opt/kk/kirakira.ini";
    // An existing file beside the program wins over both other flags. Without one, that folder is
    // used only if it is writable and the program is not installed; otherwise the path goes below
    // the user's configuration folder.
    QTest::newRow("file already there") << true << false << true << "/opt/kk/kirakira.ini";
    QTest::newRow("read-only folder") << false << false << false << "/home/u/.config/kirakira/kirakira.ini";
    QTest::newRow("installed, even if writable") << false << true << true << "/home/u/.config/kirakira/kirakira.ini";
}

void TestSettingsText::place()
{
    QFETCH(bool, exists);
    QFETCH(bool, writable);
    QFETCH(bool, installed);
    QFETCH(QString, path);
    // The three flags are given by position and share a type, so a swapped pair would still
    // compile: exists, writable, installed.
    SettingsText::Place place{"/opt/kk", exists, writable, installed, "/home/u/.config"};
    QCOMPARE(SettingsText::settingsPath(place), path);
}

QTEST_APPLESS_MAIN(TestSettingsText)
#include "tst_settingstext.moc"
