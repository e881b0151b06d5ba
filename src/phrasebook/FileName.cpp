/*
 * Converts file names between the bytes the system uses and QString without losing any, even when
 * a name is not valid UTF-8. A byte that does not decode becomes a lone low surrogate, and going
 * back to bytes turns that unit into the same byte again. Folder listing produces such strings and
 * opening a folder or building a URL undoes them, while the display form is for reading only and
 * must not be used to open a file.
 */
#include "phrasebook/FileName.h"

#include "phrasebook/PhraseText.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// Byte 0x83 is kept as U+DC83. The unit before it matters because a real pair can end in the same
// range: U+1F480 is D83D DC80, and its second half is no escape.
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
    if (n < len)
        return 0;
    for (int k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Refuses overlong forms (E0 80 AF would give 0x2F, below 0x800) and encoded surrogates. If ED
    // B2 83 were accepted as U+DC83, it would be written back as the single byte 83.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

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
            // Only one byte is consumed, so decoding resumes at the next: 83 41 becomes U+DC83 and
            // "A".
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
    // Three bytes per UTF-16 unit is the most UTF-8 needs; a surrogate pair takes four for two
    // units.
    out.reserve(path.size() * 3);
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (isEscape(path, i)) {
            out.append(char(path[i].unicode() - kEscapeBase));
            continue;
        }
        // Runs of ordinary characters go to UTF-8 as they are.
        qsizetype j = i + 1;
        while (j < path.size() && !isEscape(path, j))
            ++j;
        out.append(QStringView(path).mid(i, j - i).toUtf8());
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
    // Each part is judged alone, since a UTF-8 folder can hold a CP932 name. The whole part goes
    // back to bytes first, because 83 41 is one CP932 character whose second byte was read as "A".
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString &part : parts) {
        bool partEscaped = false;
        for (qsizetype i = 0; i < part.size() && !partEscaped; ++i)
            partEscaped = isEscape(part, i);
        if (partEscaped)
            part = decodeText(nativePath(part), TextEncoding::Cp932);
    }
    return parts.join(QLatin1Char('/'));
}

QStringList folderEntries(const QString &folder, EntryKind kind)
{
    QStringList names;
    const int dirFd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return names;
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        bool folderEntry;
        if (entry->d_type == DT_DIR || entry->d_type == DT_REG) {
            folderEntry = entry->d_type == DT_DIR;
        } else {
            // A link (or a file system that does not say): what it leads to.
            struct stat st {};
            // Flags of 0 follow links, so a dangling link fails here and is left out.
            if (::fstatat(dirFd, name, &st, 0) != 0)
                continue;
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
                continue;
            folderEntry = S_ISDIR(st.st_mode);
        }
        if (folderEntry == (kind == EntryKind::Folders))
            names.append(pathFromNative(QByteArrayView(name)));
    }
    ::closedir(dir);
    return names;
}

QByteArray fileUrlOf(const QString &path)
{
    // Encodes the name's own bytes, so an escaped 0x83 becomes %83.
    return QByteArrayLiteral("file://") + nativePath(path).toPercentEncoding("/");
}
