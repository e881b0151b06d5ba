// The file-system seam as the rest of the program sees it: paths as QString,
// and the one checked writer every file the tool writes goes through.
#pragma once

#include "fs/NativeFiles.h"

#include <QByteArrayView>
#include <QString>

// The system's own form of a path (bytes on POSIX, UTF-16 on Windows). The
// one place where a path becomes a name the system calls take.
nativefs::Path osPath(const QString &path);
QString fromOsPath(const nativefs::Path &path);

// The folder the in-place save keeps its copy of a file's old text in (in
// the user's cache folder); the save makes it when it needs it.
QString backupFolder();

enum class WriteStatus {
    Written,
    CannotCreate,   // nothing could be written, or the new file could not replace the old; the file is untouched
    WriteError,     // a write failed; the file is untouched
    NotRestored,    // a write in place failed and the old text could not be put back (see backupPath)
};

struct WriteResult {
    WriteStatus status = WriteStatus::CannotCreate;
    QString backupPath;  // with NotRestored: where the old text is kept
};

// Writes `bytes` as the whole new content of `path`, checking every write,
// so that a failure never leaves a file cut short: a new file replaces the
// old one, or, where that would change what the file is (hard links, owner,
// ACLs, a folder that cannot be written), the file is written in place from
// a backup copy. See nativefs::writeFile.
WriteResult writeFileChecked(const QString &path, QByteArrayView bytes,
                             nativefs::WriteWay way = nativefs::WriteWay::Auto);

bool folderWritable(const QString &folder);
