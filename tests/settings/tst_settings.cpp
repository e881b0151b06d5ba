// Restoring the settings at start and writing them at close.
#include "app/Unit1.h"
#include "platform/Dialogs.h"
#include "support/TempTree.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

namespace {

// Collects what the dialogs would have shown.
struct DialogLog {
    QStringList errors;
    DialogLog()
    {
        // The responder keeps a pointer to this object, so the destructor has to take it out
        // again. The tests declare the log before the form, which keeps it alive until the form is
        // destroyed.
        Dialogs::setResponder([this](const Dialogs::Request &r) {
            if (r.kind == Dialogs::Kind::ErrorBox)
                errors.append(r.text);
            // Every request gets the same default answer, but only error boxes leave a trace in
            // the list.
            return Dialogs::Answer{};
        });
    }
    ~DialogLog() { Dialogs::setResponder({}); }
};

// The last value gets a break too: {"a", "0"} becomes "a\r\n0\r\n". Comparisons with a saved file
// therefore also check its final break.
QByteArray lines(const QStringList &values)
{
    return values.join("\r\n").toUtf8() + "\r\n";
}

} // namespace

// Each test gives a form the path of its own settings file in a temporary tree. The constructor
// restores from that file and FormClose writes it back, so the tests set up the file first, look
// at the form's controls, then read the file again.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void restoresFolderAndFile();
    void restoresTheExactCase_data();
    void restoresTheExactCase();
    void flags_data();
    void flags();
    void missingFolderAndFileFallBack();
    void firstRunWritesFiveLines();
    void namesWithLineBreaksKeepTheNextStartWhole();
    void failedSaveShowsTheErrorAndCloses();
    void fullDiskKeepsTheOldSettings();
};

void TestSettings::restoresFolderAndFile()
{
    TempTree tree;
    tree.file("one/a.txt", "a\r\n");
    const QString phraseFile = tree.file("two/p.txt", "first\r\nsecond\r\n");
    const QString ini = tree.file("kirakira.ini", lines({tree.at("one"), phraseFile, "0", "0", "0"}));
    DialogLog log;
    TForm1 form(nullptr, ini);
    QCOMPARE(form.DirectoryListBox1->directory(), tree.at("two"));
    QCOMPARE(form.currentPhraseFile(), phraseFile);
    QCOMPARE(form.Phrases->count(), 2);
    QVERIFY(!form.CheckBox3->isChecked());
    QVERIFY(!(form.windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(log.errors.isEmpty());

    // Closing writes back what it shows, lines and breaks as they were.
    QVERIFY(form.FormClose());
    QCOMPARE(TempTree::read(ini), lines({tree.at("two"), phraseFile, "0", "0", "0"}));
}

void TestSettings::restoresTheExactCase_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("lower case") << "a.txt";
    QTest::newRow("upper case") << "A.txt";
}

// Two files whose names differ in case only are two files: line 2 names one.
void TestSettings::restoresTheExactCase()
{
    QFETCH(QString, name);
    TempTree tree;
    // The two files can only exist side by side on a file system that tells case apart. Their
    // different contents show which one was really opened.
    tree.file("a.txt", "lower\r\n");
    tree.file("A.txt", "upper\r\n");
    const QString ini = tree.file("kirakira.ini", lines({tree.path(), tree.at(name), "0", "0", "0"}));
    DialogLog log;
    TForm1 form(nullptr, ini);
    QCOMPARE(form.currentPhraseFile(), tree.at(name));
    QCOMPARE(form.Phrases->phraseText(0), name == "a.txt" ? QString("lower") : QString("upper"));
}

void TestSettings::flags_data()
{
    QTest::addColumn<QStringList>("flagLines");
    QTest::addColumn<bool>("paste");
    QTest::addColumn<bool>("tab");
    QTest::addColumn<bool>("onTop");
    QTest::addColumn<QString>("error");
    QTest::newRow("paste on") << QStringList{"1", "0", "1"} << true << false << true << "";
    QTest::newRow("tab turns paste on") << QStringList{"0", "1", ""} << true << true << true << "";
    QTest::newRow("space before is fine") << QStringList{" 1", "", "2"} << true << false << true << "";
    QTest::newRow("hex and leading zero") << QStringList{"$1", "01", "0"} << true << true << false << "";
    QTest::newRow("abc stops the restore") << QStringList{"abc", "1", "0"} << false << false << true
                                           << "'abc' は整数ではありません.";
    QTest::newRow("space after is an error") << QStringList{"1", "1 ", "0"} << true << false << true
                                             << "'1 ' は整数ではありません.";
}

void TestSettings::flags()
{
    QFETCH(QStringList, flagLines);
    QFETCH(bool, paste);
    QFETCH(bool, tab);
    QFETCH(bool, onTop);
    QFETCH(QString, error);
    TempTree tree;
    const QString ini = tree.file("kirakira.ini", lines(QStringList{tree.path(), ""} + flagLines));
    DialogLog log;
    TForm1 form(nullptr, ini);
    QCOMPARE(form.CheckBox1->isChecked(), paste);
    QCOMPARE(form.CheckBox2->isChecked(), tab);
    QCOMPARE(form.CheckBox3->isChecked(), onTop);
    // The check box and the window's own flag are set separately and must agree, also after a
    // restore that stopped early.
    QCOMPARE(bool(form.windowFlags() & Qt::WindowStaysOnTopHint), onTop);
    QCOMPARE(log.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(form.DirectoryListBox1->directory(), tree.path());
}

void TestSettings::missingFolderAndFileFallBack()
{
    TempTree tree;
    // Nothing creates "gone", so both names lead nowhere. The form falls back to the program's
    // folder and no phrase file without an error, and still goes on to the flags.
    const QString ini = tree.file("kirakira.ini", lines({tree.at("gone"), tree.at("gone/x.txt"), "1", "0", "1"}));
    DialogLog log;
    TForm1 form(nullptr, ini);
    QCOMPARE(form.DirectoryListBox1->directory(), QCoreApplication::applicationDirPath());
    QCOMPARE(form.currentPhraseFile(), QString());
    QVERIFY(form.CheckBox1->isChecked());
    QVERIFY(log.errors.isEmpty());
}

// A folder or file whose name holds CR or LF is not written into lines 1
// and 2: they keep what they held, and the flag lines stay where they are.
void TestSettings::namesWithLineBreaksKeepTheNextStartWhole()
{
    TempTree tree;
    const QString phraseFile = tree.file("plain/p.txt", "one\r\n");
    // The folder's name holds LF and the file's holds CR, so both kinds of break are tried, and
    // the file's full path contains both.
    const QString odd = tree.folder("two\nlines");
    tree.file("two\nlines/x\ry.txt", "x\r\n");
    const QByteArray before = lines({tree.at("plain"), phraseFile, "1", "0", "0"});
    const QString ini = tree.file("kirakira.ini", before);
    DialogLog log;
    {
        TForm1 form(nullptr, ini);
        QCOMPARE(form.currentPhraseFile(), phraseFile);
        form.DirectoryListBox1->setDirectory(odd);
        QVERIFY(form.FileListBox1->selectFullPath(odd + "/x\ry.txt"));
        // Makes sure the odd names really are what the form would save; otherwise the unchanged
        // file below would prove nothing.
        QCOMPARE(form.currentPhraseFile(), odd + "/x\ry.txt");
        QVERIFY(form.FormClose());
    }
    QCOMPARE(TempTree::read(ini), before);

    // The next start restores every line as it was.
    TForm1 next(nullptr, ini);
    QCOMPARE(next.DirectoryListBox1->directory(), tree.at("plain"));
    QCOMPARE(next.currentPhraseFile(), phraseFile);
    QVERIFY(next.CheckBox1->isChecked());
    QVERIFY(!next.CheckBox3->isChecked());
    QVERIFY(log.errors.isEmpty());
}

void TestSettings::firstRunWritesFiveLines()
{
    TempTree tree;
    const QString ini = tree.at("kirakira.ini");
    DialogLog log;
    TForm1 form(nullptr, ini);
    QCOMPARE(form.DirectoryListBox1->directory(), QCoreApplication::applicationDirPath());
    QVERIFY(!form.CheckBox1->isChecked());
    QVERIFY(!form.CheckBox2->isChecked());
    QVERIFY(form.CheckBox3->isChecked());
    form.show();
    QVERIFY(form.close());
    // With no file to start from, the save still writes all five lines, each with its break. The 1
    // at the end is the on-top box, the only one that starts checked.
    QCOMPARE(TempTree::read(ini), lines({QCoreApplication::applicationDirPath(), "", "0", "0", "1"}));
}

void TestSettings::failedSaveShowsTheErrorAndCloses()
{
    TempTree tree;
    // A regular file stands where the settings folder would have to be, so creating a file below
    // it fails even for root.
    tree.file("blocker", "a regular file");
    const QString ini = tree.at("blocker/kirakira.ini");
    DialogLog log;
    TForm1 form(nullptr, ini);
    form.show();
    QVERIFY(!form.FormClose());
    QCOMPARE(log.errors, QStringList{QStringLiteral("ファイル %1 を作成できません.").arg(ini)});
    // A close is never refused: the error is shown once, and the window goes.
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
    // The direct FormClose call and the close of the window each tried to save, so the same error
    // is there twice.
    QCOMPARE(log.errors.size(), 2);
    QCOMPARE(TempTree::read(tree.at("blocker")), QByteArray("a regular file"));
}

// A full small file system takes part of a write, then refuses the rest: the
// settings file stays whole and the error is shown.
void TestSettings::fullDiskKeepsTheOldSettings()
{
    TempTree tree;
    const QString mount = tree.folder("small");
    QProcess mounting;
    mounting.start("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", mount});
    // A mount command that cannot start, hangs or is refused skips the test instead of failing it.
    if (!mounting.waitForFinished(10000) || mounting.exitCode() != 0)
        QSKIP("mounting a small tmpfs needs root");
    // Declared after the tree, so it is destroyed first: the file system is unmounted before the
    // tree removes its folder, also when a check returns early.
    struct Unmount {
        QString mount;
        ~Unmount()
        {
            QDir::setCurrent(QDir::rootPath()); // the file list made the folder current
            QProcess::execute("umount", {mount});
        }
    } unmount{mount};
    const QString ini = mount + "/kirakira.ini";
    const QByteArray old = lines({tree.path(), "", "1", "0", "1"});
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        file.close();
        QFile filler(mount + "/filler");
        // Unbuffered, so each write goes straight to the file system and reports a full disk at
        // once. With a buffer, writes would seem to succeed until it was flushed.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(1024, 'x');
        // The loop ends at the first write that stores nothing or fails, when not even part of a
        // 1024-byte block fits.
        while (filler.write(block) > 0) {
        }
    }
    {
        DialogLog log;
        TForm1 form(nullptr, ini);
        // A longer folder line than the file holds, so the new text needs a block more.
        form.DirectoryListBox1->setDirectory(tree.folder(QString(200, 'd') + "/" + QString(200, 'e')));
        form.FormClose();
        QCOMPARE(log.errors, QStringList{QStringLiteral("ファイル %1 を作成できません.").arg(ini)});
        QCOMPARE(TempTree::read(ini), old);
        // Only the settings file and the filler may be left. Hidden files are counted too, so a
        // temporary file left behind by the failed save would make it three.
        QCOMPARE(QDir(mount).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
