/*
 * Builds files and folders for a test below one temporary folder, which is removed together with
 * the object.
 */
#include "support/TempTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempTree::TempTree()
{
    m_dir.setAutoRemove(true);
}

// Overwrites an existing file, and aborts the test program when the file cannot be opened.
QString TempTree::file(const QString &relative, const QByteArray &bytes)
{
    const QString full = m_dir.filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot create %s", qPrintable(full));
    f.write(bytes);
    return full;
}

QString TempTree::folder(const QString &relative)
{
    const QString full = m_dir.filePath(relative);
    QDir().mkpath(full);
    return full;
}

QByteArray TempTree::read(const QString &path)
{
    QFile f(path);
    // A marker text keeps an unreadable file distinct from an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<cannot open>");
    return f.readAll();
}

QString TempTree::programCopy(const QString &relative)
{
    const QString copy = m_dir.filePath(relative);
    // A copy made earlier is reused as it is; QFile::copy would refuse to overwrite it.
    if (QFile::exists(copy))
        return copy;
    QDir().mkpath(QFileInfo(copy).absolutePath());
    if (!QFile::copy(qEnvironmentVariable("KIRAKIRA_BIN"), copy))
        return QString();
    QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner);
    return copy;
}
