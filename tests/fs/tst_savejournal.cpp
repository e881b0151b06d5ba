// The record a save leaves while it runs: read back exactly, and never
// taken for whole when its writer died while writing it.
#include "fs/SaveJournal.h"

#include <QTest>

using nativefs::SaveRecord;

namespace {

SaveRecord sample()
{
    SaveRecord record;
    record.way = SaveRecord::Way::InPlace;
    // Any bytes a name can hold survive, a line break among them.
    record.target = std::string("/home/u/定型\n文.txt") + char(0xff);
    record.companion = "/home/u/.cache/kirakira/backup/x.0123456789abcdef.old";
    record.before = nativefs::Fingerprint::of("old\r\n", 5);
    record.after = nativefs::Fingerprint::of("new text\r\n", 10);
    return record;
}

} // namespace

class TestSaveJournal : public QObject {
    Q_OBJECT
private slots:
    void recordReadsBack();
    void cutShortRecordIsNotRead_data();
    void cutShortRecordIsNotRead();
};

void TestSaveJournal::recordReadsBack()
{
    const SaveRecord record = sample();
    const auto read = nativefs::parseRecord(nativefs::formatRecord(record));
    QVERIFY(read);
    QVERIFY(read->way == record.way);
    QVERIFY(read->target == record.target);
    QVERIFY(read->companion == record.companion);
    QVERIFY(read->before == record.before);
    QVERIFY(read->after == record.after);
    QVERIFY(!(read->before == read->after));
}

void TestSaveJournal::cutShortRecordIsNotRead_data()
{
    QTest::addColumn<int>("cut");  // bytes cut off the end
    const int size = int(nativefs::formatRecord(sample()).size());
    QTest::newRow("empty") << size;
    QTest::newRow("header only") << size - 16;
    QTest::newRow("last line without its end") << 1;
    QTest::newRow("end marker missing") << 4;
    QTest::newRow("in the middle of a path") << size / 2;
}

void TestSaveJournal::cutShortRecordIsNotRead()
{
    QFETCH(int, cut);
    const std::string text = nativefs::formatRecord(sample());
    QVERIFY(!nativefs::parseRecord(std::string_view(text).substr(0, text.size() - std::size_t(cut))));
}

QTEST_GUILESS_MAIN(TestSaveJournal)
#include "tst_savejournal.moc"
