/*
 * Checks the way of a phrase file from disk to list and back. readWholeFile gives the bytes,
 * readPhraseText turns them into text with CR LF breaks plus an encoding, PhraseModel serves that
 * text as rows and joins them again, and savePhraseText must refuse a file that changed since it
 * was read. Further tests cover conversion between Unicode and the two encodings, and paths built
 * from file names as raw bytes. The tests share no state: each builds its own model and temporary
 * folder, so they can run alone or in any order.
 */
#include "phrasebook/FileName.h"
#include "phrasebook/PhraseFile.h"
#include "phrasebook/PhraseModel.h"
#include "phrasebook/PhraseText.h"

#include "phrasebook/PhraseSave.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QTest>

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test: it fills
// the table for the slot of the same name without the ending, which then runs once per row, so the
// two must be renamed together. A slot without such a partner, like cp932RoundTrip, runs once.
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
    void longListInAnyOrder_data();
    void longListInAnyOrder();
    void breaksAtEveryPlaceOfALongLine();
    void readingAFile_data();
    void readingAFile();
    void readingAFileWithoutASize();
    void fileChangedAfterReading_data();
    void fileChangedAfterReading();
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
    // The buffer column is the text after reading, with each break as CR LF; the phrases column is
    // that text split, without breaks.
    QTest::newRow("crlf") << QByteArray("one\r\ntwo\r\n") << QByteArray("one\r\ntwo\r\n") << L{"one", "two"} << false;
    // A missing final break is not added on reading: "one\ntwo" becomes "one\r\ntwo", and the last
    // phrase counts all the same.
    QTest::newRow("lf, no final break") << QByteArray("one\ntwo") << QByteArray("one\r\ntwo") << L{"one", "two"} << false;
    QTest::newRow("lone cr") << QByteArray("one\rtwo\r") << QByteArray("one\r\ntwo\r\n") << L{"one", "two"} << false;
    QTest::newRow("empty line") << QByteArray("one\r\n\r\ntwo") << QByteArray("one\r\n\r\ntwo") << L{"one", "", "two"} << false;
    // Only CR LF in this order is a pair. In LF CR the LF ends "one" and the CR ends an empty
    // phrase.
    QTest::newRow("lf cr is two breaks") << QByteArray("one\n\rtwo") << QByteArray("one\r\n\r\ntwo") << L{"one", "", "two"} << false;
    QTest::newRow("empty file") << QByteArray() << QByteArray() << L{} << false;
    // A break ends a phrase even when nothing stands before it, so a lone LF gives one empty
    // phrase, while an empty file gives none.
    QTest::newRow("only a break") << QByteArray("\n") << QByteArray("\r\n") << L{""} << false;
    QTest::newRow("no trimming") << QByteArray("  a \t\r\n b") << QByteArray("  a \t\r\n b") << L{"  a \t", " b"} << false;
    // The length is passed because the constructor would otherwise stop at the NUL: 5 + 5 + 1 + 5
    // + 2 = 18 bytes. The NUL and what follows are dropped, and cut reports it.
    QTest::newRow("nul ends the text") << QByteArray("one\r\ntwo\r\n\0three\r\n", 18) << QByteArray("one\r\ntwo\r\n") << L{"one", "two"} << true;
    QTest::newRow("nul mid line") << QByteArray("ab\0cd", 5) << QByteArray("ab") << L{"ab"} << true;
    // The byte order mark is kept as the first three bytes of the first phrase, so that it is
    // still there when the list is joined.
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
    // The views do not own their bytes, so each is copied for the comparison with the expected
    // list.
    for (QByteArrayView v : splitPhrases(read.text))
        got.append(v.toByteArray());
    QCOMPARE(got, phrases);
    PhraseModel model;
    // The model splits the text by itself, so its rows are compared with the same phrases that
    // splitPhrases had to give.
    model.setText(read.text, read.encoding);
    got.clear();
    for (int row = 0; row < model.count(); ++row)
        got.append(model.phrase(row));
    QCOMPARE(got, phrases);
}

void TestPhraseText::encodingDetection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("shown");

    // ASCII bytes mean the same in both encodings; such text must be reported as UTF-8.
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
    // The result is empty when the text cannot be encoded; QVERIFY leaves the test then, before
    // the value is used below.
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
    // Seven characters of two bytes each: replacing one form must not disturb its neighbours or
    // stop after the first.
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
    // The bytes are compared and not the text, because the typed form does not come back: U+301C
    // is written as 81 60, which decodes to U+FF5E, and that encodes to 81 60 again.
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
    // Half of a surrogate pair is not a character and has no UTF-8 form, so even UTF-8 can refuse
    // a text.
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
    // Rows shift with each change: after the insertion the list is first, new, odd, last; removing
    // row 0 leaves new, odd, last.
    model.insertPhrase(1, QByteArray("new"));
    model.removePhrase(0);
    // The joined text ends every phrase with CR LF, also "last", which had no break in the input.
    // The invalid bytes FF FE pass through undecoded.
    QCOMPARE(model.joinedText(), QByteArray("new\r\n\xFF\xFE odd\r\nlast\r\n"));
    QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("new"));
    model.clear();
    QCOMPARE(model.joinedText(), QByteArray());
}

void TestPhraseText::longListInAnyOrder_data()
{
    QTest::addColumn<int>("phrases");
    QTest::addColumn<bool>("finalBreak");
    QTest::newRow("one phrase") << 1 << false;
    QTest::newRow("one mark's worth") << 64 << true;
    // 129 is 2 * 64 + 1, so row 128 is the only one after the third start.
    QTest::newRow("two marks' worth and one") << 129 << true;
    QTest::newRow("a thousand, no final break") << 1000 << false;
    QTest::newRow("a thousand") << 1000 << true;
}

// An unchanged list finds its rows from every 64th start: rows read in any
// order, and after changes and a save, are the phrases of the text.
void TestPhraseText::longListInAnyOrder()
{
    QFETCH(int, phrases);
    QFETCH(bool, finalBreak);
    QByteArray raw;
    for (int i = 0; i < phrases; ++i) {
        // Rows 3, 8, 13 and so on are empty. An empty last phrase exists only if a break follows
        // it: with 64 phrases, row 63 is empty (63 % 5 is 3) and needs the final break. The tables
        // without one end in row 0 or 999, which have text. Keep to this when adding sizes.
        const bool empty = i % 5 == 3;
        // Every kind of break (a lone CR only before text: before a break it
        // would pair with an LF).
        if (i)
            raw += i % 7 == 0 ? "\n" : i % 11 == 0 && !empty ? "\r" : "\r\n";
        // The number makes each phrase with text unlike the others, so a wrong row shows up, and
        // the run of 0 to 36 x varies the lengths, so that no row start can be found by plain
        // multiplication.
        if (!empty)
            raw += QByteArray::number(i) + QByteArray(i % 37, 'x');
    }
    if (finalBreak)
        raw += "\r\n";
    const PhraseText read = readPhraseText(raw);
    QList<QByteArray> expected;
    for (QByteArrayView v : splitPhrases(read.text))
        expected.append(v.toByteArray());
    // Guards the generated text itself: if two breaks had paired by accident, there would be fewer
    // phrases than asked for.
    QCOMPARE(expected.size(), phrases);

    PhraseModel model;
    model.setText(read.text, read.encoding);
    QCOMPARE(model.count(), phrases);
    // Collects the rows to read: backwards, in strides, at random and forwards, so that a position
    // remembered from one read cannot help or spoil the next unnoticed.
    QList<int> order;
    for (int row = phrases - 1; row >= 0; --row)
        order.append(row);
    // Strides around 64 land on a start and drift to either side of it: 64 gives rows 0, 64, 128,
    // while 63 gives 0, 63, 126 and 65 gives 0, 65, 130.
    for (int stride : {63, 64, 65}) {
        for (int row = 0; row < phrases; row += stride)
            order.append(row);
    }
    // The seed is the number of phrases, so each run reads the same rows and a failure can be
    // repeated.
    QRandomGenerator random(phrases);
    for (int i = 0; i < 300; ++i)
        order.append(random.bounded(phrases));
    for (int row = 0; row < phrases; ++row)
        order.append(row);
    for (int row : std::as_const(order))
        QCOMPARE(model.phrase(row), expected.at(row));

    // Changed: an insertion, a removal, then saved and adopted.
    model.insertPhrase(phrases / 2, "new");
    // The expected list gets the same two changes, so its size is again the number of phrases.
    // With one phrase the insertion goes to row 0 and is itself removed, leaving "0".
    expected.insert(phrases / 2, "new");
    model.removePhrase(0);
    expected.removeFirst();
    QByteArray joined;
    for (const QByteArray &phrase : std::as_const(expected))
        joined += phrase + "\r\n";
    QCOMPARE(model.joinedText(), joined);
    // The model is handed the very text that joinedText has just returned, so count and rows must
    // stay the same afterwards.
    model.adoptJoinedText(joined);
    QCOMPARE(model.count(), expected.size());
    for (int i = 0; i < 100; ++i) {
        const int row = random.bounded(int(expected.size()));
        QCOMPARE(model.phrase(row), expected.at(row));
    }
}

void TestPhraseText::pathForming_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    // The root already ends in a slash and must not get a second one.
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
    // The folder comes back without a final slash, hence cleanPath: "/home/u/" becomes "/home/u",
    // while "/" stays.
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
    // A decoder may swallow a leading byte order mark; here it has to stay in the path, or the
    // name would lose three bytes on the way back.
    QTest::newRow("byte order mark first") << QByteArray("\xEF\xBB\xBF.txt") << QString(QChar(0xFEFF)) + ".txt" << false;
    QTest::newRow("utf-8 outside the BMP") << QByteArray("/tmp/😀.txt") << "/tmp/😀.txt" << false;
    QTest::newRow("cp932 file") << QByteArray("/tmp/\x82\xA0\x82\xA2\x82\xA4.txt") << "/tmp/あいう.txt" << true;
    QTest::newRow("cp932 folder with an ascii byte inside") << QByteArray("/tmp/\x8E\x64\x8E\x96/a.txt") << "/tmp/仕事/a.txt" << true;
    // The second byte of 表 is 0x5C, the backslash. It must be neither a separator nor an escape.
    QTest::newRow("cp932 with a backslash byte") << QByteArray("/\x95\x5C.txt") << "/表.txt" << true;
    QTest::newRow("utf-8 folder, cp932 file") << QByteArray("/仕事/\x95\x5C.txt") << "/仕事/表.txt" << true;
    // An empty shown column means that the displayed form is not checked, only that the bytes
    // survive.
    QTest::newRow("cut utf-8 sequence") << QByteArray("/a\xE3\x81") << QString() << true;
    // C0 AF is a slash in a forbidden, too long form. Decoding it as "/" would both change the
    // bytes and add a folder level.
    QTest::newRow("overlong slash") << QByteArray("/\xC0\xAF") << QString() << true;
    QTest::newRow("encoded surrogate") << QByteArray("/\xED\xA0\x80x") << QString() << true;
    QTest::newRow("every high byte") << [] {
        QByteArray all("/");
        // The counter is an int because an unsigned char could never pass 0xFF and the loop would
        // not end.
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
    // Units from DC80 to DCFF count as escapes. They are also valid second halves of a surrogate
    // pair: the 😀 row passes as unescaped because its second half is DE00. A new row outside the
    // BMP needs a character whose second half lies outside this range.
    for (QChar c : path)
        anyEscape = anyEscape || (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF);
    QCOMPARE(anyEscape, escaped);
    if (!shown.isEmpty())
        QCOMPARE(displayPath(path), shown);
    // Joined and split like any path, the bytes stay.
    QCOMPARE(nativePath(folderOfPath(joinFolderAndName(path, "x.txt"))), bytes);
    QCOMPARE(fileUrlOf(path), "file://" + bytes.toPercentEncoding("/"));
}

namespace {

// The reading rules byte by byte, as plainly as they can be written.
QList<QByteArray> plainPhrases(const QByteArray &text)
{
    QList<QByteArray> phrases;
    QByteArray line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            phrases.append(line);
            line.clear();
            // The bound is checked before looking ahead, since a CR may be the last byte. Skipping
            // the LF makes the pair one break.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line.append(c);
        }
    }
    // What is left after the last break is a phrase only if it has text, so a final break adds no
    // empty phrase.
    if (!line.isEmpty())
        phrases.append(line);
    return phrases;
}

// Writes the phrases with CR LF between them, and after the last only if finalBreak is set: "a"
// and "b" give "a\r\nb" without it. An empty list gives an empty text either way.
QByteArray plainCrLf(const QList<QByteArray> &phrases, bool finalBreak)
{
    QByteArray out;
    for (qsizetype i = 0; i < phrases.size(); ++i) {
        out += phrases[i];
        if (i + 1 < phrases.size() || finalBreak)
            out += "\r\n";
    }
    return out;
}

} // namespace

// The line-break scan takes sixteen bytes at a time: a break in every place
// of such a block, and CR LF split across two blocks, must read as one byte
// at a time reads.
void TestPhraseText::breaksAtEveryPlaceOfALongLine()
{
    for (const QByteArray &brk : {QByteArray("\r\n"), QByteArray("\r"), QByteArray("\n"), QByteArray("\n\r")}) {
        for (int at = 0; at <= 40; ++at) {
            for (const bool finalBreak : {false, true}) {
                // Forty letters surround the break, which moves from the very start to the very
                // end. With at = 15, the CR of a CR LF is byte 15 and its LF byte 16, on either
                // side of a block's end.
                QByteArray raw = QByteArray(at, 'x') + brk + QByteArray(40 - at, 'y');
                // The added break can pair with the one before it. At 40 with LF CR, the text ends
                // in LF, CR LF, CR: three breaks, not four.
                if (finalBreak)
                    raw += brk;
                const QList<QByteArray> expected = plainPhrases(raw);
                const PhraseText read = readPhraseText(raw);
                // Taken from the text because finalBreak does not tell: at 40 no letters follow
                // the break, so the text ends in one even when none was added.
                const bool endsInBreak = raw.endsWith('\r') || raw.endsWith('\n');
                QCOMPARE(read.text, plainCrLf(expected, endsInBreak));
                PhraseModel model;
                model.setText(read.text, read.encoding);
                QList<QByteArray> got;
                for (int row = 0; row < model.count(); ++row)
                    got.append(model.phrase(row));
                // The loops have no table row to name the failing case, so the message gives the
                // break, in hex because its bytes do not print, and its place.
                QVERIFY2(got == expected, qPrintable(QStringLiteral("break %1 at %2").arg(QString::fromLatin1(brk.toHex()), QString::number(at))));
                QCOMPARE(model.joinedText(), plainCrLf(expected, true));
            }
        }
    }
}

void TestPhraseText::readingAFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("phrases");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("cut");

    using L = QList<QByteArray>;
    const QByteArray sjis("\x82\xA8\x90\xA2\x98\x62"); // "お世話" in Shift-JIS
    QTest::newRow("empty") << QByteArray() << L{} << int(TextEncoding::Utf8) << false;
    QTest::newRow("utf-8, no final break") << QByteArray("よろしく\r\nお願い") << L{"よろしく", "お願い"} << int(TextEncoding::Utf8) << false;
    // In CR CR LF the first CR stands alone and ends the second phrase; the CR LF then ends an
    // empty third one.
    QTest::newRow("cp932, lf cr mix") << (sjis + "\n" + sjis + "\r\r\n" + sjis) << L{sjis, sjis, "", sjis} << int(TextEncoding::Cp932) << false;
    QTest::newRow("nul cut") << QByteArray("one\r\ntwo\0three\r\n", 16) << L{"one", "two"} << int(TextEncoding::Utf8) << true;
    // Larger than the first read's buffer would be without the size, and
    // large enough for the huge-page hint.
    QByteArray big;
    L bigPhrases;
    // Each phrase is its number and nine bytes of UTF-8, ended by LF for every third and CR LF for
    // the others. The text after reading is therefore longer than the file.
    for (int i = 0; big.size() < 9 * 1024 * 1024 + 5; ++i) {
        bigPhrases.append(QByteArray::number(i) + "定型文");
        big += bigPhrases.constLast() + (i % 3 == 0 ? "\n" : "\r\n");
    }
    QTest::newRow("9 MiB") << big << bigPhrases << int(TextEncoding::Utf8) << false;
}

void TestPhraseText::readingAFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, phrases);
    QFETCH(int, encoding);
    QFETCH(bool, cut);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("phrases.txt"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
    // Closing writes out what QFile still buffers; without it the read below could find a shorter
    // file.
    f.close();

    const WholeFile file = readWholeFile(path);
    QCOMPARE(file.status, WholeFile::Ok);
    QVERIFY(file.bytes == content); // byte-exact, whatever its size
    const PhraseText read = readPhraseText(file.bytes);
    QCOMPARE(int(read.encoding), encoding);
    QCOMPARE(read.cutAtNul, cut);
    PhraseModel model;
    model.setText(read.text, read.encoding);
    QCOMPARE(model.count(), phrases.size());
    for (int row = 0; row < model.count(); ++row)
        QCOMPARE(model.phrase(row), phrases[row]);

    // The size limit holds at the byte.
    if (!content.isEmpty()) {
        QCOMPARE(readWholeFile(path, content.size()).status, WholeFile::Ok);
        // A limit equal to the size is enough and one byte less is not: the 16 bytes of "nul cut"
        // pass with 16 and fail with 15. An empty file is left out, since its smaller limit would
        // be -1.
        QCOMPARE(readWholeFile(path, content.size() - 1).status, WholeFile::TooLarge);
    }
}

// A file whose size the system does not know beforehand is read to its end.
void TestPhraseText::readingAFileWithoutASize()
{
#ifdef Q_OS_LINUX
    // The kernel reports size 0 for this file although it has content, so a reported 0 must not be
    // taken for an empty file.
    const WholeFile file = readWholeFile(QStringLiteral("/proc/self/maps"));
    QCOMPARE(file.status, WholeFile::Ok);
    QVERIFY(file.bytes.size() > 1000);
    QVERIFY(file.bytes.endsWith('\n'));
    // With no size to compare beforehand, the limit has to be noticed from the bytes as they come.
    QCOMPARE(readWholeFile(QStringLiteral("/proc/self/maps"), 100).status, WholeFile::TooLarge);
    QCOMPARE(readWholeFile(QDir::tempPath()).status, WholeFile::CannotOpen);
#else
    QSKIP("no files without a size here");
#endif
}

// Whatever another program does to the file after it was read, the list
// keeps the bytes that were read, and a save over it is refused.
void TestPhraseText::fileChangedAfterReading_data()
{
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<bool>("inPlace");

    // Ten bytes, like the original, so the size alone cannot show the change.
    QTest::newRow("same size, written in place") << QByteArray("ONE\r\nTWO\r\n") << true;
    QTest::newRow("cut short in place") << QByteArray() << true;
    // Begins with all the original bytes, so comparing only as many bytes as were read would miss
    // the addition.
    QTest::newRow("grown in place") << QByteArray("one\r\ntwo\r\nthree\r\n") << true;
    QTest::newRow("replaced by a new file") << QByteArray("uno\r\ndos\r\n") << false;
}

void TestPhraseText::fileChangedAfterReading()
{
    QFETCH(QByteArray, replacement);
    QFETCH(bool, inPlace);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("phrases.txt"));
    const QByteArray original("one\r\ntwo\r\n");
    {
        // The inner block closes the file at its end, so the content is on disk before it is read.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    const WholeFile file = readWholeFile(path);
    QCOMPARE(file.status, WholeFile::Ok);
    const PhraseText read = readPhraseText(file.bytes);
    PhraseModel model;
    model.setText(read.text, read.encoding);
    // The snapshot must be taken before the file is touched below, since the save later compares
    // the disk with it through model.source().
    model.setSource(FileSnapshot::of(path, file.bytes, !read.cutAtNul));

    if (inPlace) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite)); // same inode, no truncation
        // The file is empty for a moment; a list that still relied on the file's own pages instead
        // of a copy would lose its phrases here.
        QVERIFY(f.resize(0));
        QCOMPARE(f.write(replacement), replacement.size());
    } else {
        QVERIFY(QFile::remove(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(replacement);
    }

    QCOMPARE(model.count(), 2);
    QCOMPARE(model.phrase(0), QByteArray("one"));
    QCOMPARE(model.phrase(1), QByteArray("two"));
    QCOMPARE(model.joinedText(), original);
    QCOMPARE(savePhraseText(path, QByteArray("mine\r\n"), model.source()), SaveStatus::ChangedOnDisk);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Besides returning ChangedOnDisk, the refused save must leave the other program's content
    // untouched.
    QCOMPARE(f.readAll(), replacement);
}

// Runs the tests without creating an application object, so a test added here cannot count on one.
// The moc file is included below because the class with Q_OBJECT is declared in a source file.
QTEST_APPLESS_MAIN(TestPhraseText)
#include "tst_phrasetext.moc"
