// Entering, listing and removing through the file-system seam, under names
// that are exactly the bytes the file system has.
#include "fs/FileName.h"
#include "fs/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Makes a folder and a file with plain system calls, drives the file functions on the same names,
// and checks the outcome with system calls again, so a name whose bytes were changed on the way
// would be noticed. The current folder belongs to the whole process, so init notes it and cleanup
// goes back.
class TestFiles : public QObject {
    Q_OBJECT
private slots:
    void init() { m_startFolder = QDir::currentPath(); }
    void cleanup() { QVERIFY(QDir::setCurrent(m_startFolder)); }
    void folderCalls_data();
    void folderCalls();

private:
    QString m_startFolder;
};

void TestFiles::folderCalls_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("ascii") << QByteArray("plain");
    QTest::newRow("utf-8") << QByteArray("仕事");
    QTest::newRow("cp932 bytes") << QByteArray("\x8E\x64\x8E\x96");      // 仕事 from Windows
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    QTest::newRow("byte not in any encoding") << QByteArray("a\xFF" "b");
}

void TestFiles::folderCalls()
{
    QFETCH(QByteArray, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray folderBytes = QFile::encodeName(dir.path()) + '/' + name;
    QCOMPARE(::mkdir(folderBytes.constData(), 0700), 0);
    const QByteArray fileBytes = folderBytes + "/x.txt";
    const int fd = ::open(fileBytes.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    ::close(fd);
    const QString folder = pathFromNative(folderBytes);
    const QString file = pathFromNative(fileBytes);

    QVERIFY(folderReadable(folder));
    QVERIFY(setCurrentFolder(folder));
    QCOMPARE(nativePath(currentFolder()), folderBytes);

    QVERIFY(!removeFile(folder));   // a folder is no file
    QCOMPARE(::access(folderBytes.constData(), F_OK), 0);
    QVERIFY(removeFile(file));
    QVERIFY(::access(fileBytes.constData(), F_OK) != 0);
    QVERIFY(!removeFile(file));

    // Steps out to the parent first, so that the process is not standing in the folder it removes
    // next.
    QVERIFY(setCurrentFolder(pathFromNative(QFile::encodeName(dir.path()))));
    QCOMPARE(::rmdir(folderBytes.constData()), 0);
    // The same path must now be refused, which shows that the earlier successes depended on the
    // folder being there.
    QVERIFY(!folderReadable(folder));
    QVERIFY(!setCurrentFolder(folder));
}

QTEST_APPLESS_MAIN(TestFiles)
#include "tst_files.moc"
