/*
 * Matches insert events from the accessibility bus against one awaited text. Both ways of
 * construction end in subscribe(), at once for a given bus or after an asynchronous address reply.
 * Each expect() then opens a round that ends as seen, in onTextChanged(), or as missed, in
 * gaveUp(); the run of misses carries over between rounds and decides worthWaiting().
 */
#include "platform/portal/InsertedTextWatch.h"

#include "platform/PasteTrace.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRegistryPath = QStringLiteral("/org/a11y/atspi/registry");
// Inserts only: a listener for deletions too would double the traffic.
const QString kEvent = QStringLiteral("object:text-changed:insert");

} // namespace

InsertedTextWatch::InsertedTextWatch(QObject *parent)
    : QObject(parent)
{
    m_linger.setSingleShot(true);
    connect(&m_linger, &QTimer::timeout, this, [this] { setListening(false); });
}

InsertedTextWatch::InsertedTextWatch(const QDBusConnection &a11yBus, int lingerMs, QObject *parent)
    : InsertedTextWatch(parent)
{
    m_linger.setInterval(lingerMs);
    subscribe(a11yBus);
}

InsertedTextWatch *InsertedTextWatch::overSessionBus(const QDBusConnection &sessionBus, QObject *parent)
{
    auto *watch = new InsertedTextWatch(parent);
    watch->m_linger.setInterval(kDefaultLingerMs);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // A desktop without the accessibility bus running has no program
    // sending on it either.
    call.setAutoStartService(false);
    auto *reply = new QDBusPendingCallWatcher(sessionBus.asyncCall(call), watch);
    // With the watch as context and as the reply's parent, destroying it before the answer means
    // this never runs on a dead object.
    connect(reply, &QDBusPendingCallWatcher::finished, watch, [watch](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QString> address = *call;
        if (!address.isError() && !address.value().isEmpty())
            watch->connectTo(address.value());
    });
    return watch;
}

void InsertedTextWatch::connectTo(const QString &address)
{
    // Qt keeps connections by name, so the object's address keeps two live watches from sharing
    // one.
    m_connectionName = QStringLiteral("kirakira-a11y-%1").arg(quintptr(this), 0, 16);
    subscribe(QDBusConnection::connectToBus(address, m_connectionName));
}

// Every program's text changes, from whichever sender.
void InsertedTextWatch::subscribe(const QDBusConnection &a11yBus)
{
    m_bus = a11yBus;
    m_connected = m_bus.isConnected()
        && m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                         QStringLiteral("TextChanged"), this, SLOT(onTextChanged(QDBusMessage)));
}

InsertedTextWatch::~InsertedTextWatch()
{
    // Must precede the disconnect, as the deregistration goes out over the same connection.
    setListening(false);
    // The name is empty when the caller supplied the bus, which then stays open.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

void InsertedTextWatch::expect(const QString &text)
{
    m_awaited = text;
    m_seen = false;
    m_late = false;
    if (!m_connected)
        return;
    setListening(true);
    // Restarts a running timer, so the linger counts from the latest expect().
    m_linger.start();
}

void InsertedTextWatch::gaveUp()
{
    // One round adds at most one miss, however often this is called. Two missed rounds give 2 < 2,
    // so worthWaiting() turns false; a late match still resets the count to 0.
    if (m_seen || m_late)
        return;
    m_late = true;
    ++m_missesInRow;
}

void InsertedTextWatch::onTextChanged(const QDBusMessage &message)
{
    // kind ("insert", "insert:system"), start, length, the text, ...
    const QVariantList args = message.arguments();
    if (m_seen || m_awaited.isEmpty() || args.size() < 4 || !args.at(0).toString().startsWith(QLatin1String("insert")))
        return;
    // An argument of another type yields an empty string, which cannot equal the non-empty awaited
    // text.
    if (args.at(3).value<QDBusVariant>().variant().toString() != m_awaited)
        return;
    m_seen = true;
    m_late = false;
    m_missesInRow = 0;
    pasteTrace("text inserted");
}

// The registry tells every program on the bus which events are listened
// for; programs send none that nobody asked for.
void InsertedTextWatch::setListening(bool on)
{
    // Picks within the linger time send no second registration, so each one is paired with one
    // deregistration.
    if (on == m_listening || !m_connected)
        return;
    m_listening = on;
    QDBusMessage call = QDBusMessage::createMethodCall(kRegistry, kRegistryPath, kRegistry,
                                                       on ? QStringLiteral("RegisterEvent")
                                                          : QStringLiteral("DeregisterEvent"));
    call << kEvent;
    if (on)
        call << QStringList() << QString();  // no properties wanted; from any program
    m_bus.call(call, QDBus::NoBlock);
}
