#include "phrasebook/PhraseSave.h"

#include "phrasebook/FileName.h"
#include "phrasebook/PhraseFile.h"

#include <QHash>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fast 64-bit hash: it tells an edit by another program from the bytes the
// tool saw (the sizes are compared as well), without the cost of a
// cryptographic hash on every read of a large file.
QByteArray digestOf(QByteArrayView bytes)
{
    const size_t hash = qHashBits(bytes.data(), size_t(bytes.size()), 0);
    return QByteArray::number(quint64(hash), 16);
}

bool unchangedSince(const QString &path, const FileSnapshot &last)
{
    if (last.path != path || fileSize(path) != last.size)
        return false;
    const WholeFile now = readWholeFile(path);
    return now.status == WholeFile::Ok && digestOf(now.bytes) == last.digest;
}

// The renamed temporary file is a new file: give it the old one's mode and
// owner, as far as the system lets us (only root can give a file away).
void keepModeAndOwner(int fd, const struct stat &old)
{
    (void)::fchmod(fd, old.st_mode & 07777);
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, uid_t(-1), old.st_gid);
    }
}

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

FileSnapshot FileSnapshot::of(const QString &path, QByteArrayView diskBytes, bool whole)
{
    return FileSnapshot{path, diskBytes.size(), digestOf(diskBytes), whole};
}

WriteStatus writeFileAtomically(const QString &path, QByteArrayView bytes)
{
    // The file's own bytes (FileName.h); a symbolic link stays a link: the
    // file it leads to is replaced.
    QByteArray target = nativePath(path);
    if (char *resolved = ::realpath(target.constData(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    QByteArray temp = target;
    const qsizetype slash = temp.lastIndexOf('/');
    temp.insert(slash + 1, '.');  // hidden: the file list never shows it
    temp.append(".XXXXXX");
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return WriteStatus::CannotCreate;
    struct stat old {};
    if (::stat(target.constData(), &old) == 0) {
        keepModeAndOwner(fd, old);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(fd, 0666 & ~mask);
    }
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        ::close(fd);
        ::unlink(temp.constData());
        return WriteStatus::WriteError;
    }
    if (::close(fd) != 0) {
        ::unlink(temp.constData());
        return WriteStatus::WriteError;
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return WriteStatus::CannotCreate;
    }
    return WriteStatus::Written;
}

SaveStatus savePhraseText(const QString &path, const QByteArray &text, FileSnapshot &last)
{
    if (!unchangedSince(path, last))
        return SaveStatus::ChangedOnDisk;
    if (!last.whole)
        return SaveStatus::ReadInPart;
    switch (writeFileAtomically(path, text)) {
    case WriteStatus::Written:
        last = FileSnapshot::of(path, text, true);
        return SaveStatus::Saved;
    case WriteStatus::CannotCreate:
        return SaveStatus::CannotCreate;
    case WriteStatus::WriteError:
        break;
    }
    return SaveStatus::WriteError;
}
