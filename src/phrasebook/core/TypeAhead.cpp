#include "phrasebook/core/TypeAhead.h"

namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A byte that reads as the ASCII character of the same value in the
// encoding. Shift-JIS variants differ on the backslash and the tilde.
bool plainByte(unsigned char b, TextEncoding encoding)
{
    if (b >= 0x80)
        return false;
    return encoding == TextEncoding::Utf8 || (b != '\\' && b != '~');
}

enum class Quick { Yes, No, Decode };

// Decides from the bytes where they are plain ASCII for the prefix's length.
Quick quickMatch(QByteArrayView phrase, const QByteArray &lowerPrefix, TextEncoding encoding)
{
    // A character takes at least one byte and one UTF-16 unit per byte at
    // most, and folding keeps the length: fewer bytes cannot match.
    if (phrase.size() < lowerPrefix.size())
        return Quick::No;
    for (qsizetype i = 0; i < lowerPrefix.size(); ++i) {
        const auto b = static_cast<unsigned char>(phrase[i]);
        if (!plainByte(b, encoding))
            return Quick::Decode;
        if (lowerAscii(char(b)) != lowerPrefix[i])
            return Quick::No;
    }
    return Quick::Yes;
}

} // namespace

int firstPhraseStartingWith(const PhraseModel &phrases, QStringView prefix, int from)
{
    const int count = phrases.count();
    if (prefix.isEmpty())
        return from < count ? qMax(from, 0) : -1;
    const TextEncoding encoding = phrases.encoding();
    PhraseDecoder decode(encoding);
    // Enough bytes for prefix.size() characters: 4 a character in UTF-8, 2 in Shift-JIS.
    const qsizetype bytesNeeded = prefix.size() * (encoding == TextEncoding::Utf8 ? 4 : 2);
    const bool asciiPrefix = isAscii(prefix);
    const QByteArray lowerPrefix = asciiPrefix ? prefix.toLatin1().toLower() : QByteArray();

    for (int row = qMax(from, 0); row < count; ++row) {
        const QByteArrayView phrase = phrases.phraseView(row);
        if (asciiPrefix) {
            const Quick quick = quickMatch(phrase, lowerPrefix, encoding);
            if (quick == Quick::Yes)
                return row;
            if (quick == Quick::No)
                continue;
        } else if (phrase.size() < prefix.size()) {
            continue;
        }
        const QString head = decode(phrase.first(qMin(phrase.size(), bytesNeeded)));
        if (head.startsWith(prefix, Qt::CaseInsensitive))
            return row;
    }
    return -1;
}

void TypeAhead::startAfreshIfIdle(qint64 nowMs)
{
    if (m_anyKey && nowMs - m_lastKeyMs < kResetMs)
        return;
    m_typed.clear();
    m_lastFound = 0;
}

std::optional<int> TypeAhead::type(const PhraseModel &phrases, QStringView text, qint64 nowMs)
{
    startAfreshIfIdle(nowMs);
    m_anyKey = true;
    m_lastKeyMs = nowMs;
    m_typed.append(text);
    // A longer prefix matches nowhere before the shorter one first did.
    if (m_lastFound < 0)
        return std::nullopt;
    m_lastFound = firstPhraseStartingWith(phrases, m_typed, m_lastFound);
    if (m_lastFound < 0)
        return std::nullopt;
    return m_lastFound;
}

std::optional<int> TypeAhead::backspace(const PhraseModel &phrases, qint64 nowMs)
{
    startAfreshIfIdle(nowMs);
    m_anyKey = true;
    m_lastKeyMs = nowMs;
    if (!m_typed.isEmpty()) {
        m_typed.chop(m_typed.size() >= 2 && m_typed.back().isLowSurrogate() ? 2 : 1);
    }
    if (m_typed.isEmpty()) {
        m_lastFound = 0;
        return phrases.count() > 0 ? 0 : -1;
    }
    m_lastFound = firstPhraseStartingWith(phrases, m_typed, 0);
    if (m_lastFound < 0)
        return std::nullopt;
    return m_lastFound;
}
