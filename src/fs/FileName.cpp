/*
 * Carries file names between the system's form and QString without losing a byte, and takes paths
 * apart and joins them. On POSIX, pathFromNative turns each byte outside valid UTF-8 into an
 * escape and nativePath turns it back; displayPath and fileUrlOf both start from nativePath's
 * bytes, so they depend on that round trip. On Windows there are no escapes, and the conversions
 * mainly swap separators. The path functions work on text alone and expect "/" between parts on
 * both systems.
 */
#include "fs/FileName.h"

#include "fs/Files.h"

#include <QDir>
#include <QStringDecoder>
#include <QUrl>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#endif

#ifndef Q_OS_WIN
namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// The unit before matters: U+1F480 is stored as D83D DC80, and its second half falls in the escape
// range though it belongs to a real character.
bool isEscape(const QString &s, qsizetype i)
{
    const char16_t c = s[i].unicode();
    return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF && (i == 0 || !s[i - 1].isHighSurrogate());
}

// The length of the valid UTF-8 sequence at `p` (of `n` bytes), or 0.
int validSequence(const unsigned char *p, qsizetype n, char32_t &cp)
{
    const unsigned char b = p[0];
    int len;
    char32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as invalid, so its bytes become escapes
    // and nothing is read past the end.
    if (n < len)
        return 0;
    for (int k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms and surrogates are refused to keep the round trip exact. ED B2 83 would
    // decode to U+DC83, the escape of the single byte 83, and nativePath would then give back one
    // byte instead of three.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace
#endif

#ifdef Q_OS_WIN

// Windows names are UTF-16 and carry no escapes. A path as bytes (a line of
// the settings file) is UTF-8 with backslashes; bytes that are not UTF-8
// were written in the system's ANSI code page.
QString pathFromNative(QByteArrayView bytes)
{
    QString text;
    if (bytes.isValidUtf8()) {
        text = QString::fromUtf8(bytes);
    } else {
        const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
        std::wstring wide(std::size_t(size > 0 ? size : 0), L'\0');
        if (size > 0)
            MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), wide.data(), size);
        text = QString::fromStdWString(wide);
    }
    return QDir::fromNativeSeparators(text);
}

QByteArray nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toUtf8();
}

QString displayPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

#else

QString pathFromNative(QByteArrayView bytes)
{
    // Decoded here rather than by QString::fromUtf8, which drops a byte order
    // mark at the start: a name may begin with one.
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        char32_t cp = 0;
        const int len = validSequence(p + i, n - i, cp);
        if (len == 0) {
            // Only one byte is consumed, so decoding resumes at the very next one: 83 41 becomes
            // U+DC83 followed by "A".
            out.append(QChar(char16_t(kEscapeBase + p[i])));
            ++i;
            continue;
        }
        out.append(QChar::fromUcs4(cp));
        i += len;
    }
    return out;
}

QByteArray nativePath(const QString &path)
{
    QByteArray out;
    // Three bytes per UTF-16 unit is the most UTF-8 needs; a surrogate pair takes four for its two
    // units.
    out.reserve(path.size() * 3);
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (isEscape(path, i)) {
            out.append(char(path[i].unicode() - kEscapeBase));
            continue;
        }
        // Runs of ordinary characters go to UTF-8 as they are.
        qsizetype j = i + 1;
        // The run stops only at an escape, so a surrogate pair is never split between two
        // conversions.
        while (j < path.size() && !isEscape(path, j))
            ++j;
        out.append(QStringView(path).mid(i, j - i).toUtf8());
        // The loop's own ++i then lands on j, the escape or the end.
        i = j - 1;
    }
    return out;
}

QString displayPath(const QString &path)
{
    bool escaped = false;
    for (qsizetype i = 0; i < path.size() && !escaped; ++i)
        escaped = isEscape(path, i);
    if (!escaped)
        return path;
    // ICU maps this name to the Windows variant, as for phrase files.
    QStringDecoder cp932("Shift_JIS", QStringConverter::Flag::Stateless);
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString &part : parts) {
        bool partEscaped = false;
        for (qsizetype i = 0; i < part.size() && !partEscaped; ++i)
            partEscaped = isEscape(part, i);
        if (partEscaped) {
            cp932.resetState();
            // The whole part goes back to bytes first, because a CP932 character may pair an
            // escaped byte with an ASCII one: 83 41 is held as U+DC83 and "A", but reads as the
            // one character "ア".
            part = cp932.decode(nativePath(part));
        }
    }
    return parts.join(QLatin1Char('/'));
}

#endif

QStringList folderEntries(const QString &folder, EntryKind kind)
{
    QStringList names;
    for (const nativefs::Path &name : nativefs::folderEntries(osPath(folder), kind == EntryKind::Folders))
        names.append(fromOsPath(name));
    return names;
}

QString joinFolderAndName(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString rootOfPath(const QString &path)
{
#ifdef Q_OS_WIN
    if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter())
        return path.left(2) + QLatin1Char('/');
    if (path.startsWith(QLatin1String("//"))) {
        // A share: //server/share/
        const qsizetype server = path.indexOf(QLatin1Char('/'), 2);
        if (server < 0)
            return path + QLatin1Char('/');
        const qsizetype share = path.indexOf(QLatin1Char('/'), server + 1);
        // For "//server/share/a" the slashes found are at 8 and 14, giving "//server/share/"; a
        // share with nothing after it gets its closing slash added.
        return share < 0 ? path + QLatin1Char('/') : path.left(share + 1);
    }
    return QString();
#else
    return path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
#endif
}

QString folderOfPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    const QString root = rootOfPath(path);
    // The last slash belongs to the root here, so the root is returned whole: "/a" gives "/",
    // where cutting at the slash would give an empty string. "/a/b" goes on to give "/a".
    if (slash < root.size())
        return root;
    return path.left(slash);
}

QByteArray fileUrlOf(const QString &path)
{
#ifdef Q_OS_WIN
    return QUrl::fromLocalFile(path).toEncoded();
#else
    // Encoding the bytes rather than the text makes an escaped byte 83 come out as %83. The path
    // must be absolute, or its first part would stand where a URL has its host.
    return QByteArrayLiteral("file://") + nativePath(path).toPercentEncoding("/");
#endif
}
