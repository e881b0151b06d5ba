#include "phrasebook/PhraseSave.h"

#include "phrasebook/PhraseFile.h"

#include <QHash>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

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
    if (last.path != path || QFileInfo(path).size() != last.size)
        return false;
    const WholeFile now = readWholeFile(path);
    return now.status == WholeFile::Ok && digestOf(now.bytes) == last.digest;
}

// The renamed temporary file is a new file: give it the old one's owner, as
// far as the system lets us (only root can give a file away).
void keepOwner([[maybe_unused]] const QSaveFile &file, [[maybe_unused]] const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat old {};
    if (::stat(QFile::encodeName(path).constData(), &old) != 0)
        return;
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (::fchown(file.handle(), old.st_uid, old.st_gid) != 0)
            (void)::fchown(file.handle(), uid_t(-1), old.st_gid);
    }
#endif
}

} // namespace

FileSnapshot FileSnapshot::of(const QString &path, QByteArrayView diskBytes, bool whole)
{
    return FileSnapshot{path, diskBytes.size(), digestOf(diskBytes), whole};
}

WriteStatus writeFileAtomically(const QString &path, QByteArrayView bytes)
{
    QSaveFile file(path); // follows a symbolic link and keeps the permission bits
    // Unbuffered, so that a short write (a full disk) shows in write()'s
    // result: a buffered QSaveFile commits a file cut short without an error.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return WriteStatus::CannotCreate;
    keepOwner(file, path);
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        file.cancelWriting();
        return WriteStatus::WriteError;
    }
    if (!file.commit())
        return file.error() == QFileDevice::RenameError ? WriteStatus::CannotCreate : WriteStatus::WriteError;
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
