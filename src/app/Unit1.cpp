/*
 * Builds the main window in code, places it at the bottom left of the primary screen and keeps it
 * in front while CheckBox3 is on. The constructor chooses the settings path, buildControls creates
 * and wires the controls, and FormCreate then runs the start-up steps that need them. Placement
 * takes two passes: placeAtStart uses the frame height known before the window is shown, and a
 * timer started from showEvent repeats it once the real frame appears. m_placedFrameHeight links
 * the passes, so a show after a framed placement leaves the window where it is.
 */
#include "app/Unit1.h"
#include "fs/Files.h"
#include "fs/FileName.h"
#include "platform/Dialogs.h"
#include "platform/PasteBackend.h"
#ifdef Q_OS_WIN
#include "platform/windows/PickWithoutActivation.h"
#endif

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kClientWidth = 329;
constexpr int kClientHeight = 291;
constexpr int kBottomGap = 50;

// The window's faces are Windows fonts; where they are missing, use the
// Japanese faces closest to them in metrics.
void addFontSubstitutes()
{
    // Qt keeps one substitution table for the whole process, so the static initializer fills it on
    // the first call and later calls do nothing.
    static const bool added = [] {
        QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"),
                                   {QStringLiteral("IPAPGothic"), QStringLiteral("VL PGothic"),
                                    QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Droid Sans Fallback")});
        QFont::insertSubstitutions(QStringLiteral("ＭＳ ゴシック"),
                                   {QStringLiteral("IPAGothic"), QStringLiteral("VL Gothic"),
                                    QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("Droid Sans Fallback")});
        return true;
    }();
    Q_UNUSED(added);
}

// The size is in pixels, not points, so that text keeps its height at any screen DPI and fits the
// fixed rows and control rectangles.
QFont faceOfHeight(const char *family, int pixels)
{
    addFontSubstitutes();
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(pixels);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The buttons form one column at the right edge: 256 + 73 = 329, the client width. Only the top
// differs between them.
QPushButton *button(QWidget *parent, const char *name, const char *caption, int top)
{
    auto *b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(256, top, 73, 25);
    b->setAutoDefault(false);
    return b;
}

QCheckBox *checkBox(QWidget *parent, const char *name, const char *caption, int top, int width)
{
    auto *c = new QCheckBox(QString::fromUtf8(caption), parent);
    c->setObjectName(QLatin1String(name));
    c->setGeometry(256, top, width, 17);
    return c;
}

QWidget *panel(QWidget *parent, const char *name)
{
    auto *p = new QWidget(parent);
    p->setObjectName(QLatin1String(name));
    return p;
}

// The layout belongs to the container and makes the child follow its size. Without margins or
// spacing the child covers it exactly.
void fill(QWidget *container, QWidget *child)
{
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
}

} // namespace

namespace {
// A static inside the function is built on first use, so the path can be set before any window
// exists, whatever the order of static initialization.
QString &settingsPathOverride()
{
    static QString path;
    return path;
}
} // namespace

// Reaches only windows constructed afterwards, because each copies its path into a const member.
// An empty path restores the default place.
void TForm1::setDefaultSettingsPathOverride(const QString &path)
{
    settingsPathOverride() = path;
}

// The path is the argument if not empty, else the override if not empty, else the default. The
// stay-on-top flag set here matches the initial check mark of CheckBox3.
TForm1::TForm1(QWidget *parent, const QString &settingsPath)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
    , m_settingsPath(!settingsPath.isEmpty()               ? settingsPath
                     : !settingsPathOverride().isEmpty() ? settingsPathOverride()
                                                         : defaultSettingsPath())
{
    setObjectName(QStringLiteral("Form1"));
    buildControls();
    FormCreate();
}

TForm1::~TForm1() = default;

QString TForm1::title()
{
#ifdef Q_OS_WIN
    return QStringLiteral("キラキラノートVer1.22  Windows Qt版");
#else
    return QStringLiteral("キラキラノートVer1.22  Linux版");
#endif
}

void TForm1::buildControls()
{
    setFont(faceOfHeight("ＭＳ Ｐゴシック", 12));
    // The fixed size also keeps height() at 291, the value watchFrameForPlacement compares outer
    // heights with to tell whether a frame is there.
    setFixedSize(kClientWidth, kClientHeight);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(0, 248, 329, 20);

    Button1 = button(this, "Button1", "追加", 8);
    Button4 = button(this, "Button4", "挿入", 40);
    Button2 = button(this, "Button2", "削除", 72);
    Button3 = button(this, "Button3", "すべて削除", 104);
    Button6 = button(this, "Button6", "すべてコピー", 136);
    CheckBox1 = checkBox(this, "CheckBox1", "貼り付け", 176, 73);
    CheckBox2 = checkBox(this, "CheckBox2", "Tab", 200, 57);
    CheckBox3 = checkBox(this, "CheckBox3", "常に前面", 224, 73);
    // Checked before its signal is connected further down, so CheckBox3Click does not run and show
    // the window while it is still being built.
    CheckBox3->setChecked(true);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(0, 272, 329, 19);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel = new QLabel(StatusBar1);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    // File names appear in this label; as plain text, one that contains markup is shown as it is
    // spelled.
    StatusPanel->setTextFormat(Qt::PlainText);
    StatusPanel->setMinimumWidth(50);
    StatusBar1->addWidget(StatusPanel, 1);

    Panel3 = panel(this, "Panel3");
    Panel3->setGeometry(0, 0, 250, 248);
    Splitter2 = new QSplitter(Qt::Vertical, Panel3);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    Splitter2->setHandleWidth(5);
    Splitter2->setChildrenCollapsible(false);
    fill(Panel3, Splitter2);

    Panel1 = panel(Splitter2, "Panel1");
    Splitter1 = new QSplitter(Qt::Horizontal, Panel1);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(5);
    Splitter1->setChildrenCollapsible(false);
    fill(Panel1, Splitter1);

    DirectoryListBox1 = new DirectoryListBox(Splitter1);
    DirectoryListBox1->setObjectName(QStringLiteral("DirectoryListBox1"));
    DirectoryListBox1->setItemDelegate(new FixedRowDelegate(16, 0, DirectoryListBox1));
    DirectoryListBox1->setIconSize(QSize(12, 12));
    FileListBox1 = new FileListBox(Splitter1);
    FileListBox1->setObjectName(QStringLiteral("FileListBox1"));
    FileListBox1->setItemDelegate(new FixedRowDelegate(12, 0, FileListBox1));
    // With this policy a right click emits customContextMenuRequested, which opens PopupMenu1;
    // under the default policy the signal would not come.
    FileListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    DirectoryListBox1->setFileList(FileListBox1);
    Splitter1->addWidget(DirectoryListBox1);
    Splitter1->addWidget(FileListBox1);
    // The two widths and the 5 pixel handle fill Panel3's width: 120 + 5 + 125 = 250.
    Splitter1->setSizes({120, 250 - 120 - 5});

    Panel2 = panel(Splitter2, "Panel2");
    ListBox1 = new PhraseListBox(Panel2);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setFont(faceOfHeight("ＭＳ ゴシック", 12));
    Phrases = new PhraseModel(ListBox1);
    ListBox1->setModel(Phrases);
    // Every row 12 high and 800 wide: the width is the horizontal scroll extent.
    ListBox1->setItemDelegate(new FixedRowDelegate(12, 800, ListBox1));
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ListBox1->setTextElideMode(Qt::ElideNone);
    fill(Panel2, ListBox1);
    Splitter2->addWidget(Panel1);
    Splitter2->addWidget(Panel2);
    // The same sum for the height: 105 + 5 + 138 = 248, which is where Edit1 begins.
    Splitter2->setSizes({105, 248 - 105 - 5});

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Edit2 = PopupMenu1->addAction(QStringLiteral("編集"));
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Delete1 = PopupMenu1->addAction(QStringLiteral("削除"));
    Delete1->setObjectName(QStringLiteral("Delete1"));
    Rename1 = PopupMenu1->addAction(QStringLiteral("名前の変更"));
    Rename1->setObjectName(QStringLiteral("Rename1"));
    N1 = PopupMenu1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Refresh1 = PopupMenu1->addAction(QStringLiteral("最新の情報に更新"));
    Refresh1->setObjectName(QStringLiteral("Refresh1"));
    // For a scroll area the reported position is relative to the viewport, so the viewport has to
    // map it, not the list box itself.
    connect(FileListBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(FileListBox1->viewport()->mapToGlobal(pos)); });

    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Button4);
    setTabOrder(Button4, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button6);
    setTabOrder(Button6, CheckBox1);
    setTabOrder(CheckBox1, CheckBox2);
    setTabOrder(CheckBox2, CheckBox3);
    Edit1->setFocus();

    connect(FileListBox1, &FileListBox::change, this, [this] { FileListBox1Change(); });
    // toggled also fires when code changes the check mark, not just on a click, so a setChecked
    // that alters the state runs the handler too.
    connect(CheckBox3, &QCheckBox::toggled, this, [this] { CheckBox3Click(); });
    connect(Edit2, &QAction::triggered, this, &TForm1::Edit2Click);
    connect(Delete1, &QAction::triggered, this, &TForm1::Delete1Click);
    connect(Rename1, &QAction::triggered, this, &TForm1::Rename1Click);
    connect(Refresh1, &QAction::triggered, this, &TForm1::Refresh1Click);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    pasteBackend(); // from now on it knows which window the user came from
    // Queued, so the pick is handled from the event loop after the list box code that emitted the
    // signal has returned. A direct connection would run the whole pick inside it.
    connect(ListBox1, &PhraseListBox::picked, this, [this] { ListBox1Click(); }, Qt::QueuedConnection);
#ifdef Q_OS_WIN
    activateOnlyOutside(this, ListBox1);
#endif
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });
}

QString TForm1::currentPhraseFile() const
{
    return FileListBox1->fileName();
}

void TForm1::FormCreate()
{
    setWindowTitle(title());
    placeAtStart();
    // Before anything is read: a file that a crash left half written is put
    // back first.
    finishInterruptedSaves();
    restoreSettings();
}

void TForm1::finishInterruptedSaves()
{
    QStringList restored;
    // The leading :: calls the free function; the member of the same name hides it here. Each file
    // that could not be restored gets its own box, while restored ones are gathered, since the
    // panel holds a single text.
    for (const InterruptedSave &save : ::finishInterruptedSaves()) {
        if (save.restored) {
            // Short, what happened first: the status bar is narrow.
            restored.append(QStringLiteral("中断されていた保存を元に戻しました: %1").arg(displayPath(save.path)));
        } else {
            Dialogs::errorBox(QStringLiteral("ファイル %1 の保存は途中で中断されていました。ファイルはそのままにしてあります。元の内容は %2 に残してあります")
                                  .arg(displayPath(save.path), displayPath(save.backupPath)));
        }
    }
    // With nothing restored the panel keeps the text it had.
    if (!restored.isEmpty())
        StatusPanel->setText(restored.join(QStringLiteral("　")));
}

// A settings file that cannot be written is reported in the error box and
// the window closes all the same, leaving the old file as it was: a close
// that fails every time would leave no way to end the program.
void TForm1::closeEvent(QCloseEvent *event)
{
    runHandler([this] { FormClose(); });
    event->accept();
}

// Counts from the full screen height, not the area left free by task bars. On a screen 1080 high,
// a bare window 291 high goes to y = 1080 - 291 - 50 = 739; with a frame that makes it 321 high,
// to 709. Without a screen nothing moves and m_placedFrameHeight stays as it was.
void TForm1::placeAtStart()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const int outerHeight = frameGeometry().height();
    m_placedFrameHeight = outerHeight;
    move(0, screen->geometry().height() - outerHeight - kBottomGap);
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchFrameForPlacement();
}

// The window manager adds its frame only after the window is mapped: place
// the window again once the outer height is known.
void TForm1::watchFrameForPlacement()
{
    // Negative means the window was never placed; above height() means the frame was already
    // counted, as with 321 against 291. Either way there is nothing to correct, and a window the
    // user has since moved stays put.
    if (m_placedFrameHeight < 0 || m_placedFrameHeight > height())
        return;
    auto *timer = new QTimer(this);
    // The lambda's captures are const, so the tick count sits behind a shared pointer, which lives
    // as long as the connection.
    auto started = std::make_shared<int>(0);
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, this, [this, timer, started] {
        if (frameGeometry().height() > height()) {
            placeAtStart();
            // deleteLater, because the timer is still emitting the signal that runs this lambda.
            timer->deleteLater();
        } else if (++*started > 100) {
            timer->deleteLater();
        }
    });
    timer->start();
}

void TForm1::CheckBox3Click()
{
    const bool onTop = CheckBox3->isChecked();
    // Changing a window flag hides the window and may lose its position, so this is done only when
    // the flag really differs. pos() and move() both count from the frame's corner, so the saved
    // place can be put back unchanged.
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) != onTop) {
        const QPoint place = pos();
        setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        move(place);
    }
    // Needed after a flag change, which leaves the window hidden; on a visible window it has no
    // effect.
    show();
    raise();
    activateWindow();
}
