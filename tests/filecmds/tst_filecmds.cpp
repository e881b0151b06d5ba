// The file list's pop-up menu: open, delete, rename and re-read, on real
// files in a temporary folder, with the dialogs answered by the test and the
// desktop's opener recorded instead of started.
#include "app/Unit1.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "support/FormLists.h"
#include "support/TempTree.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

// Every file below `root` with its bytes, as "relative/path=bytes".
QStringList snapshot(const QString &root)
{
    QStringList files;
    // Hidden files are included so that a file renamed to "...txt" is still seen. Folders are not
    // listed, so the empty "work/sub" never appears.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files.append(QDir(root).relativeFilePath(it.filePath()) + '=' + TempTree::read(it.filePath()));
    }
    // QDirIterator promises no order, so sorting is what makes two snapshots comparable.
    files.sort();
    return files;
}

// Must match the files that Scene creates, as tests compare against it to show that nothing on
// disk changed.
const QStringList kStart{"work/a.txt=alpha\r\n", "work/other.txt=other\r\n"};

// A window showing the folder "work" with a.txt selected and read, beside
// other.txt and an empty subfolder.
struct Scene {
    // Declared before the form so that it is destroyed after it, and the folder outlives the
    // window showing it.
    TempTree tree;
    QString a;
    TForm1 form;

    Scene()
    {
        // The files must exist before setDirectory fills the list, or a.txt could not be selected.
        a = tree.file("work/a.txt", "alpha\r\n");
        tree.file("work/other.txt", "other\r\n");
        tree.folder("work/sub");
        form.DirectoryListBox1->setDirectory(tree.at("work"));
        if (!form.FileListBox1->selectFullPath(a))
            qFatal("cannot select %s", qPrintable(a));
    }
    // Runs the command without showing the menu. The name is the action's object name and must
    // exist, since the result of findChild is used directly.
    void trigger(const QString &action)
    {
        form.PopupMenu1->findChild<QAction *>(action)->trigger();
    }
};

} // namespace

// Each test sets m_answer, triggers a command on a fresh Scene, then compares the recorded
// requests and URLs, the files on disk and the state of the form. The answer has to be set first,
// because the responder returns it while the command is still running.
class TestFileCommands : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void renameAnswers_data();
    void renameAnswers();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void nothingToActOn_data();
    void nothingToActOn();
    void refreshRereads();
    void editOpensTheSelectedFile();
    void menuFromTheRightButtonActsOnTheSelection();
    void inputDialog_data();
    void inputDialog();

private:
    QList<Dialogs::Request> m_requests;
    Dialogs::Answer m_answer;
    QList<QUrl> m_opened;
};

// Qt Test runs this before every data row too, so no request, URL or answer carries over from one
// row to the next.
void TestFileCommands::init()
{
    m_requests.clear();
    m_opened.clear();
    m_answer = Dialogs::Answer{};
    Dialogs::setResponder([this](const Dialogs::Request &request) {
        m_requests.append(request);
        return m_answer;
    });
    Shell::setOpener([this](const QUrl &url) { m_opened.append(url); });
}

// Both callbacks capture this object, so they are taken out again after each row.
void TestFileCommands::cleanup()
{
    Dialogs::setResponder({});
    Shell::setOpener({});
}

void TestFileCommands::renameAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("listed");
    // False wherever the list is read again, since that drops the selection, even when the rename
    // itself was refused.
    QTest::addColumn<bool>("keepsSelection");
    const QStringList unchanged{"a.txt", "other.txt"};
    QTest::newRow("plain") << "b" << true << QStringList{"work/b.txt=alpha\r\n", "work/other.txt=other\r\n"}
                           << QStringList{"b.txt", "other.txt"} << false;
    QTest::newRow("typed extension") << "b.txt" << true
                                     << QStringList{"work/b.txt.txt=alpha\r\n", "work/other.txt=other\r\n"}
                                     << QStringList{"b.txt.txt", "other.txt"} << false;
    QTest::newRow("not trimmed") << " b " << true << QStringList{"work/ b .txt=alpha\r\n", "work/other.txt=other\r\n"}
                                 << QStringList{" b .txt", "other.txt"} << false;
    QTest::newRow("OK on empty") << "" << true << kStart << unchanged << true;
    QTest::newRow("cancelled") << "b" << false << kStart << unchanged << true;
    // Accepted but refused: the files and the list stay as they were, yet the selection is gone,
    // unlike after a cancel.
    QTest::newRow("existing name") << "other" << true << kStart << unchanged << false;
    QTest::newRow("into a subfolder") << "sub/b" << true << kStart << unchanged << false;
    QTest::newRow("to the parent") << "../b" << true << kStart << unchanged << false;
    // "...txt" is a plain name in the folder; its leading dot hides it from the list.
    QTest::newRow("dots") << ".." << true << QStringList{"work/...txt=alpha\r\n", "work/other.txt=other\r\n"}
                          << QStringList{"other.txt"} << false;
}

void TestFileCommands::renameAnswers()
{
    QFETCH(QString, answer);
    QFETCH(bool, accepted);
    QFETCH(QStringList, files);
    QFETCH(QStringList, listed);
    QFETCH(bool, keepsSelection);
    Scene scene;
    m_answer = {accepted, answer};

    scene.trigger("Rename1");

    // Exactly one request, so a refused name brings up no second dialog to report it.
    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests[0].kind, Dialogs::Kind::Input);
    QCOMPARE(m_requests[0].caption, QStringLiteral("名前の変更"));
    QCOMPARE(m_requests[0].text, QStringLiteral("新しい名前"));
    QCOMPARE(snapshot(scene.tree.path()), files);
    QCOMPARE(entries(scene.form.FileListBox1), listed);
    QCOMPARE(scene.form.currentPhraseFile(), keepsSelection ? scene.a : QString());
    // The phrases already read stay in the window whatever became of the file or the selection.
    QCOMPARE(phrases(scene.form), QStringList{"alpha"});
}

void TestFileCommands::deleteAsksFirst_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("cancel") << false;
    QTest::newRow("OK") << true;
}

void TestFileCommands::deleteAsksFirst()
{
    QFETCH(bool, accepted);
    Scene scene;
    m_answer.accepted = accepted;

    scene.trigger("Delete1");

    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests[0].kind, Dialogs::Kind::Confirm);
    QCOMPARE(m_requests[0].caption, QStringLiteral("確認"));
    QCOMPARE(m_requests[0].text, scene.a + QStringLiteral("を削除していいですか?"));
    if (accepted) {
        QCOMPARE(snapshot(scene.tree.path()), QStringList{"work/other.txt=other\r\n"});
        QCOMPARE(entries(scene.form.FileListBox1), QStringList{"other.txt"});
        QCOMPARE(scene.form.currentPhraseFile(), QString());
    } else {
        QCOMPARE(snapshot(scene.tree.path()), kStart);
        QCOMPARE(scene.form.currentPhraseFile(), scene.a);
    }
    // Deleting the file does not clear what was read from it: the phrases and the memo keep its
    // text.
    QCOMPARE(phrases(scene.form), QStringList{"alpha"});
    QCOMPARE(scene.form.Memo1.text(), QByteArray("alpha\r\n"));
}

void TestFileCommands::nothingToActOn_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("vanished"); // selected, then removed by another program
    for (const char *command : {"Edit2", "Delete1", "Rename1"}) {
        QTest::addRow("%s, nothing selected", command) << command << false;
        QTest::addRow("%s, file vanished", command) << command << true;
    }
}

void TestFileCommands::nothingToActOn()
{
    QFETCH(QString, command);
    QFETCH(bool, vanished);
    Scene scene;
    // The list is not read again here, so a.txt stays selected although its file is gone. The
    // other branch rereads the list, which keeps both entries but drops the selection.
    if (vanished)
        QVERIFY(QFile::remove(scene.a));
    else
        scene.form.FileListBox1->reread();
    const QStringList before = snapshot(scene.tree.path());
    const QString selected = scene.form.currentPhraseFile();
    // An accepting answer, so a dialog shown by mistake would let the command go on rather than
    // quietly cancel it.
    m_answer = {true, "b"};

    scene.trigger(command);

    QVERIFY(m_requests.isEmpty());
    QVERIFY(m_opened.isEmpty());
    QCOMPARE(snapshot(scene.tree.path()), before);
    // With the file vanished, a.txt is still listed, which shows that the command gave up without
    // rereading the folder.
    QCOMPARE(entries(scene.form.FileListBox1), (QStringList{"a.txt", "other.txt"}));
    QCOMPARE(scene.form.currentPhraseFile(), selected);
    QCOMPARE(phrases(scene.form), QStringList{"alpha"});
}

void TestFileCommands::refreshRereads()
{
    Scene scene;
    // Created after the list was filled, so it can only appear through the refresh.
    scene.tree.file("work/c.txt");
    scene.trigger("Refresh1");
    QCOMPARE(entries(scene.form.FileListBox1), (QStringList{"a.txt", "c.txt", "other.txt"}));
    QCOMPARE(scene.form.currentPhraseFile(), QString());
    QCOMPARE(phrases(scene.form), QStringList{"alpha"});

    // Also with nothing selected.
    QFile::remove(scene.a);
    // The first refresh already cleared the selection, so this one starts without any and must
    // still drop a.txt.
    scene.trigger("Refresh1");
    QCOMPARE(entries(scene.form.FileListBox1), (QStringList{"c.txt", "other.txt"}));
    QVERIFY(m_requests.isEmpty());
}

void TestFileCommands::editOpensTheSelectedFile()
{
    Scene scene;
    // In a URL "#" starts a fragment and "%" an escape, while spaces, quotes and ";" matter to a
    // shell. The name comes back whole only if the path is properly encoded and not passed as raw
    // text.
    const QString odd = scene.tree.file("work/my #1 '100%'; notes.txt", "x\r\n");
    // The file is newer than the list, so the list must be reread before the file can be selected.
    scene.form.FileListBox1->reread();
    QVERIFY(scene.form.FileListBox1->selectFullPath(odd));

    scene.trigger("Edit2");

    QCOMPARE(m_opened.size(), 1);
    QVERIFY(m_opened[0].isLocalFile());
    QCOMPARE(m_opened[0].toLocalFile(), odd);
    QVERIFY(m_requests.isEmpty());
    QCOMPARE(scene.form.currentPhraseFile(), odd);
}

// The menu opens over the entry under the mouse, but the command works on the
// selected one.
void TestFileCommands::menuFromTheRightButtonActsOnTheSelection()
{
    Scene scene;
    scene.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.form));
    FileListBox *list = scene.form.FileListBox1;
    // Entries are sorted, so item 1 is other.txt. Its rectangle is in viewport coordinates and is
    // mapped to the form because the click goes to the form's window.
    const QPoint overOther = list->viewport()->mapTo(&scene.form, list->visualItemRect(list->item(1)).center());

    // Sent to the window rather than the list widget, so that Qt turns the right click into a
    // context menu request as it would for a real mouse.
    QTest::mouseClick(scene.form.windowHandle(), Qt::RightButton, {}, overOther);
    QTRY_VERIFY(scene.form.PopupMenu1->isVisible());
    // The right click on other.txt must leave a.txt selected, or Delete would remove the wrong
    // file.
    QCOMPARE(scene.form.currentPhraseFile(), scene.a);

    m_answer.accepted = true;
    QMenu *menu = scene.form.PopupMenu1;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(scene.form.Delete1).center());
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(snapshot(scene.tree.path()), QStringList{"work/other.txt=other\r\n"});
    QCOMPARE(entries(list), QStringList{"other.txt"});
}

void TestFileCommands::inputDialog_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("expected");
    // The typed leading space has to survive, so the result is " b 1" and not "b 1".
    QTest::newRow("Enter is OK") << int(Qt::Key_Return) << " b 1";
    QTest::newRow("Esc cancels") << int(Qt::Key_Escape) << "";
}

// The real dialog: modal, centred, an empty field of at most 255 characters.
void TestFileCommands::inputDialog()
{
    QFETCH(int, key);
    QFETCH(QString, expected);
    // Removes the responder that init() installed, so that the real dialog opens.
    Dialogs::setResponder({});
    QString title;
    // Differs from the expected empty text, so the test fails if the timer never found a dialog.
    QString startText = "<no dialog>";
    int maxLength = 0;
    QRect frame;
    QSize extents; // what the window manager's frame adds
    // Queued before the call that blocks: Dialogs::input runs its own event loop, and the timer
    // fires inside it once the dialog is up. Capturing locals by reference works because they
    // outlive that call.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        auto *edit = dialog ? dialog->findChild<QLineEdit *>() : nullptr;
        if (!edit)
            return;
        title = dialog->windowTitle();
        startText = edit->text();
        maxLength = edit->maxLength();
        // Everything is measured before the last key is sent, since that key closes the dialog.
        frame = dialog->frameGeometry();
        extents = frame.size() - dialog->size();
        QTest::keyClicks(edit, QStringLiteral(" b 1"));
        QTest::keyClick(edit, Qt::Key(key));
    });
    QCOMPARE(Dialogs::input(QStringLiteral("名前の変更"), QStringLiteral("新しい名前"), 255), expected);
    QCOMPARE(title, QStringLiteral("名前の変更"));
    QCOMPARE(startText, QString());
    QCOMPARE(maxLength, 255);
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    // Placed before the frame is known: off by at most the frame's extents.
    const QPoint off = frame.center() - centre;
    // The extra 1 allows for rounding, as QRect::center() gives whole pixels. A frame adding 10 by
    // 30 pixels may be off by at most 11 across and 31 down.
    QVERIFY2(qAbs(off.x()) <= extents.width() + 1 && qAbs(off.y()) <= extents.height() + 1,
             qPrintable(QString("dialog at %1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
}

QTEST_MAIN(TestFileCommands)
#include "tst_filecmds.moc"
