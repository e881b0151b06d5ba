// File and folder names as the file system has them. A Linux name is bytes,
// often not UTF-8: archives made on Japanese Windows unpack with names in
// CP932. Paths stay QStrings everywhere in the program; a byte that is not
// part of valid UTF-8 travels in it as the lone surrogate U+DC00 + byte
// (U+DC80..U+DCFF), which valid UTF-8 never decodes to. nativePath() gives
// the exact bytes back: every call that hands a path to the system goes
// through it (Qt's own file classes would turn such a name into another).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// The name or path for `bytes` from the system: UTF-8 where valid, every
// other byte as its escape.
QString pathFromNative(QByteArrayView bytes);

// The bytes to give the system for `path`: UTF-8, each escape as its byte.
// On Windows, whose names are UTF-16, these two are the byte form of a path
// in the settings file: UTF-8 with backslashes (bytes that are not UTF-8
// read in the ANSI code page).
QByteArray nativePath(const QString &path);

// How a name or path is shown: each part of it (between separators) that
// carries escapes is its bytes read as CP932; the rest as it is.
QString displayPath(const QString &path);

// The names in `folder` (no "." or ".."), unsorted, of the entries that are
// (or link to) regular files, or folders. Empty when the folder cannot be read.
enum class EntryKind { Files, Folders };
QStringList folderEntries(const QString &folder, EntryKind kind);

// The full path of `name` in `folder`, with one separator also in the root.
QString joinFolderAndName(const QString &folder, const QString &name);

// The root a full path starts from: "/" on POSIX; the drive ("C:/") or the
// share ("//server/share/") on Windows. Empty for a relative path.
QString rootOfPath(const QString &path);

// The folder part of a full path: everything before the last separator, the
// root keeping its separator.
QString folderOfPath(const QString &path);

// A file URL for `path` whose path is its bytes, percent-encoded.
QByteArray fileUrlOf(const QString &path);
