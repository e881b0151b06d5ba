// A save of a large phrase file needs memory for the new text, not for more
// copies of the file: the check against edits by other programs reads the
// file a block at a time, and after the save the phrase list and the text
// buffer share one copy of the text.
#include "app/Unit1.h"
#include "platform/Dialogs.h"
#include "support/TempTree.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Resident set size and its peak, in bytes, from /proc/self/status.
qint64 statusBytes(const char *field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Starts a new peak: the kernel resets VmHWM to the current resident size.
bool resetPeak()
{
    QFile refs("/proc/self/clear_refs");
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace

class TestSaveMemory : public QObject {
    Q_OBJECT
private slots:
    void saveOfALargeFile();
};

void TestSaveMemory::saveOfALargeFile()
{
    constexpr qsizetype kSize = 48 << 20;
    TempTree tree;
    QString path;
    {
        const QByteArray line = QByteArray(4094, 'p') + "\r\n";
        QByteArray text;
        text.reserve(kSize);
        while (text.size() < kSize)
            text += line;
        path = tree.file("large.txt", text);
    }
    Dialogs::setResponder([](const Dialogs::Request &r) {
        qWarning("unexpected dialog: %s", qPrintable(r.text));
        return Dialogs::Answer{};
    });
    TForm1 form;
    QVERIFY(form.FileListBox1->selectFullPath(path));
    QCOMPARE(form.Phrases->count(), int(kSize / 4096));
    const qint64 opened = statusBytes("VmRSS:");
    form.Edit1->setText("new phrase");
    auto *add = form.findChild<QPushButton *>("Button1");

    for (int save = 1; save <= 2; ++save) {
        QVERIFY(resetPeak());
        const qint64 before = statusBytes("VmRSS:");
        QTest::mouseClick(add, Qt::LeftButton);
        const qint64 growth = statusBytes("VmHWM:") - before;
        QCOMPARE(form.Phrases->count(), int(kSize / 4096) + save);
        qInfo("save %d: peak %.1f MB over %.1f MB before (file %.1f MB)", save, growth / 1048576.0,
              before / 1048576.0, kSize / 1048576.0);
        // The new text, and some room for everything else; a second copy
        // of the file would not fit.
        QVERIFY2(growth < kSize + kSize / 2, qPrintable(QString::number(growth)));
    }
    QCOMPARE(QFileInfo(path).size(), kSize + 2 * qsizetype(sizeof "new phrase\r\n" - 1));
#ifndef __SANITIZE_ADDRESS__
    // Freed memory goes back to the system (AddressSanitizer keeps it in
    // quarantine): after two saves one copy of the text is held, as after
    // the read.
    const qint64 held = statusBytes("VmRSS:") - opened;
    QVERIFY2(held < kSize / 2, qPrintable(QString::number(held)));
#else
    Q_UNUSED(opened);
#endif
    Dialogs::setResponder(nullptr);
}

QTEST_MAIN(TestSaveMemory)
#include "tst_savememory.moc"
