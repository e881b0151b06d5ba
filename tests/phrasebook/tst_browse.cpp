// Browsing for phrases: the folder tree, the file list and reading a file
// into the phrase list.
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

// Gives -1 when no row has exactly this text. Tests look rows up by name because the parent
// folders are listed first, and their number depends on where the temporary folder lies.
int rowOf(const QListWidget *list, const QString &text)
{
    const auto found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? -1 : list->row(found.first());
}

} // namespace

// Each test builds its own temporary tree and widgets, so no selection or listing carries over.
// Signal spies are attached after the setup steps, which keeps the changes caused by setup out of
// the counts.
class TestBrowse : public QObject {
    Q_OBJECT
private slots:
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
};

void TestBrowse::listingFilterAndOrder()
{
    TempTree tree;
    tree.file("B.txt");
    tree.file("a.txt");
    tree.file("c.TXT");
    tree.file(".h.txt");
    tree.file("notes.md");
    // A folder whose name fits the filter must still stay out of the file list.
    tree.folder("d.txt");
    FileListBox files;
    files.setDirectory(tree.path());
    // The order ignores case, as plain character order would put "B.txt" before "a.txt". The
    // filter ignores case too, which lets "c.TXT" in.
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

    QSignalSpy changes(&files, &FileListBox::change);
    files.reread();
    // Dropping the selection and refilling the rows must reach listeners as a single change, or a
    // form would react to half-finished states.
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
    // Attached after setDirectory, so the change from the first listing is not counted.
    QSignalSpy changes(form.FileListBox1, &FileListBox::change);

    clickRow(form.FileListBox1, 0);
    QCOMPARE(phrases(form), QStringList{"first"});
    // The file gets new content while its row stays selected, so a second read would show up as
    // "changed" in the phrase list.
    tree.file("a.txt", "changed\r\n");
    clickRow(form.FileListBox1, 0);
    QTest::mouseDClick(form.FileListBox1->viewport(), Qt::LeftButton, {},
                       form.FileListBox1->visualItemRect(form.FileListBox1->item(0)).center());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(phrases(form), QStringList{"first"});

    // Leaving for b.txt and coming back are two real selections. They raise the count from 1 to 3,
    // and the second one reads the new content of a.txt.
    clickRow(form.FileListBox1, 1);
    clickRow(form.FileListBox1, 0);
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
    // The click lands on the other row; on the selected row it would prove nothing.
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
    // A lone LF and a lone CR each end a phrase, and the last phrase needs no break after it.
    QCOMPARE(phrases(form), (QStringList{"おはよう", "ありがとう", "end"}));
    // Memo1 holds the text in the file's own bytes, not decoded. Both breaks have become CR LF,
    // and none is added after "end".
    QCOMPARE(form.Memo1.text(),
             QByteArray("\x82\xA8\x82\xCD\x82\xE6\x82\xA4\r\n\x82\xA0\x82\xE8\x82\xAA\x82\xC6\x82\xA4\r\nend"));
    QCOMPARE(form.Phrases->encoding(), TextEncoding::Cp932);
    // The view's model returns decoded text, although the phrases are kept as Shift-JIS bytes.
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

    // Listing the new folder drops the file selection. The phrases must outlive it, so the phrase
    // list can be on screen with no current file.
    form.DirectoryListBox1->setDirectory(sub);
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
    // Once linked, each folder entered in the tree is listed in the file list as well, so the test
    // calls setDirectory on the tree alone.
    folders.setFileList(&files);
    QVERIFY(folders.setDirectory(top));

    // The tree shows the root, each folder on the way down, then the subfolders sorted without
    // regard to case. For /tmp/x/top that is "/", "tmp", "x", "top", "Alpha", "beta", "gamma". The
    // hidden folder, the file and "deeper", one level further down, are left out.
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

    // From inside beta, "top" is one of the parent rows, so Enter here leads back up.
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
    // The tree starts in a sibling folder, so selecting the file has to move it first.
    form.DirectoryListBox1->setDirectory(tree.at("start"));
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
    QTest::newRow("100 files") << 100 << false;
    // The limit lies between these rows: 100 matching files list without the busy cursor, 101 with
    // it.
    QTest::newRow("101 files") << 101 << true;
}

void TestBrowse::busyCursorOnlyForLongListings()
{
    QFETCH(int, files);
    QFETCH(bool, busy);
    TempTree tree;
    for (int i = 0; i < files; ++i)
        tree.file(QStringLiteral("f%1.txt").arg(i));
    // In the first row this brings the folder to 101 files, so counting before filtering would
    // show the cursor and fail the test.
    tree.file("extra.md"); // not counted: does not match
    FileListBox list;
    // The counter is static and shared by the lists of the whole program, so the test compares the
    // difference and not the value.
    const int before = FileListBox::busyCursorCount();
    list.setDirectory(tree.path());
    QCOMPARE(list.count(), files);
    QCOMPARE(FileListBox::busyCursorCount() - before, busy ? 1 : 0);
    // An override cursor holds for the whole application until it is restored, so none may be left
    // after listing.
    QVERIFY(!QApplication::overrideCursor());
}

QTEST_MAIN(TestBrowse)
#include "tst_browse.moc"
