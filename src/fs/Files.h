// The file-system seam as the rest of the program sees it: paths as QString,
// and the one checked writer every file the tool writes goes through.
#pragma once

#include "fs/NativeFiles.h"

#include <QByteArrayView>
#include <QList>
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

// A save that a crash or a kill cut short, as the next look found it.
struct InterruptedSave {
    QString path;        // the file that was being saved
    bool restored;       // its old text was put back
    QString backupPath;  // when not restored: where the old text is kept
};

// Finishes the saves that were cut short: a file left mixed gets its old
// text back, and the tool's leftovers (new files beside a phrase file,
// copies and records in the backup folder) are removed. Returns what the
// user is to be told, once; nothing while another save is running.
QList<InterruptedSave> finishInterruptedSaves();

// See nativefs: listing and entering a folder, the current folder, removing a file.
bool folderReadable(const QString &folder);
bool setCurrentFolder(const QString &folder);
QString currentFolder();
bool removeFile(const QString &path);
