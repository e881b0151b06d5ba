// Whole-file access for phrase files and the current-phrase-file path.
#pragma once

#include "phrasebook/core/PhraseText.h"

#include <QByteArray>
#include <QString>

struct WholeFile {
    enum Status { Ok, CannotOpen, TooLarge };
    Status status = Ok;
    QByteArray bytes;
};

// The largest file the text buffer takes.
inline constexpr qint64 kMaxTextBytes = qint64(1) << 30;

class QFile;
// Opens the file at `path` (a name with escaped bytes, FileName.h) for
// reading into `file`; false when it cannot be opened.
bool openForReading(QFile &file, const QString &path);

// Reads a file whole, in one go.
WholeFile readWholeFile(const QString &path, qint64 maxBytes = kMaxTextBytes);

// True when a file (or a link to one) that is no folder exists at `path`.
// These and readWholeFile take names with escaped bytes (FileName.h).
bool fileExists(const QString &path);
bool folderExists(const QString &path);
// The size of the file at `path`, -1 when there is none.
qint64 fileSize(const QString &path);

// The encoding for the first non-ASCII text written to a file that holds only
// ASCII (or nothing) so far: CP932 when the other phrase files ("*.txt", not
// hidden) in its folder that hold non-ASCII text all read as CP932, otherwise
// UTF-8. Each file is judged by its first kEncodingSampleBytes bytes.
inline constexpr qsizetype kEncodingSampleBytes = 64 * 1024;
TextEncoding encodingForAsciiFile(const QString &path);
