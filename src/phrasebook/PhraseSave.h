// Saving a phrase list over its file without ever losing what the file holds:
// the new text goes to a temporary file in the same folder that then replaces
// the old one, and nothing is written over a file that another program
// changed since the tool last read or wrote it, or that was read only in part.
#pragma once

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

enum class WriteStatus {
    Written,
    CannotCreate,   // the temporary file could not be made, or could not replace the file
    WriteError,     // writing the temporary file failed; the file is untouched
};

// Writes `bytes` to a temporary file beside `path` and renames it over
// `path`, keeping the old file's permission bits and (where allowed) its
// owner. A symbolic link stays a link: its target is replaced.
WriteStatus writeFileAtomically(const QString &path, QByteArrayView bytes);

enum class SaveStatus {
    Saved,
    ChangedOnDisk,  // the file is not what the tool last read or wrote: nothing written
    ReadInPart,     // the tool never saw the whole file: nothing written
    CannotCreate,
    WriteError,
};

// Writes `text` over the phrase file `path` when the file is still as `last`
// describes it; on success `last` describes the written file.
SaveStatus savePhraseText(const QString &path, const QByteArray &text, FileSnapshot &last);
