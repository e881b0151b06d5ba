// Phrase file bytes through the reader: the NUL cut, line break rules,
// splitting, encoding detection, decoding and writing back. The same bytes,
// read as UTF-16, go through the encoder for both encodings.
#include "fs/FileName.h"
#include "phrasebook/core/PhraseText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A broken rule names its line and ends the run, so that libFuzzer keeps the input.
void fail(int line)
{
    std::fprintf(stderr, "rule broken at %s:%d\n", __FILE__, line);
    std::abort();
}
#define check(condition) ((condition) ? void() : fail(__LINE__))

void readerRules(const QByteArray &raw)
{
    const PhraseText read = readPhraseText(raw);
    const QByteArray &text = read.text;
    const qsizetype nul = raw.indexOf('\0');
    check(read.cutAtNul == (nul >= 0));
    check(!text.contains('\0'));

    // Every line break is CR LF, and only the breaks were changed.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            check(i + 1 < text.size() && text[i + 1] == '\n');
        if (text[i] == '\n')
            check(i > 0 && text[i - 1] == '\r');
    }
    QByteArray kept = nul >= 0 ? raw.left(nul) : raw;
    kept.replace('\r', QByteArray()).replace('\n', QByteArray());
    QByteArray textWithoutBreaks = text;
    textWithoutBreaks.replace("\r\n", QByteArray());
    check(textWithoutBreaks == kept);

    // The phrases joined with CR LF give the text back.
    const QList<QByteArrayView> phrases = splitPhrases(text);
    QByteArray joined;
    for (QByteArrayView phrase : phrases) {
        check(!phrase.contains('\r') && !phrase.contains('\n'));
        joined.append(phrase).append("\r\n");
    }
    check(joined == text || joined == text + "\r\n" || (text.isEmpty() && joined.isEmpty()));

    // Each phrase decodes; one that decodes cleanly is written back unchanged
    // in the file's encoding.
    check(read.encoding == detectEncoding(text));
    PhraseDecoder decode(read.encoding);
    for (QByteArrayView phrase : phrases) {
        const QString shown = decode(phrase);
        check(shown == decodeText(phrase, read.encoding));
        if (read.encoding == TextEncoding::Utf8) {
            // A byte order mark at a phrase's start is not shown.
            const std::optional<QByteArray> back = encodeText(shown, TextEncoding::Utf8);
            check(back && (*back == phrase || (phrase.startsWith("\xEF\xBB\xBF") && *back == phrase.sliced(3))));
        } else if (const std::optional<QByteArray> back = encodeText(shown, TextEncoding::Cp932)) {
            check(decodeText(*back, TextEncoding::Cp932) == shown);
        }
    }
}

// Text typed into the window: whatever the encoder accepts reads back as the
// same text (in CP932 with the Windows forms of the few JIS variants), but for
// a byte order mark at its start, which is not shown.
void writerRules(const uint8_t *data, size_t size)
{
    QString typed(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(typed.data(), data, size / 2 * 2);
    const QString shown = typed.startsWith(QChar(0xFEFF)) ? typed.mid(1) : typed;
    for (TextEncoding encoding : {TextEncoding::Utf8, TextEncoding::Cp932}) {
        if (const std::optional<QByteArray> bytes = encodeText(typed, encoding))
            check(decodeText(*bytes, encoding) == (encoding == TextEncoding::Cp932 ? toCp932Forms(shown) : shown));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    readerRules(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    writerRules(data, size);
    // A file name from the system, carried as a string, gives its bytes back.
    const QByteArray name(reinterpret_cast<const char *>(data), qsizetype(size));
    check(nativePath(pathFromNative(name)) == name);
    return 0;
}
