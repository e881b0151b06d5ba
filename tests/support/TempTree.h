// A temporary folder tree for tests: files with given bytes, subfolders.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TempTree {
public:
    TempTree();
    QString path() const { return m_dir.path(); }
    QString file(const QString &relative, const QByteArray &bytes = {});
    QString folder(const QString &relative);
    QString at(const QString &relative) const { return m_dir.filePath(relative); }
    static QByteArray read(const QString &path);

private:
    QTemporaryDir m_dir;
};
