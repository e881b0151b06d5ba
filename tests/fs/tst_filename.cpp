// File names as exact bytes: the escapes of bytes that are not UTF-8, how
// names are shown, and joining and splitting paths.
#include "fs/FileName.h"

#include <QDir>
#include <QTest>

// Works on text alone, with no file touched and no application object, and checks the path
// functions mainly by round trips: bytes become a QString path and must come back unchanged, and a
// joined path must split into its folder again. The rows follow the platform: path forms are
// chosen at compile time, nativeNames is skipped on Windows and windowsPathBytes everywhere else.
class TestFileName : public QObject {
    Q_OBJECT
private slots:
    void pathForming_data();
    void pathForming();
    void roots_data();
    void roots();
    void nativeNames_data();
    void nativeNames();
    void windowsPathBytes_data();
    void windowsPathBytes();
};

void TestFileName::pathForming_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
#ifdef Q_OS_WIN
    QTest::newRow("drive root") << "C:/" << "a.txt" << "C:/a.txt";
    QTest::newRow("folder") << "C:/Users/u" << "a.txt" << "C:/Users/u/a.txt";
    // Joining adds a slash only where the folder does not end in one already, so no double slash
    // appears.
    QTest::newRow("folder with slash") << "D:/仕事/" << "a.txt" << "D:/仕事/a.txt";
#else
    QTest::newRow("root") << "/" << "a.txt" << "/a.txt";
    QTest::newRow("folder") << "/home/u" << "a.txt" << "/home/u/a.txt";
    QTest::newRow("folder with slash") << "/home/u/" << "a.txt" << "/home/u/a.txt";
#endif
}

// The root the folder tree starts from, and the folder of a file in it.
void TestFileName::roots_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("folder");
#ifdef Q_OS_WIN
    QTest::newRow("drive") << "C:/a.txt" << "C:/" << "C:/";
    QTest::newRow("deeper") << "z:/tmp/x/a.txt" << "z:/" << "z:/tmp/x";
    // A root keeps its closing slash, also when it is the file's folder; a deeper folder, as in
    // the next row, has none.
    QTest::newRow("share") << "//server/share/a.txt" << "//server/share/" << "//server/share/";
    QTest::newRow("share folder") << "//server/share/d/a.txt" << "//server/share/" << "//server/share/d";
#else
    QTest::newRow("root") << "/a.txt" << "/" << "/";
    QTest::newRow("deeper") << "/tmp/x/a.txt" << "/" << "/tmp/x";
#endif
    // A relative path has no root on either platform, which is told by an empty string.
    QTest::newRow("relative") << "x/a.txt" << "" << "x";
}

void TestFileName::roots()
{
    QFETCH(QString, path);
    QFETCH(QString, root);
    QFETCH(QString, folder);
    QCOMPARE(rootOfPath(path), root);
    QCOMPARE(folderOfPath(path), folder);
}

// On Windows a path as bytes (a settings line) is UTF-8 with backslashes;
// read back it is the same path, and it shows with backslashes.
void TestFileName::windowsPathBytes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("drive root") << "C:/" << QByteArray("C:\\");
    QTest::newRow("japanese") << "C:/仕事/定型文.txt" << QString("C:\\仕事\\定型文.txt").toUtf8();
    // Without the C++ escapes the bytes are \\server\share\a.txt: each slash becomes one
    // backslash, the leading pair included.
    QTest::newRow("share") << "//server/share/a.txt" << QByteArray("\\\\server\\share\\a.txt");
}

void TestFileName::windowsPathBytes()
{
#ifndef Q_OS_WIN
    QSKIP("Windows path forms");
#else
    QFETCH(QString, path);
    QFETCH(QByteArray, bytes);
    QCOMPARE(nativePath(path), bytes);
    QCOMPARE(pathFromNative(bytes), path);
    QCOMPARE(displayPath(path), QString::fromUtf8(bytes));
#endif
}

void TestFileName::pathForming()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(joinFolderAndName(folder, name), path);
    // cleanPath takes off the closing slash some rows have, since the folder comes back without
    // it: "/home/u/" is compared as "/home/u", while "/" stays as it is.
    QCOMPARE(folderOfPath(path), QDir::cleanPath(folder));
}

// A name from the system comes back as exactly its bytes, and shows as UTF-8
// where valid, each other part as CP932.
void TestFileName::nativeNames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("escaped");
    QTest::newRow("ascii") << QByteArray("/tmp/a.txt") << "/tmp/a.txt" << false;
    QTest::newRow("utf-8") << QByteArray("/tmp/仕事/あいう.txt") << "/tmp/仕事/あいう.txt" << false;
    // The mark has to stay as the character U+FEFF. A decoder that drops it at the start would
    // lose three bytes of the name.
    QTest::newRow("byte order mark first") << QByteArray("\xEF\xBB\xBF.txt") << QString(QChar(0xFEFF)) + ".txt" << false;
    QTest::newRow("utf-8 outside the BMP") << QByteArray("/tmp/😀.txt") << "/tmp/😀.txt" << false;
    QTest::newRow("cp932 file") << QByteArray("/tmp/\x82\xA0\x82\xA2\x82\xA4.txt") << "/tmp/あいう.txt" << true;
    // The first character is the bytes 8E 64, and 64 alone is the letter d. Showing the name must
    // therefore join an escaped byte with the plain character after it.
    QTest::newRow("cp932 folder with an ascii byte inside") << QByteArray("/tmp/\x8E\x64\x8E\x96/a.txt") << "/tmp/仕事/a.txt" << true;
    // The second byte, 5C, is a backslash by itself; it belongs to the character and must not be
    // taken for a separator.
    QTest::newRow("cp932 with a backslash byte") << QByteArray("/\x95\x5C.txt") << "/表.txt" << true;
    QTest::newRow("utf-8 folder, cp932 file") << QByteArray("/仕事/\x95\x5C.txt") << "/仕事/表.txt" << true;
    // An empty shown text means that only the bytes are checked for this row, not how the name is
    // displayed.
    QTest::newRow("cut utf-8 sequence") << QByteArray("/a\xE3\x81") << QString() << true;
    // A lax decoder would read C0 AF as a slash and so change the path; both bytes have to be kept
    // as escapes.
    QTest::newRow("overlong slash") << QByteArray("/\xC0\xAF") << QString() << true;
    QTest::newRow("encoded surrogate") << QByteArray("/\xED\xA0\x80x") << QString() << true;
    // The counter is an int because a char could not go past FF to end the loop.
    QTest::newRow("every high byte") << [] {
        QByteArray all("/");
        for (int b = 0x80; b <= 0xFF; ++b)
            all.append(char(b));
        return all;
    }() << QString() << true;
}

void TestFileName::nativeNames()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names are UTF-16: no bytes to escape");
#endif
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(bool, escaped);
    const QString path = pathFromNative(bytes);
    QCOMPARE(nativePath(path), bytes);
    bool anyEscape = false;
    // A byte from 80 to FF that is not part of valid UTF-8 is held as one lone low surrogate, DC80
    // to DCFF. The emoji row is the pair D83D DE00, outside that range, so it counts as unescaped.
    for (QChar c : path)
        anyEscape = anyEscape || (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF);
    QCOMPARE(anyEscape, escaped);
    if (!shown.isEmpty())
        QCOMPARE(displayPath(path), shown);
    // Joined and split like any path, the bytes stay.
    QCOMPARE(nativePath(folderOfPath(joinFolderAndName(path, "x.txt"))), bytes);
    // The URL is built from the raw bytes, not from the QString: 82 A0 becomes %82%A0. The slashes
    // are left unencoded so that they still separate folders.
    QCOMPARE(fileUrlOf(path), "file://" + bytes.toPercentEncoding("/"));
}

QTEST_APPLESS_MAIN(TestFileName)
#include "tst_filename.moc"
