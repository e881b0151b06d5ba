// Reading a phrase file whole: byte-exact at any size, the size limit, and
// a copy of its own that later changes to the file do not reach.
#include "phrasebook/core/PhraseFile.h"
#include "phrasebook/core/PhraseModel.h"
#include "phrasebook/core/PhraseSave.h"
#include "phrasebook/core/PhraseText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPhraseFile : public QObject {
    Q_OBJECT
private slots:
    void readingAFile_data();
    void readingAFile();
    void readingAFileWithoutASize();
    void fileChangedAfterReading_data();
    void fileChangedAfterReading();
};

void TestPhraseFile::readingAFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("phrases");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("cut");

    using L = QList<QByteArray>;
    const QByteArray sjis("\x82\xA8\x90\xA2\x98\x62"); // "お世話" in Shift-JIS
    QTest::newRow("empty") << QByteArray() << L{} << int(TextEncoding::Utf8) << false;
    QTest::newRow("utf-8, no final break") << QByteArray("よろしく\r\nお願い") << L{"よろしく", "お願い"} << int(TextEncoding::Utf8) << false;
    QTest::newRow("cp932, lf cr mix") << (sjis + "\n" + sjis + "\r\r\n" + sjis) << L{sjis, sjis, "", sjis} << int(TextEncoding::Cp932) << false;
    QTest::newRow("nul cut") << QByteArray("one\r\ntwo\0three\r\n", 16) << L{"one", "two"} << int(TextEncoding::Utf8) << true;
    // Larger than the first read's buffer would be without the size, and
    // large enough for the huge-page hint.
    QByteArray big;
    L bigPhrases;
    for (int i = 0; big.size() < 9 * 1024 * 1024 + 5; ++i) {
        bigPhrases.append(QByteArray::number(i) + "定型文");
        big += bigPhrases.constLast() + (i % 3 == 0 ? "\n" : "\r\n");
    }
    QTest::newRow("9 MiB") << big << bigPhrases << int(TextEncoding::Utf8) << false;
}

void TestPhraseFile::readingAFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, phrases);
    QFETCH(int, encoding);
    QFETCH(bool, cut);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("phrases.txt"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
    f.close();

    const WholeFile file = readWholeFile(path);
    QCOMPARE(file.status, WholeFile::Ok);
    QVERIFY(file.bytes == content); // byte-exact, whatever its size
    const PhraseText read = readPhraseText(file.bytes);
    QCOMPARE(int(read.encoding), encoding);
    QCOMPARE(read.cutAtNul, cut);
    PhraseModel model;
    model.setText(read.text, read.encoding);
    QCOMPARE(model.count(), phrases.size());
    for (int row = 0; row < model.count(); ++row)
        QCOMPARE(model.phrase(row), phrases[row]);

    // The size limit holds at the byte.
    if (!content.isEmpty()) {
        QCOMPARE(readWholeFile(path, content.size()).status, WholeFile::Ok);
        QCOMPARE(readWholeFile(path, content.size() - 1).status, WholeFile::TooLarge);
    }
}

// A file whose size the system does not know beforehand is read to its end.
void TestPhraseFile::readingAFileWithoutASize()
{
#ifdef Q_OS_LINUX
    const WholeFile file = readWholeFile(QStringLiteral("/proc/self/maps"));
    QCOMPARE(file.status, WholeFile::Ok);
    QVERIFY(file.bytes.size() > 1000);
    QVERIFY(file.bytes.endsWith('\n'));
    QCOMPARE(readWholeFile(QStringLiteral("/proc/self/maps"), 100).status, WholeFile::TooLarge);
    QCOMPARE(readWholeFile(QDir::tempPath()).status, WholeFile::CannotOpen);
#else
    QSKIP("no files without a size here");
#endif
}

// Whatever another program does to the file after it was read, the list
// keeps the bytes that were read, and a save over it is refused.
void TestPhraseFile::fileChangedAfterReading_data()
{
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<bool>("inPlace");

    QTest::newRow("same size, written in place") << QByteArray("ONE\r\nTWO\r\n") << true;
    QTest::newRow("cut short in place") << QByteArray() << true;
    QTest::newRow("grown in place") << QByteArray("one\r\ntwo\r\nthree\r\n") << true;
    QTest::newRow("replaced by a new file") << QByteArray("uno\r\ndos\r\n") << false;
}

void TestPhraseFile::fileChangedAfterReading()
{
    QFETCH(QByteArray, replacement);
    QFETCH(bool, inPlace);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("phrases.txt"));
    const QByteArray original("one\r\ntwo\r\n");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    const WholeFile file = readWholeFile(path);
    QCOMPARE(file.status, WholeFile::Ok);
    const PhraseText read = readPhraseText(file.bytes);
    PhraseModel model;
    model.setText(read.text, read.encoding);
    model.setSource(FileSnapshot::of(path, file.bytes, !read.cutAtNul));

    if (inPlace) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite)); // same inode, no truncation
        QVERIFY(f.resize(0));
        QCOMPARE(f.write(replacement), replacement.size());
    } else {
        QVERIFY(QFile::remove(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(replacement);
    }

    QCOMPARE(model.count(), 2);
    QCOMPARE(model.phrase(0), QByteArray("one"));
    QCOMPARE(model.phrase(1), QByteArray("two"));
    QCOMPARE(model.joinedText(), original);
    QCOMPARE(savePhraseText(path, QByteArray("mine\r\n"), model.source()), SaveStatus::ChangedOnDisk);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), replacement);
}

QTEST_APPLESS_MAIN(TestPhraseFile)
#include "tst_phrasefile.moc"
