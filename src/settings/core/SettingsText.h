// The settings file: five positional lines held in a text buffer, counted the
// way a multi-line text control counts them, and the whole-number rule of its
// flag lines.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace SettingsText {

// Lines are split at CR LF; a text that ends in CR LF has one more, empty,
// last line; an empty text has one empty line.
int lineCount(QByteArrayView text);

// Line `index` (0-based), read through a buffer of 4096 bytes; a line the
// text does not have reads as empty.
inline constexpr qsizetype kLineBuffer = 4096;
QByteArray line(QByteArrayView text, int index);

// Replaces the text between line `index`'s start and its line break; a line
// the text does not have is not added. A value holding CR or LF would become
// more than one line when read back and shift every later line: it is not
// written, and the line keeps what it held.
QByteArray replaceLine(QByteArrayView text, int index, QByteArrayView value);

// A whole number: leading spaces only, then an optional sign and decimal
// digits within the signed 32-bit range, or "$", "x", "X", "0x" or "0X" and
// one to eight hexadecimal digits read as a 32-bit pattern; nothing after.
std::optional<qint32> toInteger(QByteArrayView text);

// Where the settings file lives: beside the program when it is already there,
// or when the program folder can be written and is not an installed one;
// otherwise in the user's configuration folder.
struct Place {
    QString programFolder;
    bool fileInProgramFolder = false;
    bool programFolderWritable = false;
    bool installed = false;        // the program runs from an installed prefix
    QString configHome;            // $XDG_CONFIG_HOME, or ~/.config
};
inline constexpr const char *kFileName = "kirakira.ini";
QString settingsPath(const Place &place);

} // namespace SettingsText
