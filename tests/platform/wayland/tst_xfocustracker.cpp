// Whether an XWayland window holds the X input focus, kept from its focus
// events after one query: the event details that move the focus and those
// that do not, events the query already answered, and other windows'.
#include "platform/wayland/XFocusTracker.h"

#include <QTest>

namespace {

// The position in this list is the number X gives the detail in a focus event, so the order must
// stay as it is: "nonlinear" is fourth and yields 3, "pointer" yields 5. A name not in the list
// yields -1.
int detailNamed(const QString &name)
{
    static const QStringList names = {"ancestor", "virtual",   "inferior",    "nonlinear",
                                      "nonlinearvirtual", "pointer", "pointerroot", "none"};
    return int(names.indexOf(name));
}

} // namespace

class TestXFocusTracker : public QObject {
    Q_OBJECT
private slots:
    void events_data();
    void events();
};

void TestXFocusTracker::events_data()
{
    QTest::addColumn<QList<quint32>>("watched");
    QTest::addColumn<bool>("queried");        // the query's answer
    QTest::addColumn<quint32>("querySequence");
    QTest::addColumn<QStringList>("events");  // "in|out WINDOW DETAIL SEQUENCE"
    QTest::addColumn<bool>("inside");

    // The rows' events write the window ids in decimal: 4194305 is 0x400001, 6291457 is 0x600001,
    // and 8388609 (0x800001) is in neither list.
    const QList<quint32> one{0x400001};
    const QList<quint32> two{0x400001, 0x600001};
    QTest::newRow("the query alone") << one << true << 100u << QStringList{} << true;
    QTest::newRow("the window takes it") << one << false << 100u << QStringList{"in 4194305 nonlinear 101"} << true;
    QTest::newRow("a child of it takes it")
        << one << false << 100u << QStringList{"in 4194305 nonlinearvirtual 101"} << true;
    QTest::newRow("moving on to a child keeps it inside")
        << one << true << 100u << QStringList{"out 4194305 inferior 101", "in 4194305 ancestor 101"} << true;
    QTest::newRow("the window loses it") << one << true << 100u << QStringList{"out 4194305 nonlinear 101"}
                                         << false;
    QTest::newRow("a child of it loses it")
        << one << true << 100u << QStringList{"out 4194305 nonlinearvirtual 101"} << false;
    QTest::newRow("taken and lost again")
        << one << false << 100u << QStringList{"in 4194305 nonlinear 101", "out 4194305 nonlinear 104"} << false;
    QTest::newRow("the pointer's window says nothing about keys")
        << one << false << 100u << QStringList{"in 4194305 pointer 101"} << false;
    QTest::newRow("events the query already answered are skipped")
        << one << false << 100u << QStringList{"in 4194305 nonlinear 99"} << false;
    // With the row above this fixes the boundary: for a query at 100, number 99 is skipped and 100
    // itself counts.
    QTest::newRow("an event made right after the query counts")
        << one << false << 100u << QStringList{"in 4194305 nonlinear 100"} << true;
    // From 0xfffffff0 to 5 is 21 steps forward in 32 bits. A plain "less than" would take 5 for an
    // old event and skip it.
    QTest::newRow("sequence numbers that wrapped around count")
        << one << false << 0xfffffff0u << QStringList{"in 4194305 nonlinear 5"} << true;
    QTest::newRow("another window's events are not ours")
        << one << true << 100u << QStringList{"out 8388609 nonlinear 101"} << true;
    // One answer covers the whole list, so the later event decides. Both carry 101: an event
    // numbered like the one before it must still count.
    QTest::newRow("from one of the windows to the other")
        << two << true << 100u << QStringList{"out 4194305 nonlinear 101", "in 6291457 nonlinear 101"} << true;
}

void TestXFocusTracker::events()
{
    QFETCH(QList<quint32>, watched);
    QFETCH(bool, queried);
    QFETCH(quint32, querySequence);
    QFETCH(QStringList, events);
    QFETCH(bool, inside);

    XFocusTracker tracker;
    // What an earlier watch left must not count.
    tracker.watch({0x400001}, !queried, 1);
    // The second watch has to replace both the opposite answer and the sequence number 1 from the
    // first. Were 1 still in force, the event numbered 99 would count and its row would fail.
    tracker.watch(watched, queried, querySequence);
    for (const QString &event : std::as_const(events)) {
        const QStringList w = event.split(QLatin1Char(' '));
        // A misspelt detail in a row stops here, before its -1 reaches the tracker.
        QVERIFY2(detailNamed(w[2]) >= 0, qPrintable(event));
        tracker.seen(w[0] == QLatin1String("in"), w[1].toUInt(), detailNamed(w[2]), w[3].toUInt());
    }
    QCOMPARE(tracker.inside(), inside);
}

QTEST_APPLESS_MAIN(TestXFocusTracker)
#include "tst_xfocustracker.moc"
