#include "phrasebook/PhraseFile.h"

#include <QFile>
#include <QFileInfo>

QString joinFolderAndName(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString folderOfPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

WholeFile readWholeFile(const QString &path, qint64 maxBytes)
{
    WholeFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = WholeFile::CannotOpen;
        return result;
    }
    if (file.size() > maxBytes) {
        result.status = WholeFile::TooLarge;
        return result;
    }
    result.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.status = WholeFile::CannotOpen;
        result.bytes.clear();
    } else if (result.bytes.size() > maxBytes) {
        result.status = WholeFile::TooLarge;
        result.bytes.clear();
    }
    return result;
}

bool fileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool folderExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}
