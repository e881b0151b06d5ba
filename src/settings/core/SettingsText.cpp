/*
 * Treats the settings as one byte text of lines parted by CR LF, and decides where that text is
 * stored. Reading and replacing a line both go through the same splitter, so an index means the
 * same line to each. Nothing here touches the disk or keeps state: callers pass in the text, or
 * the facts about folders, and get a new value back.
 */
#include "settings/core/SettingsText.h"

#include "fs/FileName.h"

#include <QList>

#include <limits>

namespace SettingsText {

namespace {

struct Span {
    qsizetype start;
    qsizetype length;
};

// The spans of every line, without their breaks.
QList<Span> lineSpans(QByteArrayView text)
{
    QList<Span> spans;
    qsizetype start = 0;
    // Only the pair CR LF ends a line; a lone CR or LF stays part of it.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') {
            spans.append({start, i - start});
            start = i + 2;
            ++i;
        }
    }
    // The rest is appended even when empty, so an empty text has one line and "a\r\n" has two.
    spans.append({start, text.size() - start});
    return spans;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

int lineCount(QByteArrayView text)
{
    return int(lineSpans(text).size());
}

QByteArray line(QByteArrayView text, int index)
{
    const QList<Span> spans = lineSpans(text);
    if (index < 0 || index >= spans.size())
        return QByteArray();
    const Span s = spans.at(index);
    // Reading cuts a line at kLineBuffer bytes; replaceLine still replaces the full line.
    return text.sliced(s.start, qMin(s.length, kLineBuffer)).toByteArray();
}

QByteArray replaceLine(QByteArrayView text, int index, QByteArrayView value)
{
    const QList<Span> spans = lineSpans(text);
    // A value with a line break would shift every later line, so the text is returned unchanged,
    // as for an index out of range.
    if (index < 0 || index >= spans.size() || value.contains('\r') || value.contains('\n'))
        return text.toByteArray();
    const Span s = spans.at(index);
    QByteArray out;
    out.reserve(text.size() - s.length + value.size());
    out.append(text.first(s.start));
    out.append(value);
    out.append(text.sliced(s.start + s.length));
    return out;
}

std::optional<qint32> toInteger(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    QByteArrayView rest = text.sliced(i);
    if (rest.isEmpty())
        return std::nullopt;

    qsizetype prefix = 0;
    if (rest.startsWith("0x") || rest.startsWith("0X"))
        prefix = 2;
    else if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')
        prefix = 1;
    if (prefix > 0) {
        const QByteArrayView digits = rest.sliced(prefix);
        // Eight hex digits fill 32 bits, so value cannot overflow; "$FFFFFFFF" gives -1.
        if (digits.isEmpty() || digits.size() > 8)
            return std::nullopt;
        quint32 value = 0;
        for (char c : digits) {
            const int d = hexDigit(c);
            if (d < 0)
                return std::nullopt;
            value = value * 16 + quint32(d);
        }
        return qint32(value);
    }

    bool negative = false;
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        rest = rest.sliced(1);
    }
    if (rest.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked at each digit so that a long number cannot overflow 64 bits. 2147483648 itself
        // passes here, because with a minus sign it is the smallest qint32; without one the range
        // check below rejects it.
        if (value > qint64(1) << 31)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

QString settingsPath(const Place &place)
{
    const QString name = QString::fromLatin1(kFileName);
    // A settings file already beside the program wins, even if that folder is read-only or the
    // copy is installed.
    if (place.fileInProgramFolder || (place.programFolderWritable && !place.installed))
        return joinFolderAndName(place.programFolder, name);
    return joinFolderAndName(place.configHome + QStringLiteral("/kirakira"), name);
}

} // namespace SettingsText
