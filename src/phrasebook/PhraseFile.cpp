#include "phrasebook/PhraseFile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifdef Q_OS_UNIX

namespace {

// The one place where a phrase or settings file is opened for reading by its
// name; -1 when it cannot be.
int openForReading(const QString &path)
{
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

// A large buffer is touched first by the read into it: ask for huge pages
// so that a file of tens of megabytes costs a few dozen page faults, not
// thousands. Only a hint; the system may decline.
void adviseHugePages([[maybe_unused]] QByteArray &bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    if (bytes.size() < qsizetype(4 * huge))
        return;
    const auto begin = (reinterpret_cast<uintptr_t>(bytes.data()) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(bytes.data()) + uintptr_t(bytes.size())) & ~(huge - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Reads into bytes[from, bytes.size()) until it is full or the file ends;
// the number of bytes read, or -1 on an error.
qsizetype readInto(int fd, QByteArray &bytes, qsizetype from)
{
    qsizetype at = from;
    while (at < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + at, size_t(bytes.size() - at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        at += got;
    }
    return at - from;
}

} // namespace

// The bytes are copied out of the file into memory of our own, never mapped:
// a mapping would show another program's later writes in the pages we have
// not changed, and a file cut short under it would kill the process on the
// next access. Whatever happens to the file afterwards, the phrase list keeps
// exactly the bytes read here, and the change check compares against them.
WholeFile readWholeFile(const QString &path, qint64 maxBytes)
{
    WholeFile result;
    const int fd = openForReading(path);
    if (fd < 0) {
        result.status = WholeFile::CannotOpen;
        return result;
    }
    const FileCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        result.status = WholeFile::CannotOpen;
        return result;
    }
    if (qint64(info.st_size) > maxBytes) {
        result.status = WholeFile::TooLarge;
        return result;
    }
    // The size is where reading starts; a file that grew or shrank since
    // (or a device without a size) is read to its end all the same.
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    adviseHugePages(bytes);
    qsizetype length = 0;
    for (;;) {
        const qsizetype got = readInto(fd, bytes, length);
        if (got < 0) {
            result.status = WholeFile::CannotOpen;
            return result;
        }
        length += got;
        if (length < bytes.size())
            break;
        // The buffer is full: one byte more tells whether the file goes on,
        // without moving the buffer when it does not.
        QByteArray probe(1, Qt::Uninitialized);
        const qsizetype more = readInto(fd, probe, 0);
        if (more < 0) {
            result.status = WholeFile::CannotOpen;
            return result;
        }
        if (more == 0)
            break;
        if (length + 1 > maxBytes) {
            result.status = WholeFile::TooLarge;
            return result;
        }
        bytes.resize(qsizetype(qMin<qint64>(maxBytes + 1, qMax<qint64>(2 * length, 64 * 1024))));
        bytes[length++] = probe[0];
    }
    bytes.truncate(length);
    result.bytes = std::move(bytes);
    return result;
}

#else

WholeFile readWholeFile(const QString &path, qint64 maxBytes)
{
    WholeFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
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

#endif

bool fileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool folderExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}
