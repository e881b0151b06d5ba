// Reading the selected phrase file into the text buffer and the phrase list.
#include "phrasebook/Browse.h"

#include "app/Unit1.h"
#include "fs/FileName.h"
#include "phrasebook/core/PhraseFile.h"
#include "platform/Dialogs.h"

void readPhraseFile(TForm1 &form, const QString &path)
{
    const WholeFile file = readWholeFile(path);
    if (file.status == WholeFile::CannotOpen)
        throw HandlerFailure{QStringLiteral("ファイル %1 は開けません").arg(displayPath(path))};
    if (file.status == WholeFile::TooLarge)
        throw HandlerFailure{QStringLiteral("文字列の大きさが メモ の制限を越えました")};
    const PhraseText read = readPhraseText(file.bytes);
    // Checked before the form is touched, so a throw leaves the buffer, the list and its snapshot
    // all describing the earlier file.
    if (read.encoding == TextEncoding::Cp932)
        requireCp932Converter(path);
    form.Memo1.setText(read.text);
    form.Phrases->setText(read.text, read.encoding);
    // The snapshot takes the raw bytes, not read.text, where a lone LF has become CR LF: "a\n" is
    // 2 bytes on disk but 3 in the text, and a save compares size and digest with the disk. A read
    // cut at a NUL is marked as not whole, which makes a save refuse.
    form.Phrases->setSource(FileSnapshot::of(path, file.bytes, !read.cutAtNul));
}

void requireCp932Converter(const QString &path)
{
    if (!cp932::available())
        throw HandlerFailure{QStringLiteral("ファイル %1 は Shift_JIS (CP932) の文字を含んでいますが、この環境には Shift_JIS の変換表がないので扱えません")
                                 .arg(displayPath(path))};
}

void TForm1::FileListBox1Change()
{
    runHandler([this] {
        const QString path = currentPhraseFile();
        if (path.isEmpty())
            return;
        finishInterruptedSaves();
        if (fileExists(path))
            readPhraseFile(*this, path);
    });
}
