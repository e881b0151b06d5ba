// Whole-file access for phrase files and the current-phrase-file path.
#pragma once

#include <QByteArray>
#include <QString>

// The full path of `name` in `folder`, with one separator also in the root.
QString joinFolderAndName(const QString &folder, const QString &name);

// The folder part of a full path: everything before the last separator, the
// root keeping its separator.
QString folderOfPath(const QString &path);

struct WholeFile {
    enum Status { Ok, CannotOpen, TooLarge };
    Status status = Ok;
    QByteArray bytes;
};

// The largest file the text buffer takes.
inline constexpr qint64 kMaxTextBytes = qint64(1) << 30;

// Reads a file whole, in one go.
WholeFile readWholeFile(const QString &path, qint64 maxBytes = kMaxTextBytes);

// True when a regular file (or a link to one) exists at `path`.
bool fileExists(const QString &path);
bool folderExists(const QString &path);
