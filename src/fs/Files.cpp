/*
 * Passes file operations on to nativefs, turning each QString path into the system's form on the
 * way in and any path in the results back on the way out. Saving and recovery share one backup
 * folder, which is how a later run finds what an interrupted save left behind.
 */
#include "fs/Files.h"

#include "fs/FileName.h"
#include "fs/SaveJournal.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

// Windows takes the UTF-16 text directly, since nativePath gives UTF-8 there; on POSIX nativePath
// restores the escaped bytes.
nativefs::Path osPath(const QString &path)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path).toStdWString();
#else
    const QByteArray bytes = nativePath(path);
    return nativefs::Path(bytes.constData(), std::size_t(bytes.size()));
#endif
}

QString fromOsPath(const nativefs::Path &path)
{
#ifdef Q_OS_WIN
    return QDir::fromNativeSeparators(QString::fromStdWString(path));
#else
    return pathFromNative(QByteArrayView(path.data(), qsizetype(path.size())));
#endif
}

QString backupFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Without a cache location the system's temporary folder serves instead. Recovery is given
    // only this folder, so copies kept under another path would not be found.
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/kirakira/backup");
}

WriteResult writeFileChecked(const QString &path, QByteArrayView bytes, nativefs::WriteWay way)
{
    const nativefs::WriteResult r
        = nativefs::writeFile(osPath(path), bytes.data(), std::size_t(bytes.size()), osPath(backupFolder()), way);
    switch (r.outcome) {
    case nativefs::WriteOutcome::Written:
        return {WriteStatus::Written, {}};
    case nativefs::WriteOutcome::CannotCreate:
        return {WriteStatus::CannotCreate, {}};
    case nativefs::WriteOutcome::WriteError:
        return {WriteStatus::WriteError, {}};
    // The one outcome that carries a path leaves the switch for the return below, so the caller
    // can tell the user where the old text is.
    case nativefs::WriteOutcome::NotRestored:
        break;
    }
    return {WriteStatus::NotRestored, fromOsPath(r.backup)};
}

bool folderWritable(const QString &folder)
{
    return nativefs::folderWritable(osPath(folder));
}

bool folderReadable(const QString &folder)
{
    return nativefs::folderReadable(osPath(folder));
}

bool setCurrentFolder(const QString &folder)
{
    return nativefs::setCurrentFolder(osPath(folder));
}

QString currentFolder()
{
    return fromOsPath(nativefs::currentFolder());
}

bool removeFile(const QString &path)
{
    return nativefs::removeFile(osPath(path));
}

QList<InterruptedSave> finishInterruptedSaves()
{
    QList<InterruptedSave> found;
    // The backup path is filled in only when the old text was not put back; a restored file
    // reports an empty one.
    for (const nativefs::Recovered &r : nativefs::recoverInterruptedSaves(osPath(backupFolder())))
        found.append({fromOsPath(r.target), r.outcome == nativefs::Recovered::Outcome::Restored,
                      r.outcome == nativefs::Recovered::Outcome::Restored ? QString() : fromOsPath(r.backup)});
    return found;
}
