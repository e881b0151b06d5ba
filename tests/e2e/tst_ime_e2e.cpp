// Japanese typed through live input methods (IBus and Fcitx 5, each with
// Anthy, romaji in hiragana mode) into the real program: the entry field,
// type-ahead in the phrase list with the composition shown over the current
// row, and the rename dialog's field.
#include "e2e/PasteRig.h"
#include "support/InputMethods.h"
#include "support/Wait.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>

using namespace PasteRig;

namespace {

const QByteArray kPhrases = "apple\r\n"
                            "いつもお世話になっております。\r\n"
                            "いいえ、とんでもないです。\r\n"
                            "にもつが届きました。\r\n"
                            "にっきを書きました。\r\n"
                            "よろしくお願いします。\r\n";

const QPoint kEdit1(100, 248 + 10);
const QPoint kButton1(256 + 36, 8 + 12);
// The phrase list's area in the window, and a point in it below the rows.
const QRect kList(0, 110, 250, 138);
const QPoint kListBelowRows(40, 240);

QString phrase(int row)
{
    return QString::fromUtf8(kPhrases).split(QStringLiteral("\r\n")).at(row);
}

QString clipboard(const XSession &x)
{
    return x.run("xclip", {"-o", "-selection", "clipboard"});
}

// The phrase list as the screen shows it.
QImage listShot(const XSession &x, quint64 window, QImage *whole = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(x.environment());
    p.start("import", {"-window", "root", "png:-"});
    if (!p.waitForFinished(10000))
        return QImage();
    const QImage screen = QImage::fromData(p.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
    if (whole)
        *whole = screen;
    return screen.copy(kList.translated(x.clientOrigin(window)));
}

// Pixels that differ between two shots within the rows [top, bottom] (list
// coordinates).
int changedInBand(const QImage &a, const QImage &b, int top, int bottom)
{
    if (a.size() != b.size())
        return -1;
    int changed = 0;
    for (int y = qMax(0, top); y <= qMin(a.height() - 1, bottom); ++y)
        for (int x = 0; x < a.width(); ++x)
            changed += a.pixel(x, y) != b.pixel(x, y);
    return changed;
}

// Types keys as a user does: xdotool's key names, one after the other.
void keys(const XSession &x, const QStringList &names)
{
    x.run("xdotool", QStringList{"key", "--delay", "25"} + names);
}

QStringList romaji(const QString &text)
{
    QStringList names;
    for (QChar c : text)
        names << QString(c);
    return names;
}

} // namespace

class TestImeE2E : public QObject {
    Q_OBJECT
private slots:
    void japaneseInput_data();
    void japaneseInput();
};

void TestImeE2E::japaneseInput_data()
{
    QTest::addColumn<InputMethodSession::Kind>("kind");
    QTest::newRow("ibus") << InputMethodSession::Kind::IBus;
    QTest::newRow("fcitx5") << InputMethodSession::Kind::Fcitx5;
}

void TestImeE2E::japaneseInput()
{
    QFETCH(InputMethodSession::Kind, kind);
    XSession x;
    QVERIFY2(x.ok(), qPrintable(x.error()));
    InputMethodSession im(kind, x);
    QVERIFY2(im.ok(), qPrintable(im.error()));
    TempTree dir;
    QProcess *app = nullptr;
    const quint64 w = startWithPhrases(x, dir, kPhrases, &app, im.environment());
    QVERIFY(w);
    const QString file = dir.at("phrases.txt");

    // A loaded machine can take longer than the rig waits to select the
    // file; clicking the selected entry again changes nothing.
    QTest::qWait(1000);
    x.click(w, fileRow(0));

    // The entry field: the conversion is committed with Return, then added
    // once the field holds it (copied out of the field with Ctrl+A, Ctrl+C:
    // a loaded machine can take seconds over the keys).
    x.click(w, kEdit1);
    keys(x, romaji("nihongo") << "space" << "Return");
    QVERIFY2(waitUntil([&] {
        keys(x, {"ctrl+a", "ctrl+c"});
        return waitUntil([&] { return clipboard(x) == QStringLiteral("日本語"); }, 500);
    }, 10000), qPrintable(clipboard(x) + im.log()));
    x.click(w, kButton1);
    QVERIFY2(waitUntil([&] { return TempTree::read(file) == kPhrases + "日本語\r\n"; }, 10000),
             qPrintable(QString::fromUtf8(TempTree::read(file)) + im.log()));

    // Type-ahead in the phrase list: each commit is one step.
    x.click(w, kListBelowRows);
    QTest::qWait(600);
    keys(x, {"i", "Return"});               // い begins two phrases: the first is picked
    QVERIFY2(waitUntil([&] { return clipboard(x) == phrase(1); }, 5000), qPrintable(clipboard(x)));
    QTest::qWait(700);                      // and stays picked; typing starts afresh
    QCOMPARE(clipboard(x), phrase(1));
    // い again, and い right after its pick (one run of keys, well within
    // the half second): いい.
    keys(x, {"i", "Return", "i", "Return"});
    QVERIFY2(waitUntil([&] { return clipboard(x) == phrase(2); }, 5000), qPrintable(clipboard(x)));
    QTest::qWait(700);
    keys(x, {"n", "i", "Return"});          // に, afresh
    QVERIFY2(waitUntil([&] { return clipboard(x) == phrase(3); }, 5000), qPrintable(clipboard(x)));

    // The composition shows over the current row (row 3) while it is typed,
    // and Escape takes it away again without a pick.
    QTest::qWait(700);
    const QImage before = listShot(x, w);
    QVERIFY(!before.isNull());
    const int rowTop = 2 + 12 * 3, rowBottom = rowTop + 11;
    keys(x, romaji("nihongo") << "space");
    QImage composing, screen;
    const bool shown = waitUntil([&] {
        composing = listShot(x, w, &screen);
        return changedInBand(before, composing, rowTop, rowBottom) > 40;
    }, 5000);
    const QString shot = QDir::current().absoluteFilePath(
        QStringLiteral("tst_ime_e2e-%1-composing.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    screen.save(shot);
    qInfo("screen while composing in the phrase list: %s", qPrintable(shot));
    QVERIFY2(shown, qPrintable(im.log()));
    QCOMPARE(clipboard(x), phrase(3));
    bool gone = false;
    for (int i = 0; i < 3 && !gone; ++i) {
        keys(x, {"Escape"});
        gone = waitUntil([&] { return changedInBand(before, listShot(x, w), 0, kList.height()) == 0; }, 1500);
    }
    QVERIFY(gone);
    QCOMPARE(clipboard(x), phrase(3));

    // The rename dialog's field: the file list's menu on the selected file.
    x.click(w, fileRow(0), 3);
    QTest::qWait(500);
    keys(x, {"Down", "Down", "Down", "Return"});   // 名前の変更
    QVERIFY(waitUntil([&] {
        return x.property(x.activeWindow(), "_NET_WM_NAME").contains(QStringLiteral("名前の変更"));
    }, 5000));
    QTest::qWait(300);
    keys(x, romaji("nihongo") << "space" << "Return");
    QTest::qWait(1500);
    keys(x, {"Return"});
    QVERIFY2(waitUntil([&] { return QFileInfo::exists(dir.at("日本語.txt")); }, 5000),
             qPrintable(QDir(dir.path()).entryList().join(' ')));
    QVERIFY(!QFileInfo::exists(file));
}

QTEST_GUILESS_MAIN(TestImeE2E)
#include "tst_ime_e2e.moc"
