// The main window: every control of the program and the handlers of their
// events. Handlers read the controls afresh and write their results straight
// back. Besides the controls the window keeps only the settings file's path,
// where it placed itself, the picks that wait while one pastes
// (m_pickRunning, m_heldPicks) and, as properties on StatusBar1, which
// copy-only notices the status bar has already shown.
#pragma once

#include "phrasebook/core/PhraseModel.h"
#include "phrasebook/core/TextBuffer.h"
#include "platform/ListBoxes.h"
#include "platform/PhraseListBox.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QAction;
class QPushButton;
class QSplitter;
class QStatusBar;
enum class PasteOutcome;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // The settings file is read at start and written at close; an empty path
    // means the default place (see defaultSettingsPath).
    explicit TForm1(QWidget *parent = nullptr, const QString &settingsPath = QString());
    ~TForm1() override;

    // Controls, named as in the window's layout.
    QLineEdit *Edit1;
    QPushButton *Button1;   // 追加
    QPushButton *Button4;   // 挿入
    QPushButton *Button2;   // 削除
    QPushButton *Button3;   // すべて削除
    QPushButton *Button6;   // すべてコピー
    QCheckBox *CheckBox1;   // 貼り付け
    QCheckBox *CheckBox2;   // Tab
    QCheckBox *CheckBox3;   // 常に前面
    QStatusBar *StatusBar1;
    QLabel *StatusPanel;    // the status bar's one panel
    QWidget *Panel3;
    QSplitter *Splitter2;
    QWidget *Panel1;
    QSplitter *Splitter1;
    DirectoryListBox *DirectoryListBox1;
    FileListBox *FileListBox1;
    QWidget *Panel2;
    PhraseListBox *ListBox1;
    PhraseModel *Phrases;   // the items of ListBox1
    TextBuffer Memo1;       // the text buffer
    TextBuffer Memo2;       // the settings buffer
    QMenu *PopupMenu1;
    QAction *Edit2;         // 編集
    QAction *Delete1;       // 削除
    QAction *Rename1;       // 名前の変更
    QAction *N1;            // separator
    QAction *Refresh1;      // 最新の情報に更新

    // The caption set at start.
    static QString title();

    // The full path of the file selected in FileListBox1, or empty.
    QString currentPhraseFile() const;

    // The file guard of the commands that work on the current phrase file:
    // false, after a plain notice, when no file is selected or (with
    // `checkExists`) none exists under its path.
    bool fileGuard(bool checkExists);

    // Finishes saves that a crash cut short (fs/Files.h) and tells the user
    // once: a file put back in the status bar, a file that could not be put
    // back, with where its old text is, in the error box.
    void finishInterruptedSaves();

    // Handlers. Each subsystem defines its own in its folder.
    void FormCreate();          // app/
    void CheckBox3Click();      // app/
    void FileListBox1Change();  // phrasebook/
    void Button1Click();        // phrasebook/: add
    void Button4Click();        // phrasebook/: insert
    void Button2Click();        // phrasebook/: delete
    void Button3Click();        // phrasebook/: delete all
    void ListBox1Click();       // clip/: a pick
    void Button6Click();        // clip/: copy all
    void CheckBox1Click();      // clip/
    void CheckBox2Click();      // clip/
    void Edit2Click();          // filecmds/
    void Delete1Click();        // filecmds/
    void Rename1Click();        // filecmds/
    void Refresh1Click();       // filecmds/
    bool FormClose();           // settings/: false when the settings could not be written

    static QString defaultSettingsPath();
    // Tests point every window that has no path of its own elsewhere.
    static void setDefaultSettingsPathOverride(const QString &path);
    void restoreSettings();

    // Puts the window's frame at the left edge, 50 pixels above the bottom of
    // the primary screen.
    void placeAtStart();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void watchFrameForPlacement();

    const QString m_settingsPath;
    int m_placedFrameHeight = -1;

    // Picks: one pastes at a time; those that arrive meanwhile wait here.
    PasteOutcome pickRow(int row);
    bool m_pickRunning = false;
    QList<int> m_heldPicks;
};
