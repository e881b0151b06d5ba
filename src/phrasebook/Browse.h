// Reading a phrase file into the window, shared by the file list's selection
// and by a save that finds the file changed by another program.
#pragma once

#include <QString>

class TForm1;

// Reads `path` into the text buffer and the phrase list and records what was
// read. A file that cannot be read throws HandlerFailure and changes nothing.
void readPhraseFile(TForm1 &form, const QString &path);

// Throws HandlerFailure when the file at `path` is CP932 text and this system
// has no CP932 converter: such a file is never shown or written as empty text.
void requireCp932Converter(const QString &path);
