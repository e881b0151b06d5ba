#include "phrasebook/PhraseFile.h"

#include "phrasebook/FileName.h"
#include "phrasebook/PhraseText.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool statOf(const QString &path, struct stat &st)
{
    return !path.isEmpty() && ::stat(nativePath(path).constData(), &st) == 0;
}

} // namespace

QString joinFolderAndName(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString folderOfPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

bool openForReading(QFile &file, const QString &path)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

WholeFile readWholeFile(const QString &path, qint64 maxBytes)
{
    WholeFile result;
    QFile file;
    if (!openForReading(file, path)) {
        result.status = WholeFile::CannotOpen;
        return result;
    }
    if (file.size() > maxBytes) {
        result.status = WholeFile::TooLarge;
        return result;
    }
    result.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.status = WholeFile::CannotOpen;
        result.bytes.clear();
    } else if (result.bytes.size() > maxBytes) {
        result.status = WholeFile::TooLarge;
        result.bytes.clear();
    }
    return result;
}

bool fileExists(const QString &path)
{
    struct stat st {};
    return statOf(path, st) && !S_ISDIR(st.st_mode);
}

bool folderExists(const QString &path)
{
    struct stat st {};
    return statOf(path, st) && S_ISDIR(st.st_mode);
}

namespace {

// Up to `limit` bytes from the start of the file at `path`.
QByteArray headOf(const QString &path, qsizetype limit)
{
    QByteArray head;
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return head;
    head.resize(limit);
    qsizetype got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, head.data() + got, size_t(limit - got));
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    head.truncate(got);
    return head;
}

bool asciiOnly(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Valid UTF-8, allowing a character cut by the end of a sample.
bool readsAsUtf8(QByteArrayView sample, bool cut)
{
    for (int chop = 0; chop <= (cut ? 3 : 0) && chop < sample.size(); ++chop) {
        if (sample.chopped(chop).isValidUtf8())
            return true;
    }
    return false;
}

} // namespace

TextEncoding encodingForAsciiFile(const QString &path)
{
    const QString folder = folderOfPath(path);
    const QString own = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    bool anyCp932 = false;
    for (const QString &name : folderEntries(folder, EntryKind::Files)) {
        if (name == own || name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
            continue;
        const QByteArray sample = headOf(joinFolderAndName(folder, name), kEncodingSampleBytes);
        if (asciiOnly(sample))
            continue;
        if (readsAsUtf8(sample, sample.size() == kEncodingSampleBytes))
            return TextEncoding::Utf8;
        anyCp932 = true;
    }
    return anyCp932 ? TextEncoding::Cp932 : TextEncoding::Utf8;
}

qint64 fileSize(const QString &path)
{
    struct stat st {};
    return statOf(path, st) ? qint64(st.st_size) : -1;
}
