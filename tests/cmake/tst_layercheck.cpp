// The build's layer check on small trees: a core file that reaches up to
// the window, the platform layer or a Gui/Widgets header stops the build,
// and one that stays in the core passes.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A failed check in here marks the test as failed but returns only from this helper, so the caller
// carries on.
void writeFile(const QString &path, const QByteArray &text)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

// An exitCode of -1 stands for a run that gave no exit code of its own: cmake did not start, ran
// past the time limit or crashed.
struct CheckRun {
    int exitCode = -1;
    QString output;
};

// Runs the check as a cmake script. The -D values come before -P because cmake defines them for
// the script only in that order.
CheckRun runCheck(const QString &src, const QString &qtCore, const QString &stamp)
{
    QProcess cmake;
    // CMake writes its errors to stderr; merging the channels puts them in the output that check()
    // searches.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(KIRAKIRA_CMAKE),
                {QStringLiteral("-DSRC=") + src, QStringLiteral("-DQTCORE_INCLUDE=") + qtCore,
                 QStringLiteral("-DSTAMP=") + stamp, QStringLiteral("-P"), QStringLiteral(KIRAKIRA_LAYER_CHECK)});
    if (!cmake.waitForFinished(60000))
        return {};
    // exitCode() means something only after a normal exit, so a crash is turned into -1.
    return {cmake.exitStatus() == QProcess::NormalExit ? cmake.exitCode() : -1, QString::fromUtf8(cmake.readAll())};
}

} // namespace

class TestLayerCheck : public QObject {
    Q_OBJECT
private slots:
    void check_data();
    void check();
};

// Each row gives a path below src, the include lines put into it, and whether the check should
// accept them.
void TestLayerCheck::check_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("include");
    QTest::addColumn<bool>("passes");

    QTest::newRow("core uses another subsystem's core") << "phrasebook/core/A.cpp" << QByteArray("#include \"settings/core/B.h\"") << true;
    QTest::newRow("core uses fs") << "settings/core/A.h" << QByteArray("#include \"fs/Files.h\"") << true;
    QTest::newRow("core uses Qt Core") << "clip/core/A.cpp" << QByteArray("#include <QString>\n#include <QtCore/QFile>") << true;
    QTest::newRow("core uses the standard library") << "filecmds/core/A.cpp" << QByteArray("#include <vector>\n#include <sys/stat.h>") << true;
    // The same include is refused from phrasebook/core/A.cpp below: the directory of the including
    // file decides.
    QTest::newRow("handler reaches the window") << "phrasebook/Editing.cpp" << QByteArray("#include \"app/Unit1.h\"") << true;
    QTest::newRow("fs uses fs") << "fs/Files.cpp" << QByteArray("#include \"fs/NativeFiles.h\"") << true;

    QTest::newRow("core reaches the window") << "phrasebook/core/A.cpp" << QByteArray("#include \"app/Unit1.h\"") << false;
    QTest::newRow("core header reaches the platform") << "settings/core/A.h" << QByteArray("#include \"platform/Dialogs.h\"") << false;
    QTest::newRow("core reaches a handler header") << "phrasebook/core/A.cpp" << QByteArray("#include \"phrasebook/Browse.h\"") << false;
    QTest::newRow("indented include") << "filecmds/core/A.cpp" << QByteArray("#  include \"app/Unit1.h\"") << false;
    QTest::newRow("bare Widgets header") << "phrasebook/core/A.cpp" << QByteArray("#include <QWidget>") << false;
    QTest::newRow("Gui module path") << "phrasebook/core/A.cpp" << QByteArray("#include <QtGui/QImage>") << false;
    QTest::newRow("Widgets module") << "settings/core/A.cpp" << QByteArray("#include <QtWidgets>") << false;
    QTest::newRow("fs reaches up to a subsystem's core") << "fs/Files.cpp" << QByteArray("#include \"phrasebook/core/PhraseText.h\"") << false;
}

void TestLayerCheck::check()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, include);
    QFETCH(bool, passes);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString src = dir.filePath(QStringLiteral("src"));
    const QString qtCore = dir.filePath(QStringLiteral("QtCore"));
    // QWidget gets no header here, unlike the QString and QFile that the passing rows include.
    for (const char *header : {"QString", "QFile", "QtCore"})
        writeFile(qtCore + QLatin1Char('/') + QLatin1String(header), "#pragma once\n");
    // A clean neighbour, so the check has more than the one file to read.
    writeFile(src + QStringLiteral("/fs/FileName.h"), "#pragma once\n#include <QString>\n");
    writeFile(src + QLatin1Char('/') + file, "// a file\n" + include + "\n\nint x;\n");
    const QString stamp = dir.filePath(QStringLiteral("stamp"));

    const CheckRun run = runCheck(src, qtCore, stamp);
    QCOMPARE(run.exitCode == 0, passes);
    // The directory is new for each row, so a stamp found here was written by this run: it must
    // exist after a pass and be missing after a refusal.
    QCOMPARE(QFile::exists(stamp), passes);
    // An exitCode of -1 also compares as "not passed" above. A run that timed out has empty output
    // and fails here instead of counting as a refusal.
    if (!passes) {
        // The message names the file and the line.
        QVERIFY2(run.output.contains(file), qPrintable(run.output));
        // Refused rows hold a single include line, which must appear as written, inner spaces
        // kept, as in "#  include".
        QVERIFY2(run.output.contains(QString::fromUtf8(include.trimmed())), qPrintable(run.output));
    }
}

QTEST_APPLESS_MAIN(TestLayerCheck)
#include "tst_layercheck.moc"
