// The phrase editing buttons: add, insert, delete, delete all. Every change
// is saved to the phrase file at once.
#include "app/Unit1.h"
#include "phrasebook/Browse.h"
#include "fs/FileName.h"
#include "phrasebook/core/PhraseFile.h"
#include "phrasebook/core/PhraseSave.h"
#include "platform/Dialogs.h"

#include <QLineEdit>

namespace {

bool isAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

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
    // A phrase is one line of the file: a pasted line break would make it two
    // lines behind one list item, and a later edit would save both as phrases.
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        throw HandlerFailure{QStringLiteral("入力欄の文字列に改行が含まれているので、追加しません。1 行にしてから操作してください")};
    TextEncoding encoding = form.Phrases->encoding();
    // A file of ASCII only (or an empty one) has no encoding of its own yet:
    // the first other text it gets follows its neighbours.
    if (encoding == TextEncoding::Utf8 && !isAscii(text) && form.Phrases->isAscii())
        encoding = encodingForAsciiFile(form.currentPhraseFile());
    if (encoding == TextEncoding::Cp932)
        requireCp932Converter(form.currentPhraseFile());
    const auto bytes = encodeText(text, encoding);
    if (!bytes)
        throw HandlerFailure{QStringLiteral("「%1」にはファイルの文字コード %2 で保存できない文字が含まれているので、追加しません")
                                 .arg(text, encodingName(encoding))};
    form.Phrases->setEncoding(encoding);
    return *bytes;
}

// The text buffer becomes the phrase list's text, which is written over the
// file unless the file is not what the tool last read or wrote.
void save(TForm1 &form, const QString &path)
{
    const QByteArray text = form.Phrases->joinedText();
    form.Memo1.setText(text);
    // The list's phrases now live in the buffer's text: one copy of the
    // file's text is kept, not two.
    form.Phrases->adoptJoinedText(text);
    form.finishInterruptedSaves();
    QString problem;
    switch (savePhraseText(path, text, form.Phrases->source(), &problem)) {
    case SaveStatus::Saved:
        return;
    case SaveStatus::NotRestored:
        throw HandlerFailure{QStringLiteral("ファイル %1 の書き込みに失敗し、元に戻せませんでした。元の内容は %2 に残してあります").arg(displayPath(path), displayPath(problem))};
    case SaveStatus::CannotCheck:
        throw HandlerFailure{QStringLiteral("ファイル %1 が他のプログラムで変更されていないか確かめられなかったので、保存しませんでした (%2)").arg(displayPath(path), problem)};
    case SaveStatus::ChangedOnDisk:
        if (fileExists(path))
            readPhraseFile(form, path);
        throw HandlerFailure{QStringLiteral("ファイル %1 が他のプログラムで変更されていたので、保存せずに読み込み直しました。もう一度操作してください").arg(displayPath(path))};
    case SaveStatus::ReadInPart:
        // The list and the text buffer go back to what the file holds.
        if (fileExists(path))
            readPhraseFile(form, path);
        throw HandlerFailure{QStringLiteral("ファイル %1 は途中に NUL 文字があり、その後ろを読み込んでいないので、上書きしません").arg(displayPath(path))};
    case SaveStatus::CannotCreate:
        throw HandlerFailure{QStringLiteral("ファイル %1 を作成できません").arg(displayPath(path))};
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
        if (!Dialogs::confirm(displayPath(path) + QStringLiteral("の内容を削除していいですか?")))
            return false;
        Phrases->clear();
        return true;
    });
}
