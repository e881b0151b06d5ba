#include "phrasebook/PhraseText.h"

#include <cstring>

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

PhraseText readPhraseText(const QByteArray &raw)
{
    PhraseText result;
    const char *begin = raw.constData();
    const auto *nul = static_cast<const char *>(std::memchr(begin, '\0', size_t(raw.size())));
    const qsizetype length = nul ? nul - begin : raw.size();
    result.cutAtNul = nul != nullptr;

    // First pass: is there any lone CR or lone LF?
    bool clean = true;
    for (qsizetype i = 0; i < length && clean; ++i) {
        if (begin[i] == '\r') {
            if (i + 1 < length && begin[i + 1] == '\n')
                ++i;
            else
                clean = false;
        } else if (begin[i] == '\n') {
            clean = false;
        }
    }

    if (clean) {
        result.text = length == raw.size() ? raw : raw.left(length);
    } else {
        QByteArray out;
        out.reserve(length + length / 8 + 16);
        for (qsizetype i = 0; i < length; ++i) {
            const char c = begin[i];
            if (c == '\r') {
                out.append("\r\n", 2);
                if (i + 1 < length && begin[i + 1] == '\n')
                    ++i;
            } else if (c == '\n') {
                out.append("\r\n", 2);
            } else {
                out.append(c);
            }
        }
        result.text = std::move(out);
    }
    result.encoding = detectEncoding(result.text);
    return result;
}

QList<QByteArrayView> splitPhrases(QByteArrayView text)
{
    QList<QByteArrayView> phrases;
    const char *data = text.data();
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        phrases.append(QByteArrayView(data + start, i - start));
        if (c == '\r' && i + 1 < n && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        phrases.append(QByteArrayView(data + start, n - start));
    return phrases;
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
    , m_cp932(kCp932Name, QStringConverter::Flag::Stateless)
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
    m_cp932.resetState();
    return m_cp932.decode(bytes);
}
