#include "phrasebook/PhraseText.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr const char *kCp932Name = "Shift_JIS"; // ICU maps this name to the Windows variant

// Characters that input methods on Linux type (JIS X 0208 as mapped by
// Unicode) but that CP932 holds only in their Windows forms. Reading never
// produces the left column, so mapping on writing alters no file's bytes.
struct Variant {
    char16_t jis;
    char16_t windows;
};
constexpr Variant kCp932Variants[] = {
    {u'\u301C', u'\uFF5E'}, // WAVE DASH -> FULLWIDTH TILDE
    {u'\u2212', u'\uFF0D'}, // MINUS SIGN -> FULLWIDTH HYPHEN-MINUS
    {u'\u2016', u'\u2225'}, // DOUBLE VERTICAL LINE -> PARALLEL TO
    {u'\u2014', u'\u2015'}, // EM DASH -> HORIZONTAL BAR
    {u'\u00A2', u'\uFFE0'}, // CENT SIGN -> FULLWIDTH CENT SIGN
    {u'\u00A3', u'\uFFE1'}, // POUND SIGN -> FULLWIDTH POUND SIGN
    {u'\u00AC', u'\uFFE2'}, // NOT SIGN -> FULLWIDTH NOT SIGN
};

// Where the phrase after the line break at `at` starts: CR LF is one break.
const char *afterLineBreak(const char *at, const char *end)
{
    return at[0] == '\r' && at + 1 < end && at[1] == '\n' ? at + 2 : at + 1;
}

} // namespace

QString toCp932Forms(QStringView text)
{
    QString out = text.toString();
    for (QChar &c : out) {
        for (const Variant &v : kCp932Variants) {
            if (c.unicode() == v.jis) {
                c = QChar(v.windows);
                break;
            }
        }
    }
    return out;
}

const char *findLineBreak(const char *from, const char *end)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time: a phrase is a few dozen bytes, a file can be
    // a million phrases.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - from >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
        if (mask)
            return from + __builtin_ctz(unsigned(mask));
        from += 16;
    }
#endif
    for (; from < end; ++from) {
        if (*from == '\r' || *from == '\n')
            return from;
    }
    return end;
}

PhraseText readPhraseText(const QByteArray &raw)
{
    PhraseText result;
    const char *begin = raw.constData();
    const auto *nul = static_cast<const char *>(std::memchr(begin, '\0', size_t(raw.size())));
    const qsizetype length = nul ? nul - begin : raw.size();
    result.cutAtNul = nul != nullptr;

    // First pass: is there any lone CR or lone LF?
    bool clean = true;
    const char *const end = begin + length;
    for (const char *at = findLineBreak(begin, end); at < end; at = findLineBreak(at, end)) {
        if (*at == '\n' || at + 1 == end || at[1] != '\n') {
            clean = false;
            break;
        }
        at += 2;
    }

    if (clean) {
        result.text = length == raw.size() ? raw : raw.left(length);
    } else {
        QByteArray out;
        out.reserve(length + length / 8 + 16);
        for (const char *at = begin; at < end;) {
            const char *lineEnd = findLineBreak(at, end);
            out.append(at, lineEnd - at);
            if (lineEnd == end)
                break;
            out.append("\r\n", 2);
            at = afterLineBreak(lineEnd, end);
        }
        result.text = std::move(out);
    }
    result.encoding = detectEncoding(result.text);
    return result;
}

QList<QByteArrayView> splitPhrases(QByteArrayView text)
{
    QList<QByteArrayView> phrases;
    const char *const begin = text.data();
    for (const quint32 start : phraseStarts(text))
        phrases.append(QByteArrayView(begin + start, findLineBreak(begin + start, begin + text.size())));
    return phrases;
}

std::vector<quint32> phraseStarts(QByteArrayView text)
{
    Q_ASSERT(text.size() <= qsizetype(kMaxPhraseOffset));
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    // Counted first, so that the index is allocated once and exactly.
    size_t count = 0;
    for (const char *at = begin; at < end; ++count) {
        at = findLineBreak(at, end);
        if (at < end)
            at = afterLineBreak(at, end);
    }
    std::vector<quint32> starts;
    starts.reserve(count);
    for (const char *at = begin; at < end;) {
        starts.push_back(quint32(at - begin));
        at = findLineBreak(at, end);
        if (at == end)
            break;
        at = afterLineBreak(at, end);
    }
    return starts;
}

PhraseMarks phraseMarks(QByteArrayView text, int every)
{
    Q_ASSERT(text.size() <= qsizetype(kMaxPhraseOffset) && every > 0);
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    PhraseMarks marks;
    int sinceMark = 0;
    for (const char *at = begin; at < end; ++marks.count) {
        if (sinceMark == 0)
            marks.starts.push_back(quint32(at - begin));
        if (++sinceMark == every)
            sinceMark = 0;
        at = findLineBreak(at, end);
        if (at < end)
            at = afterLineBreak(at, end);
    }
    marks.starts.shrink_to_fit();
    return marks;
}

quint32 nextPhraseStart(QByteArrayView text, quint32 start)
{
    const char *const end = text.data() + text.size();
    const char *at = findLineBreak(text.data() + start, end);
    return quint32((at < end ? afterLineBreak(at, end) : end) - text.data());
}

TextEncoding detectEncoding(QByteArrayView text)
{
    return text.isValidUtf8() ? TextEncoding::Utf8 : TextEncoding::Cp932;
}

QString decodeText(QByteArrayView bytes, TextEncoding encoding)
{
    PhraseDecoder decode(encoding);
    return decode(bytes);
}

std::optional<QByteArray> encodeText(QStringView text, TextEncoding encoding)
{
    if (encoding == TextEncoding::Utf8) {
        // A lone surrogate is the only thing UTF-8 cannot hold.
        QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QByteArray bytes = encoder.encode(text);
        if (encoder.hasError())
            return std::nullopt;
        return bytes;
    }
    QStringEncoder encoder(kCp932Name, QStringConverter::Flag::Stateless);
    if (!encoder.isValid())
        return std::nullopt;
    QByteArray bytes = encoder.encode(toCp932Forms(text));
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

PhraseDecoder::PhraseDecoder(TextEncoding encoding)
    : m_encoding(encoding)
{
}

void PhraseDecoder::setEncoding(TextEncoding encoding)
{
    m_encoding = encoding;
}

QString PhraseDecoder::operator()(QByteArrayView bytes)
{
    if (m_encoding == TextEncoding::Utf8)
        return QString::fromUtf8(bytes);
    if (!m_cp932)
        m_cp932.emplace(kCp932Name, QStringConverter::Flag::Stateless);
    m_cp932->resetState();
    return m_cp932->decode(bytes);
}
