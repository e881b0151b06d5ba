// Files and folders whose names are CP932 bytes (as archives from Japanese
// Windows unpack): listed decoded, and every command acts on the file under
// its own bytes.
#include "app/Unit1.h"
#include "fs/FileName.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "support/FormLists.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names are held as bytes because these are not valid UTF-8: decoding them with Qt's usual file
// name conversion and encoding them again would not give the same bytes back.
const QByteArray kFolder("\x8E\x64\x8E\x96");            // 仕事
const QByteArray kFile("\x82\xA0\x82\xA2\x82\xA4.txt");  // あいう.txt
// Code that takes a backslash for a path separator would cut this name in two.
const QByteArray kOther("\x95\x5C.txt");                  // 表.txt (its second byte is a backslash)

// A temporary folder whose entries are made and read by their bytes.
class RawTree {
public:
    RawTree() { m_root = QFile::encodeName(m_dir.path()); }
    // Runs before the destructor of m_dir, so the entries are already gone when QTemporaryDir does
    // its own cleanup.
    ~RawTree()
    {
        // Qt's own removal cannot name these entries.
        QProcess::execute("rm", {"-rf", m_dir.path()});
    }
    // Both functions name the same entry: at() in the bytes the system calls take, path() in the
    // QString form the window works with. An empty argument gives the root with a trailing slash.
    QByteArray at(const QByteArray &relative) const { return m_root + '/' + relative; }
    QString path(const QByteArray &relative) const { return pathFromNative(at(relative)); }
    // A failed QCOMPARE or QVERIFY here returns from the helper, not from the test. The test is
    // marked as failed but its remaining lines still run.
    void folder(const QByteArray &relative) const { QCOMPARE(::mkdir(at(relative).constData(), 0755), 0); }
    // Creates the file or replaces all it held, so writing an empty array empties an existing one.
    // The folder it lies in must already be there.
    void file(const QByteArray &relative, const QByteArray &bytes) const
    {
        const int fd = ::open(at(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(fd);
    }
    // Gives a marker text when the file cannot be opened, so that a missing file is not mistaken
    // for an empty one. AutoCloseHandle passes the descriptor to QFile, which closes it.
    QByteArray read(const QByteArray &relative) const
    {
        QFile f;
        const int fd = ::open(at(relative).constData(), O_RDONLY);
        if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            return "<cannot open>";
        return f.readAll();
    }
    bool exists(const QByteArray &relative) const
    {
        struct stat st {};
        return ::lstat(at(relative).constData(), &st) == 0;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_root;
};

// One window over a folder with three files, with dialogs and URL opening replaced by recorders.
// Members are destroyed in reverse order, so the form goes before the folder it shows is removed.
struct Scene {
    RawTree tree;
    TForm1 form;
    QList<Dialogs::Request> asked;
    Dialogs::Answer answer;
    QList<QUrl> opened;

    Scene()
    {
        tree.folder(kFolder);
        tree.file(kFolder + '/' + kFile, "\x82\xA8\x82\xCD\x82\xE6\x82\xA4\r\n");   // おはよう
        tree.file(kFolder + '/' + kOther, "other\r\n");
        tree.file(kFolder + "/plain.txt", "plain\r\n");
        // The answer is read when a dialog is asked for, not now, so a test can fill it in after
        // the scene is built.
        Dialogs::setResponder([this](const Dialogs::Request &r) {
            asked.append(r);
            return answer;
        });
        Shell::setOpener([this](const QUrl &url) { opened.append(url); });
    }
    // The hooks are global and their lambdas hold this scene's address. They are cleared here,
    // before any member is destroyed, so that nothing can call into a dead scene.
    ~Scene()
    {
        Dialogs::setResponder({});
        Shell::setOpener({});
    }
    QString folder() const { return tree.path(kFolder); }
    QString file() const { return tree.path(kFolder + '/' + kFile); }
    void selectFile()
    {
        QVERIFY(form.FileListBox1->selectFullPath(file()));
        QCOMPARE(form.currentPhraseFile(), file());
    }
    void trigger(const char *action) { form.PopupMenu1->findChild<QAction *>(action)->trigger(); }
    void press(const char *button) { QTest::mouseClick(form.findChild<QPushButton *>(button), Qt::LeftButton); }
};

} // namespace

class TestRawNames : public QObject {
    Q_OBJECT
private slots:
    void foldersAreListedAndEntered();
    void selectingReadsTheFile();
    void editingSavesUnderTheSameBytes();
    void editOpensTheFilesUrl();
    void deleteRemovesTheFile();
    void renameGivesAUtf8Name();
    void settingsKeepTheBytes();
};

void TestRawNames::foldersAreListedAndEntered()
{
    Scene scene;
    QVERIFY(scene.form.DirectoryListBox1->setDirectory(pathFromNative(scene.tree.at(""))));
    QVERIFY(entries(scene.form.DirectoryListBox1).contains("仕事"));
    // Entering it by the folder tree, as a double-click does.
    auto *tree = scene.form.DirectoryListBox1;
    const int row = int(entries(tree).indexOf("仕事"));
    // Emits the signal directly, so the test depends on the connection to it and not on mouse
    // position or timing.
    emit tree->itemDoubleClicked(tree->item(row));
    QCOMPARE(tree->directory(), scene.folder());
    // The entered folder has no subfolders, so it is the last entry of the list itself.
    QCOMPARE(entries(tree).last(), QStringLiteral("仕事"));
    QCOMPARE(entries(scene.form.FileListBox1), (QStringList{"plain.txt", "あいう.txt", "表.txt"}));
}

void TestRawNames::selectingReadsTheFile()
{
    Scene scene;
    scene.form.DirectoryListBox1->setDirectory(scene.folder());
    // Row 1 is あいう.txt and row 2 is 表.txt, as the listing order above shows. Moving the current
    // row from code is enough to load a file.
    scene.form.FileListBox1->setCurrentRow(1);
    QCOMPARE(scene.form.currentPhraseFile(), scene.file());
    QCOMPARE(phrases(scene.form), QStringList{"おはよう"});
    scene.form.FileListBox1->setCurrentRow(2);
    QCOMPARE(phrases(scene.form), QStringList{"other"});
    QVERIFY(scene.asked.isEmpty());
}

void TestRawNames::editingSavesUnderTheSameBytes()
{
    Scene scene;
    scene.selectFile();
    scene.form.Edit1->setText("ありがとう");
    // Each button writes the file at once, and the bytes are checked after every step: Button1
    // appends the text of Edit1 as a new line, Button2 removes the selected line, Button3 empties
    // the file. The later steps build on the content left by the earlier ones. A single request in
    // total means that just the emptying asks first.
    scene.press("Button1");
    QCOMPARE(scene.tree.read(kFolder + '/' + kFile),
             QByteArray("\x82\xA8\x82\xCD\x82\xE6\x82\xA4\r\n\x82\xA0\x82\xE8\x82\xAA\x82\xC6\x82\xA4\r\n"));
    scene.form.ListBox1->selectRow(0);
    scene.press("Button2");
    QCOMPARE(scene.tree.read(kFolder + '/' + kFile), QByteArray("\x82\xA0\x82\xE8\x82\xAA\x82\xC6\x82\xA4\r\n"));
    scene.press("Button3");
    QCOMPARE(scene.tree.read(kFolder + '/' + kFile), QByteArray());
    // The confirmation names the file as the list shows it.
    QCOMPARE(scene.asked.size(), 1);
    QVERIFY2(scene.asked[0].text.endsWith("/仕事/あいう.txtの内容を削除していいですか?"), qPrintable(scene.asked[0].text));
    // Nothing else appeared in the folder (the temporary file is gone).
    QCOMPARE(entries(scene.form.FileListBox1).size(), 3);
}

void TestRawNames::editOpensTheFilesUrl()
{
    Scene scene;
    scene.selectFile();
    scene.trigger("Edit2");
    QCOMPARE(scene.opened.size(), 1);
    // The URL must carry the raw bytes percent-encoded, not a UTF-8 rendering of the name. The
    // folder's bytes 8E 64 8E 96 become %8Ed%8E%96, since 64 is a plain "d"; the slashes are left
    // as they are.
    QCOMPARE(scene.opened[0].toEncoded(), "file://" + scene.tree.at(kFolder + '/' + kFile).toPercentEncoding("/"));
}

void TestRawNames::deleteRemovesTheFile()
{
    Scene scene;
    scene.selectFile();
    scene.trigger("Delete1");
    QVERIFY(!scene.tree.exists(kFolder + '/' + kFile));
    QVERIFY(scene.tree.exists(kFolder + '/' + kOther));
    QCOMPARE(entries(scene.form.FileListBox1), (QStringList{"plain.txt", "表.txt"}));
    QCOMPARE(scene.asked.size(), 1);
    QVERIFY2(scene.asked[0].text.endsWith("/仕事/あいう.txtを削除していいですか?"), qPrintable(scene.asked[0].text));
}

void TestRawNames::renameGivesAUtf8Name()
{
    Scene scene;
    scene.selectFile();
    // The answer has no extension, yet the file ends up as 新しい.txt. The folder keeps its CP932
    // bytes while the new name is UTF-8, so one path mixes both encodings.
    scene.answer.text = "新しい";
    scene.trigger("Rename1");
    QVERIFY(!scene.tree.exists(kFolder + '/' + kFile));
    QCOMPARE(scene.tree.read(kFolder + "/新しい.txt"), QByteArray("\x82\xA8\x82\xCD\x82\xE6\x82\xA4\r\n"));
    QCOMPARE(entries(scene.form.FileListBox1), (QStringList{"plain.txt", "新しい.txt", "表.txt"}));
}

// Lines 1 and 2 name the folder and the file by their bytes, both ways.
void TestRawNames::settingsKeepTheBytes()
{
    Scene scene;
    // Folder, file and three flags, each line ended by CR LF. The file must exist before the form
    // is made, because the constructor restores from it.
    const QByteArray restored = scene.tree.at(kFolder) + "\r\n" + scene.tree.at(kFolder + '/' + kFile) + "\r\n0\r\n0\r\n1\r\n";
    scene.tree.file("kirakira.ini", restored);
    TForm1 form(nullptr, scene.tree.path("kirakira.ini"));
    QCOMPARE(form.DirectoryListBox1->directory(), scene.folder());
    QCOMPARE(form.currentPhraseFile(), scene.file());
    QCOMPARE(phrases(form), QStringList{"おはよう"});
    // Emptied so that the comparison below can succeed only if FormClose writes all five lines
    // again, byte for byte.
    scene.tree.file("kirakira.ini", "");
    QVERIFY(form.FormClose());
    QCOMPARE(scene.tree.read("kirakira.ini"), restored);
    QVERIFY(scene.asked.isEmpty());
}

QTEST_MAIN(TestRawNames)
#include "tst_rawnames.moc"
