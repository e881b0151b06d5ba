#include "phrasebook/PhraseFile.h"
#include "phrasebook/PhraseModel.h"
#include "phrasebook/PhraseText.h"

#include <QDir>
#include <QTest>

class TestPhraseText : public QObject {
    Q_OBJECT
private slots:
    void reading_data();
    void reading();
    void encodingDetection_data();
    void encodingDetection();
    void cp932RoundTrip();
    void unencodable_data();
    void unencodable();
    void modelKeepsBytesAndJoins();
    void pathForming_data();
    void pathForming();
};

void TestPhraseText::reading_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QList<QByteArray>>("phrases");
    QTest::addColumn<bool>("cut");

    using L = QList<QByteArray>;
    QTest::newRow("crlf") << QByteArray("one\r\ntwo\r\n") << QByteArray("one\r\ntwo\r\n") << L{"one", "two"} << false;
    QTest::newRow("lf, no final break") << QByteArray("one\ntwo") << QByteArray("one\r\ntwo") << L{"one", "two"} << false;
    QTest::newRow("lone cr") << QByteArray("one\rtwo\r") << QByteArray("one\r\ntwo\r\n") << L{"one", "two"} << false;
    QTest::newRow("empty line") << QByteArray("one\r\n\r\ntwo") << QByteArray("one\r\n\r\ntwo") << L{"one", "", "two"} << false;
    QTest::newRow("lf cr is two breaks") << QByteArray("one\n\rtwo") << QByteArray("one\r\n\r\ntwo") << L{"one", "", "two"} << false;
    QTest::newRow("empty file") << QByteArray() << QByteArray() << L{} << false;
    QTest::newRow("only a break") << QByteArray("\n") << QByteArray("\r\n") << L{""} << false;
    QTest::newRow("no trimming") << QByteArray("  a \t\r\n b") << QByteArray("  a \t\r\n b") << L{"  a \t", " b"} << false;
    QTest::newRow("nul ends the text") << QByteArray("one\r\ntwo\r\n\0three\r\n", 18) << QByteArray("one\r\ntwo\r\n") << L{"one", "two"} << true;
    QTest::newRow("nul mid line") << QByteArray("ab\0cd", 5) << QByteArray("ab") << L{"ab"} << true;
    QTest::newRow("bom stays") << QByteArray("\xEF\xBB\xBFx\r\ny") << QByteArray("\xEF\xBB\xBFx\r\ny") << L{"\xEF\xBB\xBFx", "y"} << false;
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd") << QByteArray("a\r\nb\r\nc\r\nd") << L{"a", "b", "c", "d"} << false;
}

void TestPhraseText::reading()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, buffer);
    QFETCH(QList<QByteArray>, phrases);
    QFETCH(bool, cut);

    const PhraseText read = readPhraseText(raw);
    QCOMPARE(read.text, buffer);
    QCOMPARE(read.cutAtNul, cut);
    QList<QByteArray> got;
    for (QByteArrayView v : splitPhrases(read.text))
        got.append(v.toByteArray());
    QCOMPARE(got, phrases);
}

void TestPhraseText::encodingDetection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("shown");

    QTest::newRow("ascii") << QByteArray("hello") << int(TextEncoding::Utf8) << QStringLiteral("hello");
    QTest::newRow("utf-8 japanese") << QString::fromUtf8("お世話になります").toUtf8() << int(TextEncoding::Utf8) << QStringLiteral("お世話になります");
    // "お世話になります" in Shift-JIS
    QTest::newRow("shift-jis") << QByteArray("\x82\xA8\x90\xA2\x98\x62\x82\xC9\x82\xC8\x82\xE8\x82\xDC\x82\xB7")
                               << int(TextEncoding::Cp932) << QStringLiteral("お世話になります");
    // ～ (FULLWIDTH TILDE) and ① only exist in the Windows variant
    QTest::newRow("cp932 extensions") << QByteArray("\x81\x60\x87\x40") << int(TextEncoding::Cp932) << QStringLiteral("～①");
}

void TestPhraseText::encodingDetection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, encoding);
    QFETCH(QString, shown);
    QCOMPARE(int(detectEncoding(bytes)), encoding);
    QCOMPARE(decodeText(bytes, TextEncoding(encoding)), shown);
}

void TestPhraseText::cp932RoundTrip()
{
    const QString text = QStringLiteral("～－①㈱髙ｱ漢字かな");
    const auto bytes = encodeText(text, TextEncoding::Cp932);
    QVERIFY(bytes.has_value());
    QCOMPARE(detectEncoding(*bytes), TextEncoding::Cp932);
    QCOMPARE(decodeText(*bytes, TextEncoding::Cp932), text);
}

void TestPhraseText::unencodable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("ok");
    QTest::newRow("emoji into cp932") << QStringLiteral("ok 😀") << int(TextEncoding::Cp932) << false;
    QTest::newRow("hangul into cp932") << QStringLiteral("한") << int(TextEncoding::Cp932) << false;
    QTest::newRow("emoji into utf-8") << QStringLiteral("😀") << int(TextEncoding::Utf8) << true;
    QTest::newRow("lone surrogate into utf-8") << QString(QChar(0xD800)) << int(TextEncoding::Utf8) << false;
}

void TestPhraseText::unencodable()
{
    QFETCH(QString, text);
    QFETCH(int, encoding);
    QFETCH(bool, ok);
    QCOMPARE(encodeText(text, TextEncoding(encoding)).has_value(), ok);
}

void TestPhraseText::modelKeepsBytesAndJoins()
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

void TestPhraseText::pathForming_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("root") << "/" << "a.txt" << "/a.txt";
    QTest::newRow("folder") << "/home/u" << "a.txt" << "/home/u/a.txt";
    QTest::newRow("folder with slash") << "/home/u/" << "a.txt" << "/home/u/a.txt";
}

void TestPhraseText::pathForming()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(joinFolderAndName(folder, name), path);
    QCOMPARE(folderOfPath(path), QDir::cleanPath(folder));
}

QTEST_APPLESS_MAIN(TestPhraseText)
#include "tst_phrasetext.moc"
