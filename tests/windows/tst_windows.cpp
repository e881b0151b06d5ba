// The Windows checks: the Qt-free Windows pieces (paste back end, file-system
// seam), cross-compiled into wintest.exe, run under Wine in a private X
// server with a Wine prefix made for this run.
#include "support/XSession.h"

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void checks_data();
    void checks();

private:
    QProcessEnvironment wineEnvironment() const;

    std::unique_ptr<XSession> m_session;
    QTemporaryDir m_prefix;
    QString m_wine;
    QMap<QString, QString> m_results;  // check name -> "PASS" or the failure
    QString m_output;
};

QProcessEnvironment TestWindows::wineEnvironment() const
{
    QProcessEnvironment env = m_session->environment();
    env.insert("WINEPREFIX", m_prefix.path());
    env.insert("WINEDEBUG", "-all");
    // No offer to install Mono or Gecko: the checks need neither.
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
    return env;
}

void TestWindows::initTestCase()
{
    m_wine = qEnvironmentVariable("KIRAKIRA_WINE");
    const QString program = qEnvironmentVariable("KIRAKIRA_WINTEST");
    QVERIFY2(!m_wine.isEmpty(), "wine64 was not found when the build was configured (scripts/deps.sh test installs it)");
    QVERIFY2(QFile::exists(program), qPrintable(program));
    QVERIFY(m_prefix.isValid());
    m_session = std::make_unique<XSession>();
    QVERIFY2(m_session->ok(), qPrintable(m_session->error()));

    // A new prefix: Wine makes it on the first start, which takes most of the time.
    QElapsedTimer timer;
    timer.start();
    QProcess boot;
    boot.setProcessEnvironment(wineEnvironment());
    boot.setProcessChannelMode(QProcess::ForwardedChannels);
    boot.start(m_wine, {"wineboot", "--init"});
    QVERIFY(boot.waitForFinished(240000));
    qInfo("Wine prefix made in %.1f s", timer.elapsed() / 1000.0);

    timer.restart();
    QProcess run;
    run.setProcessEnvironment(wineEnvironment());
    run.start(m_wine, {program});
    QVERIFY(run.waitForFinished(120000));
    m_output = QString::fromLocal8Bit(run.readAllStandardOutput());
    qInfo("wintest.exe ran in %.1f s, exit code %d", timer.elapsed() / 1000.0, run.exitCode());
    for (const QString &line : m_output.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("PASS "))
            m_results.insert(line.mid(5).trimmed(), "PASS");
        else if (line.startsWith("FAIL "))
            m_results.insert(line.mid(5).section(" -- ", 0, 0).trimmed(), line.trimmed());
    }
}

void TestWindows::cleanupTestCase()
{
    if (!m_session || m_wine.isEmpty())
        return;
    // Ends this prefix's wineserver (and with it every Wine process of the run).
    QProcess stop;
    stop.setProcessEnvironment(wineEnvironment());
    stop.start(QFileInfo(m_wine).path() + "/wineserver", {"-k"});
    stop.waitForFinished(20000);
}

void TestWindows::checks_data()
{
    QTest::addColumn<QString>("check");
    const char *checks[] = {
        "rename refuses an existing name",
        "refused rename leaves both files",
        "rename to a free name",
        "save replaces the file",
        "save creates a new file",
        "hard-linked file is written in place",
        "both names show the new text",
        "forced write in place, cut to the new size",
        "no temporary file or backup copy left",
        "folder is writable",
        "target window has the focus",
        "clipboard check: taken by this program",
        "paste reaches the first edit control",
        "Tab moves the focus to the second edit control",
        "second edit control stays empty",
        "clipboard check: owned by another window",
    };
    for (const char *check : checks)
        QTest::newRow(check) << QString::fromLatin1(check);
}

void TestWindows::checks()
{
    QFETCH(QString, check);
    QVERIFY2(m_results.contains(check), qPrintable("not run; the program printed:\n" + m_output));
    QVERIFY2(m_results.value(check) == "PASS", qPrintable(m_results.value(check)));
}

QTEST_GUILESS_MAIN(TestWindows)
#include "tst_windows.moc"
