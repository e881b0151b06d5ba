#include "filecmds/Rename.h"

#include "phrasebook/FileName.h"
#include "phrasebook/PhraseFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString renamedPath(const QString &currentPath, const QString &answer)
{
    if (answer.isEmpty() || answer.contains(QLatin1Char('/')) || answer.contains(QChar(0)))
        return QString();
    // answer + ".txt" can never be "." or "..", so without a separator the
    // name stays in the folder.
    return folderOfPath(currentPath) + QLatin1Char('/') + answer + QLatin1String(".txt");
}

namespace {

enum class Outcome { Done, Refused, Unsupported };

Outcome renameNative(const QByteArray &from, const QByteArray &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return Outcome::Done;
    // Some file systems (older network and FUSE ones) do not know the flag.
    return errno == EINVAL || errno == ENOSYS ? Outcome::Unsupported : Outcome::Refused;
#else
    Q_UNUSED(from);
    Q_UNUSED(to);
    return Outcome::Unsupported;
#endif
}

// link() never replaces an existing name, so the new name is taken
// atomically; the old name goes afterwards.
Outcome renameByLink(const QByteArray &from, const QByteArray &to)
{
    if (::link(from.constData(), to.constData()) != 0) {
        // File systems without hard links (FAT, some FUSE ones).
        return errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS ? Outcome::Unsupported
                                                                          : Outcome::Refused;
    }
    if (::unlink(from.constData()) == 0)
        return Outcome::Done;
    ::unlink(to.constData());
    return Outcome::Refused;
}

// The last resort: another program could still create the new name between
// the check and the rename.
Outcome renameAfterCheck(const QByteArray &from, const QByteArray &to)
{
    struct stat existing;
    if (::lstat(to.constData(), &existing) == 0 || errno != ENOENT)
        return Outcome::Refused;
    return ::rename(from.constData(), to.constData()) == 0 ? Outcome::Done : Outcome::Refused;
}

} // namespace

bool renameNoReplace(const QString &from, const QString &to, NoReplaceMethod first)
{
    const QByteArray source = nativePath(from);
    const QByteArray target = nativePath(to);
    Outcome outcome = Outcome::Unsupported;
    if (first == NoReplaceMethod::Native)
        outcome = renameNative(source, target);
    if (outcome == Outcome::Unsupported && first != NoReplaceMethod::CheckFirst)
        outcome = renameByLink(source, target);
    if (outcome == Outcome::Unsupported)
        outcome = renameAfterCheck(source, target);
    return outcome == Outcome::Done;
}
