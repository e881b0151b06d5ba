#include "phrasebook/FileName.h"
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
    void cp932VariantForms_data();
    void cp932VariantForms();
    void unencodable_data();
    void unencodable();
    void modelKeepsBytesAndJoins();
    void pathForming_data();
    void pathForming();
    void nativeNames_data();
    void nativeNames();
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

void TestPhraseText::cp932VariantForms_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("wave dash") << QStringLiteral("10時\u301C12時") << QByteArray("\x31\x30\x8E\x9E\x81\x60\x31\x32\x8E\x9E");
    QTest::newRow("minus sign") << QStringLiteral("\u2212") << QByteArray("\x81\x7C");
    QTest::newRow("double vertical line") << QStringLiteral("\u2016") << QByteArray("\x81\x61");
    QTest::newRow("em dash") << QStringLiteral("\u2014") << QByteArray("\x81\x5C");
    QTest::newRow("cent sign") << QStringLiteral("\u00A2") << QByteArray("\x81\x91");
    QTest::newRow("pound sign") << QStringLiteral("\u00A3") << QByteArray("\x81\x92");
    QTest::newRow("not sign") << QStringLiteral("\u00AC") << QByteArray("\x81\xCA");
    // The Windows forms themselves encode to the same bytes.
    QTest::newRow("fullwidth tilde") << QStringLiteral("\uFF5E") << QByteArray("\x81\x60");
    QTest::newRow("all in a row") << QStringLiteral("\u301C\u2212\u2016\u2014\u00A2\u00A3\u00AC")
                                  << QByteArray("\x81\x60\x81\x7C\x81\x61\x81\x5C\x81\x91\x81\x92\x81\xCA");
}

void TestPhraseText::cp932VariantForms()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    QCOMPARE(encodeText(typed, TextEncoding::Cp932), std::optional<QByteArray>(bytes));
    // Reading keeps the bytes' own (Windows) forms.
    const auto again = encodeText(decodeText(bytes, TextEncoding::Cp932), TextEncoding::Cp932);
    QCOMPARE(again, std::optional<QByteArray>(bytes));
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

// A name from the system comes back as exactly its bytes, and shows as UTF-8
// where valid, each other part as CP932.
void TestPhraseText::nativeNames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("escaped");
    QTest::newRow("ascii") << QByteArray("/tmp/a.txt") << "/tmp/a.txt" << false;
    QTest::newRow("utf-8") << QByteArray("/tmp/仕事/あいう.txt") << "/tmp/仕事/あいう.txt" << false;
    QTest::newRow("byte order mark first") << QByteArray("\xEF\xBB\xBF.txt") << QString(QChar(0xFEFF)) + ".txt" << false;
    QTest::newRow("utf-8 outside the BMP") << QByteArray("/tmp/😀.txt") << "/tmp/😀.txt" << false;
    QTest::newRow("cp932 file") << QByteArray("/tmp/\x82\xA0\x82\xA2\x82\xA4.txt") << "/tmp/あいう.txt" << true;
    QTest::newRow("cp932 folder with an ascii byte inside") << QByteArray("/tmp/\x8E\x64\x8E\x96/a.txt") << "/tmp/仕事/a.txt" << true;
    QTest::newRow("cp932 with a backslash byte") << QByteArray("/\x95\x5C.txt") << "/表.txt" << true;
    QTest::newRow("utf-8 folder, cp932 file") << QByteArray("/仕事/\x95\x5C.txt") << "/仕事/表.txt" << true;
    QTest::newRow("cut utf-8 sequence") << QByteArray("/a\xE3\x81") << QString() << true;
    QTest::newRow("overlong slash") << QByteArray("/\xC0\xAF") << QString() << true;
    QTest::newRow("encoded surrogate") << QByteArray("/\xED\xA0\x80x") << QString() << true;
    QTest::newRow("every high byte") << [] {
        QByteArray all("/");
        for (int b = 0x80; b <= 0xFF; ++b)
            all.append(char(b));
        return all;
    }() << QString() << true;
}

void TestPhraseText::nativeNames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(bool, escaped);
    const QString path = pathFromNative(bytes);
    QCOMPARE(nativePath(path), bytes);
    bool anyEscape = false;
    for (QChar c : path)
        anyEscape = anyEscape || (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF);
    QCOMPARE(anyEscape, escaped);
    if (!shown.isEmpty())
        QCOMPARE(displayPath(path), shown);
    // Joined and split like any path, the bytes stay.
    QCOMPARE(nativePath(folderOfPath(joinFolderAndName(path, "x.txt"))), bytes);
    QCOMPARE(fileUrlOf(path), "file://" + bytes.toPercentEncoding("/"));
}

QTEST_APPLESS_MAIN(TestPhraseText)
#include "tst_phrasetext.moc"
