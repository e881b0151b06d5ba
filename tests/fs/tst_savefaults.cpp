// Faults and crashes at every step of a save: a phrase file saved by 追加
// and 削除, the settings file saved at close, each by the normal replacing
// save and written in place (a hard-linked file). The window runs without
// a display in save_actor; faults.cpp makes one call on one file fail, or
// kills the process there. Afterwards the file holds its old or its new
// text whole and the message says what happened, or the message names the
// copy that holds the old text; a restart puts back a file a crash left
// mixed and says so; nothing of the tool's is left beside the files or in
// the backup folder; and a later 追加 saves.
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

namespace {

struct Fault {
    QString call;
    QString path;
    int nth = 1;
    int count = 1;
    QString effect;
};

struct Run {
    bool killed = false;
    int exitCode = -1;
    QString dialogs;  // every dialog's text, one a line
    QString status;   // the status bar after start
};

QByteArray phrasesOld()
{
    QByteArray text;
    for (int i = 0; i < 300; ++i)
        text += QByteArray("phrase ") + QByteArray::number(i).rightJustified(3, '0') + "\r\n";
    return text;
}

QByteArray settingsText(const QString &folder, const QString &file, const QByteArray &paste)
{
    return QFile::encodeName(folder) + "\r\n" + QFile::encodeName(file) + "\r\n" + paste + "\r\n0\r\n1\r\n";
}

} // namespace

class TestSaveFaults : public QObject {
    Q_OBJECT
private slots:
    void faultOrCrashLosesNothing_data();
    void faultOrCrashLosesNothing();
    void laterEditIsNotWrittenOver();

private:
    struct Folders {
        QString data, conf, notes;
        QByteArray oldPhrases;
    };
    // The cache and runtime folders the program gets, and data/notes.txt
    // holding the old phrases.
    Folders setUpFolders(TempTree &tree);
    Run act(const QString &settings, const QString &action, const Fault &fault = {});

    QString m_cache;
    QString m_runtime;
};

TestSaveFaults::Folders TestSaveFaults::setUpFolders(TempTree &tree)
{
    m_cache = tree.folder("cache");
    m_runtime = tree.folder("runtime");
    QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Folders f;
    f.data = QDir(tree.folder("data")).canonicalPath();
    f.conf = QDir(tree.folder("conf")).canonicalPath();
    f.oldPhrases = phrasesOld();
    tree.file("data/notes.txt", f.oldPhrases);
    f.notes = f.data + "/notes.txt";
    return f;
}

Run TestSaveFaults::act(const QString &settings, const QString &action, const Fault &fault)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CACHE_HOME", m_cache);
    env.insert("XDG_RUNTIME_DIR", m_runtime);
    if (!fault.call.isEmpty()) {
        env.insert("LD_PRELOAD", QCoreApplication::applicationDirPath() + "/libkirakira_faults.so");
        // Under AddressSanitizer the injector comes before its runtime.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        env.insert("KIRAKIRA_FAULT_CALL", fault.call);
        env.insert("KIRAKIRA_FAULT_PATH", fault.path);
        env.insert("KIRAKIRA_FAULT_NTH", QString::number(fault.nth));
        env.insert("KIRAKIRA_FAULT_COUNT", QString::number(fault.count));
        env.insert("KIRAKIRA_FAULT_EFFECT", fault.effect);
    }
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QCoreApplication::applicationDirPath() + "/save_actor", {settings, action});
    Run run;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.killed = p.exitStatus() == QProcess::CrashExit;
    run.exitCode = p.exitCode();
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (!err.isEmpty())
        qInfo("save_actor: %s", qPrintable(err));
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("dialog: "))
            run.dialogs += line.mid(8) + '\n';
        else if (line.startsWith("status: "))
            run.status = line.mid(8);
    }
    return run;
}

void TestSaveFaults::faultOrCrashLosesNothing_data()
{
    QTest::addColumn<QString>("action");   // add, delete, close
    QTest::addColumn<bool>("inPlace");     // the file is hard-linked, so it is written in place
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("count");        // matching calls that fail (0: all)
    QTest::addColumn<QString>("effect");
    QTest::addColumn<QString>("afterFault");  // old, new, or mixed (a crash or a failed restore)
    QTest::addColumn<QString>("message");     // part of the error box's text; empty: no dialog
    QTest::addColumn<bool>("restoredAtRestart");

    const QString noSpace = "ENOSPC", io = "EIO";
    const QString newFile = "/.notes.txt.", phrases = "data/notes.txt";
    const QString newSettings = "/.kirakira.ini.", settings = "conf/kirakira.ini";
    const QString cannotCreate = "を作成できません", writeError = "ストリームへの書き込みエラー";
    const QString kept = "元の内容は ";

    // The check that no other program changed the file.
    QTest::newRow("add: check cannot open (EMFILE)") << "add" << false << "open" << phrases << 1 << "EMFILE"
        << "old" << "確かめられなかった" << false;
    QTest::newRow("delete: check cannot open (EMFILE)") << "delete" << true << "open" << phrases << 1 << "EMFILE"
        << "old" << "確かめられなかった" << false;
    // The replacing save.
    QTest::newRow("add: new file cannot be made (EMFILE)") << "add" << false << "open" << newFile << 1 << "EMFILE"
        << "old" << cannotCreate << false;
    QTest::newRow("add: new file refused (EACCES), written in place") << "add" << false << "open" << newFile << 0
        << "EACCES" << "new" << "" << false;
    QTest::newRow("add: new file, first write ENOSPC") << "add" << false << "write" << newFile << 1 << noSpace
        << "old" << writeError << false;
    QTest::newRow("delete: new file, short write then ENOSPC") << "delete" << false << "write" << newFile << 0
        << "short" << "old" << writeError << false;
    QTest::newRow("delete: new file, write EIO") << "delete" << false << "write" << newFile << 1 << io
        << "old" << writeError << false;
    QTest::newRow("add: new file, fsync EIO") << "add" << false << "fsync" << newFile << 1 << io
        << "old" << writeError << false;
    QTest::newRow("add: new file, close EIO") << "add" << false << "close" << newFile << 1 << io
        << "old" << writeError << false;
    QTest::newRow("add: rename EXDEV") << "add" << false << "rename" << phrases << 1 << "EXDEV"
        << "old" << cannotCreate << false;
    QTest::newRow("delete: rename EIO") << "delete" << false << "rename" << phrases << 1 << io
        << "old" << cannotCreate << false;
    QTest::newRow("add: record cannot be written, saved unrecorded") << "add" << false << "open" << ".save" << 0
        << noSpace << "new" << "" << false;
    // The write in place.
    QTest::newRow("add: backup cannot be made") << "add" << true << "open" << ".old" << 1 << noSpace
        << "old" << cannotCreate << false;
    QTest::newRow("delete: backup write ENOSPC") << "delete" << true << "write" << ".old" << 1 << noSpace
        << "old" << writeError << false;
    QTest::newRow("delete: backup fsync EIO") << "delete" << true << "fsync" << ".old" << 1 << io
        << "old" << writeError << false;
    QTest::newRow("delete: record write ENOSPC") << "delete" << true << "write" << ".save" << 1 << noSpace
        << "old" << cannotCreate << false;
    QTest::newRow("delete: overwrite short then ENOSPC, put back") << "delete" << true << "write" << phrases << 2
        << "short" << "old" << writeError << false;
    QTest::newRow("add: overwrite fsync EIO, put back") << "add" << true << "fsync" << phrases << 1 << io
        << "old" << writeError << false;
    QTest::newRow("delete: cut EIO, put back") << "delete" << true << "ftruncate" << phrases << 1 << io
        << "old" << writeError << false;
    QTest::newRow("delete: overwrite fails and so does putting back") << "delete" << true << "write" << phrases << 0
        << "short" << "mixed" << kept << true;
    // The settings file at close.
    QTest::newRow("close: new file, write ENOSPC") << "close" << false << "write" << newSettings << 1 << noSpace
        << "old" << cannotCreate << false;
    QTest::newRow("close: rename EIO") << "close" << false << "rename" << settings << 1 << io
        << "old" << cannotCreate << false;
    QTest::newRow("close: in place, short write then ENOSPC, put back") << "close" << true << "write" << settings
        << 2 << "short" << "old" << cannotCreate << false;
    QTest::newRow("close: in place, backup fsync EIO") << "close" << true << "fsync" << ".old" << 1 << io
        << "old" << cannotCreate << false;
    QTest::newRow("close: in place, overwrite fails and so does putting back") << "close" << true << "write"
        << settings << 0 << "short" << "mixed" << kept << true;
    // Killed at a step of the save.
    QTest::newRow("add: killed writing the new file") << "add" << false << "write" << newFile << 1 << "kill"
        << "old" << "" << false;
    QTest::newRow("add: killed right after the rename") << "add" << false << "rename" << phrases << 1 << "kill"
        << "new" << "" << false;
    QTest::newRow("close: killed writing the new file") << "close" << false << "write" << newSettings << 1
        << "kill" << "old" << "" << false;
    QTest::newRow("delete: killed copying the backup") << "delete" << true << "write" << ".old" << 1 << "kill"
        << "old" << "" << false;
    QTest::newRow("delete: killed writing the record") << "delete" << true << "write" << ".save" << 1 << "kill"
        << "old" << "" << false;
    QTest::newRow("delete: killed after the first write in place") << "delete" << true << "write" << phrases << 1
        << "kill" << "mixed" << "" << true;
    QTest::newRow("delete: killed before the cut") << "delete" << true << "ftruncate" << phrases << 1 << "kill"
        << "mixed" << "" << true;
    QTest::newRow("close: killed after the first write in place") << "close" << true << "write" << settings << 1
        << "kill" << "mixed" << "" << true;
}

void TestSaveFaults::faultOrCrashLosesNothing()
{
    QFETCH(QString, action);
    QFETCH(bool, inPlace);
    QFETCH(QString, call);
    QFETCH(QString, path);
    QFETCH(int, count);
    QFETCH(QString, effect);
    QFETCH(QString, afterFault);
    QFETCH(QString, message);
    QFETCH(bool, restoredAtRestart);

    TempTree tree;
    const Folders f = setUpFolders(tree);
    const QString &data = f.data, &conf = f.conf, &notes = f.notes;
    const QByteArray &oldPhrases = f.oldPhrases;
    // The user's own hidden files beside it are never taken for ours.
    tree.file("data/.notes.txt.bak", "mine\n");
    tree.file("data/.other", "mine too\n");
    // A line 3 of "00" is longer than the "1" written over it: a write in
    // place then leaves a tail of the old text.
    const QByteArray oldSettings = settingsText(data, data + "/notes.txt", "00");
    tree.file("conf/kirakira.ini", oldSettings);
    const QString ini = conf + "/kirakira.ini";
    const bool settingsSave = action == "close";
    if (inPlace) {
        const QString linked = settingsSave ? ini : notes;
        QVERIFY(::link(QFile::encodeName(linked).constData(),
                       QFile::encodeName(linked + "-link").constData()) == 0);
    }
    const QString target = settingsSave ? ini : notes;
    const QByteArray oldBytes = settingsSave ? oldSettings : oldPhrases;
    const QByteArray newBytes = action == "add"      ? oldPhrases + "new phrase\r\n"
                                : action == "delete" ? oldPhrases.mid(oldPhrases.indexOf('\n') + 1)
                                                     : settingsText(data, data + "/notes.txt", "1");

    const Run faulty = act(ini, action, {call, path, 1, count, effect});
    QCOMPARE(faulty.killed, effect == "kill");
    const QByteArray after = TempTree::read(target);
    if (afterFault == "old")
        QCOMPARE(after, oldBytes);
    else if (afterFault == "new")
        QCOMPARE(after, newBytes);
    else
        QVERIFY2(after != oldBytes && after != newBytes, "the fault should have left the file mixed");
    if (message.isEmpty()) {
        QCOMPARE(faulty.dialogs, QString());
    } else {
        QVERIFY2(faulty.dialogs.contains(message), qPrintable(faulty.dialogs));
        // Never blamed on another program.
        QVERIFY(!faulty.dialogs.contains("他のプログラムで変更されていた"));
    }
    if (message == "元の内容は ") {
        const auto named = QRegularExpression("元の内容は (.+) に残してあります").match(faulty.dialogs);
        QVERIFY(named.hasMatch());
        QCOMPARE(TempTree::read(named.captured(1)), oldBytes);
    }

    // The next start: a mixed file is put back and the status bar says so;
    // and a 追加 saves.
    const Run restart = act(ini, "add");
    QCOMPARE(restart.exitCode, 0);
    QVERIFY2(!restart.dialogs.contains("ファイル"), qPrintable(restart.dialogs));
    if (restoredAtRestart) {
        QCOMPARE(restart.status, "中断されていた保存を元に戻しました: " + target);
    } else {
        QCOMPARE(restart.status, QString());
    }
    const QByteArray recovered = afterFault == "new" ? newBytes : oldBytes;
    if (settingsSave) {
        QCOMPARE(TempTree::read(ini), recovered);
        QCOMPARE(TempTree::read(notes), oldPhrases + "new phrase\r\n");
    } else {
        QCOMPARE(TempTree::read(notes), recovered + "new phrase\r\n");
    }

    // Nothing of the tool's is left behind.
    const auto all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QStringList expectData{".notes.txt.bak", ".other", "notes.txt"};
    QStringList expectConf{"kirakira.ini"};
    if (inPlace)
        (settingsSave ? expectConf : expectData).append(settingsSave ? "kirakira.ini-link" : "notes.txt-link");
    expectData.sort();
    expectConf.sort();
    QCOMPARE(QDir(data).entryList(all, QDir::Name), expectData);
    QCOMPARE(QDir(conf).entryList(all, QDir::Name), expectConf);
    QCOMPARE(TempTree::read(tree.at("data/.notes.txt.bak")), QByteArray("mine\n"));
    const QStringList backups = QDir(m_cache + "/kirakira/backup").entryList(all);
    QVERIFY2(backups.isEmpty() || backups == QStringList{"saves.lock"}, qPrintable(backups.join(' ')));
}

// A file left mixed by a crash and then written by someone else before the
// next start holds their text: the start leaves it, says once where the old
// text is, and keeps that copy.
void TestSaveFaults::laterEditIsNotWrittenOver()
{
    TempTree tree;
    const Folders f = setUpFolders(tree);
    const QString &data = f.data, &conf = f.conf, &notes = f.notes;
    const QByteArray &oldPhrases = f.oldPhrases;
    QVERIFY(::link(QFile::encodeName(notes).constData(), QFile::encodeName(notes + "-link").constData()) == 0);
    tree.file("conf/kirakira.ini", settingsText(data, notes, "0"));
    const QString ini = conf + "/kirakira.ini";

    QVERIFY(act(ini, "delete", {"write", "data/notes.txt", 1, 1, "kill"}).killed);
    {
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write("edited later\r\n"), qint64(14));
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
    }
    const Run restart = act(ini, "start");
    QCOMPARE(restart.exitCode, 0);
    QCOMPARE(TempTree::read(notes), QByteArray("edited later\r\n"));
    const auto named = QRegularExpression("ファイル (.+) の保存は途中で中断されていました。.*元の内容は (.+) に残してあります")
                           .match(restart.dialogs);
    QVERIFY2(named.hasMatch(), qPrintable(restart.dialogs));
    QCOMPARE(named.captured(1), notes);
    QCOMPARE(TempTree::read(named.captured(2)), oldPhrases);
    // Said once; the copy stays.
    QCOMPARE(act(ini, "start").dialogs, QString());
    QCOMPARE(TempTree::read(named.captured(2)), oldPhrases);
}

QTEST_GUILESS_MAIN(TestSaveFaults)
#include "tst_savefaults.moc"
