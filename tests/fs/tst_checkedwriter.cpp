// The checked writer keeps what a file is: a save by an ordinary user over a
// hard-linked file, a file of another owner, a file in a folder the user
// cannot write, a file with an ACL or extended attributes. And a write in
// place that fails puts the old text back.
#include "fs/Files.h"
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Waits up to 20 seconds and gives true only for a normal exit with code 0; a program that cannot
// be started counts as failed too. The output has stdout and stderr merged and is filled on
// failure as well, so that a caller can show what the tool said.
bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    const bool ok = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

QByteArray os(const QString &path)
{
    return QFile::encodeName(path);
}

// A path that cannot be examined gives inode 0 instead of an error, which does not match the inode
// noted for an existing file.
struct stat statOf(const QString &path)
{
    struct stat st {};
    if (::stat(os(path).constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

// A value that does not fit in 256 bytes makes the call fail and reads as "(none)", just like an
// absent one. The values used here are far shorter: the ACL takes 4 + 5 * 8 = 44 bytes.
QByteArray attribute(const QString &path, const char *name)
{
    char value[256];
    const ssize_t n = ::getxattr(os(path).constData(), name, value, sizeof value);
    return n < 0 ? QByteArray("(none)") : QByteArray(value, n);
}

// An access ACL as the kernel stores it: owner rw, user 4321 rw, group r,
// mask rw, others r.
QByteArray accessAcl()
{
    // The fields take 2 + 2 + 4 = 8 bytes with no padding between them, so the array can be copied
    // into the blob as it lies in memory. Adding or reordering a field would break the layout the
    // kernel expects.
    struct Entry {
        quint16 tag, perm;
        quint32 id;
    };
    const Entry entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 6, 4321}, {0x04, 4, 0xFFFFFFFF},
                             {0x10, 6, 0xFFFFFFFF}, {0x20, 4, 0xFFFFFFFF}};
    QByteArray blob;
    const quint32 version = 2;
    blob.append(reinterpret_cast<const char *>(&version), 4);
    blob.append(reinterpret_cast<const char *>(entries), sizeof entries);
    return blob;
}

} // namespace

// The test process stays root to prepare owners, modes and mounts. keepsWhatTheFileIs runs its
// save in a child process under the fresh user's ids, while failedWriteInPlaceRestores saves in
// this process. A skip in initTestCase skips both.
class TestCheckedWriter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void keepsWhatTheFileIs_data();
    void keepsWhatTheFileIs();
    void failedWriteInPlaceRestores_data();
    void failedWriteInPlaceRestores();

private:
    QString m_user;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

void TestCheckedWriter::initTestCase()
{
    // Root passes every permission check, so the saves run as a fresh user.
    if (::geteuid() != 0)
        QSKIP("making a fresh user needs root");
    // The process id keeps the names of test runs going on at the same time apart. The name is
    // stored before the user is made, so cleanup also tries to remove it if a later step here
    // fails.
    m_user = QStringLiteral("kktest%1").arg(QCoreApplication::applicationPid());
    QString output;
    QVERIFY2(run("useradd", {"--system", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", m_user},
                 &output),
             qPrintable(output));
    QVERIFY(run("id", {"-u", m_user}, &output));
    m_uid = output.trimmed().toUInt();
    QVERIFY(run("id", {"-g", m_user}, &output));
    m_gid = output.trimmed().toUInt();
    // toUInt gives 0 for text that is no number, and 0 is root's id: the saves would then pass the
    // permission checks they are meant to meet.
    QVERIFY(m_uid != 0);
}

void TestCheckedWriter::cleanupTestCase()
{
    // The name is still empty when the setup was skipped, and then there is no user to remove.
    if (!m_user.isEmpty())
        run("userdel", {m_user});
}

void TestCheckedWriter::keepsWhatTheFileIs_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("sameFile");   // the file itself is written, not replaced
    QTest::newRow("plain file: replaced") << "plain" << false;
    QTest::newRow("hard link") << "link" << true;
    QTest::newRow("owned by another user") << "owner" << true;
    // No new file can be made beside the old one here, so a replacing save is impossible and only
    // the file itself can be written.
    QTest::newRow("folder not writable") << "folder" << true;
    // In this row and the next the file is replaced by a new one, so the attributes survive only
    // if the save carries them over.
    QTest::newRow("access ACL") << "acl" << false;
    QTest::newRow("extended attribute") << "xattr" << false;
}

void TestCheckedWriter::keepsWhatTheFileIs()
{
    QFETCH(QString, setup);
    QFETCH(bool, sameFile);
    TempTree tree;
    // The saving user is neither root nor the owner of this folder, and needs the search
    // permission for others to reach anything inside it.
    QVERIFY(::chmod(os(tree.path()).constData(), 0755) == 0);
    // The helper is copied into the tree so that the fresh user can run it even if the build
    // folder is closed to that user.
    const QString helper = tree.at("write_helper");
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + "/write_helper", helper));
    QVERIFY(::chmod(os(helper).constData(), 0755) == 0);
    const QString cache = tree.folder("cache");
    const QString folder = tree.folder("data");
    const QString path = tree.file("data/a.txt", "old\r\n");
    QVERIFY(::chown(os(cache).constData(), m_uid, m_gid) == 0);
    QVERIFY(::chown(os(folder).constData(), setup == "folder" ? 0 : m_uid, setup == "folder" ? 0 : m_gid) == 0);
    QVERIFY(::chown(os(path).constData(), setup == "owner" ? 0 : m_uid, setup == "owner" ? 0 : m_gid) == 0);
    // A file left with root needs mode 0666 so that the fresh user can still write it; in the
    // other cases the user owns the file and 0644 is enough.
    QVERIFY(::chmod(os(path).constData(), setup == "owner" ? 0666 : 0644) == 0);
    if (setup == "link")
        QVERIFY(::link(os(path).constData(), os(tree.at("data/b.txt")).constData()) == 0);
    // The ACL has to come after chmod, which would rewrite its mask. With an ACL the group bits of
    // the mode show the mask, so 0644 becomes 0664 here, and that is the mode the save must keep.
    if (setup == "acl") {
        const QByteArray acl = accessAcl();
        QVERIFY(::setxattr(os(path).constData(), "system.posix_acl_access", acl.constData(), acl.size(), 0) == 0);
    }
    if (setup == "xattr" && ::setxattr(os(path).constData(), "user.origin", "kept", 4, 0) != 0)
        QSKIP("the temporary folder's file system has no user extended attributes");
    // The state is noted only after the setup is complete, so it includes the second link (a link
    // count of 2) and the mode the ACL produced.
    const QByteArray aclBefore = attribute(path, "system.posix_acl_access");
    const QByteArray xattrBefore = attribute(path, "user.origin");
    const struct stat before = statOf(path);

    QProcess saver;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CACHE_HOME", cache);
    env.insert("HOME", cache);
    saver.setProcessEnvironment(env);
    saver.setProcessChannelMode(QProcess::ForwardedChannels);
    // setpriv gives up root's ids and supplementary groups, then becomes the helper, so the exit
    // code below is the helper's own and carries the WriteStatus.
    saver.start("setpriv", {"--reuid", QString::number(m_uid), "--regid", QString::number(m_gid), "--clear-groups",
                            helper, path, "new text\r\n"});
    QVERIFY(saver.waitForFinished(20000));
    QCOMPARE(saver.exitStatus(), QProcess::NormalExit);
    QCOMPARE(WriteStatus(saver.exitCode()), WriteStatus::Written);

    QCOMPARE(TempTree::read(path), QByteArray("new text\r\n"));
    const struct stat after = statOf(path);
    // The same inode means the old file was written in place; another inode means a new file took
    // over its name.
    QCOMPARE(after.st_ino == before.st_ino, sameFile);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_nlink, before.st_nlink);
    QCOMPARE(attribute(path, "system.posix_acl_access"), aclBefore);
    QCOMPARE(attribute(path, "user.origin"), xattrBefore);
    if (setup == "link")
        QCOMPARE(TempTree::read(tree.at("data/b.txt")), QByteArray("new text\r\n"));
    // No temporary file is left beside it, no copy or record in the cache
    // (only the lock that saves share).
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), setup == "link" ? 2 : 1);
    QCOMPARE(QDir(cache + "/kirakira/backup").entryList(QDir::Files | QDir::Hidden), QStringList{"saves.lock"});
}

void TestCheckedWriter::failedWriteInPlaceRestores_data()
{
    QTest::addColumn<bool>("forced");
    QTest::newRow("hard link") << false;
    QTest::newRow("forced in place") << true;
}

// A full small file system takes part of the new text, then refuses the rest:
// the old text is back, the copy is gone.
void TestCheckedWriter::failedWriteInPlaceRestores()
{
    QFETCH(bool, forced);
    TempTree tree;
    const QString mount = tree.folder("small");
    // The mount gives the file a file system of its own that can be filled up without touching the
    // rest of the machine.
    if (!run("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", mount}))
        QSKIP("mounting a small tmpfs needs root");
    // Declared after the tree, so it is destroyed first: the file system is unmounted before the
    // tree is removed, even when a failed check leaves the function early.
    struct Unmount {
        QString mount;
        ~Unmount() { run("umount", {mount}); }
    } unmount{mount};
    // The cache lies outside the small mount, so the copy of the old text still has room when the
    // mount is full.
    const QString cache = tree.folder("cache");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    const QString path = mount + "/a.txt";
    {
        QFile phrases(path);
        QVERIFY(phrases.open(QIODevice::WriteOnly) && phrases.write("one\r\ntwo\r\n") == 10);
    }
    // The second link is what makes the Auto way write in place; the forced row asks for it
    // directly and needs no link.
    if (!forced)
        QVERIFY(::link(os(path).constData(), os(mount + "/b.txt").constData()) == 0);
    {
        // Unbuffered, so each block goes to the file system at once and the loop sees the failure
        // when space runs out. With 4 KiB pages, a.txt already holds one for its 10 bytes, so 4096
        // of the 16384 new bytes can still go in before the write is refused.
        QFile filler(mount + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(1024, 'x');
        while (filler.write(block) > 0) {
        }
    }
    const ino_t inode = statOf(path).st_ino;

    const WriteResult result = writeFileChecked(path, QByteArray(16384, 'n'),
                                                forced ? nativefs::WriteWay::InPlace : nativefs::WriteWay::Auto);

    QCOMPARE(result.status, WriteStatus::WriteError);
    QCOMPARE(TempTree::read(path), QByteArray("one\r\ntwo\r\n"));
    // The old text must have been written back into the same file; a fresh file put in its place
    // would have cut the hard link.
    QCOMPARE(statOf(path).st_ino, inode);
    QCOMPARE(QDir(cache + "/kirakira/backup").entryList(QDir::Files | QDir::Hidden), QStringList{"saves.lock"});
}

QTEST_GUILESS_MAIN(TestCheckedWriter)
#include "tst_checkedwriter.moc"
