#include "filecmds/Rename.h"

#include "fs/Files.h"
#include "phrasebook/PhraseFile.h"

QString renamedPath(const QString &currentPath, const QString &answer)
{
    if (answer.isEmpty() || answer.contains(QLatin1Char('/')) || answer.contains(QChar(0)))
        return QString();
    // answer + ".txt" can never be "." or "..", so without a separator the
    // name stays in the folder.
    return folderOfPath(currentPath) + QLatin1Char('/') + answer + QLatin1String(".txt");
}

bool renameNoReplace(const QString &from, const QString &to, NoReplaceMethod first)
{
    return nativefs::renameNoReplace(osPath(from), osPath(to), first);
}
