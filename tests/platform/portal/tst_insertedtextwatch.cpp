// The watch for another program's insert of the pasted text, against a
// scripted accessibility bus: a private bus with a registry that records
// which events are listened for, and a program that sends text changes as
// GTK does.
#include "platform/portal/InsertedTextWatch.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QTest>

namespace {

const QString kPhrase = QStringLiteral("お世話になっております");
constexpr int kLingerMs = 300;
// Long enough for a signal on an idle private bus to have come, were it to.
constexpr int kSettleMs = 150;

class FakeRegistry : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.atspi.Registry")
public:
    QStringList calls;  // "RegisterEvent <event> <properties> <program>", "DeregisterEvent <event>"
public slots:
    void RegisterEvent(const QString &event, const QStringList &properties, const QString &program)
    {
        calls << QStringLiteral("RegisterEvent %1 [%2] '%3'").arg(event, properties.join(QLatin1Char(',')), program);
    }
    void DeregisterEvent(const QString &event) { calls << QStringLiteral("DeregisterEvent ") + event; }
};

// What tells a program where the accessibility bus is.
class FakeA11yBusLauncher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")
public:
    QString address;
public slots:
    QString GetAddress() { return address; }
};

} // namespace

class TestInsertedTextWatch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void inserts_data();
    void inserts();
    void listensOnlyWhilePicking();
    void learnsWhetherInsertsCome();
    void busFromTheSession_data();
    void busFromTheSession();

private:
    // Sends a text change from the program, as GTK does.
    void sendChange(const QString &kind, const QString &text);

    std::unique_ptr<PrivateBus> m_bus;
    int m_round = 0;
    FakeRegistry m_registry;
    std::unique_ptr<InsertedTextWatch> m_watch;
};

void TestInsertedTextWatch::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(!m_bus->address.isEmpty(), "dbus-daemon did not start");
}

void TestInsertedTextWatch::init()
{
    ++m_round;
    m_registry.calls.clear();
    QDBusConnection registry = QDBusConnection::connectToBus(m_bus->address, QStringLiteral("registry%1").arg(m_round));
    QVERIFY(registry.registerObject(QStringLiteral("/org/a11y/atspi/registry"), &m_registry,
                                    QDBusConnection::ExportAllSlots));
    QVERIFY(registry.registerService(QStringLiteral("org.a11y.atspi.Registry")));
    QDBusConnection::connectToBus(m_bus->address, QStringLiteral("program%1").arg(m_round));
    m_watch = std::make_unique<InsertedTextWatch>(
        QDBusConnection::connectToBus(m_bus->address, QStringLiteral("watch%1").arg(m_round)), kLingerMs, nullptr);
    QVERIFY(m_watch->available());
}

void TestInsertedTextWatch::cleanup()
{
    // A watch that listened stops when it ends; that reaches the registry
    // before the next case begins.
    m_watch.reset();
    const auto count = [this](const char *call) {
        return m_registry.calls.filter(QRegularExpression(QStringLiteral("^") + QLatin1String(call))).size();
    };
    QTRY_COMPARE(count("DeregisterEvent"), count("RegisterEvent"));
    QDBusConnection registry(QStringLiteral("registry%1").arg(m_round));
    registry.unregisterService(QStringLiteral("org.a11y.atspi.Registry"));
    registry.unregisterObject(QStringLiteral("/org/a11y/atspi/registry"));
    for (const QString &name : {QStringLiteral("registry"), QStringLiteral("program"), QStringLiteral("watch")})
        QDBusConnection::disconnectFromBus(name + QString::number(m_round));
}

void TestInsertedTextWatch::sendChange(const QString &kind, const QString &text)
{
    QDBusMessage change = QDBusMessage::createSignal(QStringLiteral("/org/a11y/atspi/accessible/2"),
                                                     QStringLiteral("org.a11y.atspi.Event.Object"),
                                                     QStringLiteral("TextChanged"));
    change << kind << 0 << int(text.size()) << QVariant::fromValue(QDBusVariant(text)) << QVariantMap();
    QVERIFY(QDBusConnection(QStringLiteral("program%1").arg(m_round)).send(change));
}

void TestInsertedTextWatch::inserts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("beforePaste");
    QTest::addColumn<bool>("counts");
    QTest::newRow("the text inserted") << "insert" << kPhrase << false << true;
    QTest::newRow("inserted by the program itself") << "insert:system" << kPhrase << false << true;
    QTest::newRow("the text deleted") << "delete" << kPhrase << false << false;
    QTest::newRow("another text") << "insert" << QStringLiteral("お世話") << false << false;
    QTest::newRow("the text longer") << "insert" << kPhrase + QStringLiteral("。") << false << false;
    QTest::newRow("inserted before the paste") << "insert" << kPhrase << true << false;
}

// Only an insert of exactly the pasted text, after the paste, counts; once
// a change that does not count has come, the right one still does.
void TestInsertedTextWatch::inserts()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(bool, beforePaste);
    QFETCH(bool, counts);
    if (beforePaste) {
        sendChange(kind, text);
        QTest::qWait(kSettleMs);
    }
    m_watch->expect(kPhrase);
    if (!beforePaste)
        sendChange(kind, text);
    if (counts) {
        QTRY_VERIFY(m_watch->seen());
        return;
    }
    QTest::qWait(kSettleMs);
    QVERIFY(!m_watch->seen());
    sendChange(QStringLiteral("insert"), kPhrase);
    QTRY_VERIFY(m_watch->seen());
}

// Programs send text changes only while somebody listens: the watch listens
// from a paste until it has seen no paste for a while.
void TestInsertedTextWatch::listensOnlyWhilePicking()
{
    const QString listen = QStringLiteral("RegisterEvent object:text-changed:insert [] ''");
    const QString stop = QStringLiteral("DeregisterEvent object:text-changed:insert");
    QTest::qWait(kSettleMs);
    QCOMPARE(m_registry.calls, QStringList());
    m_watch->expect(kPhrase);
    QTRY_COMPARE(m_registry.calls, QStringList{listen});
    // Picks in a row keep it listening.
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(kLingerMs / 2);
        m_watch->expect(kPhrase);
    }
    QCOMPARE(m_registry.calls, QStringList{listen});
    QTRY_COMPARE(m_registry.calls, (QStringList{listen, stop}));
    m_watch->expect(kPhrase);
    QTRY_COMPARE(m_registry.calls, (QStringList{listen, stop, listen}));
    m_watch.reset();
    QTRY_COMPARE(m_registry.calls, (QStringList{listen, stop, listen, stop}));
}

// A program that sends no inserts is not waited for after a few picks; an
// insert that comes, even too late, makes the watch wait again.
void TestInsertedTextWatch::learnsWhetherInsertsCome()
{
    QVERIFY(m_watch->worthWaiting());
    for (int miss = 1; miss < InsertedTextWatch::kMissesToStop; ++miss) {
        m_watch->expect(kPhrase);
        m_watch->gaveUp();
        QVERIFY(m_watch->worthWaiting());
    }
    // A pick whose insert came is no miss.
    m_watch->expect(kPhrase);
    sendChange(QStringLiteral("insert"), kPhrase);
    QTRY_VERIFY(m_watch->seen());
    m_watch->gaveUp();
    QVERIFY(m_watch->worthWaiting());

    for (int miss = 0; miss < InsertedTextWatch::kMissesToStop; ++miss) {
        m_watch->expect(kPhrase);
        m_watch->gaveUp();
    }
    QVERIFY(!m_watch->worthWaiting());
    m_watch->expect(kPhrase);
    m_watch->gaveUp();
    sendChange(QStringLiteral("insert"), kPhrase);
    QTRY_VERIFY(m_watch->worthWaiting());
}

void TestInsertedTextWatch::busFromTheSession_data()
{
    QTest::addColumn<bool>("launcher");
    QTest::newRow("the session names its accessibility bus") << true;
    QTest::newRow("no accessibility bus") << false;
}

// The accessibility bus is found through the session bus (here one bus is
// both); without it the watch is never waited for.
void TestInsertedTextWatch::busFromTheSession()
{
    QFETCH(bool, launcher);
    FakeA11yBusLauncher busLauncher;
    busLauncher.address = m_bus->address;
    QDBusConnection session = QDBusConnection::connectToBus(m_bus->address, QStringLiteral("session%1").arg(m_round));
    if (launcher) {
        QVERIFY(session.registerObject(QStringLiteral("/org/a11y/bus"), &busLauncher, QDBusConnection::ExportAllSlots));
        QVERIFY(session.registerService(QStringLiteral("org.a11y.Bus")));
    }
    std::unique_ptr<InsertedTextWatch> watch(InsertedTextWatch::overSessionBus(session, nullptr));
    QVERIFY(!watch->available());
    if (launcher) {
        QTRY_VERIFY(watch->available());
        watch->expect(kPhrase);
        sendChange(QStringLiteral("insert"), kPhrase);
        QTRY_VERIFY(watch->seen());
        session.unregisterService(QStringLiteral("org.a11y.Bus"));
        session.unregisterObject(QStringLiteral("/org/a11y/bus"));
    } else {
        QTest::qWait(kSettleMs);
        QVERIFY(!watch->available());
        QVERIFY(!watch->worthWaiting());
    }
    watch.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("session%1").arg(m_round));
}

QTEST_GUILESS_MAIN(TestInsertedTextWatch)
#include "tst_insertedtextwatch.moc"
