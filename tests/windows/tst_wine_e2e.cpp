// The Windows build as a user runs it: the program folder of the download
// (scripts/package-windows.sh) copied into a fresh Wine prefix, run in a
// private X server with a window manager, next to a Win32 form of another
// process (winform.exe). Also runs the core's tests built for Windows, so
// that their tables (CP932 among them) hold there as on Linux.
// Skipped when the Windows build is absent (scripts/build-windows.sh and
// scripts/package-windows.sh make it).
#include "support/Wait.h"
#include "support/WinePrefix.h"
#include "support/XSession.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

// Phrase files: one UTF-8, one CP932 ("お世話になります", "～①" in the
// Windows variant, and "abc").
const QByteArray kUtf8File = QString::fromUtf8("ありがとうございます\r\n漢字かな\r\n").toUtf8();
const QByteArray kCp932File("\x82\xA8\x90\xA2\x98\x62\x82\xC9\x82\xC8\x82\xE8\x82\xDC\x82\xB7\r\n\x81\x60\x87\x40\r\nabc\r\n");
const QString kCp932Text = QString::fromUtf8("お世話になります\n～①\nabc\n");
// "追加しました" in CP932.
const QString kAdded = QString::fromUtf8("追加しました");
const QByteArray kAddedCp932("\x92\xC7\x89\xC1\x82\xB5\x82\xDC\x82\xB5\x82\xBD");

const QString kTitle = QString::fromUtf8("キラキラノートVer1.22  Windows Qt版");

// Places in the window's client area (its layout at 96 dots per inch).
const QPoint kFileRow0(180, 6);      // first entry of the file list
const QPoint kPhraseRow0(60, 116);   // first phrase
const QPoint kPhraseRow1(60, 128);   // second phrase
const QPoint kEdit1(100, 258);
const QPoint kAddButton(292, 20);    // "追加"
const QPoint kCopyAllButton(292, 148); // "すべてコピー"

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read " + path.toUtf8() + ">");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

class TestWineE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowsUnitTests_data();
    void windowsUnitTests();
    void window();
    void bothEncodingsListedAndRead();
    void picksLandInTheOtherProgramsForm();
    void addWritesTheFilesOwnEncoding();
    void settingsBesideTheExe();
    void failingSaveShowsTheErrorAndLosesNothing();

private:
    QProcess *startWine(const QStringList &args);
    void clickTool(QPoint at) const;
    quint64 windowNamed(const QString &program, const QString &caption, int timeoutMs = 60000) const;
    bool startTool();
    QString clipboard() const;
    QString copyAll();
    void screenshot(const QString &name) const;
    QString winePath(const QString &file) const;

    std::unique_ptr<XSession> m_session;
    std::unique_ptr<WinePrefix> m_prefix;
    QString m_wine, m_form, m_package, m_qtBin, m_testsDir, m_logDir;
    QString m_programDir, m_phrases;
    QProcess *m_tool = nullptr;
    quint64 m_window = 0;
};

QString TestWineE2e::winePath(const QString &file) const
{
    const QString driveC = m_prefix->path() + "/drive_c";
    if (file.startsWith(driveC))
        return "C:" + QDir::toNativeSeparators(file.mid(driveC.size()));
    return "Z:" + QDir::toNativeSeparators(file);
}

// The pointer comes to rest before the click: whether a click activates the
// window depends on where the pointer is (the phrase list does not).
void TestWineE2e::clickTool(QPoint at) const
{
    m_session->click(m_window, at, 1, 300);
}

QProcess *TestWineE2e::startWine(const QStringList &args)
{
    return m_session->start(m_wine, args, m_prefix->environment());
}

// Wine names each window's class after its program; the caption is read
// from _NET_WM_NAME (UTF-8), which a search by name may not decode.
quint64 TestWineE2e::windowNamed(const QString &program, const QString &caption, int timeoutMs) const
{
    quint64 found = 0;
    waitUntil([&] {
        const QString out = m_session->run("xdotool", {"search", "--onlyvisible", "--class", program});
        for (const QString &id : out.split('\n', Qt::SkipEmptyParts)) {
            if (m_session->property(id.toULongLong(), "_NET_WM_NAME").section('"', 1, 1) == caption) {
                found = id.toULongLong();
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return found;
}

bool TestWineE2e::startTool()
{
    m_tool = startWine({"C:\\kirakira\\kirakira.exe"});
    m_window = windowNamed("kirakira.exe", kTitle);
    return m_window != 0;
}

QString TestWineE2e::clipboard() const
{
    return m_session->run("xclip", {"-o", "-selection", "clipboard"}).replace("\r\n", "\n");
}

// "すべてコピー", and what the clipboard then holds (line breaks as LF).
QString TestWineE2e::copyAll()
{
    m_session->run("xclip", {"-i", "-selection", "clipboard", "/dev/null"});
    clickTool(kCopyAllButton);
    QString text;
    waitUntil([&] { return !(text = clipboard()).isEmpty(); }, 10000);
    return text;
}

void TestWineE2e::screenshot(const QString &name) const
{
    QDir().mkpath(m_logDir);
    const QString file = m_logDir + "/" + name + ".png";
    m_session->run("import", {"-window", "root", file});
    qInfo("screenshot: %s", qPrintable(file));
}

void TestWineE2e::initTestCase()
{
    const QString build = qEnvironmentVariable("KIRAKIRA_WINDOWS_BUILD");
    if (build.isEmpty())
        QSKIP("no Windows build named (KIRAKIRA_WINDOWS_BUILD_DIR is empty in this build: the sanitizer build leaves "
              "the Windows run to the release build)");
    const QStringList packages = QDir(build).entryList({"kirakira-*-windows-x64"}, QDir::Dirs);
    if (build.isEmpty() || packages.isEmpty() || !QFile::exists(build + "/" + packages.first() + "/kirakira.exe"))
        QSKIP(qPrintable("no Windows build in '" + build
                         + "': run scripts/build-windows.sh and scripts/package-windows.sh first"));
    m_package = build + "/" + packages.first();
    m_testsDir = build + "/tests";
    // The Qt of the Windows build, for the tests' Qt6Test.dll.
    const QString cache = QString::fromUtf8(contentOf(build + "/CMakeCache.txt"));
    const QRegularExpressionMatch qt = QRegularExpression("KIRAKIRA_QT_WINDOWS_PREFIX:[A-Z]*=(.*)").match(cache);
    m_qtBin = qt.hasMatch() ? qt.captured(1).trimmed() + "/bin" : QString();
    m_wine = qEnvironmentVariable("KIRAKIRA_WINE");
    m_form = qEnvironmentVariable("KIRAKIRA_WINFORM");
    m_logDir = qEnvironmentVariable("KIRAKIRA_TEST_LOG_DIR");
    QVERIFY2(!m_wine.isEmpty(), "wine64 was not found when the build was configured (scripts/deps.sh test installs it)");
    QVERIFY2(QFile::exists(m_form), qPrintable(m_form));
    m_session = std::make_unique<XSession>();
    QVERIFY2(m_session->ok(), qPrintable(m_session->error()));
    m_prefix = std::make_unique<WinePrefix>(*m_session, m_wine);
    QVERIFY(m_prefix->boot());

    // The program folder as the zip holds it, and a folder of phrase files.
    m_programDir = m_prefix->path() + "/drive_c/kirakira";
    QVERIFY(copyTree(m_package, m_programDir));
    m_phrases = m_prefix->path() + "/drive_c/phrases";
    QVERIFY(QDir().mkpath(m_phrases));
    QVERIFY(writeFile(m_phrases + "/utf8.txt", kUtf8File));
    QVERIFY(writeFile(m_phrases + "/sjis.txt", kCp932File));
    // Settings of an earlier run: the UTF-8 file, 貼り付け and Tab on.
    QVERIFY(writeFile(m_programDir + "/kirakira.ini", "C:\\phrases\r\nC:\\phrases\\utf8.txt\r\n1\r\n1\r\n1\r\n"));
}

void TestWineE2e::cleanupTestCase()
{
    m_prefix.reset();
}

void TestWineE2e::windowsUnitTests_data()
{
    QTest::addColumn<QString>("exe");
    for (const QString &name : QDir(m_testsDir).entryList({"tst_*.exe"}, QDir::Files))
        QTest::newRow(qPrintable(name)) << m_testsDir + "/" + name;
    if (QDir(m_testsDir).entryList({"tst_*.exe"}, QDir::Files).isEmpty())
        QTest::newRow("none built") << QString();
}

void TestWineE2e::windowsUnitTests()
{
    QFETCH(QString, exe);
    QVERIFY2(!exe.isEmpty(), qPrintable("no tests in " + m_testsDir + " (KIRAKIRA_BUILD_TESTS=OFF?)"));
    // Qt Test's output of a program without a console is not seen through
    // Wine's pipes: the log goes to a file.
    const QString log = m_prefix->path() + "/drive_c/" + QFileInfo(exe).completeBaseName() + ".txt";
    QProcess run;
    QProcessEnvironment env = m_prefix->environment();
    // The Qt and runtime DLLs: the program folder's, and Qt's own for QtTest.
    env.insert("WINEPATH", winePath(m_programDir) + ";" + winePath(m_qtBin));
    env.insert("QT_QPA_PLATFORM", "minimal");
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(m_wine, {exe, "-o", winePath(log) + ",txt"});
    QVERIFY(run.waitForFinished(180000));
    const QString output = QString::fromUtf8(run.readAll() + contentOf(log));
    QVERIFY2(run.exitCode() == 0 && output.contains(QRegularExpression("Totals: [1-9][0-9]* passed, 0 failed")),
             qPrintable(output));
}

void TestWineE2e::window()
{
    QVERIFY2(startTool(), "no window with the caption appeared");
    QCOMPARE(m_session->property(m_window, "_NET_WM_NAME").section('"', 1, 1), kTitle);
    QCOMPARE(m_session->clientSize(m_window), QSize(329, 291));
    // Lower-left: left edge at 0, bottom 50 pixels above the screen's (the
    // frame Wine counts may differ a little from the window manager's). The
    // window is placed once its frame is known, a moment after it appears.
    QPoint origin;
    int bottom = 0;
    waitUntil([&] {
        origin = m_session->clientOrigin(m_window);
        const QList<int> frame = m_session->frameExtents(m_window);
        bottom = origin.y() + 291 + (frame.size() == 4 ? frame[3] : 0);
        return origin.x() <= 12 && bottom >= 768 - 50 - 20 && bottom <= 768 - 50 + 12;
    }, 5000);
    QVERIFY2(origin.x() <= 12, qPrintable(QString::number(origin.x())));
    QVERIFY2(bottom >= 768 - 50 - 20 && bottom <= 768 - 50 + 12, qPrintable(QString::number(bottom)));
    QVERIFY(m_session->hasState(m_window, "ABOVE"));
}

void TestWineE2e::bothEncodingsListedAndRead()
{
    QVERIFY(m_window);
    // The settings selected utf8.txt, the second entry.
    QCOMPARE(copyAll(), QString::fromUtf8(kUtf8File).replace("\r\n", "\n"));
    // The first entry is sjis.txt (the list is sorted).
    clickTool(kFileRow0);
    QTest::qWait(1000);
    QCOMPARE(copyAll(), kCp932Text);
    screenshot("wine-cp932-file");
}

void TestWineE2e::picksLandInTheOtherProgramsForm()
{
    QVERIFY(m_window);
    const QString result = m_prefix->path() + "/drive_c/form.txt";
    startWine({m_form, "C:\\form.txt"});
    const quint64 form = windowNamed("winform.exe", "Kirakira test form");
    QVERIFY2(form, "the form did not appear");
    QVERIFY(waitUntil([&] { return QFile::exists(result); }, 20000));
    m_session->run("xdotool", {"windowactivate", "--sync", QString::number(form)});
    QVERIFY(waitUntil([&] { return m_session->activeWindow() == form; }, 10000));

    // Two picks: each returns to the form, pastes and moves on with Tab.
    clickTool(kPhraseRow0);
    QVERIFY2(waitUntil([&] { return contentOf(result) == QString::fromUtf8("お世話になります\n\n").toUtf8(); }, 15000),
             contentOf(result).constData());
    clickTool(kPhraseRow1);
    QVERIFY2(waitUntil([&] { return contentOf(result) == QString::fromUtf8("お世話になります\n～①\n").toUtf8(); }, 15000),
             contentOf(result).constData());
    screenshot("wine-form-filled");
}

void TestWineE2e::addWritesTheFilesOwnEncoding()
{
    QVERIFY(m_window);
    // Japanese into Edit1 through the clipboard, then "追加".
    // In the foreground, so that the session ends it.
    QProcess *owner = m_session->start("xclip", {"-quiet", "-i", "-selection", "clipboard"});
    owner->write(kAdded.toUtf8());
    owner->closeWriteChannel();
    QVERIFY(waitUntil([&] { return clipboard() == kAdded; }, 5000));
    clickTool(kEdit1);
    m_session->key("ctrl+a");
    m_session->key("ctrl+v");
    QTest::qWait(500);
    clickTool(kAddButton);
    const QByteArray expected = kCp932File + kAddedCp932 + "\r\n";
    QVERIFY2(waitUntil([&] { return contentOf(m_phrases + "/sjis.txt") == expected; }, 10000),
             contentOf(m_phrases + "/sjis.txt").toHex(' ').constData());
}

void TestWineE2e::settingsBesideTheExe()
{
    QVERIFY(m_window);
    QVERIFY(m_session->closeWithAltF4(m_window, m_tool));
    QCOMPARE(contentOf(m_programDir + "/kirakira.ini"),
             QByteArray("C:\\phrases\r\nC:\\phrases\\sjis.txt\r\n1\r\n1\r\n1\r\n"));
    // The next start comes back to the same file.
    QVERIFY2(startTool(), "no window after the restart");
    QCOMPARE(copyAll(), kCp932Text + kAdded + "\n");
}

void TestWineE2e::failingSaveShowsTheErrorAndLosesNothing()
{
    QVERIFY(m_window);
    const QString ready = m_prefix->path() + "/drive_c/locked.ready";
    QProcess *locker = startWine({m_form, "--lock", "C:\\phrases\\sjis.txt", "C:\\locked.ready"});
    QVERIFY(waitUntil([&] { return QFile::exists(ready); }, 20000));
    const QByteArray before = contentOf(m_phrases + "/sjis.txt");

    clickTool(kEdit1);
    m_session->key("ctrl+a");
    m_session->run("xdotool", {"type", "--delay", "80", "xyz"});
    clickTool(kAddButton);
    // The error box, captioned with the application title.
    const quint64 box = windowNamed("kirakira.exe", "kirakira", 15000);
    QVERIFY2(box, "no error box");
    screenshot("wine-save-error");
    m_session->run("xdotool", {"windowactivate", "--sync", QString::number(box)});
    m_session->key("Return");
    XSession::stop(locker);

    QCOMPARE(contentOf(m_phrases + "/sjis.txt"), before);
    // The phrase is still in the list and the text buffer.
    QVERIFY(waitUntil([&] { return windowNamed("kirakira.exe", "kirakira", 1000) == 0; }, 10000));
    QCOMPARE(copyAll(), kCp932Text + kAdded + "\nxyz\n");
}

QTEST_GUILESS_MAIN(TestWineE2e)
#include "tst_wine_e2e.moc"
