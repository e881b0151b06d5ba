#include "filecmds/core/Rename.h"

#include "fs/Files.h"
#include "fs/FileName.h"

QString renamedPath(const QString &currentPath, const QString &answer)
{
    if (answer.isEmpty() || answer.contains(QLatin1Char('/')) || answer.contains(QChar(0)))
        return QString();
#ifdef Q_OS_WIN
    // The backslash separates folders there too; a drive root keeps its one.
    if (answer.contains(QLatin1Char('\\')))
        return QString();
    return joinFolderAndName(folderOfPath(currentPath), answer + QLatin1String(".txt"));
#else
    // answer + ".txt" can never be "." or "..", so without a separator the
    // name stays in the folder.
    return folderOfPath(currentPath) + QLatin1Char('/') + answer + QLatin1String(".txt");
#endif
}

bool renameNoReplace(const QString &from, const QString &to, NoReplaceMethod first)
{
    return nativefs::renameNoReplace(osPath(from), osPath(to), first);
}
