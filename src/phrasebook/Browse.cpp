// Reading the selected phrase file into the text buffer and the phrase list.
#include "phrasebook/Browse.h"

#include "app/Unit1.h"
#include "phrasebook/FileName.h"
#include "phrasebook/PhraseFile.h"
#include "platform/Dialogs.h"

void readPhraseFile(TForm1 &form, const QString &path)
{
    const WholeFile file = readWholeFile(path);
    if (file.status == WholeFile::CannotOpen)
        throw HandlerFailure{QStringLiteral("ファイル %1 は開けません").arg(displayPath(path))};
    if (file.status == WholeFile::TooLarge)
        throw HandlerFailure{QStringLiteral("文字列の大きさが メモ の制限を越えました")};
    const PhraseText read = readPhraseText(file.bytes);
    form.Memo1.setText(read.text);
    form.Phrases->setText(read.text, read.encoding);
    form.Phrases->setSource(FileSnapshot::of(path, file.bytes, !read.cutAtNul));
}

void TForm1::FileListBox1Change()
{
    runHandler([this] {
        const QString path = currentPhraseFile();
        if (fileExists(path))
            readPhraseFile(*this, path);
    });
}
