// Phrase file text: line breaks, the NUL rule, splitting into phrases and the
// byte encoding of a file (UTF-8 or the Windows variant of Shift-JIS).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

#include <optional>
#include <vector>

enum class TextEncoding { Utf8, Cp932 };

// What a phrase file's bytes read as.
struct PhraseText {
    QByteArray text;            // up to the first NUL, every line break made CR LF
    bool cutAtNul = false;      // the file went on after a NUL byte that was not read
    TextEncoding encoding = TextEncoding::Utf8;
};

// The text ends at the first NUL byte; CR LF stays, a lone CR or a lone LF
// becomes CR LF (so LF CR is two line ends). Bytes are never changed
// otherwise. When there is nothing to change the result shares raw's storage.
PhraseText readPhraseText(const QByteArray &raw);

// The phrases of a text: a line ends at CR LF, a lone CR or a lone LF; a line
// end at the very end adds no phrase; nothing is trimmed. The views point
// into `text`, which must outlive them.
QList<QByteArrayView> splitPhrases(QByteArrayView text);

// The first CR or LF byte in [from, end), or end.
const char *findLineBreak(const char *from, const char *end);

// The largest offset a phrase index holds: texts are at most 1 GiB.
inline constexpr quint32 kMaxPhraseOffset = 0x7fffffffu;

// Where each phrase of `text` starts (as splitPhrases splits it): four bytes
// a phrase. A phrase runs from its start to the next line break or the end.
std::vector<quint32> phraseStarts(QByteArrayView text);

// How many phrases `text` has, and where every `every`-th of them starts
// (phrases 0, every, 2 * every, ...): a few bytes for a thousand phrases.
struct PhraseMarks {
    qsizetype count = 0;
    std::vector<quint32> starts;
};
PhraseMarks phraseMarks(QByteArrayView text, int every);
// Where the phrase after the one starting at `start` starts (text.size()
// when it is the last).
quint32 nextPhraseStart(QByteArrayView text, quint32 start);

// Valid UTF-8 reads as UTF-8, anything else as CP932.
TextEncoding detectEncoding(QByteArrayView text);

QString decodeText(QByteArrayView bytes, TextEncoding encoding);

// The bytes of `text` in `encoding`, or nothing when the encoding cannot hold
// every character of it. For CP932 the JIS forms of the few characters whose
// Unicode mapping differs (U+301C WAVE DASH, U+2212 MINUS SIGN ...) are
// written as their Windows forms (U+FF5E, U+FF0D ...).
std::optional<QByteArray> encodeText(QStringView text, TextEncoding encoding);

// `text` with the JIS forms that encodeText maps for CP932 replaced by their
// Windows forms: what a CP932 file holds after `text` was written to it.
QString toCp932Forms(QStringView text);

// CP932, the Windows variant of Shift-JIS: ICU's converter on Linux, the
// system's code page 932 on Windows. Both follow the same rules (a test
// table runs on both).
namespace cp932 {

// False when this system has no CP932 converter: a CP932 file is then an
// error, never an empty text.
bool available();

// Decodes CP932 bytes; a byte sequence that is not CP932 becomes U+FFFD.
class Decoder {
public:
    Decoder();
    QString operator()(QByteArrayView bytes);

private:
#ifndef Q_OS_WIN
    QStringDecoder m_decoder;
#endif
};

// The CP932 bytes of `text` as it is, or nothing when a character of it has
// none.
std::optional<QByteArray> encode(QStringView text);

} // namespace cp932

// Reusable decoder for displaying many phrases of one file. The CP932
// converter is opened only when a CP932 phrase is first shown: opening it
// loads conversion tables that a UTF-8 file never needs.
class PhraseDecoder {
public:
    explicit PhraseDecoder(TextEncoding encoding = TextEncoding::Utf8);
    void setEncoding(TextEncoding encoding);
    TextEncoding encoding() const { return m_encoding; }
    QString operator()(QByteArrayView bytes);

private:
    TextEncoding m_encoding;
    std::optional<cp932::Decoder> m_cp932;
};
