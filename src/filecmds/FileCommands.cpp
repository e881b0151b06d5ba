// The file list's pop-up menu: open, delete, rename and re-read. Each command
// works on the selected entry and does nothing, silently, without one.
#include "app/Unit1.h"
#include "filecmds/core/Rename.h"
#include "fs/FileName.h"
#include "fs/Files.h"
#include "phrasebook/core/PhraseFile.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"

void TForm1::Edit2Click()
{
    const QString path = currentPhraseFile();
    if (fileExists(path))
        Shell::openDocument(path);
}

void TForm1::Delete1Click()
{
    const QString path = currentPhraseFile();
    if (!fileExists(path) || !Dialogs::confirm(displayPath(path) + QStringLiteral("を削除していいですか?")))
        return;
    removeFile(path);
    FileListBox1->reread();
}

void TForm1::Rename1Click()
{
    const QString path = currentPhraseFile();
    if (!fileExists(path))
        return;
    const QString answer = Dialogs::input(QStringLiteral("名前の変更"), QStringLiteral("新しい名前"), 255);
    if (answer.isEmpty())
        return;
    // An existing target or an invalid name leaves every file as it was.
    const QString target = renamedPath(path, answer);
    if (!target.isEmpty())
        renameNoReplace(path, target);
    FileListBox1->reread();
}

void TForm1::Refresh1Click()
{
    FileListBox1->reread();
}
