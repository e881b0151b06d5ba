// The editing buttons on a real file: add, insert, delete, delete all, the
// file guard, and a save that never loses what the file holds.
#include "app/Unit1.h"
#include "phrasebook/core/PhraseFile.h"
#include "phrasebook/core/PhraseText.h"
#include "platform/Dialogs.h"
#include "support/FormLists.h"
#include "support/TempTree.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Answers every dialog instead of a person and keeps what was asked.
struct Answers {
    // In the order shown, so a test can tell a lone notice from a notice followed by a question.
    QList<Dialogs::Request> asked;
    // Read when a dialog comes up, so a test may set it after construction.
    bool confirm = true;
    Answers()
    {
        // The lambda keeps a pointer to this object, which must therefore stay where it was built
        // until the destructor removes the responder.
        Dialogs::setResponder([this](const Dialogs::Request &r) {
            asked.append(r);
            // Notices and error boxes are answered with true; the flag decides the answer to a
            // Confirm alone.
            return Dialogs::Answer{r.kind != Dialogs::Kind::Confirm || confirm, {}};
        });
    }
    // Without this the responder would point at a dead object. Keep one Answers alive at a time: a
    // second would replace the first one's responder, and its destructor would leave none
    // installed.
    ~Answers() { Dialogs::setResponder(nullptr); }
    QStringList texts(Dialogs::Kind kind) const
    {
        QStringList found;
        for (const auto &r : asked)
            if (r.kind == kind)
                found.append(r.text);
        return found;
    }
};

// Reads bytes the way the program reads a file, so tests can compare the list on screen with what
// the saved file would show when opened again.
QList<QByteArray> phrasesOf(const QByteArray &fileBytes)
{
    const PhraseText read = readPhraseText(fileBytes);
    QList<QByteArray> out;
    for (QByteArrayView v : splitPhrases(read.text))
        out.append(v.toByteArray());
    return out;
}

// Returns the phrases as stored, in the file's encoding, so a wrong conversion shows up as
// different bytes.
QList<QByteArray> shown(const TForm1 &form)
{
    QList<QByteArray> out;
    for (int i = 0; i < form.Phrases->count(); ++i)
        out.append(form.Phrases->phrase(i));
    return out;
}

// Finds the button by object name, such as "Button1" for the digit 1. An unknown digit gives null.
QPushButton *button(TForm1 &form, QChar digit)
{
    return form.findChild<QPushButton *>(QStringLiteral("Button") + digit);
}

// Clicks one button per digit, in order, so "11" presses Button1 twice. In these tests 1 adds, 4
// inserts, 2 deletes and 3 deletes all.
void press(TForm1 &form, const QString &buttons)
{
    for (QChar digit : buttons)
        QTest::mouseClick(button(form, digit), Qt::LeftButton);
}

// A failed check in here is recorded and leaves this helper, but the calling test carries on with
// its next line.
void open(TForm1 &form, const QString &path)
{
    QVERIFY(form.FileListBox1->selectFullPath(path));
    QCOMPARE(form.currentPhraseFile(), path);
}

// A program that is not installed, crashes, takes over ten seconds or exits with another code than
// 0 gives false. WriteBlocker turns that into a skipped test.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Makes every write into `path` fail while it lives: an immutable file, or a
// file on a small file system that is full.
class WriteBlocker {
public:
    // The phrase file is written first and the block put in place afterwards. If a step fails,
    // ok() stays false and the test must not go on.
    WriteBlocker(const QString &how, TempTree &tree) : m_how(how)
    {
        if (how == "immutable") {
            m_path = tree.file("a.txt", "one\r\ntwo\r\n");
            m_ok = run("chattr", {"+i", m_path});
        } else {
            m_mount = tree.folder("small");
            if (!run("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", m_mount}))
                return;
            m_path = m_mount + "/a.txt";
            QFile phrases(m_path);
            // Ten is the length of the two lines, five bytes each with CR LF.
            m_ok = phrases.open(QIODevice::WriteOnly) && phrases.write("one\r\ntwo\r\n") == 10;
            // Closing writes out the buffered bytes while there is still room for them.
            phrases.close();
            QFile filler(m_mount + "/filler");
            // Unbuffered, so each write reports whether the file system took the block. With a
            // buffer the loop would learn that too late.
            if (m_ok && filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                const QByteArray block(1024, 'x');
                while (filler.write(block) > 0) {
                }
            }
        }
    }
    // Undoes the block so that the temporary tree can be deleted. This has to happen before the
    // TempTree goes, so a test declares the blocker after the tree.
    ~WriteBlocker()
    {
        if (m_how == "immutable")
            run("chattr", {"-i", m_path});
        else if (!m_mount.isEmpty()) {
            // A file system that holds a process's current folder is busy, and umount refuses it.
            QDir::setCurrent(QDir::rootPath()); // the file list made the folder current
            run("umount", {m_mount});
        }
    }
    // False when the machine does not allow the block, for instance without root. path() may then
    // be empty.
    bool ok() const { return m_ok; }
    QString path() const { return m_path; }

private:
    QString m_how, m_path, m_mount;
    bool m_ok = false;
};

} // namespace

// The tests work a whole TForm1 on a real file: open it, set the entry field, press buttons by
// digit, then compare the bytes on disk, the phrase list, Memo1 and the dialogs asked for. These
// have to agree after a refused edit as well as after a successful one, except where a failed
// write leaves the edit on screen.
class TestEditing : public QObject {
    Q_OBJECT
private slots:
    void editing_data();
    void editing();
    void guard_data();
    void guard();
    void failedSaveKeepsTheOldFile_data();
    void failedSaveKeepsTheOldFile();
    void externalEditIsReadNotOverwritten();
    void partlyReadFileIsNotOverwritten_data();
    void partlyReadFileIsNotOverwritten();
    void newPhraseInTheFilesEncoding_data();
    void newPhraseInTheFilesEncoding();
    void outOfMemoryIsAnErrorBox();
};

void TestEditing::editing_data()
{
    QTest::addColumn<QByteArray>("initial");
    // -1 leaves the phrase list without a selection.
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray three("one\r\ntwo\r\nthree\r\n");
    QTest::newRow("add") << three << -1 << "new" << "1" << true << QByteArray("one\r\ntwo\r\nthree\r\nnew\r\n");
    // The file's last line has no break, so adding must supply one first, or "one" and "x" would
    // run together as "onex".
    QTest::newRow("add twice") << QByteArray("one") << -1 << "x" << "11" << true << QByteArray("one\r\nx\r\nx\r\n");
    // An empty entry is a phrase like others: the first CR LF ends "one", the second ends the
    // empty phrase.
    QTest::newRow("add empty text") << QByteArray("one") << -1 << "" << "1" << true << QByteArray("one\r\n\r\n");
    QTest::newRow("add to an empty file") << QByteArray() << -1 << "x" << "1" << true << QByteArray("x\r\n");
    QTest::newRow("insert before the second") << three << 1 << "new" << "4" << true << QByteArray("one\r\nnew\r\ntwo\r\nthree\r\n");
    // Without a selection there is no place to insert before, so the phrase goes to the end, as
    // with add.
    QTest::newRow("insert, nothing selected") << three << -1 << "new" << "4" << true << QByteArray("one\r\ntwo\r\nthree\r\nnew\r\n");
    QTest::newRow("delete the second") << three << 1 << "x" << "2" << true << QByteArray("one\r\nthree\r\n");
    // Nothing is removed, yet the file is still saved: the LF and the lone CR become CR LF, and
    // the last line gains a break.
    QTest::newRow("delete, nothing selected") << QByteArray("a\nb\rc") << -1 << "x" << "2" << true << QByteArray("a\r\nb\r\nc\r\n");
    // The bare LF survives, which shows that cancelling does not rewrite the file even with the
    // same phrases.
    QTest::newRow("delete all, cancel") << QByteArray("a\nb") << 0 << "x" << "3" << false << QByteArray("a\nb");
    QTest::newRow("delete all, OK") << QByteArray("a\nb") << 0 << "x" << "3" << true << QByteArray();
}

void TestEditing::editing()
{
    QFETCH(QByteArray, initial);
    QFETCH(int, selected);
    QFETCH(QString, typed);
    QFETCH(QString, buttons);
    QFETCH(bool, confirm);
    QFETCH(QByteArray, expected);

    TempTree tree;
    const QString path = tree.file("a.txt", initial);
    TForm1 form;
    open(form, path);
    // Selected after opening, because opening fills the list afresh.
    if (selected >= 0)
        form.ListBox1->setCurrentIndex(form.Phrases->index(selected));
    form.Edit1->setText(typed);
    // Installed after the file is open, so the dialogs recorded come from the button presses.
    Answers answers;
    answers.confirm = confirm;

    press(form, buttons);

    QCOMPARE(TempTree::read(path), expected);
    QCOMPARE(shown(form), phrasesOf(expected));
    QCOMPARE(form.Memo1.text(), readPhraseText(expected).text);
    // The entry field keeps its text after a press, which is why "11" can add the same phrase
    // twice.
    QCOMPARE(form.Edit1->text(), typed);
    QCOMPARE(answers.texts(Dialogs::Kind::ErrorBox), QStringList());
    const QStringList confirmations = answers.texts(Dialogs::Kind::Confirm);
    // Of the buttons pressed here, delete all is the one that asks first, and its question names
    // the file.
    QCOMPARE(confirmations, buttons == "3" ? QStringList{path + "の内容を削除していいですか?"} : QStringList());
}

void TestEditing::guard_data()
{
    QTest::addColumn<QString>("buttonDigit");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("notice");
    // Four buttons in two situations make eight rows. Each button has to check the file for
    // itself.
    for (const char *digit : {"1", "4", "2", "3"}) {
        QTest::addRow("Button%s, no file selected", digit) << digit << false << "ファイルが選択されていません";
        QTest::addRow("Button%s, file removed", digit) << digit << true << "ファイルが存在しません";
    }
}

void TestEditing::guard()
{
    QFETCH(QString, buttonDigit);
    QFETCH(bool, removed);
    QFETCH(QString, notice);

    TempTree tree;
    const QString path = tree.file("a.txt", "one\ntwo");
    tree.folder("other");
    TForm1 form;
    open(form, path);
    form.ListBox1->setCurrentIndex(form.Phrases->index(0));
    form.Edit1->setText("new");
    // Two ways to lose the file: it vanishes from the disk while still selected, or the folder
    // changes and nothing is selected. In both, the phrases and a selected phrase remain in the
    // form, so an edit would have something to work on.
    if (removed)
        QVERIFY(QFile::remove(path));
    else
        form.DirectoryListBox1->setDirectory(tree.at("other"));
    Answers answers;

    press(form, buttonDigit);

    // Exactly one dialog, and it is a notice: for Button3 this proves that the guard runs before
    // the question about deleting.
    QCOMPARE(answers.asked.size(), 1);
    QCOMPARE(answers.asked[0].kind, Dialogs::Kind::Notice);
    QCOMPARE(answers.asked[0].text, notice);
    QCOMPARE(answers.asked[0].caption, Dialogs::applicationTitle());
    QCOMPARE(shown(form), (QList<QByteArray>{"one", "two"}));
    // Memo1 has CR LF from reading the file, while the file itself keeps its bare LF, as checked
    // below.
    QCOMPARE(form.Memo1.text(), QByteArray("one\r\ntwo"));
    QCOMPARE(QFile::exists(path), !removed);
    if (!removed)
        QCOMPARE(TempTree::read(path), QByteArray("one\ntwo"));
}

void TestEditing::failedSaveKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("error");
    // %1 stands for the file's path. The message for the full file system has no such mark, so the
    // replacement leaves it as it is.
    QTest::newRow("immutable file") << "immutable" << "ファイル %1 を作成できません.";
    // A file system that is full takes part of the new text, then refuses the rest.
    QTest::newRow("full file system") << "full" << "ストリームへの書き込みエラー.";
}

void TestEditing::failedSaveKeepsTheOldFile()
{
    QFETCH(QString, how);
    QFETCH(QString, error);
    TempTree tree;
    // Declared after the tree and before the form, so it is destroyed after the form and before
    // the tree, and its files can be cleaned up.
    WriteBlocker blocker(how, tree);
    if (!blocker.ok())
        QSKIP("cannot make writes fail here (needs root, chattr on ext4, tmpfs mounts)");
    TForm1 form;
    open(form, blocker.path());
    // Long enough not to fit in the space a.txt already holds. A short phrase might still go into
    // the rest of its last memory page and save without an error.
    form.Edit1->setText(QString(8192, 'x'));
    Answers answers;

    press(form, "1");

    QCOMPARE(answers.texts(Dialogs::Kind::ErrorBox), QStringList{QString(error).replace("%1", blocker.path())});
    // The old content must be whole even after a write that stopped part way.
    QCOMPARE(TempTree::read(blocker.path()), QByteArray("one\r\ntwo\r\n"));
    QCOMPARE(form.Phrases->count(), 3); // the list shows the edit, the file does not
    // Counts hidden files too, so a leftover temporary or backup copy would fail here. Expected
    // are a.txt alone, or a.txt and the filler on the full file system.
    QCOMPARE(QDir(QFileInfo(blocker.path()).path()).entryList(QDir::Files | QDir::Hidden).size(), how == "full" ? 2 : 1);
}

void TestEditing::externalEditIsReadNotOverwritten()
{
    TempTree tree;
    const QString path = tree.file("a.txt", "one\r\n");
    TForm1 form;
    open(form, path);
    form.Edit1->setText("new");
    // Changed after opening, so the form still holds just "one". Saving from that state would wipe
    // out the second line.
    tree.file("a.txt", "one\r\nwritten elsewhere\r\n");
    Answers answers;

    press(form, "1");
    QCOMPARE(TempTree::read(path), QByteArray("one\r\nwritten elsewhere\r\n"));
    // The refused press reads the file again and drops its own edit, so "new" is in neither the
    // list nor the file.
    QCOMPARE(shown(form), (QList<QByteArray>{"one", "written elsewhere"}));
    QCOMPARE(form.Memo1.text(), QByteArray("one\r\nwritten elsewhere\r\n"));
    const QStringList errors = answers.texts(Dialogs::Kind::ErrorBox);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains("他のプログラムで変更"), qPrintable(errors[0]));

    // Pressing again works on what is now in the file.
    press(form, "1");
    // The form now knows the file's current content, so the same press goes through, and the error
    // count stays at one.
    QCOMPARE(TempTree::read(path), QByteArray("one\r\nwritten elsewhere\r\nnew\r\n"));
    QCOMPARE(answers.texts(Dialogs::Kind::ErrorBox).size(), 1);
}

void TestEditing::partlyReadFileIsNotOverwritten_data()
{
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<QString>("buttons");
    // The length is given because a QByteArray made from a plain C string would end at the first
    // NUL.
    QTest::newRow("NUL after the second line, add") << QByteArray("one\r\ntwo\r\n\0three\r\n", 17) << "1";
    QTest::newRow("NUL after the second line, delete all") << QByteArray("one\r\ntwo\r\n\0three\r\n", 17) << "3";
    // Twelve bytes: two for the mark and two for each of o, n, e, CR and LF. Plain letters in
    // UTF-16 carry a zero byte, so such a file is refused for its NULs.
    QTest::newRow("UTF-16 with byte-order mark, delete") << QByteArray("\xFF\xFEo\0n\0e\0\r\0\n\0", 12) << "2";
}

void TestEditing::partlyReadFileIsNotOverwritten()
{
    QFETCH(QByteArray, initial);
    QFETCH(QString, buttons);
    TempTree tree;
    const QString path = tree.file("a.txt", initial);
    TForm1 form;
    open(form, path);
    Answers answers;

    press(form, buttons);

    // Even delete all, confirmed by the default answer, must leave the bytes alone: what follows
    // the NUL is not in the list, so the user would lose text never shown.
    QCOMPARE(TempTree::read(path), initial);
    const QStringList errors = answers.texts(Dialogs::Kind::ErrorBox);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(path) && errors[0].contains("NUL"), qPrintable(errors[0]));
    // The list and the text buffer show what the file holds, not the refused edit.
    QCOMPARE(shown(form), phrasesOf(initial));
    QCOMPARE(form.Memo1.text(), readPhraseText(initial).text);
}

void TestEditing::newPhraseInTheFilesEncoding_data()
{
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<QByteArrayList>("neighbours");   // other files of the folder, "name=bytes"
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("error");
    const QByteArrayList none;

    // "おはよう", then a line whose bytes are not valid Shift-JIS either
    const QByteArray sjis("\x82\xA8\x82\xCD\x82\xE6\x82\xA4\r\n\x81\x20odd\r\n");
    const QByteArray thanks("\x82\xA0\x82\xE8\x82\xAA\x82\xC6\x82\xA4\r\n"); // "ありがとう\r\n"
    // The expected bytes start with the old ones unchanged, odd line included. Decoding and
    // encoding the whole file again could damage that line.
    QTest::newRow("japanese into shift-jis") << sjis << none << "ありがとう" << sjis + thanks << "";
    // Shift-JIS has no code for the emoji, so the phrase is refused and the file stays as it was;
    // no substitute character is written.
    QTest::newRow("emoji into shift-jis") << sjis << none << "ok 😀" << sjis << "Shift_JIS";
    // An input method types U+301C for 〜; the file gets CP932's form of it.
    QTest::newRow("wave dash into shift-jis") << sjis << none << "10時\u301C12時"
                                              << sjis + "\x31\x30\x8E\x9E\x81\x60\x31\x32\x8E\x9E\r\n" << "";
    QTest::newRow("japanese into utf-8") << QByteArray("おはよう\r\n") << none << "ありがとう"
                                         << QByteArray("おはよう\r\nありがとう\r\n") << "";
    // Built with QChar(0), since a NUL inside the literal would end the string there.
    QTest::newRow("NUL in the entry") << QByteArray("one\r\n") << none << QString("a") + QChar(0) + "b"
                                      << QByteArray("one\r\n") << "行を挿入できません.";
    // A break in the entry would split it when the file is next read: "a\nb" would come back as
    // two phrases. Even one at the very end is refused.
    const QString lineBreak = "入力欄の文字列に改行が含まれているので、追加しません。1 行にしてから操作してください";
    QTest::newRow("LF in the entry") << QByteArray("one\r\n") << none << "a\nb" << QByteArray("one\r\n") << lineBreak;
    QTest::newRow("CR LF in the entry") << QByteArray("one\r\n") << none << "a\r\nb" << QByteArray("one\r\n") << lineBreak;
    QTest::newRow("lone CR at the end") << QByteArray("one\r\n") << none << "a\r" << QByteArray("one\r\n") << lineBreak;

    // A file of ASCII only, or an empty one, gets its first other text in the
    // encoding the folder's other phrase files agree on, else UTF-8.
    const QByteArray sjisFile("b.txt=\x82\xA8\x82\xCD");
    QTest::newRow("empty file beside shift-jis") << QByteArray() << QByteArrayList{sjisFile} << "ありがとう" << thanks << "";
    // ASCII fits both encodings, so c.txt has no say. D.TXT counts despite its capitals and agrees
    // with b.txt, so the new phrase is written in Shift-JIS.
    QTest::newRow("ascii file beside shift-jis and ascii")
        << QByteArray("abc\n") << QByteArrayList{sjisFile, "c.txt=plain", "D.TXT=\x83\x5C"} << "ありがとう"
        << "abc\r\n" + thanks << "";
    // One neighbour in Shift-JIS and one in UTF-8 give no agreement, so UTF-8 is used.
    QTest::newRow("neighbours disagree") << QByteArray() << QByteArrayList{sjisFile, "c.txt=おはよう"} << "ありがとう"
                                         << QByteArray("ありがとう\r\n") << "";
    QTest::newRow("utf-8 neighbour") << QByteArray() << QByteArrayList{"c.txt=おはよう"} << "ありがとう"
                                     << QByteArray("ありがとう\r\n") << "";
    QTest::newRow("no neighbours") << QByteArray() << none << "ありがとう" << QByteArray("ありがとう\r\n") << "";
    QTest::newRow("only ascii neighbours") << QByteArray() << QByteArrayList{"c.txt=plain"} << "ありがとう"
                                           << QByteArray("ありがとう\r\n") << "";
    // Both files hold Shift-JIS bytes, but one has another extension and the other is hidden. If
    // either were consulted, the result would be Shift-JIS.
    QTest::newRow("no phrase files beside") << QByteArray() << QByteArrayList{"b.csv=\x82\xA8", ".h.txt=\x82\xA8"}
                                            << "ありがとう" << QByteArray("ありがとう\r\n") << "";
    QTest::newRow("wave dash beside shift-jis") << QByteArray() << QByteArrayList{sjisFile} << "\u301C"
                                                << QByteArray("\x81\x60\r\n") << "";
    // The folder's encoding still binds: a phrase it cannot hold is refused, not written as UTF-8,
    // and the file stays empty.
    QTest::newRow("emoji beside shift-jis") << QByteArray() << QByteArrayList{sjisFile} << "😀" << QByteArray() << "Shift_JIS";
    // A UTF-8 character cut by the end of the sample still reads as UTF-8.
    const QByteArray cut = QByteArray(kEncodingSampleBytes - 1, 'a') + "あ";
    QTest::newRow("utf-8 neighbour cut by the sample") << QByteArray() << QByteArrayList{"c.txt=" + cut} << "ありがとう"
                                                       << QByteArray("ありがとう\r\n") << "";
}

void TestEditing::newPhraseInTheFilesEncoding()
{
    QFETCH(QByteArray, initial);
    QFETCH(QByteArrayList, neighbours);
    QFETCH(QString, typed);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);
    TempTree tree;
    for (const QByteArray &n : neighbours) {
        // Splits at the first =, so the bytes after it may contain more of them.
        const qsizetype eq = n.indexOf('=');
        tree.file(QString::fromUtf8(n.left(eq)), n.mid(eq + 1));
    }
    // Written with its neighbours already in place, so the folder is complete before the form
    // lists it.
    const QString path = tree.file("a.txt", initial);
    TForm1 form;
    open(form, path);
    form.Edit1->setText(typed);
    Answers answers;

    press(form, "1");

    QCOMPARE(TempTree::read(path), expected);
    QCOMPARE(shown(form), phrasesOf(expected));
    const QStringList errors = answers.texts(Dialogs::Kind::ErrorBox);
    // An empty error column means that the press must succeed without an error box.
    QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty())
        QVERIFY2(errors[0].contains(error), qPrintable(errors[0]));
    // The list shows what the file reads as.
    const QStringList before = phrases(form);
    // Rereading the folder clears the selection. Without it, open() would pick the entry already
    // selected, and the file might not be read again.
    form.FileListBox1->reread();
    open(form, path);
    QCOMPARE(phrases(form), before);
}

// A file too large for the memory left: the read fails inside the handler,
// which shows the error box; the program goes on, the file is untouched.
void TestEditing::outOfMemoryIsAnErrorBox()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reports a failed allocation instead of throwing; the plain build runs this");
#else
    TempTree tree;
    const QString small = tree.file("a.txt", "one\r\n");
    const QString big = tree.file("big.txt");
    constexpr qint64 bigSize = qint64(512) << 20;
    QVERIFY(QFile::resize(big, bigSize)); // sparse: no disk used
    TForm1 form;
    // Gives the list a known phrase, so the end of the test can show that the failed read did not
    // disturb it.
    open(form, small);
    Answers answers;

    // Room for everything but the big file's bytes.
    QFile statm("/proc/self/statm");
    QVERIFY(statm.open(QIODevice::ReadOnly));
    // The first field of statm is the process's total address space in pages; times the page size
    // it gives bytes, the unit RLIMIT_AS uses.
    const qint64 used = statm.readAll().split(' ').first().toLongLong() * ::sysconf(_SC_PAGESIZE);
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_AS, &before), 0);
    rlimit tight = before;
    // Allows 256 MiB on top of what is in use, half of what the 512 MiB file needs. Just the soft
    // limit is lowered, so the process may raise it again afterwards.
    tight.rlim_cur = rlim_t(used + (qint64(256) << 20));
    QCOMPARE(::setrlimit(RLIMIT_AS, &tight), 0);
    // The result is kept and checked after the limit is restored. A failed check returns at once
    // and would leave the rest of the program short of memory.
    const bool selected = form.FileListBox1->selectFullPath(big);
    ::setrlimit(RLIMIT_AS, &before);

    // Selecting the row succeeds even though reading its content fails; the error box is the sign
    // of the failure.
    QVERIFY(selected);
    QCOMPARE(answers.texts(Dialogs::Kind::ErrorBox), QStringList{"メモリが不足しています."});
    QCOMPARE(QFileInfo(big).size(), bigSize);
    // The phrases of the small file stay on screen, since the read failed before there was
    // anything to replace them with.
    QCOMPARE(shown(form), QList<QByteArray>{"one"});
#endif
}

QTEST_MAIN(TestEditing)
#include "tst_editing.moc"
