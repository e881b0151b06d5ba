// Picks from the phrase list (mouse, keys, typing), what they put on the
// clipboard and which keystrokes they ask for, "すべてコピー" and the two
// options' invariant.
#include "app/Unit1.h"
#include "platform/Dialogs.h"
#include "support/FakePasteBackend.h"
#include "support/TempTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextCharFormat>
#include <QTimer>

namespace {

// A window showing the phrases of one file, with a recording paste back end.
struct Rig {
    // Declared before the form, so the folder outlives the window that reads from it.
    TempTree tree;
    TForm1 form;
    // Not owned: setPasteBackend takes the object over in the constructor. Tests use this pointer
    // to steer the fake and to read its log, and it is valid as long as that back end stays
    // installed.
    FakePasteBackend *keys = nullptr;
    QList<Dialogs::Request> dialogs;

    // The order matters: the fake back end and the dialog recorder are in place before any file is
    // selected, and the file is written before its folder is listed. Selecting it fills the phrase
    // list, so a test can click at once. The window is activated last, for the tests that send
    // keys.
    explicit Rig(const QByteArray &file = "first\r\nsecond\r\nthird\r\n")
    {
        auto fake = std::make_unique<FakePasteBackend>();
        // The plain pointer has to be taken before the move, which leaves the unique_ptr empty.
        keys = fake.get();
        setPasteBackend(std::move(fake));
        Dialogs::setResponder([this](const Dialogs::Request &r) {
            dialogs.append(r);
            return Dialogs::Answer{};
        });
        tree.file("phrases.txt", file);
        form.DirectoryListBox1->setDirectory(tree.path());
        form.FileListBox1->selectFullPath(tree.at("phrases.txt"));
        form.show();
        form.activateWindow();
    }
    // The responder holds this object's address, so it must be gone before the members are.
    ~Rig() { Dialogs::setResponder({}); }

    // A pick by real mouse click. It returns after the queued work has been given time to run, so
    // callers can compare results directly.
    void click(int row)
    {
        const QRect rect = form.ListBox1->visualRect(form.Phrases->index(row));
        QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {}, rect.center());
        settle();
    }
    void key(Qt::Key k)
    {
        form.ListBox1->setFocus();
        QTest::keyClick(form.ListBox1, k);
        settle();
    }
    // Runs the queued picks, each to its end.
    static void settle()
    {
        // Handling one event may queue another, so a single pass would not be enough. Work that
        // waits on a longer timer is not covered, and such tests use QTRY_COMPARE.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Puts the kind in front of each text, so one comparison checks wording, kind, number and
    // order of the dialogs. An empty list means that none appeared.
    QStringList errors() const
    {
        QStringList texts;
        for (const auto &r : dialogs)
            texts.append((r.kind == Dialogs::Kind::ErrorBox ? "error: " : "notice: ") + r.text);
        return texts;
    }
};

// The clipboard belongs to the whole session and keeps its text from one test to the next. Tests
// that expect no copy therefore plant a known text first.
QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

} // namespace

// Each test makes a Rig, sets the two options and the fake's behaviour, picks a phrase and
// compares the clipboard, the status panel, the dialogs and the fake's call log. The log is what
// proves the order of window switch, paste and Tab, since no real window receives them.
class TestPick : public QObject {
    Q_OBJECT
private slots:
    void pickPaths_data();
    void pickPaths();
    void tabWaitsAfterTheText_data();
    void tabWaitsAfterTheText();
    void samePhraseAgainPicksAgain();
    void pickDuringAPasteWaitsForIt_data();
    void pickDuringAPasteWaitsForIt();
    void programSelectionIsNoPick();
    void emptyPhrase();
    void pasteUnavailableSaidOnce();
    void copyOnlyReasonEveryPick();
    void missedPasteSaidOnce_data();
    void missedPasteSaidOnce();
    void clipboardRefused();
    void keyboardPicks_data();
    void keyboardPicks();
    void typingPicks();
    void inputMethodTextPicks();
    void compositionShownOverCurrentRow_data();
    void compositionShownOverCurrentRow();
    void backspaceInEmptyListIsIndexError();
    void checkBoxInvariant_data();
    void checkBoxInvariant();
    void copyAll_data();
    void copyAll();
    void copyAllWithoutFile();
};

void TestPick::pickPaths_data()
{
    QTest::addColumn<bool>("paste");
    QTest::addColumn<bool>("tab");
    QTest::addColumn<bool>("otherWindow");
    // The number of polls after which the other window has the focus; -1 stands for a switch that
    // does not happen.
    QTest::addColumn<int>("focusAfterPolls");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("both off") << false << false << true << 0 << QStringList{};
    QTest::newRow("paste, the switch happens") << true << false << true << 3 << QStringList{"switch", "paste"};
    // The switch is asked for but no paste follows, because the keystroke would reach the tool's
    // own window. The text is on the clipboard all the same.
    QTest::newRow("paste, the tool stays active") << true << false << true << -1 << QStringList{"switch"};
    QTest::newRow("paste, no other window") << true << false << false << 0 << QStringList{"switch"};
    QTest::newRow("paste and tab: tab after the target fetched the text")
        << true << true << true << 3 << QStringList{"switch", "paste", "fetched", "tab"};
    QTest::newRow("paste and tab, the tool stays active") << true << true << true << -1 << QStringList{"switch"};
    QTest::newRow("paste and tab, no other window") << true << true << false << 0 << QStringList{"switch"};
}

void TestPick::pickPaths()
{
    QFETCH(bool, paste);
    QFETCH(bool, tab);
    QFETCH(bool, otherWindow);
    QFETCH(int, focusAfterPolls);
    QFETCH(QStringList, calls);
    Rig rig("first\r\nこんにちは\r\nthird\r\n");
    // Paste is set before Tab because the boxes influence each other: turning Tab on turns paste
    // on, and turning paste off turns Tab off. In this order the table's three combinations come
    // out as written.
    rig.form.CheckBox1->setChecked(paste);
    rig.form.CheckBox2->setChecked(tab);
    rig.keys->otherWindow = otherWindow;
    rig.keys->focusAfterPolls = focusAfterPolls;
    // Delays the fetch by two polls, so a Tab sent without waiting for it would be logged before
    // "fetched".
    rig.keys->fetchAfterPolls = 2;
    rig.click(1);
    QCOMPARE(clipboardText(), QStringLiteral("こんにちは"));
    QCOMPARE(rig.form.StatusPanel->text(), QStringLiteral("こんにちは"));
    QCOMPARE(rig.keys->calls, calls);
    // One entry: the text goes to the clipboard once per pick, in every row, whether or not a
    // paste follows.
    QCOMPARE(rig.keys->published, QStringList{"こんにちは"});
    QCOMPARE(rig.errors(), QStringList());
}

// A back end whose text travels apart from the keys asks the Tab to wait
// after the window pasted into has fetched the text.
void TestPick::tabWaitsAfterTheText_data()
{
    QTest::addColumn<int>("tabAfterTextMs");
    QTest::newRow("no wait asked") << 0;
    QTest::newRow("a wait asked") << 80;
}

void TestPick::tabWaitsAfterTheText()
{
    QFETCH(int, tabAfterTextMs);
    Rig rig;
    // Tab alone is enough here, since checking it also checks paste.
    rig.form.CheckBox2->setChecked(true);
    rig.keys->tabAfterTextMs = tabAfterTextMs;
    rig.keys->fetchAfterPolls = 2;
    rig.click(1);
    QCOMPARE(rig.keys->calls, QStringList({"switch", "paste", "fetched", "tab"}));
    // Checks the lower limit in both rows. For 0 that says nothing, so the next test adds an upper
    // limit of 50 ms, well under the 80 of the other row, to show that no wait is added unasked.
    QVERIFY2(rig.keys->tabAfterFetchMs >= tabAfterTextMs, qPrintable(QString::number(rig.keys->tabAfterFetchMs)));
    if (tabAfterTextMs == 0)
        QVERIFY2(rig.keys->tabAfterFetchMs < 50, qPrintable(QString::number(rig.keys->tabAfterFetchMs)));
}

void TestPick::samePhraseAgainPicksAgain()
{
    Rig rig;
    rig.form.CheckBox1->setChecked(true);
    rig.click(2);
    // The row is already selected, so the selection does not change. The pick must therefore come
    // from the click itself and not from a selection signal.
    rig.click(2);
    QCOMPARE(rig.keys->calls, QStringList({"switch", "paste", "switch", "paste"}));
    QCOMPARE(clipboardText(), QStringLiteral("third"));
}

// A slow switch: the second click comes while the first pick waits for the
// focus. It must wait its turn, and each Ctrl+V must find its own phrase on
// the clipboard.
void TestPick::pickDuringAPasteWaitsForIt_data()
{
    QTest::addColumn<bool>("tab");
    QTest::addColumn<QStringList>("calls");
    // "fetched" before the second "switch" means that the first text has been taken before the
    // second replaces it. The last paste has no "fetched" after it, as no further pick waits for
    // it.
    QTest::newRow("paste") << false << QStringList{"switch", "paste", "fetched", "switch", "paste"};
    // With Tab the fetch is logged twice for the first pick: once before its Tab and once more
    // before the next pick begins.
    QTest::newRow("paste and tab")
        << true << QStringList{"switch", "paste", "fetched", "tab", "fetched", "switch", "paste", "fetched", "tab"};
}

void TestPick::pickDuringAPasteWaitsForIt()
{
    QFETCH(bool, tab);
    QFETCH(QStringList, calls);
    Rig rig;
    // For a true value this line already turns paste on and the next one changes nothing; for
    // false, the next line turns on paste alone.
    rig.form.CheckBox2->setChecked(tab);
    rig.form.CheckBox1->setChecked(true);
    // Forty polls keep the first pick waiting long enough for the 20 ms timer below to fire in the
    // middle of it.
    rig.keys->focusAfterPolls = 40;
    rig.keys->fetchAfterPolls = 20;
    QStringList pasted;
    // Reads the clipboard at the very moment of each paste. Looking afterwards would show just the
    // last phrase and hide a pick that overwrote the text too early.
    rig.keys->onPaste = [&pasted] { pasted.append(clipboardText()); };
    // The second click comes from a timer because click(0) does not return while its pick is being
    // handled. It does not call settle(), which would nest another round of event processing.
    QTimer::singleShot(20, &rig.form, [&rig] {
        const QRect rect = rig.form.ListBox1->visualRect(rig.form.Phrases->index(2));
        QTest::mouseClick(rig.form.ListBox1->viewport(), Qt::LeftButton, {}, rect.center());
    });
    rig.click(0);
    // The second pick may still be running when click(0) returns. Comparing sizes first lets the
    // test wait for the full log and then report a wrong order clearly.
    QTRY_COMPARE(rig.keys->calls.size(), calls.size());
    QCOMPARE(rig.keys->calls, calls);
    QCOMPARE(pasted, QStringList({"first", "third"}));
    QCOMPARE(clipboardText(), QStringLiteral("third"));
    QCOMPARE(rig.errors(), QStringList());
}

void TestPick::programSelectionIsNoPick()
{
    Rig rig;
    rig.form.CheckBox1->setChecked(true);
    QSignalSpy picks(rig.form.ListBox1, &PhraseListBox::picked);
    QGuiApplication::clipboard()->setText("untouched");
    // Three ways in which the program itself changes the selection: directly, by reading the
    // folder again, and by choosing the file. None may emit picked, or restoring a selection would
    // paste into the user's window.
    rig.form.ListBox1->selectRow(1);
    rig.form.FileListBox1->reread();
    rig.form.FileListBox1->selectFullPath(rig.tree.at("phrases.txt"));
    Rig::settle();
    QCOMPARE(picks.count(), 0);
    QCOMPARE(rig.keys->calls, QStringList());
    QCOMPARE(clipboardText(), QStringLiteral("untouched"));
}

void TestPick::emptyPhrase()
{
    Rig rig("a\r\n\r\nb\r\n");
    // Picks "a" first, so that the empty phrase has something to replace. An empty clipboard and
    // status panel afterwards then prove a real pick, not one that was skipped.
    rig.click(0);
    QCOMPARE(rig.form.StatusPanel->text(), QStringLiteral("a"));
    rig.click(1);
    QCOMPARE(clipboardText(), QString());
    QCOMPARE(rig.form.StatusPanel->text(), QString());
    QCOMPARE(rig.errors(), QStringList());
}

void TestPick::pasteUnavailableSaidOnce()
{
    Rig rig;
    rig.keys->canPaste = false;
    rig.form.CheckBox2->setChecked(true);
    rig.click(0);
    QCOMPARE(clipboardText(), QStringLiteral("first"));
    QCOMPARE(rig.form.StatusPanel->text(), QStringLiteral("first"));
    QVERIFY(!rig.form.StatusBar1->currentMessage().isEmpty());
    // Cleared so that a repeated message would be seen. After the second pick the bar must still
    // be empty, while the phrase itself is copied as before.
    rig.form.StatusBar1->clearMessage();
    rig.click(1);
    QCOMPARE(clipboardText(), QStringLiteral("second"));
    QCOMPARE(rig.form.StatusBar1->currentMessage(), QString());
    QCOMPARE(rig.keys->calls, QStringList());
}

// A back end waiting for consent, or refused it, says why at every pick;
// "貼り付け" turned on and off reaches it, so that it can ask again.
void TestPick::copyOnlyReasonEveryPick()
{
    Rig rig;
    rig.keys->canPaste = false;
    rig.keys->reason = QStringLiteral("why");
    rig.form.CheckBox2->setChecked(true);
    rig.form.CheckBox1->setChecked(false);
    rig.form.CheckBox1->setChecked(true);
    // Checking Tab turns paste on and reports the first true; unchecking and checking paste give
    // false and true. The back end hears of each change, also of the one made through the other
    // box.
    QCOMPARE(rig.keys->wanted, (QList<bool>{true, false, true}));
    // The message is cleared before each pick, so finding it again means it was said again. This
    // differs from a back end that gives no reason, whose message comes once.
    for (int row : {0, 1}) {
        rig.form.StatusBar1->clearMessage();
        rig.click(row);
        QCOMPARE(rig.form.StatusPanel->text(), row == 0 ? QStringLiteral("first") : QStringLiteral("second"));
        QCOMPARE(rig.form.StatusBar1->currentMessage(), QStringLiteral("why"));
    }
    QCOMPARE(rig.keys->calls, QStringList());
}

void TestPick::missedPasteSaidOnce_data()
{
    QTest::addColumn<bool>("otherWindow");
    QTest::addColumn<int>("focusAfterPolls");
    // The reason the fake offers for not pasting, and in the next column whether it should appear.
    // In the last row a reason is set although the paste works, so it must stay unsaid.
    QTest::addColumn<QString>("missed");
    QTest::addColumn<bool>("said");
    QTest::newRow("previous window not known") << false << 0 << "cannot tell" << true;
    QTest::newRow("previous window never took the focus") << true << -1 << "cannot reach" << true;
    QTest::newRow("no other window, nothing to say") << false << 0 << "" << false;
    QTest::newRow("pasted: a reason left over is not said") << true << 0 << "cannot reach" << false;
}

// A back end that could not tell or reach the window the user was in says
// why at the first pick that only copied for that reason, not at every one.
void TestPick::missedPasteSaidOnce()
{
    QFETCH(bool, otherWindow);
    QFETCH(int, focusAfterPolls);
    QFETCH(QString, missed);
    QFETCH(bool, said);
    Rig rig;
    rig.keys->otherWindow = otherWindow;
    rig.keys->focusAfterPolls = focusAfterPolls;
    rig.keys->missed = missed;
    rig.form.CheckBox1->setChecked(true);
    rig.click(0);
    QCOMPARE(clipboardText(), QStringLiteral("first"));
    QCOMPARE(rig.form.StatusPanel->text(), QStringLiteral("first"));
    QCOMPARE(rig.form.StatusBar1->currentMessage(), said ? missed : QString());
    // Clears the first message so that the second pick, which has the same reason, can be seen to
    // stay silent.
    rig.form.StatusBar1->clearMessage();
    rig.click(1);
    QCOMPARE(rig.form.StatusPanel->text(), QStringLiteral("second"));
    QCOMPARE(rig.form.StatusBar1->currentMessage(), QString());
    // Another reason is new.
    rig.keys->missed = missed.isEmpty() ? QString() : missed + QStringLiteral(" again");
    // What has been said is remembered by its text: "cannot tell" shows at pick one, not at pick
    // two, and "cannot tell again" shows at pick three. In the rows where nothing is to be said,
    // the third pick stays silent too.
    rig.click(2);
    QCOMPARE(rig.form.StatusBar1->currentMessage(), said ? rig.keys->missed : QString());
    QCOMPARE(rig.errors(), QStringList());
}

void TestPick::clipboardRefused()
{
    Rig rig;
    rig.form.CheckBox2->setChecked(true);
    rig.keys->takesClipboard = false;
    // A refused clipboard ends the pick before anything else happens. The old status text must
    // remain, and no switch or paste may follow, because the paste would insert whatever the
    // clipboard held before.
    rig.form.StatusPanel->setText("before");
    rig.click(1);
    QCOMPARE(rig.errors(), QStringList{"error: クリップボードを開くことができません."});
    QCOMPARE(rig.keys->calls, QStringList());
    QCOMPARE(rig.form.StatusPanel->text(), QStringLiteral("before"));
}

void TestPick::keyboardPicks_data()
{
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("row");      // selected afterwards; the pick's phrase when `picked`
    QTest::addColumn<bool>("picked");
    QTest::newRow("down") << 0 << int(Qt::Key_Down) << 1 << true;
    QTest::newRow("up") << 2 << int(Qt::Key_Up) << 1 << true;
    QTest::newRow("right moves down") << 0 << int(Qt::Key_Right) << 1 << true;
    // Four phrases are loaded, so the last row is 3. Page Down from row 0 gets there as well,
    // since all four fit in the view.
    QTest::newRow("end") << 0 << int(Qt::Key_End) << 3 << true;
    QTest::newRow("home") << 3 << int(Qt::Key_Home) << 0 << true;
    QTest::newRow("page down") << 0 << int(Qt::Key_PageDown) << 3 << true;
    // The key moves nothing, so nothing is picked. A click on a selected row, by contrast, does
    // pick again.
    QTest::newRow("down on the last row") << 3 << int(Qt::Key_Down) << 3 << false;
    QTest::newRow("down with nothing selected") << -1 << int(Qt::Key_Down) << 0 << true;
}

void TestPick::keyboardPicks()
{
    QFETCH(int, startRow);
    QFETCH(int, key);
    QFETCH(int, row);
    QFETCH(bool, picked);
    Rig rig("one\r\ntwo\r\nthree\r\nfour\r\n");
    rig.form.CheckBox1->setChecked(true);
    // A start row of -1 leaves nothing selected. This selection comes from the program and is no
    // pick, so the text planted after it stays until the key is pressed.
    rig.form.ListBox1->selectRow(startRow);
    QGuiApplication::clipboard()->setText("untouched");
    rig.key(Qt::Key(key));
    QCOMPARE(rig.form.ListBox1->selectedRow(), row);
    QCOMPARE(clipboardText(), picked ? rig.form.Phrases->phraseText(row) : QStringLiteral("untouched"));
    QCOMPARE(rig.keys->calls, picked ? QStringList({"switch", "paste"}) : QStringList());
}

void TestPick::typingPicks()
{
    Rig rig("apple\r\nBanana\r\nband\r\nこんにちは\r\n");
    rig.form.ListBox1->setFocus();
    // Case is ignored, and the typed characters add up: "BAN" finds Banana in row 1 and not band
    // in row 2. A following d makes it "BANd", which only band begins with.
    QTest::keyClicks(rig.form.ListBox1, "BAN");
    Rig::settle();
    QCOMPARE(rig.form.ListBox1->selectedRow(), 1);
    QCOMPARE(clipboardText(), QStringLiteral("Banana"));
    QTest::keyClick(rig.form.ListBox1, 'd');
    Rig::settle();
    QCOMPARE(clipboardText(), QStringLiteral("band"));
    QTest::keyClick(rig.form.ListBox1, 'x');     // no phrase begins with "bandx"
    Rig::settle();
    QCOMPARE(rig.form.ListBox1->selectedRow(), 2);
    // Backspace shortens the typed text and searches again. Two of them bring it back to a
    // beginning that Banana has first, and that counts as a pick.
    QTest::keyClick(rig.form.ListBox1, Qt::Key_Backspace);
    QTest::keyClick(rig.form.ListBox1, Qt::Key_Backspace);
    Rig::settle();
    QCOMPARE(clipboardText(), QStringLiteral("Banana"));
    // Without this pause こ would be added to the characters typed before and match nothing.
    QTest::qWait(550);                           // typed characters start afresh
    // Sent as a key event with its text, because keyClick builds the text from a Latin character
    // or a key code.
    QTest::sendKeyEvent(QTest::Press, rig.form.ListBox1, Qt::Key_unknown, QStringLiteral("こ"), Qt::NoModifier);
    Rig::settle();
    QCOMPARE(clipboardText(), QStringLiteral("こんにちは"));
}

// Text committed by an input method is typed like keys: each commit that
// finds a phrase is a pick; the composition alone selects nothing.
void TestPick::inputMethodTextPicks()
{
    Rig rig("apple\r\nかきくけこ\r\nこんにちは\r\nこんばんは\r\n");
    rig.form.ListBox1->setFocus();
    QTRY_VERIFY(rig.form.ListBox1->hasFocus());
    // An input method serves the list only when the list asks for one.
    auto inputMethodOn = [&] {
        // Asks the list what an input method would ask it. Item views can switch input methods off
        // for items that cannot be edited, so the test repeats the question whenever the current
        // row or the model has changed.
        QInputMethodQueryEvent query(Qt::ImEnabled);
        QCoreApplication::sendEvent(rig.form.ListBox1, &query);
        return query.value(Qt::ImEnabled).toBool();
    };
    QVERIFY(inputMethodOn());
    QSignalSpy picks(rig.form.ListBox1, &PhraseListBox::picked);
    // The first text is what is still being composed, the second what is final. Either may be
    // empty, so one helper can play both stages.
    auto commit = [&](const QString &preedit, const QString &text) {
        QInputMethodEvent event(preedit, {});
        event.setCommitString(text);
        QCoreApplication::sendEvent(rig.form.ListBox1, &event);
        Rig::settle();
    };

    commit("こ", "");
    QCOMPARE(picks.count(), 0);
    QCOMPARE(rig.form.ListBox1->selectedRow(), -1);
    commit("", "こ");
    QCOMPARE(picks.count(), 1);
    QCOMPARE(rig.form.ListBox1->selectedRow(), 2);
    QCOMPARE(clipboardText(), QStringLiteral("こんにちは"));
    // The committed texts add up: こ and んば give こんば, which passes over こんにちは in row 2 and finds
    // こんばんは in row 3. Backspace then leaves こん, and row 2 is first again.
    commit("", "んば");
    QCOMPARE(picks.count(), 2);
    QCOMPARE(clipboardText(), QStringLiteral("こんばんは"));
    QCOMPARE(rig.form.StatusPanel->text(), QStringLiteral("こんばんは"));
    // Keys and committed text go to the same typed characters.
    QTest::keyClick(rig.form.ListBox1, Qt::Key_Backspace);
    Rig::settle();
    QCOMPARE(clipboardText(), QStringLiteral("こんにちは"));
    QCOMPARE(picks.count(), 3);
    commit("", "x");                      // no phrase begins with "こんx": no pick
    QCOMPARE(picks.count(), 3);
    QCOMPARE(rig.form.ListBox1->selectedRow(), 2);
    // Still on at a row that cannot be edited, and after the list is read again.
    QVERIFY(inputMethodOn());
    rig.form.FileListBox1->selectFullPath(rig.tree.at("phrases.txt"));
    rig.form.ListBox1->setFocus();
    QTRY_VERIFY(rig.form.ListBox1->hasFocus());
    QVERIFY(inputMethodOn());
}

namespace {

// The smallest rectangle holding every pixel that differs between two
// pictures of the same size.
QRect changedArea(const QImage &a, const QImage &b)
{
    QRect area;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                area |= QRect(x, y, 1, 1);
    return area;
}

} // namespace

void TestPick::compositionShownOverCurrentRow_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("scrolledAway");
    QTest::addColumn<int>("shownOver");   // -1: the first row in view
    QTest::newRow("nothing selected") << -1 << false << 0;
    QTest::newRow("third row selected") << 2 << false << 2;
    // Row 0 is selected but the list is scrolled to its end, so the composition cannot show over
    // the selection. The row it should use is not known until the list is scrolled, hence the -1.
    QTest::newRow("selected row scrolled out of view") << 0 << true << -1;
}

// While an input method composes in the list, the composition shows over
// the current row (or the first row in view), the input method is told
// where its cursor is, and taking the composition back (Escape in the input
// method) leaves the list as it was, without a pick.
void TestPick::compositionShownOverCurrentRow()
{
    QFETCH(int, selected);
    QFETCH(bool, scrolledAway);
    QFETCH(int, shownOver);
    QByteArray file;
    // Sixty phrases are far more than the list can show, which makes scrolling row 0 out of view
    // possible.
    for (int i = 0; i < 60; ++i)
        file += "phrase " + QByteArray::number(i) + "\r\n";
    Rig rig(file);
    PhraseListBox *list = rig.form.ListBox1;
    list->selectRow(selected);
    if (scrolledAway)
        list->scrollToBottom();
    list->setFocus();
    QTRY_VERIFY(list->hasFocus());
    // Lets focus and scrolling finish painting before the first picture, or their pixels would
    // count as differences too.
    Rig::settle();
    const QModelIndex over = shownOver >= 0 ? rig.form.Phrases->index(shownOver) : list->indexAt(QPoint(0, 0));
    const QRect row = list->visualRect(over);
    // Guards the test itself: a row out of view would make the position checks below meaningless.
    QVERIFY(list->viewport()->rect().intersects(row));
    QSignalSpy picks(list, &PhraseListBox::picked);
    // Sends a composition with nothing committed. The underline is what input methods commonly ask
    // for, and the Cursor attribute gives the position within the text; its length of 1 makes the
    // cursor visible.
    auto send = [&](const QString &preedit, int cursor) {
        QTextCharFormat underline;
        underline.setFontUnderline(true);
        QInputMethodEvent event(preedit, {{QInputMethodEvent::TextFormat, 0, int(preedit.size()), underline},
                                          {QInputMethodEvent::Cursor, cursor, 1, QVariant()}});
        QCoreApplication::sendEvent(list, &event);
        Rig::settle();
    };
    auto shot = [&] { return list->viewport()->grab().toImage(); };
    const QImage before = shot();

    send("にほんご", 4);
    const QRect changed = changedArea(before, shot());
    QVERIFY(!changed.isEmpty());
    // Allows 6 pixels above and below the row, enough for a box slightly taller than the row but
    // not for one drawn over a different row.
    QVERIFY2(changed.top() >= row.top() - 6 && changed.bottom() <= row.bottom() + 6,
             qPrintable(QStringLiteral("row %1..%2, changed %3..%4").arg(row.top()).arg(row.bottom())
                            .arg(changed.top()).arg(changed.bottom())));
    QVERIFY(changed.width() > 30);     // four characters wide
    // The input method's cursor (for its candidate window): after the four
    // characters, in the composition's box.
    QInputMethodQueryEvent query(Qt::ImCursorRectangle);
    QCoreApplication::sendEvent(list, &query);
    // The list answers in its own coordinates, while the pictures are of the viewport. Subtracting
    // the viewport's position makes the two comparable.
    const QRect cursor = query.value(Qt::ImCursorRectangle).toRect().translated(-list->viewport()->pos());
    // The area is widened by one pixel to the right and below, since a cursor behind the last
    // character may lie just on the edge.
    QVERIFY2(changed.adjusted(0, 0, 1, 1).contains(cursor.center()) && cursor.left() > changed.left() + 30,
             qPrintable(QStringLiteral("cursor at %1,%2").arg(cursor.x()).arg(cursor.y())));
    // The cursor moved back to the start of the composition.
    send("にほんご", 0);
    QCoreApplication::sendEvent(list, &query);
    QVERIFY(query.value(Qt::ImCursorRectangle).toRect().translated(-list->viewport()->pos()).left()
            < changed.left() + 6);

    // An empty composition without a commit is how an input method withdraws its text. The picture
    // must equal the first one pixel for pixel, so no trace of the box or of a changed selection
    // may remain.
    send("", 0);
    QCOMPARE(shot(), before);
    QCOMPARE(picks.count(), 0);
    QCOMPARE(list->selectedRow(), selected);
}

void TestPick::backspaceInEmptyListIsIndexError()
{
    Rig rig("");
    QGuiApplication::clipboard()->setText("before");
    // With no phrases there is no row to pick, so the index is -1 and the pick ends in the error
    // box. The clipboard has already been emptied by then, so "before" is gone.
    rig.key(Qt::Key_Backspace);
    QCOMPARE(rig.errors(), QStringList{"error: リストのインデックスが範囲を超えています (-1)"});
    QCOMPARE(clipboardText(), QString());
}

void TestPick::checkBoxInvariant_data()
{
    QTest::addColumn<bool>("paste");
    QTest::addColumn<bool>("tab");
    QTest::addColumn<QString>("change");  // which box becomes which state
    QTest::addColumn<bool>("byClick");
    QTest::addColumn<bool>("pasteAfter");
    QTest::addColumn<bool>("tabAfter");
    // Each change is made by a click and by setChecked, because the rule that Tab needs paste has
    // to hold for the user as well as for restored settings.
    for (bool byClick : {true, false}) {
        const char *how = byClick ? "click: " : "program: ";
        QTest::addRow("%scheck Tab, paste off", how) << false << false << "tab on" << byClick << true << true;
        QTest::addRow("%suncheck paste", how) << true << true << "paste off" << byClick << false << false;
        QTest::addRow("%suncheck Tab", how) << true << true << "tab off" << byClick << true << false;
        QTest::addRow("%scheck paste", how) << false << false << "paste on" << byClick << true << false;
    }
}

void TestPick::checkBoxInvariant()
{
    QFETCH(bool, paste);
    QFETCH(bool, tab);
    QFETCH(QString, change);
    QFETCH(bool, byClick);
    QFETCH(bool, pasteAfter);
    QFETCH(bool, tabAfter);
    Rig rig;
    {
        // Signals are blocked so that the boxes take the table's starting state without correcting
        // each other. The blockers end with this scope, so the change under test is handled
        // normally.
        const QSignalBlocker b1(rig.form.CheckBox1), b2(rig.form.CheckBox2);
        rig.form.CheckBox1->setChecked(paste);
        rig.form.CheckBox2->setChecked(tab);
    }
    QCheckBox *box = change.startsWith("tab") ? rig.form.CheckBox2 : rig.form.CheckBox1;
    // The click lands 5 pixels from the left edge, on the box itself and not on its label. A click
    // toggles, so a table row must describe a real change; the first check below would catch one
    // that does not.
    if (byClick)
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    else
        box->setChecked(change.endsWith("on"));
    QCOMPARE(box->isChecked(), change.endsWith("on"));
    QCOMPARE(rig.form.CheckBox1->isChecked(), pasteAfter);
    QCOMPARE(rig.form.CheckBox2->isChecked(), tabAfter);
}

void TestPick::copyAll_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("deleteFirst");
    QTest::addColumn<QString>("copied");
    QTest::addColumn<QString>("shown");   // the status panel: the first line only
    // The mark "…" means that something follows the first line, and a final line break alone is
    // enough: "kept" with CR LF shows as "kept…", while "only" without a break has no mark. An
    // empty first line leaves the mark by itself.
    QTest::newRow("no final line break") << QByteArray("a\r\nb") << false << "a\r\nb" << "a…";
    QTest::newRow("lone line feeds read as CR LF") << QByteArray("一\n二\n") << false << "一\r\n二\r\n" << "一…";
    QTest::newRow("shift-jis") << QByteArray("\x82\xa0\r\n\x83\x5c") << false << "あ\r\nソ" << "あ…";
    QTest::newRow("file deleted by another program") << QByteArray("kept\r\n") << true << "kept\r\n" << "kept…";
    QTest::newRow("one line, no break") << QByteArray("only") << false << "only" << "only";
    QTest::newRow("empty first line") << QByteArray("\r\nsecond\r\n") << false << "\r\nsecond\r\n" << "…";
    const QByteArray longLine(5000, 'x');
    // The clipboard gets all 5000 characters; the panel stops at 1024 and adds the mark, although
    // the text is a single line.
    QTest::newRow("one very long line") << longLine << false << QString(longLine) << QString(1024, 'x') + "…";
}

void TestPick::copyAll()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, deleteFirst);
    QFETCH(QString, copied);
    QFETCH(QString, shown);
    Rig rig(file);
    // The file is removed after it was loaded, so the copy has to come from the text in memory.
    if (deleteFirst)
        QVERIFY(QFile::remove(rig.tree.at("phrases.txt")));
    QTest::mouseClick(rig.form.Button6, Qt::LeftButton);
    QCOMPARE(clipboardText(), copied);
    QCOMPARE(rig.keys->published, QStringList{copied});
    QCOMPARE(rig.form.StatusPanel->text(), shown);
    QCOMPARE(rig.errors(), QStringList());
    // Copying everything leaves the other windows alone: neither a switch nor a paste is asked
    // for.
    QCOMPARE(rig.keys->calls, QStringList());
}

void TestPick::copyAllWithoutFile()
{
    Rig rig;
    rig.form.FileListBox1->reread(); // clears the selection; the phrases stay
    // Known texts in both places show that the refusal changes neither. The phrases are still
    // listed at this point, so the button has to go by the missing file and not by an empty list.
    QGuiApplication::clipboard()->setText("before");
    rig.form.StatusPanel->setText("status");
    QTest::mouseClick(rig.form.Button6, Qt::LeftButton);
    QCOMPARE(rig.errors(), QStringList{"notice: ファイルが選択されていません"});
    QCOMPARE(clipboardText(), QStringLiteral("before"));
    QCOMPARE(rig.form.StatusPanel->text(), QStringLiteral("status"));
}

QTEST_MAIN(TestPick)
#include "tst_pick.moc"
