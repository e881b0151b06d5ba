// The phrase list's model: rows found from sparse marks, edits, and the
// joined text that a save writes.
#include "phrasebook/core/PhraseModel.h"
#include "phrasebook/core/PhraseText.h"

#include <QRandomGenerator>
#include <QTest>

class TestPhraseModel : public QObject {
    Q_OBJECT
private slots:
    void modelKeepsBytesAndJoins();
    void longListInAnyOrder_data();
    void longListInAnyOrder();
};

void TestPhraseModel::modelKeepsBytesAndJoins()
{
    // An invalid byte sequence must come back byte for byte.
    const QByteArray raw("\x82\xA0\r\n\xFF\xFE odd\nlast");
    const PhraseText read = readPhraseText(raw);
    PhraseModel model;
    model.setText(read.text, read.encoding);
    QCOMPARE(model.count(), 3);
    QCOMPARE(model.phrase(1), QByteArray("\xFF\xFE odd"));
    model.insertPhrase(1, QByteArray("new"));
    model.removePhrase(0);
    QCOMPARE(model.joinedText(), QByteArray("new\r\n\xFF\xFE odd\r\nlast\r\n"));
    QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("new"));
    model.clear();
    QCOMPARE(model.joinedText(), QByteArray());
}

void TestPhraseModel::longListInAnyOrder_data()
{
    QTest::addColumn<int>("phrases");
    QTest::addColumn<bool>("finalBreak");
    QTest::newRow("one phrase") << 1 << false;
    QTest::newRow("one mark's worth") << 64 << true;
    QTest::newRow("two marks' worth and one") << 129 << true;
    QTest::newRow("a thousand, no final break") << 1000 << false;
    QTest::newRow("a thousand") << 1000 << true;
}

// An unchanged list finds its rows from every 64th start: rows read in any
// order, and after changes and a save, are the phrases of the text.
void TestPhraseModel::longListInAnyOrder()
{
    QFETCH(int, phrases);
    QFETCH(bool, finalBreak);
    QByteArray raw;
    for (int i = 0; i < phrases; ++i) {
        const bool empty = i % 5 == 3;
        // Every kind of break (a lone CR only before text: before a break it
        // would pair with an LF).
        if (i)
            raw += i % 7 == 0 ? "\n" : i % 11 == 0 && !empty ? "\r" : "\r\n";
        if (!empty)
            raw += QByteArray::number(i) + QByteArray(i % 37, 'x');
    }
    if (finalBreak)
        raw += "\r\n";
    const PhraseText read = readPhraseText(raw);
    QList<QByteArray> expected;
    for (QByteArrayView v : splitPhrases(read.text))
        expected.append(v.toByteArray());
    QCOMPARE(expected.size(), phrases);

    PhraseModel model;
    model.setText(read.text, read.encoding);
    QCOMPARE(model.count(), phrases);
    QList<int> order;
    for (int row = phrases - 1; row >= 0; --row)
        order.append(row);
    for (int stride : {63, 64, 65}) {
        for (int row = 0; row < phrases; row += stride)
            order.append(row);
    }
    QRandomGenerator random(phrases);
    for (int i = 0; i < 300; ++i)
        order.append(random.bounded(phrases));
    for (int row = 0; row < phrases; ++row)
        order.append(row);
    for (int row : std::as_const(order))
        QCOMPARE(model.phrase(row), expected.at(row));

    // Changed: an insertion, a removal, then saved and adopted.
    model.insertPhrase(phrases / 2, "new");
    expected.insert(phrases / 2, "new");
    model.removePhrase(0);
    expected.removeFirst();
    QByteArray joined;
    for (const QByteArray &phrase : std::as_const(expected))
        joined += phrase + "\r\n";
    QCOMPARE(model.joinedText(), joined);
    model.adoptJoinedText(joined);
    QCOMPARE(model.count(), expected.size());
    for (int i = 0; i < 100; ++i) {
        const int row = random.bounded(int(expected.size()));
        QCOMPARE(model.phrase(row), expected.at(row));
    }
}

QTEST_APPLESS_MAIN(TestPhraseModel)
#include "tst_phrasemodel.moc"
