// Restoring the folder, the phrase file and the options at start, and saving
// them at close.
#include "app/Unit1.h"
#include "fs/Files.h"
#include "fs/FileName.h"
#include "phrasebook/core/PhraseFile.h"
#include "phrasebook/core/PhraseText.h"
#include "platform/Dialogs.h"
#include "settings/core/SettingsText.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The values are zero-based line numbers in the settings text, shared by restoreSettings and
// FormClose. Their order is therefore the file format: a new entry belongs at the end, or existing
// files would be read with their lines shifted.
enum SettingsLine { FolderLine, FileLine, PasteLine, TabLine, OnTopLine };

QByteArray flag(const QCheckBox *box)
{
    return box->isChecked() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
}

} // namespace

// Only gathers facts about the disk and the environment; SettingsText::settingsPath makes the
// choice from them.
QString TForm1::defaultSettingsPath()
{
    SettingsText::Place place;
    place.programFolder = QCoreApplication::applicationDirPath();
    place.fileInProgramFolder = fileExists(joinFolderAndName(place.programFolder, QString::fromLatin1(SettingsText::kFileName)));
    place.programFolderWritable = folderWritable(place.programFolder);
#ifdef Q_OS_WIN
    // Beside the .exe; where that folder cannot be written (Program Files),
    // in the user's local application data.
    place.configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#else
    // An installed copy keeps its data under <prefix>/share/kirakira.
    place.installed = QFileInfo(place.programFolder + QStringLiteral("/../share/kirakira")).isDir();
    place.configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset, since it would make the settings path depend on
    // the current folder.
    if (place.configHome.isEmpty() || !QDir::isAbsolutePath(place.configHome))
        place.configHome = QDir::homePath() + QStringLiteral("/.config");
#endif
    return SettingsText::settingsPath(place);
}

void TForm1::restoreSettings()
{
    runHandler([this] {
        const QString programFolder = QCoreApplication::applicationDirPath();
        if (!fileExists(m_settingsPath)) {
            DirectoryListBox1->setDirectory(programFolder);
            return;
        }
        const WholeFile file = readWholeFile(m_settingsPath);
        if (file.status != WholeFile::Ok) {
            // Without readable settings the folder tree shows the current folder.
            DirectoryListBox1->setDirectory(QDir::currentPath());
            throw HandlerFailure{QStringLiteral("ファイル %1 は開けません").arg(m_settingsPath)};
        }
        // Memo2 keeps the whole text, not just the five known lines, because FormClose edits that
        // text and writes it back. Lines beyond those five thus survive a restore and a save.
        Memo2.setText(readPhraseText(file.bytes).text);
        const QByteArray &text = Memo2.text();

        const QString folder = pathFromNative(SettingsText::line(text, FolderLine));
        DirectoryListBox1->setDirectory(folderExists(folder) ? folder : programFolder);

        const QString phraseFile = pathFromNative(SettingsText::line(text, FileLine));
        if (fileExists(phraseFile))
            FileListBox1->selectFullPath(phraseFile);

        // A flag line that is not a whole number stops the restore there.
        auto value = [&text](int index) -> std::optional<qint32> {
            // A missing line and an empty one both come back empty and give no value, so neither
            // stops the restore.
            const QByteArray line = SettingsText::line(text, index);
            if (line.isEmpty())
                return std::nullopt;
            const auto number = SettingsText::toInteger(line);
            if (!number)
                throw HandlerFailure{QStringLiteral("'%1' は整数ではありません").arg(QString::fromUtf8(line))};
            return number;
        };
        // An empty optional equals neither 1 nor 0, so a missing flag leaves its box as it was.
        // With "abc" here the throw also skips the two flags below, while the folder and phrase
        // file above stay restored.
        if (value(PasteLine) == 1)
            CheckBox1->setChecked(true);
        if (value(TabLine) == 1)
            CheckBox2->setChecked(true);
        // This flag is tested against 0, unlike the two above: only an explicit 0 turns staying on
        // top off, and the box and the window flag must change together.
        if (value(OnTopLine) == 0) {
            CheckBox3->setChecked(false);
            setWindowFlag(Qt::WindowStaysOnTopHint, false);
        }
    });
}

// Returns true only when the settings were written in full; each failure shows one message and
// returns false.
bool TForm1::FormClose()
{
    QByteArray text = Memo2.text();
    // replaceLine never adds lines, so a value is stored only where the text already has its line.
    text = SettingsText::replaceLine(text, FolderLine, nativePath(DirectoryListBox1->directory()));
    text = SettingsText::replaceLine(text, FileLine, nativePath(currentPhraseFile()));
    text = SettingsText::replaceLine(text, PasteLine, flag(CheckBox1));
    text = SettingsText::replaceLine(text, TabLine, flag(CheckBox2));
    text = SettingsText::replaceLine(text, OnTopLine, flag(CheckBox3));
    Memo2.setText(text);

    // Through the checked writer, so a failure (a full disk) never leaves a
    // settings file cut short.
    finishInterruptedSaves();
    // The chosen folder may not exist yet, for example on the first save under the user's
    // configuration folder.
    QDir().mkpath(QFileInfo(m_settingsPath).absolutePath());
    const WriteResult written = writeFileChecked(m_settingsPath, text);
    switch (written.status) {
    case WriteStatus::Written:
        return true;
    // Has its own message because the earlier contents now exist only in the backup, whose path
    // the user needs.
    case WriteStatus::NotRestored:
        Dialogs::errorBox(QStringLiteral("ファイル %1 の書き込みに失敗し、元に戻せませんでした。元の内容は %2 に残してあります")
                              .arg(displayPath(m_settingsPath), displayPath(written.backupPath)));
        return false;
    case WriteStatus::CannotCreate:
    case WriteStatus::WriteError:
        break;
    }
    Dialogs::errorBox(QStringLiteral("ファイル %1 を作成できません").arg(m_settingsPath));
    return false;
}
