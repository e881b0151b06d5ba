// Renaming a phrase file within its folder.
#pragma once

#include "fs/NativeFiles.h"

#include <QString>

// The path a phrase file gets when renamed to `answer`: its folder, a
// separator, the answer exactly as typed, and ".txt" (so "b.txt" gives
// "b.txt.txt"). Empty when the answer is empty or is no plain name in the
// folder (a separator or a NUL in it).
QString renamedPath(const QString &currentPath, const QString &answer);

// How renameNoReplace makes sure it replaces nothing (see fs/NativeFiles.h).
using NoReplaceMethod = nativefs::RenameMethod;

// Renames `from` to `to` unless something exists under `to`. True when the
// file now has the new name. `first` is the first method tried (for tests).
bool renameNoReplace(const QString &from, const QString &to,
                     NoReplaceMethod first = NoReplaceMethod::Native);
