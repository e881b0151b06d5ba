// `cmake --install` into a temporary prefix: the installed files, the desktop
// entry and the metadata, and the installed program, which starts and keeps
// its settings in the user's configuration folder, not beside itself.
#include "support/TempTree.h"
#include "support/XSession.h"
#include "support/Wait.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QTest>

namespace {

const QString kAppId = QStringLiteral("io.github.kirakira.Kirakira");

// Runs a tool to its end; its exit code (-1 when it did not end normally).
int runTool(const QString &program, const QStringList &args, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ended = p.waitForFinished(120000);
    *output = QString::fromUtf8(p.readAll());
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QStringList entries(const QString &folder, QDir::Filters filters)
{
    return QDir(folder).entryList(filters | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void onlyTheProgramInBin();
    void icons_data();
    void icons();
    void entryNamesInstalledFiles();
    void validators_data();
    void validators();
    void settingsGoToConfigHome();

private:
    QString installed(const QString &relative) const { return m_tree.at("prefix/" + relative); }
    TempTree m_tree;
};

void TestInstall::initTestCase()
{
    QString output;
    const int code = runTool(qEnvironmentVariable("CMAKE_COMMAND", "cmake"),
                             {"--install", qEnvironmentVariable("KIRAKIRA_BUILD_DIR"), "--prefix", m_tree.at("prefix")},
                             &output);
    QVERIFY2(code == 0, qPrintable(output));
}

void TestInstall::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("program") << "bin/kirakira" << true;
    QTest::newRow("desktop entry") << "share/applications/" + kAppId + ".desktop" << false;
    QTest::newRow("metainfo") << "share/metainfo/" + kAppId + ".metainfo.xml" << false;
    QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/" + kAppId + ".svg" << false;
    QTest::newRow("manual page") << "share/man/man1/kirakira.1.gz" << false;
    QTest::newRow("copyright") << "share/doc/kirakira/copyright" << false;
    // Its presence tells the program that it runs from an installed prefix.
    QTest::newRow("data folder") << "share/kirakira/README.md" << false;
}

void TestInstall::installedFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(installed(path));
    QVERIFY2(file.isFile() && file.size() > 0, qPrintable(path));
    QCOMPARE(file.isExecutable(), executable);
}

void TestInstall::onlyTheProgramInBin()
{
    QCOMPARE(entries(installed("bin"), QDir::AllEntries | QDir::Hidden), QStringList{"kirakira"});
}

void TestInstall::icons_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%dx%d", size, size) << size;
}

void TestInstall::icons()
{
    QFETCH(int, size);
    const QString folder = QStringLiteral("%1x%1").arg(size);
    QImageReader png(installed("share/icons/hicolor/" + folder + "/apps/" + kAppId + ".png"));
    QCOMPARE(png.format(), QByteArray("png"));
    QCOMPARE(png.size(), QSize(size, size));
    QVERIFY(!png.read().isNull());
    const QStringList themeFolders = entries(installed("share/icons/hicolor"), QDir::Dirs);
    QVERIFY2(themeFolders.contains(folder), qPrintable(themeFolders.join(' ')));
}

// The desktop entry starts the installed program, by its full path (KWin
// grants the interfaces the entry lists to the program at that path), with
// the installed icon, and the metadata names that entry.
void TestInstall::entryNamesInstalledFiles()
{
    const QByteArray entry = TempTree::read(installed("share/applications/" + kAppId + ".desktop"));
    const auto value = [&entry](const QByteArray &key) {
        for (const QByteArray &line : entry.split('\n'))
            if (line.startsWith(key + '='))
                return QString::fromUtf8(line.mid(key.size() + 1));
        return QString();
    };
    QCOMPARE(value("Exec"), installed("bin/kirakira"));
    QVERIFY(QFileInfo(value("Exec")).isExecutable());
    QCOMPARE(value("X-KDE-Wayland-Interfaces"),
             QString("org_kde_kwin_fake_input,org_kde_plasma_window_management"));
    QCOMPARE(value("Icon"), kAppId);
    QCOMPARE(value("Categories"), QString("Utility;"));
    QCOMPARE(value("Name[ja]"), QString("キラキラノート"));

    const QByteArray metainfo = TempTree::read(installed("share/metainfo/" + kAppId + ".metainfo.xml"));
    QVERIFY(metainfo.contains("<launchable type=\"desktop-id\">" + kAppId.toUtf8() + ".desktop</launchable>"));
    QVERIFY(metainfo.contains("<binary>kirakira</binary>"));
}

void TestInstall::validators_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("desktop entry") << "desktop-file-validate"
                                   << QStringList{installed("share/applications/" + kAppId + ".desktop")};
    // AppStream 1.0 and later warn about a missing homepage URL: the project
    // has none to name yet, so that one finding is taken as a note there.
    QString version;
    runTool("appstreamcli", {"--version"}, &version);
    QStringList metainfo{"validate", "--no-net"};
    if (!version.contains("version: 0."))
        metainfo << "--override=url-homepage-missing=info";
    QTest::newRow("metainfo") << "appstreamcli"
                              << metainfo + QStringList{installed("share/metainfo/" + kAppId + ".metainfo.xml")};
}

// Clean: no error and no warning (appstreamcli's pedantic notes are allowed).
void TestInstall::validators()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QString output;
    QCOMPARE(runTool(program, args, &output), 0);
    for (const QString &line : output.split('\n'))
        QVERIFY2(!line.startsWith("E:") && !line.startsWith("W:") && !line.contains("error") && !line.contains("warning"),
                 qPrintable(output));
}

void TestInstall::settingsGoToConfigHome()
{
    const QString bin = installed("bin");
    // Root may write the program folder: the install alone must decide.
    QVERIFY(QFileInfo(bin).isWritable());
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", m_tree.folder("config"));
    env.insert("HOME", m_tree.folder("home"));

    XSession x;
    QVERIFY2(x.ok(), qPrintable(x.error()));
    QProcess *app = x.start(bin + "/kirakira", {}, env);
    const quint64 w = x.windowOfPid(app->processId());
    QVERIFY(w);
    QVERIFY(waitUntil([&] { return x.property(w, "_NET_WM_NAME").contains("Ver1.22"); }));
    x.run("xdotool", {"windowactivate", "--sync", QString::number(w)});
    x.key("alt+F4");
    QVERIFY(app->waitForFinished(10000));
    QCOMPARE(app->exitCode(), 0);

    const QByteArray written = TempTree::read(m_tree.at("config/kirakira/kirakira.ini"));
    QCOMPARE(written.count("\r\n"), 5);
    QVERIFY(written.startsWith(bin.toUtf8() + "\r\n"));
    QVERIFY(!QFileInfo::exists(bin + "/kirakira.ini"));
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
