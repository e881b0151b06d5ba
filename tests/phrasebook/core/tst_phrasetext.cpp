// Phrase file text: line breaks, the NUL rule, splitting into phrases and
// the two encodings.
#include "phrasebook/core/PhraseModel.h"
#include "phrasebook/core/PhraseText.h"

#include <QTest>

// Raw bytes go through readPhraseText, which yields text with CR LF breaks, an encoding and the
// NUL flag; splitPhrases and PhraseModel must then find the same phrases in that text. The
// encoding tests call detectEncoding, decodeText and encodeText directly, with expected bytes and
// characters written out by hand. The last test has no table: it generates its input and takes its
// expected results from two simple helper functions. No test keeps state for another, so they can
// run in any order.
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
    void notCp932_data();
    void notCp932();
    void unencodable_data();
    void unencodable();
    void breaksAtEveryPlaceOfALongLine();
};

// "buffer" is the text after reading, with each break turned into CR LF. A missing final break
// stays missing there, although it makes no difference to the phrases.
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
    // No bytes give no phrase, but a single break gives one empty phrase: a break ends a phrase,
    // it does not separate two.
    QTest::newRow("empty file") << QByteArray() << QByteArray() << L{} << false;
    QTest::newRow("only a break") << QByteArray("\n") << QByteArray("\r\n") << L{""} << false;
    QTest::newRow("no trimming") << QByteArray("  a \t\r\n b") << QByteArray("  a \t\r\n b") << L{"  a \t", " b"} << false;
    // The length is passed because QByteArray would otherwise stop at the NUL and the row would
    // test nothing: 5 + 5 bytes for two lines, 1 for the NUL and 7 for "three" with its break make
    // 18.
    QTest::newRow("nul ends the text") << QByteArray("one\r\ntwo\r\n\0three\r\n", 18) << QByteArray("one\r\ntwo\r\n") << L{"one", "two"} << true;
    QTest::newRow("nul mid line") << QByteArray("ab\0cd", 5) << QByteArray("ab") << L{"ab"} << true;
    QTest::newRow("bom stays") << QByteArray("\xEF\xBB\xBFx\r\ny") << QByteArray("\xEF\xBB\xBFx\r\ny") << L{"\xEF\xBB\xBFx", "y"} << false;
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd") << QByteArray("a\r\nb\r\nc\r\nd") << L{"a", "b", "c", "d"} << false;
}

// The phrases are collected twice, by splitting the text and by asking the model for each row, so
// the two ways of finding them cannot drift apart.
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
    PhraseModel model;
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

    // Plain ASCII is the same bytes in both encodings; UTF-8 is the expected answer.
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

// Works only with characters that CP932 decodes to. A wave dash U+301C in the text would come back
// as U+FF5E and fail the last comparison.
void TestPhraseText::cp932RoundTrip()
{
    const QString text = QStringLiteral("～－①㈱髙ｱ漢字かな");
    const auto bytes = encodeText(text, TextEncoding::Cp932);
    QVERIFY(bytes.has_value());
    QCOMPARE(detectEncoding(*bytes), TextEncoding::Cp932);
    QCOMPARE(decodeText(*bytes, TextEncoding::Cp932), text);
}

// Each typed character is a near twin of the one Windows uses for the same bytes: U+301C and
// U+FF5E both become 81 60. Text typed with either form must be encodable.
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
    // Neighbouring variants must each be replaced, in order and without loss: seven characters,
    // fourteen bytes.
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
    // Bytes are compared, not text, because decoding 81 60 gives U+FF5E even where U+301C was
    // typed.
    QCOMPARE(again, std::optional<QByteArray>(bytes));
}

// Bytes that are not CP932 read the same on every system, as ICU reads
// them: a byte that starts no character as U+001A (SUB) and the next byte
// read on its own, a pair that is not assigned as U+FFFD, a lead byte at the
// very end as nothing; the text around them intact.
void TestPhraseText::notCp932_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("lead byte at the end") << QByteArray("a\x82") << QStringLiteral("a");
    // The literal is split because a hex escape would take the digit 1 as part of itself. 82
    // cannot pair with 31, so it becomes U+001A and the 1 survives; 82 A0 after it is read as a
    // normal pair.
    QTest::newRow("lead byte before a digit") << QByteArray("\x82" "1\x82\xA0") << QStringLiteral("\u001A" "1あ");
    QTest::newRow("lead byte before a line break") << QByteArray("\x93\r\n") << QStringLiteral("\u001A\r\n");
    // The letter a is 61, a valid second byte, so it is consumed: 82 61 is one fullwidth letter,
    // not an error followed by an a.
    QTest::newRow("a is a trail byte") << QByteArray("\x82" "a") << QStringLiteral("Ｂ");
    QTest::newRow("unassigned pair") << QByteArray("x\x85\x40y") << QStringLiteral("x\uFFFDy");
    QTest::newRow("single bytes outside CP932") << QByteArray("\x80\xA0\xFD\xFE\xFF")
                                                << QStringLiteral("\u001A\u001A\u001A\u001A\u001A");
    QTest::newRow("user-defined area") << QByteArray("\xF0\x40") << QStringLiteral("\uE000");
    QTest::newRow("half-width katakana") << QByteArray("\xB1\xDD") << QStringLiteral("ｱﾝ");
}

void TestPhraseText::notCp932()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QVERIFY(cp932::available());
    QCOMPARE(decodeText(bytes, TextEncoding::Cp932), shown);
}

// Encoding must give no value at all when a character cannot be kept, rather than bytes with a
// substitute in them.
void TestPhraseText::unencodable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("ok");
    QTest::newRow("emoji into cp932") << QStringLiteral("ok 😀") << int(TextEncoding::Cp932) << false;
    QTest::newRow("hangul into cp932") << QStringLiteral("한") << int(TextEncoding::Cp932) << false;
    // Encodes without an error to the bytes of № (a one-way mapping).
    QTest::newRow("private use U+F86F into cp932") << QStringLiteral("No.\uF86F") << int(TextEncoding::Cp932) << false;
    // Allowed, unlike U+F86F, because it has bytes of its own that lead back to it: F0 40 in the
    // table above.
    QTest::newRow("user-defined area into cp932") << QStringLiteral("\uE000") << int(TextEncoding::Cp932) << true;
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
            // Only CR followed by LF counts as one break. In LF CR the LF ends a phrase and the CR
            // then ends an empty one.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line.append(c);
        }
    }
    // Text after the last break is a phrase, but nothing after it is not: "a\n" gives one phrase,
    // "a\n\n" gives "a" and an empty one.
    if (!line.isEmpty())
        phrases.append(line);
    return phrases;
}

// Joins phrases the way a read text looks: "a" and "b" give "a\r\nb", with another CR LF at the
// end if finalBreak is set. An empty list gives empty text either way.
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
        // Forty filler bytes reach past two block borders. With CR LF at 15 or 31, the CR is the
        // last byte of one block and the LF the first of the next; 0 and 40 put the break at the
        // very start and end.
        for (int at = 0; at <= 40; ++at) {
            for (const bool finalBreak : {false, true}) {
                QByteArray raw = QByteArray(at, 'x') + brk + QByteArray(40 - at, 'y');
                // At 40 the two breaks touch and may pair anew: LF CR twice reads as LF, CR LF,
                // CR, which is three breaks and not four.
                if (finalBreak)
                    raw += brk;
                const QList<QByteArray> expected = plainPhrases(raw);
                const PhraseText read = readPhraseText(raw);
                // Taken from the bytes, not from finalBreak: at 40 no filler follows the break, so
                // the text ends in one even when finalBreak is false.
                const bool endsInBreak = raw.endsWith('\r') || raw.endsWith('\n');
                QCOMPARE(read.text, plainCrLf(expected, endsInBreak));
                PhraseModel model;
                model.setText(read.text, read.encoding);
                QList<QByteArray> got;
                for (int row = 0; row < model.count(); ++row)
                    got.append(model.phrase(row));
                // Names the break in hex and its place, such as "break 0d0a at 15", since a
                // generated case has no row name to point at it.
                QVERIFY2(got == expected, qPrintable(QStringLiteral("break %1 at %2").arg(QString::fromLatin1(brk.toHex()), QString::number(at))));
                // The joined text closes the last phrase with CR LF even if the file did not, so
                // true is passed here where the comparison of read.text used endsInBreak.
                QCOMPARE(model.joinedText(), plainCrLf(expected, true));
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestPhraseText)
#include "tst_phrasetext.moc"
