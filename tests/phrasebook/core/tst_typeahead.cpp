// Typing in the phrase list: which row each key selects.
#include "phrasebook/core/TypeAhead.h"

#include <QTest>

namespace {

// Differs from -1 because Backspace in an empty list does return a row, and that row is -1.
constexpr int kNone = -2; // the key selects nothing

// Keys as "text@ms" separated by spaces; "<bs>" is Backspace.
QList<int> typeKeys(const PhraseModel &model, const QString &keys)
{
    // One TypeAhead serves the whole sequence, so typed text builds up from key to key but not
    // from one data row to the next.
    TypeAhead typing;
    QList<int> rows;
    for (const QString &key : keys.split(' ', Qt::SkipEmptyParts)) {
        // Splitting at the last @ lets the text itself contain one: "@@5" is the key "@" at 5 ms.
        // A space cannot be typed this way, since it separates the keys.
        const qsizetype at = key.lastIndexOf('@');
        const QString text = key.left(at);
        const qint64 ms = key.mid(at + 1).toLongLong();
        // The time is handed in as a number, so pauses are tested without waiting for them.
        const std::optional<int> row = text == "<bs>" ? typing.backspace(model, ms) : typing.type(model, text, ms);
        rows.append(row ? *row : kNone);
    }
    return rows;
}

} // namespace

class TestTypeAhead : public QObject {
    Q_OBJECT
private slots:
    void keys_data();
    void keys();
};

void TestTypeAhead::keys_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QList<int>>("rows");
    const QByteArray latin = "apple\r\nBanana\r\nband\r\nbanana split\r\n";
    // Rows count from 0: "BaN" still fits Banana in row 1, while "BaNd" fits only band in row 2.
    QTest::newRow("prefix without regard to case") << latin << "B@0 a@100 N@200 d@300" << QList<int>{1, 1, 1, 2};
    QTest::newRow("the first of several matches") << latin << "b@0 a@10 n@20 a@30 n@40 a@50" << QList<int>{1, 1, 1, 1, 1, 1};
    // The missed "x" stays in the typed text, so the next key makes "bxa". Had the miss cleared
    // it, "a" alone would select apple in row 0.
    QTest::newRow("no match selects nothing, nor do longer keys")
        << latin << "b@0 x@10 a@20" << QList<int>{1, kNone, kNone};
    // A gap of exactly 500 ms already counts as a pause: "a" stands alone and finds apple. At 499
    // ms the text is "ba" and stays on Banana.
    QTest::newRow("after 500 ms typing starts afresh") << latin << "b@0 a@500" << QList<int>{1, 0};
    QTest::newRow("within 500 ms it goes on") << latin << "b@0 a@499" << QList<int>{1, 1};
    QTest::newRow("backspace removes the last character")
        << latin << "b@0 a@10 n@20 d@30 <bs>@40" << QList<int>{1, 1, 1, 2, 1};
    QTest::newRow("backspace back to a match after a miss")
        << latin << "b@0 x@10 <bs>@20 a@30 n@40 d@50" << QList<int>{1, kNone, 1, 1, 1, 2};
    QTest::newRow("none left selects the first") << latin << "b@0 <bs>@10 <bs>@20" << QList<int>{1, 0, 0};
    // Backspace comes 590 ms after the last key, so "ba" has expired. Otherwise "b" would remain
    // and keep row 1.
    QTest::newRow("backspace after a pause selects the first") << latin << "b@0 a@10 <bs>@600" << QList<int>{1, 1, 0};
    QTest::newRow("backspace in an empty list") << QByteArray() << "<bs>@0" << QList<int>{-1};
    QTest::newRow("typing in an empty list") << QByteArray() << "a@0" << QList<int>{kNone};
    QTest::newRow("japanese") << QByteArray("こんにちは\r\nこんばんは\r\nさようなら\r\n")
                              << "こ@0 ん@10 ば@20 さ@600" << QList<int>{0, 0, 1, 2};
    QTest::newRow("full-width letters without regard to case")
        << QByteArray("ｂｅｔａ\r\nＢａｎｄ\r\n") << "ｂ@0 Ａ@10" << QList<int>{0, 1};
    // U+212A, the Kelvin sign, folds to a plain k, so rows 0 and 1 both match and the first wins.
    QTest::newRow("a letter that folds to ascii") << QByteArray("Kelvin\r\n\u212Aelvin\r\nkilo\r\n")
                                                  << "k@0 e@10" << QList<int>{0, 0};
    // In UTF-8 the sign takes three bytes, so comparing first bytes with "k" would miss this row.
    QTest::newRow("ascii key, phrase starting with a folding non-ascii letter")
        << QByteArray("zz\r\n\u212Aelvin\r\n") << "k@0" << QList<int>{1};
    // The second byte of ソ equals an ASCII backslash. A typed backslash, 590 ms after the last key
    // and so a new start, must find row 2 and not half of a character.
    QTest::newRow("shift-jis, trail byte 0x5C") << QByteArray("\x83\x5c\x83\x74\x83\x67\r\n\x83\x5c\r\n\\x\r\n")
                                                << "ソ@0 フ@10 \\@600" << QList<int>{0, 0, 2};
    QTest::newRow("shift-jis ascii") << QByteArray("\x82\xa0\r\nABC\r\n") << "a@0 B@10" << QList<int>{1, 1};
    // Row 1 is an empty phrase. "ab" must pass over "a" and the empty one without matching them,
    // and "abc" passes over "ab" too.
    QTest::newRow("phrases shorter than the typed text")
        << QByteArray("a\r\n\r\nab\r\nabc\r\n") << "a@0 b@10 c@20" << QList<int>{0, 2, 3};
}

void TestTypeAhead::keys()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, keys);
    QFETCH(QList<int>, rows);
    PhraseModel model;
    // The encoding is worked out from the bytes, so the Shift-JIS rows test detection along with
    // matching.
    const PhraseText text = readPhraseText(file);
    model.setText(text.text, text.encoding);
    QCOMPARE(typeKeys(model, keys), rows);
}

QTEST_GUILESS_MAIN(TestTypeAhead)
#include "tst_typeahead.moc"
