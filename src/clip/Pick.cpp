// A pick from the phrase list, "すべてコピー", and the two options that decide
// how far a pick goes.
#include "app/Unit1.h"
#include "clip/AutoPaste.h"
#include "platform/Dialogs.h"
#include "platform/PasteBackend.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>

namespace {

void emptyClipboard()
{
    QGuiApplication::clipboard()->clear();
}

// Puts text on the emptied clipboard and returns the clipboard's text as read back.
QString putOnClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    if (!pasteBackend().clipboardTaken())
        throw HandlerFailure{QStringLiteral("クリップボードを開くことができません")};
    return clipboard->text();
}

constexpr int kUnavailableNoticeMs = 5000;
constexpr const char *kToldProperty = "pasteUnavailableTold";

} // namespace

void TForm1::ListBox1Click()
{
    runHandler([this] {
        emptyClipboard();
        const int row = ListBox1->selectedRow();
        if (row < 0 || row >= Phrases->count())
            throw HandlerFailure{QStringLiteral("リストのインデックスが範囲を超えています (%1)").arg(row)};
        StatusPanel->setText(putOnClipboard(Phrases->phraseText(row)));
        if (!CheckBox1->isChecked())
            return;
        const PasteOutcome outcome = pasteIntoPreviousWindow(pasteBackend(), [this] { return CheckBox2->isChecked(); });
        const QString reason = pasteBackend().copyOnlyReason();
        if (outcome == PasteOutcome::NotAvailable && !reason.isEmpty()) {
            StatusBar1->showMessage(reason, kUnavailableNoticeMs);
            return;
        }
        if (outcome == PasteOutcome::NotAvailable && !StatusBar1->property(kToldProperty).toBool()) {
            StatusBar1->setProperty(kToldProperty, true);
            StatusBar1->showMessage(QStringLiteral("この画面環境では貼り付けできません（コピーのみ）"),
                                    kUnavailableNoticeMs);
        }
    });
}

void TForm1::Button6Click()
{
    runHandler([this] {
        if (!fileGuard(false))
            return;
        emptyClipboard();
        StatusPanel->setText(putOnClipboard(decodeText(Memo1.text(), Phrases->encoding())));
    });
}

void TForm1::CheckBox1Click()
{
    pasteBackend().setPasteWanted(CheckBox1->isChecked());
    if (!CheckBox1->isChecked())
        CheckBox2->setChecked(false);
}

void TForm1::CheckBox2Click()
{
    if (CheckBox2->isChecked())
        CheckBox1->setChecked(true);
}
