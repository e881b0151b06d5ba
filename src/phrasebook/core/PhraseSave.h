// Saving a phrase list over its file without ever losing what the file holds:
// the text goes through the checked writer (fs/Files.h), and nothing is
// written over a file that another program changed since the tool last read
// or wrote it, or that was read only in part.
#pragma once

#include "fs/Files.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// What the tool last read from or wrote to a phrase file.
struct FileSnapshot {
    QString path;          // as the file list names it; empty before the first read
    qint64 size = -1;      // of the bytes on disk
    QByteArray digest;     // of the bytes on disk
    bool whole = true;     // false when the read stopped at a NUL byte

    static FileSnapshot of(const QString &path, QByteArrayView diskBytes, bool whole);
};

enum class SaveStatus {
    Saved,
    ChangedOnDisk,  // the file is not what the tool last read or wrote: nothing written
    ReadInPart,     // the tool never saw the whole file: nothing written
    CannotCheck,    // the file could not be read to compare it: nothing written
    CannotCreate,
    WriteError,
    NotRestored,    // written in place, failed, and the old text is only in the kept copy
};

// Writes `text` over the phrase file `path` when the file is still as `last`
// describes it; on success `last` describes the written file. `problem`
// gets, with NotRestored, the path of the copy of the old text; with
// CannotCheck, the reason the file could not be read.
SaveStatus savePhraseText(const QString &path, const QByteArray &text, FileSnapshot &last,
                          QString *problem = nullptr);
