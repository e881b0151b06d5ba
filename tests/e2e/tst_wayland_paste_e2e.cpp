// Picking phrases in the real program on a headless wlroots session (sway,
// a tiling compositor, and labwc, a stacking one) pastes them into another
// program's form, field after field, whether that form is a native Wayland
// window or an XWayland one and whether the program runs on XWayland or on
// native Wayland, and only ever into the window the user was in last.
#include "e2e/PasteRig.h"
#include "support/WaylandSession.h"
#include "support/Wait.h"

#include <QTemporaryFile>
#include <QTest>

using namespace PasteRig;

namespace {

// A form as the session's user runs it, with the lines it printed.
struct Form {
    QProcess *process = nullptr;
    QStringList lines;
    WaylandSession::View view;

    QString last()
    {
        const QString out = QString::fromUtf8(process->readAllStandardOutput());
        lines += out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }
};

using Compositor = WaylandSession::Compositor;

QString placeText(WaylandSession &s, const QByteArray &content, const QString &name)
{
    QTemporaryFile file;
    if (!file.open())
        return QString();
    file.write(content);
    file.close();
    return s.place(file.fileName(), name);
}

} // namespace

class TestWaylandPasteE2E : public QObject {
    Q_OBJECT
private slots:
    void twoFieldsOfAForm_data();
    void twoFieldsOfAForm();
    void neverTheOlderXWaylandWindow_data();
    void neverTheOlderXWaylandWindow();

private:
    // What the form printed and what the program logged.
    QString account(const Form &form)
    {
        return form.lines.join(QLatin1Char(' ')) + QLatin1Char('\n') + programLog();
    }

    QProcess *programProcess = nullptr;
    // Starts the program as a user would (no platform forced, unless
    // `platform` names one) with one phrase file, selects the file and turns
    // "Tab" (and with it "貼り付け") on.
    bool startProgram(WaylandSession &s, const QString &platform, WaylandSession::View *view);
    bool startForm(WaylandSession &s, const QString &backend, Form *form);
    // A click on the program on XWayland, floating above a tiled XWayland
    // form, now and then reaches the form instead (sway 1.7 raises an X
    // window in X's stacking order only as the focus moves, and XWayland
    // may deliver the press first). Nothing is picked then: click again,
    // seen by the program's log of the pick (and told, so that a run shows
    // how often a click was lost).
    void pick(WaylandSession &s, const WaylandSession::View &program, int row)
    {
        const int picksBefore = programLog().count(QLatin1String("return to"));
        for (int attempt = 0; attempt < 3; ++attempt) {
            s.click(program, phraseRow(row));
            if (waitUntil([&] { return programLog().count(QLatin1String("return to")) > picksBefore; },
                                        1500))
                return;
            qInfo("click %d on row %d picked nothing", attempt + 1, row);
        }
    }
    QString programLog()
    {
        m_programLog += QString::fromUtf8(programProcess->readAllStandardError());
        return m_programLog;
    }
    QString m_programLog;
};

bool TestWaylandPasteE2E::startProgram(WaylandSession &s, const QString &platform, WaylandSession::View *view)
{
    if (placeText(s, "こんにちは、世界\r\nsecond phrase\r\n", QStringLiteral("phrases.txt")).isEmpty())
        return false;
    const QString program = s.place(qEnvironmentVariable("KIRAKIRA_BIN"), QStringLiteral("kirakira"));
    if (program.isEmpty())
        return false;
    QProcessEnvironment env;
    // The back end's account of each pick, shown when a case fails.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kirakira.paste.*=true"));
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    QProcess *app = s.start(program, {}, env);
    programProcess = app;
    m_programLog.clear();
    *view = s.viewOfPid(app->processId());
    if (!view->pid || !waitUntil([&] { return s.focusedPid() == view->pid; })) {
        qWarning() << "program" << app->state() << app->readAllStandardError();
        return false;
    }
    s.click(*view, fileRow(0));
    QTest::qWait(300);
    s.click(*view, kCheckBox2);
    QTest::qWait(200);
    return true;
}

bool TestWaylandPasteE2E::startForm(WaylandSession &s, const QString &backend, Form *form)
{
    const QString script = s.place(QStringLiteral(KIRAKIRA_FORM_SCRIPT), QStringLiteral("form.py"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("GDK_BACKEND"), backend);
    form->process = s.start(QStringLiteral("python3"), {script, backend}, env);
    if (!waitUntil([&] { return form->last() == QLatin1String("ready"); }, 20000))
        return false;
    form->view = s.viewOfPid(form->process->processId());
    if (!form->view.pid)
        return false;
    // Into the first field.
    s.click(form->view, QPoint(60, 15));
    return waitUntil([&] { return s.focusedPid() == form->view.pid; });
}

void TestWaylandPasteE2E::twoFieldsOfAForm_data()
{
    QTest::addColumn<Compositor>("compositor");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("programShell");
    QTest::addColumn<QString>("formBackend");
    QTest::addColumn<QString>("formShell");
    // The program as a user starts it (native Wayland on wlroots
    // compositors), and on XWayland.
    for (const Compositor compositor : {Compositor::Sway, Compositor::Labwc}) {
        const QByteArray name = WaylandSession::name(compositor).toUtf8();
        QTest::newRow(name + ": native form") << compositor << "" << "xdg_shell" << "wayland" << "xdg_shell";
        QTest::newRow(name + ": xwayland form") << compositor << "" << "xdg_shell" << "x11" << "xwayland";
        QTest::newRow(name + ": program on XWayland, native form")
            << compositor << "xcb" << "xwayland" << "wayland" << "xdg_shell";
        QTest::newRow(name + ": program on XWayland, xwayland form")
            << compositor << "xcb" << "xwayland" << "x11" << "xwayland";
    }
}

void TestWaylandPasteE2E::twoFieldsOfAForm()
{
    QFETCH(Compositor, compositor);
    QFETCH(QString, platform);
    QFETCH(QString, programShell);
    QFETCH(QString, formBackend);
    QFETCH(QString, formShell);
    if (const QString why = WaylandSession::unavailable(compositor); !why.isEmpty())
        QSKIP(qPrintable(why));
    WaylandSession s(compositor);
    QVERIFY2(s.ok(), qPrintable(s.error()));
    WaylandSession::View program;
    QVERIFY(startProgram(s, platform, &program));
    QCOMPARE(program.shell, programShell);
    Form form;
    QVERIFY(startForm(s, formBackend, &form));
    QCOMPARE(form.view.shell, formShell);

    pick(s, program, 0);
    QVERIFY2(waitUntil([&] { return form.last() == QStringLiteral("こんにちは、世界|"); }, 5000),
             qPrintable(account(form)));
    QVERIFY(waitUntil([&] { return s.focusedPid() == form.view.pid; }));
    // The Tab moved on: the second pick fills the second field.
    pick(s, program, 1);
    QVERIFY2(waitUntil([&] {
        return form.last() == QStringLiteral("こんにちは、世界|second phrase");
    }, 5000), qPrintable(account(form)));
}

void TestWaylandPasteE2E::neverTheOlderXWaylandWindow_data()
{
    QTest::addColumn<Compositor>("compositor");
    for (const Compositor compositor : {Compositor::Sway, Compositor::Labwc})
        QTest::newRow(WaylandSession::name(compositor).toUtf8()) << compositor;
}

void TestWaylandPasteE2E::neverTheOlderXWaylandWindow()
{
    QFETCH(Compositor, compositor);
    if (const QString why = WaylandSession::unavailable(compositor); !why.isEmpty())
        QSKIP(qPrintable(why));
    WaylandSession s(compositor);
    QVERIFY2(s.ok(), qPrintable(s.error()));
    WaylandSession::View program;
    QVERIFY(startProgram(s, QString(), &program));
    Form older, native;
    QVERIFY(startForm(s, QStringLiteral("x11"), &older));
    QVERIFY(startForm(s, QStringLiteral("wayland"), &native));

    pick(s, program, 1);
    QVERIFY2(waitUntil([&] { return native.last() == QStringLiteral("second phrase|"); }, 5000),
             qPrintable(account(native)));
    QTest::qWait(500);
    QCOMPARE(older.last(), QStringLiteral("ready"));
    QCOMPARE(s.focusedPid(), native.view.pid);
}

QTEST_GUILESS_MAIN(TestWaylandPasteE2E)
#include "tst_wayland_paste_e2e.moc"
