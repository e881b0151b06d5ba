#include "phrasebook/PhraseFile.h"

#include "phrasebook/FileName.h"
#include "phrasebook/PhraseText.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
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

namespace {

// The one place where a file is opened for reading by its name (its own
// bytes, FileName.h); -1 when it cannot be.
int openFd(const QString &path)
{
    int fd;
    do
        fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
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

bool openForReading(QFile &file, const QString &path)
{
    const int fd = openFd(path);
    if (fd < 0)
        return false;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

// The bytes are copied out of the file into memory of our own, never mapped:
// a mapping would show another program's later writes in the pages we have
// not changed, and a file cut short under it would kill the process on the
// next access. Whatever happens to the file afterwards, the phrase list keeps
// exactly the bytes read here, and the change check compares against them.
WholeFile readWholeFile(const QString &path, qint64 maxBytes)
{
    WholeFile result;
    const int fd = openFd(path);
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
