// The real program in a real X session: where the window is, whether it
// stays on top, closing it, and starting it without a display.
#include "support/TempTree.h"
#include "support/XSession.h"
#include "support/Wait.h"

#include <QFileInfo>
#include <QTest>

// Each window test copies the program into a temporary tree, opens its own X session, starts the
// copy and finds its window from the process id. What the program did is then read from outside,
// through frame geometry, window properties and the exit status. The window manager works in its
// own time, so geometry and state are mostly polled with waitUntil. The last test opens no session
// and reads standard error instead.
class TestWindowE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void placedBottomLeftAndOnTop();
    void alwaysOnTopToggles();
    void closingEndsTheProgram();
    void noDisplayFailsInOneLine();
};

void TestWindowE2E::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip the test functions, so a missing program is
    // reported once.
    QVERIFY2(QFile::exists(qEnvironmentVariable("KIRAKIRA_BIN")), "KIRAKIRA_BIN must name the built program");
}

void TestWindowE2E::placedBottomLeftAndOnTop()
{
    TempTree tree;
    const QString program = tree.programCopy();
    QVERIFY(!program.isEmpty());
    XSession x;
    QVERIFY2(x.ok(), qPrintable(x.error()));
    QProcess *app = x.start(program, {});
    const quint64 w = x.windowOfPid(app->processId());
    QVERIFY(w);
    // A frame taller than the 291 pixels of the client area means that the window manager has
    // added its decoration.
    QVERIFY(waitUntil([&] { return x.frameRect(w).top() > 0 && x.frameRect(w).height() > 291; }));
    // Placement settles once the frame is known.
    QVERIFY(waitUntil([&] { return x.frameRect(w).bottom() + 1 == 768 - 50; }));
    // QRect::bottom() is top() + height() - 1, hence the + 1 in the wait above. A frame 320 high
    // must have its top at 768 - 320 - 50 = 398 and its bottom() at 717.
    const QRect frame = x.frameRect(w);
    QCOMPARE(frame.left(), 0);
    QCOMPARE(frame.top(), 768 - frame.height() - 50);
    QCOMPARE(x.clientSize(w), QSize(329, 291));
    QVERIFY(x.hasState(w, "_NET_WM_STATE_ABOVE"));
    QVERIFY(x.property(w, "_NET_WM_NAME").contains(QStringLiteral("キラキラノートVer1.22  ")));
}

void TestWindowE2E::alwaysOnTopToggles()
{
    TempTree tree;
    const QString program = tree.programCopy();
    QVERIFY(!program.isEmpty());
    XSession x;
    QVERIFY2(x.ok(), qPrintable(x.error()));
    QProcess *app = x.start(program, {});
    quint64 w = x.windowOfPid(app->processId());
    QVERIFY(w);
    QVERIFY(waitUntil([&] { return x.frameRect(w).bottom() + 1 == 768 - 50; }));
    // Taken only after placement has settled, because both toggles must bring the window back to
    // exactly this rectangle.
    const QRect before = x.frameRect(w);

    const QPoint checkBox3(256 + 8, 224 + 8);
    x.click(w, checkBox3);
    QVERIFY(waitUntil([&] {
        // The id is looked up again on each pass, so the test still holds if the toggle gives the
        // window a new one. Later steps use the id found here.
        w = x.windowOfPid(app->processId(), 200);
        return w && !x.hasState(w, "_NET_WM_STATE_ABOVE");
    }));
    QVERIFY(waitUntil([&] { return x.frameRect(w) == before; }));

    // Another program takes the front.
    QProcess *other = x.start("zenity", {"--info", "--text=cover"});
    const quint64 o = x.windowOfPid(other->processId());
    QVERIFY(o);
    // Without this wait, the later check that the program is active could pass merely because it
    // had never lost the front.
    QVERIFY(waitUntil([&] { return x.activeWindow() == o; }));

    x.click(w, checkBox3);
    QVERIFY(waitUntil([&] {
        w = x.windowOfPid(app->processId(), 200);
        return w && x.hasState(w, "_NET_WM_STATE_ABOVE") && x.activeWindow() == w;
    }));
    QVERIFY(waitUntil([&] { return x.frameRect(w) == before; }));
}

void TestWindowE2E::closingEndsTheProgram()
{
    TempTree tree;
    const QString program = tree.programCopy();
    QVERIFY(!program.isEmpty());
    XSession x;
    QVERIFY2(x.ok(), qPrintable(x.error()));
    QProcess *app = x.start(program, {});
    const quint64 w = x.windowOfPid(app->processId());
    QVERIFY(w);
    QVERIFY(x.closeWithAltF4(w, app));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
    // The settings went beside this copy, not beside the build's program.
    QVERIFY(QFileInfo::exists(tree.at("bin/kirakira.ini")));
}

void TestWindowE2E::noDisplayFailsInOneLine()
{
    TempTree tree;
    const QString program = tree.programCopy();
    QVERIFY(!program.isEmpty());
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The copied environment may name the tester's own display, or a Qt platform that needs none.
    // Either would let the program start.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    app.setProcessEnvironment(env);
    app.start(program, {});
    QVERIFY(app.waitForFinished(10000));
    // Qt's own fatal error for a missing display aborts the process, which would count as a crash
    // here.
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY(app.exitCode() != 0);
    // Skipping empty parts keeps the final newline from counting as a second line.
    const QStringList lines = QString::fromUtf8(app.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().contains("display"));
}

QTEST_GUILESS_MAIN(TestWindowE2E)
#include "tst_window_e2e.moc"
