// The Windows checks: the Qt-free Windows pieces (paste back end, file-system
// seam), cross-compiled into wintest.exe, run under Wine in a private X
// server with a Wine prefix made for this run.
#include "support/WinePrefix.h"
#include "support/XSession.h"

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// wintest.exe runs a single time in initTestCase(), which sorts its output into m_results; each
// row of checks() then looks up its own result there, so one failing row does not keep the others
// from being reported.
class TestWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void checks_data();
    void checks();

private:
    std::unique_ptr<XSession> m_session;
    // Declared after m_session because it holds a reference to it: members are destroyed in
    // reverse order, so the prefix goes first.
    std::unique_ptr<WinePrefix> m_prefix;
    QString m_wine;
    QMap<QString, QString> m_results;  // check name -> "PASS" or the failure
    QString m_output;
};

void TestWindows::initTestCase()
{
    m_wine = qEnvironmentVariable("KIRAKIRA_WINE");
    const QString program = qEnvironmentVariable("KIRAKIRA_WINTEST");
    QVERIFY2(!m_wine.isEmpty(), "wine64 was not found when the build was configured (scripts/deps.sh test installs it)");
    QVERIFY2(QFile::exists(program), qPrintable(program));
    m_session = std::make_unique<XSession>();
    QVERIFY2(m_session->ok(), qPrintable(m_session->error()));
    m_prefix = std::make_unique<WinePrefix>(*m_session, m_wine);
    QVERIFY(m_prefix->boot());

    QElapsedTimer timer;
    timer.start();
    QProcess run;
    run.setProcessEnvironment(m_prefix->environment());
    run.start(m_wine, {program});
    // Fails when the program did not start or took over two minutes. Its exit code is only logged;
    // the PASS and FAIL lines decide.
    QVERIFY(run.waitForFinished(120000));
    m_output = QString::fromLocal8Bit(run.readAllStandardOutput());
    qInfo("wintest.exe ran in %.1f s, exit code %d", timer.elapsed() / 1000.0, run.exitCode());
    // For "FAIL told once -- reason" the key is "told once" and the value the whole line; "PASS
    // told once" stores just PASS.
    for (const QString &line : m_output.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("PASS "))
            m_results.insert(line.mid(5).trimmed(), "PASS");
        else if (line.startsWith("FAIL "))
            m_results.insert(line.mid(5).section(" -- ", 0, 0).trimmed(), line.trimmed());
    }
}

void TestWindows::cleanupTestCase()
{
    // Stops Wine while the X session still runs, since the prefix's destructor asks the session
    // for its environment.
    m_prefix.reset();
}

void TestWindows::checks_data()
{
    QTest::addColumn<QString>("check");
    // These must match the names wintest.exe prints letter for letter. A check added there is not
    // reported until it is listed here.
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
        "save record written",
        "no recovery while a save runs",
        "mixed file put back and told",
        "leftovers removed, the user's file kept",
        "told once",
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
    // A check with no line in the output fails too, so a program that ends midway does not pass.
    QVERIFY2(m_results.contains(check), qPrintable("not run; the program printed:\n" + m_output));
    QVERIFY2(m_results.value(check) == "PASS", qPrintable(m_results.value(check)));
}

QTEST_GUILESS_MAIN(TestWindows)
#include "tst_windows.moc"
