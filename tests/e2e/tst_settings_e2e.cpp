// The real program keeps its folder, phrase file and options across a
// restart, through the settings file beside it.
#include "e2e/PasteRig.h"
#include "support/TempTree.h"
#include "support/XSession.h"
#include "support/Wait.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

QByteArray crlfLines(const QStringList &values)
{
    return values.join("\r\n").toUtf8() + "\r\n";
}

// Waits for the program's error box (captioned with its name) and presses
// its "OK" with Return.
bool answerErrorBox(XSession &x, QProcess *app)
{
    quint64 box = 0;
    const bool shown = waitUntil([&] {
        const QString found = x.run("xdotool", {"search", "--pid", QString::number(app->processId()), "--name", "^kirakira$"});
        for (const QString &id : found.split('\n', Qt::SkipEmptyParts))
            if (x.clientList().contains(id.toULongLong()))
                box = id.toULongLong();
        return box != 0;
    }, 10000);
    if (!shown)
        return false;
    x.run("xdotool", {"windowactivate", "--sync", QString::number(box)});
    x.key("Return");
    return true;
}

// Starts the program and waits for its main window to show its caption and
// to reach its place (a click before that lands where the window was: the
// phrase file's click was lost so once).
quint64 startAndWait(XSession &x, const QString &program, QProcess **process)
{
    *process = x.start(program, {});
    const quint64 w = x.windowOfPid((*process)->processId());
    if (!w || !waitUntil([&] { return x.property(w, "_NET_WM_NAME").contains("Ver1.22"); })
        || !PasteRig::waitUntilPlaced(x, w))
        return 0;
    return w;
}

} // namespace

class TestSettingsE2E : public QObject {
    Q_OBJECT
private slots:
    void restartKeepsEverything();
    void badFlagLineShowsErrorAndStarts();
    void unwritableSettingsStillLetItClose();
};

void TestSettingsE2E::restartKeepsEverything()
{
    TempTree tree;
    const QString program = tree.programCopy();
    QVERIFY(!program.isEmpty());
    tree.file("bin/a.txt", "alpha\r\n");
    const QString phrases = tree.file("bin/定型文.txt", "おはよう\r\nこんにちは\r\n");
    const QString ini = tree.at("bin/kirakira.ini");

    {
        XSession x;
        QVERIFY2(x.ok(), qPrintable(x.error()));
        QProcess *app = nullptr;
        quint64 w = startAndWait(x, program, &app);
        QVERIFY(w);
        // File list row 2 (sorted: a.txt, 定型文.txt), then Tab (which checks paste too), then always-on-top off.
        x.click(w, QPoint(180, 12 + 6));
        x.click(w, QPoint(256 + 8, 200 + 8));
        x.click(w, QPoint(256 + 8, 224 + 8));
        QVERIFY(waitUntil([&] {
            w = x.windowOfPid(app->processId(), 200);
            return w && !x.hasState(w, "_NET_WM_STATE_ABOVE");
        }));
        QVERIFY(x.closeWithAltF4(w, app));
        QCOMPARE(app->exitCode(), 0);
    }
    const QByteArray written = TempTree::read(ini);
    QCOMPARE(written, crlfLines({tree.at("bin"), phrases, "1", "1", "0"}));

    {
        XSession x;
        QVERIFY2(x.ok(), qPrintable(x.error()));
        QProcess *app = nullptr;
        const quint64 w = startAndWait(x, program, &app);
        QVERIFY(w);
        QVERIFY(!x.hasState(w, "_NET_WM_STATE_ABOVE"));
        QFile::remove(ini);
        QVERIFY(x.closeWithAltF4(w, app));
    }
    // Written afresh from what the second run restored.
    QCOMPARE(TempTree::read(ini), written);
}

void TestSettingsE2E::badFlagLineShowsErrorAndStarts()
{
    TempTree tree;
    const QString program = tree.programCopy();
    QVERIFY(!program.isEmpty());
    const QString ini = tree.file("bin/kirakira.ini", crlfLines({tree.at("bin"), "", "abc", "1", "0"}));

    XSession x;
    QVERIFY2(x.ok(), qPrintable(x.error()));
    QProcess *app = x.start(program, {});
    // The error box comes first, captioned with the program's name.
    QVERIFY(answerErrorBox(x, app));

    const quint64 w = x.windowOfPid(app->processId());
    QVERIFY(w);
    QVERIFY(waitUntil([&] { return x.property(w, "_NET_WM_NAME").contains("Ver1.22"); }));
    // Lines after the bad one were not applied: still on top.
    QVERIFY(waitUntil([&] { return x.hasState(w, "_NET_WM_STATE_ABOVE"); }));
    QVERIFY(x.closeWithAltF4(w, app));
    QCOMPARE(TempTree::read(ini), crlfLines({tree.at("bin"), "", "0", "0", "1"}));
}

// A settings file that cannot be written (here a folder stands in its place,
// which stops root too): closing shows the error box once, and the program
// then ends instead of keeping its window.
void TestSettingsE2E::unwritableSettingsStillLetItClose()
{
    TempTree tree;
    const QString program = tree.programCopy();
    QVERIFY(!program.isEmpty());
    tree.folder("bin/kirakira.ini");

    XSession x;
    QVERIFY2(x.ok(), qPrintable(x.error()));
    QProcess *app = nullptr;
    const quint64 w = startAndWait(x, program, &app);
    QVERIFY(w);
    x.run("xdotool", {"windowactivate", "--sync", QString::number(w)});
    waitUntil([&] { return x.activeWindow() == w; });
    x.key("alt+F4");
    QVERIFY(answerErrorBox(x, app));
    QVERIFY(app->waitForFinished(8000));
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
    QVERIFY(QFileInfo(tree.at("bin/kirakira.ini")).isDir());
}

QTEST_GUILESS_MAIN(TestSettingsE2E)
#include "tst_settings_e2e.moc"
