// The phrase editing buttons: add, insert, delete, delete all. Every change
// is saved to the phrase file at once.
#include "app/Unit1.h"
#include "phrasebook/Browse.h"
#include "phrasebook/PhraseFile.h"
#include "phrasebook/PhraseSave.h"
#include "platform/Dialogs.h"

#include <QLineEdit>

namespace {

QString encodingName(TextEncoding encoding)
{
    return encoding == TextEncoding::Cp932 ? QStringLiteral("Shift_JIS") : QStringLiteral("UTF-8");
}

// The text of Edit1, unchanged, as bytes in the encoding of the list's file.
QByteArray phraseFromEdit1(const TForm1 &form)
{
    const QString text = form.Edit1->text();
    // A NUL would end the file's text at the next read and hide every phrase after it.
    if (text.contains(QChar(0)))
        throw HandlerFailure{QStringLiteral("行を挿入できません")};
    const TextEncoding encoding = form.Phrases->encoding();
    const auto bytes = encodeText(text, encoding);
    if (!bytes)
        throw HandlerFailure{QStringLiteral("「%1」にはファイルの文字コード %2 で保存できない文字が含まれているので、追加しません")
                                 .arg(text, encodingName(encoding))};
    return *bytes;
}

// The text buffer becomes the phrase list's text, which is written over the
// file unless the file is not what the tool last read or wrote.
void save(TForm1 &form, const QString &path)
{
    const QByteArray text = form.Phrases->joinedText();
    form.Memo1.setText(text);
    switch (savePhraseText(path, text, form.Phrases->source())) {
    case SaveStatus::Saved:
        return;
    case SaveStatus::ChangedOnDisk:
        if (fileExists(path))
            readPhraseFile(form, path);
        throw HandlerFailure{QStringLiteral("ファイル %1 が他のプログラムで変更されていたので、保存せずに読み込み直しました。もう一度操作してください").arg(path)};
    case SaveStatus::ReadInPart:
        // The list and the text buffer go back to what the file holds.
        if (fileExists(path))
            readPhraseFile(form, path);
        throw HandlerFailure{QStringLiteral("ファイル %1 は途中に NUL 文字があり、その後ろを読み込んでいないので、上書きしません").arg(path)};
    case SaveStatus::CannotCreate:
        throw HandlerFailure{QStringLiteral("ファイル %1 を作成できません").arg(path)};
    case SaveStatus::WriteError:
        break;
    }
    throw HandlerFailure{QStringLiteral("ストリームへの書き込みエラー")};
}

// Runs the guard, then `change` (which returns false to stop), then the save.
template <typename Change>
void editAndSave(TForm1 &form, Change change)
{
    runHandler([&] {
        if (!form.fileGuard(true))
            return;
        const QString path = form.currentPhraseFile();
        if (change(path))
            save(form, path);
    });
}

} // namespace

bool TForm1::fileGuard(bool checkExists)
{
    const QString path = currentPhraseFile();
    if (path.isEmpty()) {
        Dialogs::notice(QStringLiteral("ファイルが選択されていません"));
        return false;
    }
    if (checkExists && !fileExists(path)) {
        Dialogs::notice(QStringLiteral("ファイルが存在しません"));
        return false;
    }
    return true;
}

void TForm1::Button1Click()
{
    editAndSave(*this, [this](const QString &) {
        Phrases->insertPhrase(Phrases->count(), phraseFromEdit1(*this));
        return true;
    });
}

void TForm1::Button4Click()
{
    editAndSave(*this, [this](const QString &) {
        const QByteArray phrase = phraseFromEdit1(*this);
        const int row = ListBox1->selectedRow();
        Phrases->insertPhrase(row < 0 ? Phrases->count() : row, phrase);
        return true;
    });
}

void TForm1::Button2Click()
{
    editAndSave(*this, [this](const QString &) {
        const int row = ListBox1->selectedRow();
        if (row >= 0)
            Phrases->removePhrase(row);
        return true;
    });
}

void TForm1::Button3Click()
{
    editAndSave(*this, [this](const QString &path) {
        if (!Dialogs::confirm(path + QStringLiteral("の内容を削除していいですか?")))
            return false;
        Phrases->clear();
        return true;
    });
}
