// The main window's layout and the phrase browsing: folder tree, file list
// and reading a file into the phrase list.
#include "app/Unit1.h"
#include "support/FormLists.h"
#include "support/TempTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Clicks the middle of a row the way a user would. Item views take mouse events on their viewport,
// and visualItemRect answers in viewport coordinates, so the click goes there and not to the list
// itself. The row has to exist and be scrolled into view, or the click misses it.
void clickRow(QListWidget *list, int row, Qt::MouseButton button = Qt::LeftButton)
{
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), button, {}, rect.center());
}

// Finds a row by its exact text, case included, and gives the first one when several rows share
// it. An absent text gives -1, for which QListWidget::item returns null, so a caller has to be
// sure of the name.
int rowOf(const QListWidget *list, const QString &text)
{
    const auto found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? -1 : list->row(found.first());
}

} // namespace

// Builds real forms and list boxes over a temporary folder, drives them with clicks and keys, and
// compares file names, phrases and change signals. The tests share no fixture: each makes the
// widgets it needs, so they can run in any order.
class TestBrowse : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void rowHeights();
    void focusOrder();
    void japaneseFaces();
    void listingFilterAndOrder();
    void rereadEndsWithOneChangeAndNoSelection();
    void reselectingTheSameEntryReadsNothing();
    void rightButtonKeepsSelection();
    void selectingAFileFillsThePhraseList();
    void changingFolderKeepsPhrases();
    void folderTree();
    void selectByFullPathMovesTheTree();
    void busyCursorOnlyForLongListings_data();
    void busyCursorOnlyForLongListings();
    void alwaysOnTopToggleKeepsState();
};

// Rectangles are in form coordinates and fit together: Panel3 is 248 high, Edit1 starts at 248,
// and StatusBar1 ends at 272 + 19 = 291, the form's height. Moving one control usually means
// changing its neighbours' rows too. The first column is the object name that layout() searches
// for.
void TestBrowse::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("Edit1") << "Edit1" << QRect(0, 248, 329, 20);
    QTest::newRow("Button1") << "Button1" << QRect(256, 8, 73, 25);
    QTest::newRow("Button4") << "Button4" << QRect(256, 40, 73, 25);
    QTest::newRow("Button2") << "Button2" << QRect(256, 72, 73, 25);
    QTest::newRow("Button3") << "Button3" << QRect(256, 104, 73, 25);
    QTest::newRow("Button6") << "Button6" << QRect(256, 136, 73, 25);
    QTest::newRow("CheckBox1") << "CheckBox1" << QRect(256, 176, 73, 17);
    QTest::newRow("CheckBox2") << "CheckBox2" << QRect(256, 200, 57, 17);
    QTest::newRow("CheckBox3") << "CheckBox3" << QRect(256, 224, 73, 17);
    QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 272, 329, 19);
    QTest::newRow("Panel3") << "Panel3" << QRect(0, 0, 250, 248);
    QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 250, 105);
    QTest::newRow("DirectoryListBox1") << "DirectoryListBox1" << QRect(0, 0, 120, 105);
    QTest::newRow("FileListBox1") << "FileListBox1" << QRect(125, 0, 125, 105);
    QTest::newRow("Panel2") << "Panel2" << QRect(0, 110, 250, 138);
}

void TestBrowse::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    TForm1 form;
    // Geometry is read after the window is exposed, because Qt may settle layouts and sizes as
    // late as the first show.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(329, 291));
    auto *w = form.findChild<QWidget *>(name);
    QVERIFY(w);
    // Some controls sit inside panels, so their own geometry() would be relative to the panel.
    // mapTo converts the top left corner to form coordinates, whatever the nesting.
    QCOMPARE(QRect(w->mapTo(&form, QPoint(0, 0)), w->size()), geometry);
}

void TestBrowse::rowHeights()
{
    TempTree tree;
    tree.file("a.txt", "x\r\ny\r\n");
    TForm1 form;
    form.DirectoryListBox1->setDirectory(tree.path());
    // The phrase list needs at least one row before it is measured: sizeHintForRow gives -1 for a
    // row the model does not have. Selecting the file loads two.
    QVERIFY(form.FileListBox1->selectFullPath(tree.at("a.txt")));
    QCOMPARE(form.DirectoryListBox1->sizeHintForRow(0), 16);
    QCOMPARE(form.FileListBox1->sizeHintForRow(0), 12);
    QCOMPARE(form.ListBox1->sizeHintForRow(0), 12);
    // The phrases are one letter each, so a width of 800 shows that the column is not sized from
    // its text.
    QCOMPARE(form.ListBox1->sizeHintForColumn(0), 800);
}

void TestBrowse::focusOrder()
{
    TForm1 form;
    form.show();
    // Focus exists in an active window only. Without this step focusWidget() could be null and the
    // first Tab would have no receiver.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Edit1->setFocus();
    // Starting from Edit1, nine Tabs must come back to Edit1. That proves the order is a closed
    // ring and that the folder, file and phrase lists are not stops in it.
    const QStringList expected{"Button1", "Button4", "Button2", "Button3", "Button6",
                               "CheckBox1", "CheckBox2", "CheckBox3", "Edit1"};
    for (const QString &name : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), name);
    }
}

// The window asks for Windows faces by name; what it gets must hold Japanese.
void TestBrowse::japaneseFaces()
{
    TForm1 form;
    for (const QWidget *w : {static_cast<QWidget *>(form.Button1), static_cast<QWidget *>(form.ListBox1)}) {
        // QFontInfo describes the font the system really supplied, while w->font() holds just the
        // request. The pixel size and the family in the failure message therefore belong to the
        // substitute, if there is one.
        const QFontInfo info(w->font());
        QCOMPARE(info.pixelSize(), 12);
        QVERIFY2(QFontMetrics(w->font()).inFontUcs4(U'あ'), qPrintable(info.family()));
        QVERIFY2(QFontMetrics(w->font()).inFontUcs4(U'漢'), qPrintable(info.family()));
    }
}

// Three entries must drop out: the hidden .h.txt, notes.md with another extension, and d.txt,
// which is a folder. The rest show that case is ignored twice: c.TXT matches, and a.txt comes
// before B.txt, where plain byte order would put B first.
void TestBrowse::listingFilterAndOrder()
{
    TempTree tree;
    tree.file("B.txt");
    tree.file("a.txt");
    tree.file("c.TXT");
    tree.file(".h.txt");
    tree.file("notes.md");
    tree.folder("d.txt");
    FileListBox files;
    files.setDirectory(tree.path());
    QCOMPARE(entries(&files), (QStringList{"a.txt", "B.txt", "c.TXT"}));
}

void TestBrowse::rereadEndsWithOneChangeAndNoSelection()
{
    TempTree tree;
    tree.file("a.txt");
    tree.file("b.txt");
    FileListBox files;
    files.setDirectory(tree.path());
    clickRow(&files, 1);
    QCOMPARE(files.fileName(), tree.at("b.txt"));

    // The spy starts after the click, so the count covers reread() alone. Clearing and refilling
    // the list must reach listeners as one change, not one per step.
    QSignalSpy changes(&files, &FileListBox::change);
    files.reread();
    QCOMPARE(changes.count(), 1);
    QCOMPARE(files.fileName(), QString());
    QVERIFY(files.selectedItems().isEmpty());
}

void TestBrowse::reselectingTheSameEntryReadsNothing()
{
    TempTree tree;
    const QString a = tree.file("a.txt", "first\r\n");
    tree.file("b.txt", "other\r\n");
    TForm1 form;
    form.DirectoryListBox1->setDirectory(tree.path());
    QSignalSpy changes(form.FileListBox1, &FileListBox::change);

    clickRow(form.FileListBox1, 0);
    QCOMPARE(phrases(form), QStringList{"first"});
    // Rewriting the file on disk makes a needless read visible: if the second click or the double
    // click loaded it again, the phrase would turn into "changed".
    tree.file("a.txt", "changed\r\n");
    clickRow(form.FileListBox1, 0);
    QTest::mouseDClick(form.FileListBox1->viewport(), Qt::LeftButton, {},
                       form.FileListBox1->visualItemRect(form.FileListBox1->item(0)).center());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(phrases(form), QStringList{"first"});

    clickRow(form.FileListBox1, 1);
    clickRow(form.FileListBox1, 0);
    // One change from the first selection plus two from going to b.txt and back makes 3. Coming
    // back is a new selection, so the file is read again and its new content appears.
    QCOMPARE(changes.count(), 3);
    QCOMPARE(phrases(form), QStringList{"changed"});
    QCOMPARE(form.currentPhraseFile(), a);
}

void TestBrowse::rightButtonKeepsSelection()
{
    TempTree tree;
    tree.file("a.txt");
    tree.file("b.txt");
    FileListBox files;
    files.setDirectory(tree.path());
    clickRow(&files, 0);
    QSignalSpy changes(&files, &FileListBox::change);
    // The right click lands on row 1 while row 0 is selected. Neither the selection nor the change
    // count may move, so a.txt stays the current file.
    clickRow(&files, 1, Qt::RightButton);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(files.fileName(), tree.at("a.txt"));
}

void TestBrowse::selectingAFileFillsThePhraseList()
{
    TempTree tree;
    // Shift-JIS "おはよう" LF "ありがとう" with a lone CR and no final break
    tree.file("sjis.txt", QByteArray("\x82\xA8\x82\xCD\x82\xE6\x82\xA4\n\x82\xA0\x82\xE8\x82\xAA\x82\xC6\x82\xA4\rend"));
    TForm1 form;
    form.DirectoryListBox1->setDirectory(tree.path());
    clickRow(form.FileListBox1, 0);
    QCOMPARE(phrases(form), (QStringList{"おはよう", "ありがとう", "end"}));
    // Memo1 keeps the file's own Shift-JIS bytes, but the lone LF and the lone CR both become CR
    // LF. No break is added after "end", which had none in the file.
    QCOMPARE(form.Memo1.text(),
             QByteArray("\x82\xA8\x82\xCD\x82\xE6\x82\xA4\r\n\x82\xA0\x82\xE8\x82\xAA\x82\xC6\x82\xA4\r\nend"));
    QCOMPARE(form.Phrases->encoding(), TextEncoding::Cp932);
    QCOMPARE(form.ListBox1->model()->index(1, 0).data().toString(), QStringLiteral("ありがとう"));
}

void TestBrowse::changingFolderKeepsPhrases()
{
    TempTree tree;
    tree.file("a.txt", "one\r\ntwo\r\n");
    const QString sub = tree.folder("sub");
    TForm1 form;
    form.DirectoryListBox1->setDirectory(tree.path());
    clickRow(form.FileListBox1, 0);
    QCOMPARE(phrases(form), (QStringList{"one", "two"}));

    form.DirectoryListBox1->setDirectory(sub);
    // Leaving the folder drops the current file name but not the loaded text. Phrases and Memo1
    // thus can be filled while no file is selected, and code that needs a file has to check the
    // name, not the phrases.
    QCOMPARE(form.currentPhraseFile(), QString());
    QCOMPARE(phrases(form), (QStringList{"one", "two"}));
    QCOMPARE(form.Memo1.text(), QByteArray("one\r\ntwo\r\n"));
}

void TestBrowse::folderTree()
{
    TempTree tree;
    const QString top = tree.folder("top");
    tree.folder("top/beta");
    tree.folder("top/Alpha");
    tree.folder("top/.hidden");
    tree.folder("top/gamma/deeper");
    tree.file("top/file.txt");
    DirectoryListBox folders;
    FileListBox files;
    // Links the two lists, so that a folder change also refills the file list. The checks on files
    // further down depend on it.
    folders.setFileList(&files);
    QVERIFY(folders.setDirectory(top));

    // The list shows the path from the root down, then the direct subfolders without regard to
    // case. For /tmp/t/top that is "/", "tmp", "t", "top", "Alpha", "beta", "gamma"; .hidden and
    // the nested "deeper" stay out.
    QStringList expected{"/"};
    expected += top.split('/', Qt::SkipEmptyParts);
    expected += QStringList{"Alpha", "beta", "gamma"};
    QCOMPARE(entries(&folders), expected);
    QCOMPARE(entries(&files), QStringList{"file.txt"});

    // A single click only highlights; double click and Enter enter.
    const int beta = rowOf(&folders, "beta");
    QTest::mouseClick(folders.viewport(), Qt::LeftButton, {}, folders.visualItemRect(folders.item(beta)).center());
    QCOMPARE(folders.directory(), top);
    QTest::mouseDClick(folders.viewport(), Qt::LeftButton, {}, folders.visualItemRect(folders.item(beta)).center());
    QCOMPARE(folders.directory(), top + "/beta");
    QVERIFY(entries(&files).isEmpty());

    // After entering beta, "top" is one of its ancestors in the list. Its row is looked up again
    // because the entries changed, and Enter on it leads back up.
    folders.setCurrentRow(rowOf(&folders, "top"));
    QTest::keyClick(&folders, Qt::Key_Return);
    QCOMPARE(folders.directory(), top);

    // A folder that cannot be entered leaves both lists where they are.
    QVERIFY(!folders.setDirectory(tree.at("top/missing")));
    QCOMPARE(folders.directory(), top);
    QCOMPARE(entries(&files), QStringList{"file.txt"});
}

void TestBrowse::selectByFullPathMovesTheTree()
{
    TempTree tree;
    const QString other = tree.file("other/Phrases.txt", "p\r\n");
    tree.folder("start");
    TForm1 form;
    form.DirectoryListBox1->setDirectory(tree.at("start"));
    // Created after the start folder is set, so that its listing is not among the changes counted
    // below.
    QSignalSpy changes(form.FileListBox1, &FileListBox::change);
    QVERIFY(form.FileListBox1->selectFullPath(tree.at("other/phrases.TXT").replace("phrases.TXT", "Phrases.txt")));
    QCOMPARE(form.DirectoryListBox1->directory(), tree.at("other"));
    QCOMPARE(form.currentPhraseFile(), other);
    QCOMPARE(phrases(form), QStringList{"p"});
    QCOMPARE(changes.count(), 2); // the re-read of the new folder, then the selection
}

void TestBrowse::busyCursorOnlyForLongListings_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("busy");
    // The two rows sit on either side of the limit: 100 matching files are listed without the busy
    // cursor, 101 with it.
    QTest::newRow("100 files") << 100 << false;
    QTest::newRow("101 files") << 101 << true;
}

void TestBrowse::busyCursorOnlyForLongListings()
{
    QFETCH(int, files);
    QFETCH(bool, busy);
    TempTree tree;
    for (int i = 0; i < files; ++i)
        tree.file(QStringLiteral("f%1.txt").arg(i));
    // In the 100-file case the folder now holds 101 entries, so counting this one would wrongly
    // switch the cursor.
    tree.file("extra.md"); // not counted: does not match
    FileListBox list;
    // The counter is static and shared by all file lists in the process, so the test compares the
    // difference and not the total. The override cursor must also be gone at the end, as it would
    // otherwise stay on for the whole application.
    const int before = FileListBox::busyCursorCount();
    list.setDirectory(tree.path());
    QCOMPARE(list.count(), files);
    QCOMPARE(FileListBox::busyCursorCount() - before, busy ? 1 : 0);
    QVERIFY(!QApplication::overrideCursor());
}

void TestBrowse::alwaysOnTopToggleKeepsState()
{
    TempTree tree;
    tree.file("a.txt", "one\r\ntwo\r\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.DirectoryListBox1->setDirectory(tree.path());
    clickRow(form.FileListBox1, 0);
    form.ListBox1->setCurrentIndex(form.Phrases->index(1));
    form.Edit1->setText("typed");
    // Changing window flags makes Qt hide the window, and it has to be shown again to reappear.
    // Position, selection, typed text and folder are noted or set before the toggles so that a
    // loss on the way shows up in the checks after them.
    const QPoint place = form.pos();

    form.CheckBox3->setChecked(false);
    QVERIFY(!(form.windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(form.isVisible());
    form.CheckBox3->setChecked(true);
    QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);

    QCOMPARE(form.pos(), place);
    QCOMPARE(form.currentPhraseFile(), tree.at("a.txt"));
    QCOMPARE(form.ListBox1->currentIndex().row(), 1);
    QCOMPARE(phrases(form), (QStringList{"one", "two"}));
    QCOMPARE(form.Edit1->text(), QStringLiteral("typed"));
    QCOMPARE(form.DirectoryListBox1->directory(), tree.path());
}

QTEST_MAIN(TestBrowse)
#include "tst_browse.moc"
