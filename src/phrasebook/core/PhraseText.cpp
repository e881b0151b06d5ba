#include "phrasebook/core/PhraseText.h"

#include <QStringEncoder>

#include <cstring>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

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
    // Whatever does not read back as typed is refused: the conversion tables
    // hold a few one-way mappings (ICU writes U+F86F as the bytes of №).
    const QString forms = toCp932Forms(text);
    std::optional<QByteArray> bytes = cp932::encode(forms);
    if (bytes && cp932::Decoder()(*bytes) != forms)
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
        m_cp932.emplace();
    return (*m_cp932)(bytes);
}

namespace cp932 {

#ifdef Q_OS_WIN

// The system's own code page 932 conversion, the Windows variant itself.
bool available()
{
    return IsValidCodePage(932);
}

namespace {

constexpr UINT kCodePage = 932;

bool isLeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool isTrailByte(unsigned char b)
{
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

// Bytes that start no character: Windows maps them to private or control
// characters, ICU (and so the Linux build) reads them as U+001A.
bool isStray(unsigned char b)
{
    return b == 0x80 || b == 0xA0 || b >= 0xFD;
}

// Appends the characters of [data, data + size); false when a sequence in it
// is not one that code page 932 assigns.
bool convertExactly(const char *data, int size, QString &out)
{
    if (size == 0)
        return true;
    const int length = MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, data, size, nullptr, 0);
    if (length <= 0)
        return false;
    const qsizetype at = out.size();
    out.resize(at + length);
    return MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, data, size, reinterpret_cast<wchar_t *>(out.data() + at),
                               length)
           == length;
}

// True when every byte of `bytes` is part of a well-formed character.
bool wellFormed(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (isStray(p[i]))
            return false;
        if (isLeadByte(p[i])) {
            if (i + 1 >= n || !isTrailByte(p[i + 1]))
                return false;
            ++i;
        }
    }
    return true;
}

} // namespace

Decoder::Decoder() = default;

QString Decoder::operator()(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    if (wellFormed(bytes) && convertExactly(bytes.data(), int(bytes.size()), out))
        return out;
    // Character by character, with ICU's substitutes for what is not CP932.
    out.clear();
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        if (isStray(p[i])) {
            out.append(QChar(0x1A));
            ++i;
        } else if (!isLeadByte(p[i])) {
            if (!convertExactly(bytes.data() + i, 1, out))
                out.append(QChar(0x1A));
            ++i;
        } else if (i + 1 >= n) {
            break; // a lead byte at the very end
        } else if (!isTrailByte(p[i + 1])) {
            out.append(QChar(0x1A));
            ++i;
        } else {
            if (!convertExactly(bytes.data() + i, 2, out))
                out.append(QChar(QChar::ReplacementCharacter));
            i += 2;
        }
    }
    return out;
}

std::optional<QByteArray> encode(QStringView text)
{
    if (text.isEmpty())
        return QByteArray();
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    // No best fit: a character that code page 932 lacks is an error, not a
    // look-alike.
    BOOL usedDefault = FALSE;
    const int size = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide, int(text.size()), nullptr, 0, nullptr,
                                         &usedDefault);
    if (size <= 0 || usedDefault)
        return std::nullopt;
    QByteArray bytes(size, Qt::Uninitialized);
    if (WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide, int(text.size()), bytes.data(), size, nullptr,
                            &usedDefault)
            != size
        || usedDefault)
        return std::nullopt;
    return bytes;
}

#else

namespace {
constexpr const char *kName = "Shift_JIS"; // ICU maps this name to the Windows variant
} // namespace

bool available()
{
    return QStringDecoder(kName).isValid();
}

Decoder::Decoder()
    : m_decoder(kName, QStringConverter::Flag::Stateless)
{
}

QString Decoder::operator()(QByteArrayView bytes)
{
    m_decoder.resetState();
    return m_decoder.decode(bytes);
}

std::optional<QByteArray> encode(QStringView text)
{
    QStringEncoder encoder(kName, QStringConverter::Flag::Stateless);
    if (!encoder.isValid())
        return std::nullopt;
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

#endif

} // namespace cp932
