// The new name of a renamed phrase file, and a rename that never replaces a
// file, by each of its methods.
#include "filecmds/core/Rename.h"
#include "support/TempTree.h"

#include <QDir>
#include <QTest>

// Checks the two halves of a rename separately: renamedPath, which works on text alone, and
// renameNoReplace, which acts on real files. An empty path from the first means that the answer
// was refused. The second runs with each method against a free and a taken name, and all methods
// must give the same outcome.
class TestRename : public QObject {
    Q_OBJECT
private slots:
    void newPath_data();
    void newPath();
    void neverReplaces_data();
    void neverReplaces();
};

void TestRename::newPath_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "/p/a.txt" << "b" << "/p/b.txt";
    // The current file's extension is added whatever was typed, so "b.txt" becomes "b.txt.txt".
    QTest::newRow("typed extension kept") << "/p/a.txt" << "b.txt" << "/p/b.txt.txt";
    QTest::newRow("not trimmed") << "/p/a.txt" << " b " << "/p/ b .txt";
    QTest::newRow("japanese") << "/p/a.txt" << "挨拶" << "/p/挨拶.txt";
    // The folder "/" is joined with another "/", and Linux reads the doubled slash as one.
    QTest::newRow("in the root") << "/a.txt" << "b" << "//b.txt";
    // With ".txt" added, ".." is an ordinary file name and no longer means the parent folder.
    QTest::newRow("dots stay in the folder") << "/p/a.txt" << ".." << "/p/...txt";
    QTest::newRow("empty") << "/p/a.txt" << "" << "";
    QTest::newRow("into a subfolder") << "/p/a.txt" << "sub/b" << "";
    QTest::newRow("to the parent") << "/p/a.txt" << "../b" << "";
    QTest::newRow("absolute") << "/p/a.txt" << "/tmp/b" << "";
    // The answer is three characters long, but a system call would stop at the NUL and see only
    // "b".
    QTest::newRow("NUL cuts the name") << "/p/a.txt" << QString("b") + QChar(0) + "c" << "";
}

void TestRename::newPath()
{
    QFETCH(QString, current);
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    QCOMPARE(renamedPath(current, answer), expected);
}

void TestRename::neverReplaces_data()
{
    QTest::addColumn<NoReplaceMethod>("method");
    QTest::addColumn<bool>("taken");
    const std::pair<const char *, NoReplaceMethod> methods[] = {
        {"native", NoReplaceMethod::Native},
        {"link", NoReplaceMethod::Link},
        {"check first", NoReplaceMethod::CheckFirst},
    };
    for (const auto &[name, method] : methods) {
        QTest::addRow("%s, free name", name) << method << false;
        QTest::addRow("%s, name taken", name) << method << true;
    }
}

void TestRename::neverReplaces()
{
    QFETCH(NoReplaceMethod, method);
    QFETCH(bool, taken);
    TempTree tree;
    const QString from = tree.file("a.txt", "alpha\r\n");
    const QString to = tree.at("b.txt");
    if (taken)
        tree.file("b.txt", "beta\r\n");

    QCOMPARE(renameNoReplace(from, to, method), !taken);
    // Listing the folder also shows an old name left behind after a successful rename, which
    // reading the target alone would miss.
    const QStringList names = QDir(tree.path()).entryList(QDir::Files, QDir::Name);
    if (taken) {
        QCOMPARE(names, (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(TempTree::read(from), QByteArray("alpha\r\n"));
        QCOMPARE(TempTree::read(to), QByteArray("beta\r\n"));
    } else {
        QCOMPARE(names, QStringList{"b.txt"});
        QCOMPARE(TempTree::read(to), QByteArray("alpha\r\n"));
    }
}

QTEST_GUILESS_MAIN(TestRename)
#include "tst_rename.moc"
