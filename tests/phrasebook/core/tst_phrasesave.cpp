// The save: a temporary file renamed over the old one, and nothing written
// over a file the tool did not see as it is.
#include "phrasebook/core/PhraseSave.h"
#include "support/TempTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Both tests are table-driven: a data function names the situation, and the test function builds
// it in a TempTree of its own, so rows share no state. The first writes through writeFileChecked
// and compares stat results from before and after. The second records a FileSnapshot, lets the
// file change behind it, and then checks the status of savePhraseText together with the bytes left
// on disk. In both, the order is arrange, record, save, compare, because a record taken at another
// moment would describe the wrong file.
class TestPhraseSave : public QObject {
    Q_OBJECT
private slots:
    void keepsModeOwnerAndLink_data();
    void keepsModeOwnerAndLink();
    void writesOnlyOverWhatItSaw_data();
    void writesOnlyOverWhatItSaw();
};

void TestPhraseSave::keepsModeOwnerAndLink_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("mode 0640") << "mode";
    QTest::newRow("owned by another user") << "owner";
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("link to a link") << "link2";
}

void TestPhraseSave::keepsModeOwnerAndLink()
{
    QFETCH(QString, setup);
    TempTree tree;
    const QString target = tree.file("real/target.txt", "old\r\n");
    QString path = target;
    if (setup == "mode") {
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    } else if (setup == "owner") {
        if (::chown(QFile::encodeName(target).constData(), 1234, 1234) != 0)
            QSKIP("giving a file away needs root");
    } else {
        path = tree.at("link.txt");
        // The link's text is relative and so resolves from the link's own folder, the root of the
        // tree. With "link2" the save gets outer.txt, which leads to link.txt and from there to
        // real/target.txt.
        QVERIFY(QFile::link("real/target.txt", path));
        if (setup == "link2") {
            const QString outer = tree.at("outer.txt");
            QVERIFY(QFile::link("link.txt", outer));
            path = outer;
        }
    }
    // Taken after the setup, so that it holds the mode or owner the row has just set.
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &before), 0);

    QCOMPARE(writeFileChecked(path, QByteArray("new\r\n")).status, WriteStatus::Written);

    QCOMPARE(TempTree::read(target), QByteArray("new\r\n"));
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100640 becomes 0640.
    QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    // A rename over the link itself would leave a plain file here and the old text in the target.
    if (path != target) {
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(QFileInfo(path).canonicalFilePath(), QFileInfo(target).canonicalFilePath());
    }
    // Hidden files are listed too, so a temporary file left behind under a dot name also fails the
    // test.
    QCOMPARE(QDir(tree.at("real")).entryList(QDir::Files | QDir::Hidden), QStringList{"target.txt"});
}

void TestPhraseSave::writesOnlyOverWhatItSaw_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("status");
    QTest::newRow("as last read") << "none" << int(SaveStatus::Saved);
    QTest::newRow("only touched") << "touch" << int(SaveStatus::Saved);
    QTest::newRow("rewritten, same size and time") << "same size" << int(SaveStatus::ChangedOnDisk);
    QTest::newRow("appended to") << "append" << int(SaveStatus::ChangedOnDisk);
    QTest::newRow("removed") << "remove" << int(SaveStatus::ChangedOnDisk);
    QTest::newRow("last read another file") << "other" << int(SaveStatus::ChangedOnDisk);
    QTest::newRow("read up to a NUL") << "part" << int(SaveStatus::ReadInPart);
}

void TestPhraseSave::writesOnlyOverWhatItSaw()
{
    QFETCH(QString, change);
    QFETCH(int, status);
    TempTree tree;
    const QByteArray old("one\r\ntwo\r\n");
    const QString path = tree.file("a.txt", old);
    // "other" has the right bytes under the wrong path, so the path alone must cause the refusal.
    FileSnapshot last = FileSnapshot::of(change == "other" ? tree.at("b.txt") : path, old, change != "part");

    QFile file(path);
    const QDateTime mtime = QFileInfo(path).lastModified();
    if (change == "touch") {
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(mtime.addSecs(5), QFileDevice::FileModificationTime));
    } else if (change == "same size") {
        // Ten bytes, as before, and the old time is put back below: only the content tells the two
        // apart.
        tree.file("a.txt", "ONE\r\ntwo\r\n");
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(mtime, QFileDevice::FileModificationTime));
    } else if (change == "append") {
        tree.file("a.txt", old + "three\r\n");
    } else if (change == "remove") {
        QVERIFY(QFile::remove(path));
    }
    file.close();
    // Read after the change: a refused save must leave the other writer's bytes, not the ones
    // first read.
    const QByteArray onDisk = TempTree::read(path);

    const QByteArray text("one\r\ntwo\r\nnew\r\n");
    QCOMPARE(int(savePhraseText(path, text, last)), status);
    if (SaveStatus(status) == SaveStatus::Saved) {
        QCOMPARE(TempTree::read(path), text);
        QCOMPARE(last.path, path);
        // What was written counts as seen: the next save goes through.
        QCOMPARE(savePhraseText(path, QByteArray(), last), SaveStatus::Saved);
        QCOMPARE(TempTree::read(path), QByteArray());
    } else {
        QCOMPARE(TempTree::read(path), onDisk);
    }
}

QTEST_APPLESS_MAIN(TestPhraseSave)
#include "tst_phrasesave.moc"
