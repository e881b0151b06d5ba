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

    // A copy of the program named by KIRAKIRA_BIN at `relative` in this tree,
    // executable, or empty when it cannot be made. End-to-end tests start
    // such a copy, so the settings file beside it is theirs alone.
    QString programCopy(const QString &relative = QStringLiteral("bin/kirakira"));

private:
    QTemporaryDir m_dir;
};
