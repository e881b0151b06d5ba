// Renaming a phrase file within its folder.
#pragma once

#include <QString>

// The path a phrase file gets when renamed to `answer`: its folder, a
// separator, the answer exactly as typed, and ".txt" (so "b.txt" gives
// "b.txt.txt"). Empty when the answer is empty or is no plain name in the
// folder (a separator or a NUL in it).
QString renamedPath(const QString &currentPath, const QString &answer);

// How renameNoReplace makes sure it replaces nothing. Native is the normal
// way; the others are what it falls back to where the file system lacks it.
enum class NoReplaceMethod {
    Native,     // renameat2 with RENAME_NOREPLACE
    Link,       // link to the new name, then unlink the old one
    CheckFirst, // rename when nothing exists under the new name (not atomic)
};

// Renames `from` to `to` unless something exists under `to`. True when the
// file now has the new name. `first` is the first method tried (for tests).
bool renameNoReplace(const QString &from, const QString &to,
                     NoReplaceMethod first = NoReplaceMethod::Native);
