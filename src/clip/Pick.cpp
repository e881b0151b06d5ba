// A pick from the phrase list, "すべてコピー", and the two options that decide
// how far a pick goes.
#include "app/Unit1.h"
#include "clip/AutoPaste.h"
#include "platform/Dialogs.h"
#include "platform/PasteBackend.h"
#include "platform/PasteTrace.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>

#if defined(Q_OS_LINUX)
#include "platform/x11/X11Clipboard.h"
#endif

namespace {

void emptyClipboard()
{
    QGuiApplication::clipboard()->clear();
}

// Puts text on the emptied clipboard and returns the clipboard's text as read back.
// It is read back before the paste back end hands it on: once handed on,
// the X11 clipboard may belong to a compositor's bridge that fetches the
// text from our own offer, which this thread cannot serve while it waits
// for the bridge (measured: KWin 6 with an X window active held each pick
// for Qt's 5 s and the read gave nothing). On X11 a bridge that took the
// clipboard after the click keeps it against a claim made with the click's
// time (KWin's did, now and then, as our window became active): the claim
// is made again with the X server's present time.
QString putOnClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
#if defined(Q_OS_LINUX)
    claimClipboard([&] { clipboard->setText(text); });
#else
    clipboard->setText(text);
#endif
    const QString readBack = clipboard->text();
    if (!pasteBackend().publishText(text.toStdString()))
        throw HandlerFailure{QStringLiteral("クリップボードを開くことができません")};
    return readBack;
}

// What the status panel shows of a copied text: its first line, with an
// ellipsis when more follows. The panel is one line high, so a multi-line text
// would show slices of its middle lines; and laying out a whole file of
// 30 MB made every repaint of the window slow. A first line longer than
// the panel could ever show is cut as well.
constexpr qsizetype kStatusChars = 1024;

QString statusLine(const QString &text)
{
    qsizetype end = text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\r') || text[i] == QLatin1Char('\n')) {
            end = i;
            break;
        }
    }
    if (end > kStatusChars) {
        end = kStatusChars;
        if (text[end - 1].isHighSurrogate())
            --end;
    }
    return end == text.size() ? text : text.left(end) + QChar(0x2026);
}

constexpr int kUnavailableNoticeMs = 5000;
constexpr const char *kToldProperty = "pasteUnavailableTold";
constexpr const char *kMissedToldProperty = "pasteMissedTold";   // the reasons said so far

} // namespace

// A pick waits for the one that is pasting: the waits of a paste run the
// event loop, and a pick run inside them would put its text on the clipboard
// before the first was pasted. Held picks run in the order they came, each
// once the paste before it has fetched its text.
void TForm1::ListBox1Click()
{
    if (m_pickRunning) {
        m_heldPicks.append(ListBox1->selectedRow());
        return;
    }
    m_pickRunning = true;
    PasteOutcome last = pickRow(ListBox1->selectedRow());
    while (!m_heldPicks.isEmpty()) {
        if (last == PasteOutcome::Pasted)
            waitWithEvents([] { return pasteBackend().pasteFetched(); }, kFetchWaitMs);
        last = pickRow(m_heldPicks.takeFirst());
    }
    m_pickRunning = false;
}

PasteOutcome TForm1::pickRow(int row)
{
    PasteOutcome outcome = PasteOutcome::NoOtherWindow;
    runHandler([this, row, &outcome] {
        pasteTrace("click");
        emptyClipboard();
        if (row < 0 || row >= Phrases->count())
            throw HandlerFailure{QStringLiteral("リストのインデックスが範囲を超えています (%1)").arg(row)};
        StatusPanel->setText(statusLine(putOnClipboard(Phrases->phraseText(row))));
        pasteTrace("offered");
        if (!CheckBox1->isChecked())
            return;
        const PasteResult result =
            pasteIntoPreviousWindow(pasteBackend(), [this] { return CheckBox2->isChecked(); });
        outcome = result.outcome;
        const QString reason = QString::fromStdString(result.whyNot);
        if (outcome == PasteOutcome::NotAvailable && !reason.isEmpty()) {
            StatusBar1->showMessage(reason, kUnavailableNoticeMs);
            return;
        }
        if (outcome == PasteOutcome::NotAvailable && !StatusBar1->property(kToldProperty).toBool()) {
            StatusBar1->setProperty(kToldProperty, true);
            StatusBar1->showMessage(QStringLiteral("この画面環境では貼り付けできません（コピーのみ）"),
                                    kUnavailableNoticeMs);
        }
        // The back end could not tell or reach the window the user was in:
        // each reason is said once.
        QStringList told = StatusBar1->property(kMissedToldProperty).toStringList();
        if ((outcome == PasteOutcome::NoOtherWindow || outcome == PasteOutcome::StayedHere) && !reason.isEmpty()
            && !told.contains(reason)) {
            StatusBar1->setProperty(kMissedToldProperty, told << reason);
            StatusBar1->showMessage(reason, kUnavailableNoticeMs);
        }
    });
    return outcome;
}

void TForm1::Button6Click()
{
    runHandler([this] {
        if (!fileGuard(false))
            return;
        emptyClipboard();
        StatusPanel->setText(statusLine(putOnClipboard(decodeText(Memo1.text(), Phrases->encoding()))));
    });
}

void TForm1::CheckBox1Click()
{
    pasteBackend().prepare(CheckBox1->isChecked());
    if (!CheckBox1->isChecked())
        CheckBox2->setChecked(false);
}

void TForm1::CheckBox2Click()
{
    if (CheckBox2->isChecked())
        CheckBox1->setChecked(true);
}
