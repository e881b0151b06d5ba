// The conversation with the RemoteDesktop portal, against a scripted portal
// on a private session bus that the test starts: the request and response
// signals (also a response that comes before the method's reply), consent
// refused, a session the desktop closes, a portal that goes away, and the
// restore token kept between runs; and the back end built on it, which
// does not keep the window waiting for a portal that is slow to start.
#include "platform/PasteBackend.h"
#include "platform/portal/PortalPasteBackend.h"
#include "platform/portal/PortalSession.h"
#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// One answer of the portal to one request.
struct Answer {
    uint response = 0;
    QVariantMap results;
    bool error = false;         // the method call itself fails
    bool beforeReply = false;   // Response is sent before the method's reply
    bool held = false;          // Response waits for release(), as an open dialog
};

// The session object: records Close.
class FakeSessionObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    QStringList *closed = nullptr;
public slots:
    void Close(const QDBusMessage &message) { closed->append(message.path()); }
};

// The portal: the RemoteDesktop interface and its properties, answering
// each request as scripted and recording what it was asked.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableDeviceTypes READ deviceTypes)
public:
    explicit FakePortal(const QDBusConnection &bus) : m_bus(bus) {}

    uint portalVersion = 1;
    uint offeredDevices = 3;  // keyboard and pointer
    Answer create, select, start;
    QList<Answer> firstStarts;      // answers to the first Start calls, then `start`
    QStringList calls;              // method names, in order
    QVariantMap selectOptions;
    QList<QVariantMap> selectOptionsEach;  // of every SelectDevices call
    QList<QVariantList> keys;       // method, session, key, state
    QStringList closedSessions;
    QString session;                // the last session's path
    QObject *sessionObject = nullptr;  // put on the bus at the session's path
    // > 0: each key call is answered, and its key passed on, this long after
    // it came, less 10 ms for every key call still unanswered then, as a
    // portal that handles calls side by side (xdg-desktop-portal does)
    // passes on keys sent together out of order.
    int keyDelayMs = 0;

    uint version() const { return portalVersion; }
    uint deviceTypes() const { return offeredDevices; }

    void closeSession()
    {
        QDBusMessage closed = QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"),
                                                         QStringLiteral("Closed"));
        closed << QVariantMap();
        m_bus.send(closed);
    }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message)
    {
        calls << QStringLiteral("CreateSession");
        session = kPath + QStringLiteral("/session/") + sender(message) + QLatin1Char('/')
            + options.value(QStringLiteral("session_handle_token")).toString();
        // Before the answer: a Close that follows at once must find it.
        if (sessionObject)
            m_bus.registerObject(session, sessionObject, QDBusConnection::ExportAllSlots);
        Answer answer = create;
        if (!answer.results.contains(QStringLiteral("session_handle")))
            answer.results.insert(QStringLiteral("session_handle"), session);
        return respond(answer, options, message);
    }
    QDBusObjectPath SelectDevices(const QDBusObjectPath &, const QVariantMap &options, const QDBusMessage &message)
    {
        calls << QStringLiteral("SelectDevices");
        selectOptions = options;
        selectOptionsEach << options;
        return respond(select, options, message);
    }
    QDBusObjectPath Start(const QDBusObjectPath &, const QString &, const QVariantMap &options,
                          const QDBusMessage &message)
    {
        calls << QStringLiteral("Start");
        return respond(firstStarts.isEmpty() ? start : firstStarts.takeFirst(), options, message);
    }
    // Sends the Response held back (the user answers the dialog).
    void release()
    {
        for (const QDBusMessage &response : std::as_const(m_held))
            m_bus.send(response);
        m_held.clear();
    }
    void NotifyKeyboardKeysym(const QDBusObjectPath &s, const QVariantMap &, int sym, uint state,
                              const QDBusMessage &message)
    {
        passOn(message, QVariantList{QStringLiteral("keysym"), s.path(), sym, state});
    }
    void NotifyKeyboardKeycode(const QDBusObjectPath &s, const QVariantMap &, int code, uint state,
                               const QDBusMessage &message)
    {
        passOn(message, QVariantList{QStringLiteral("keycode"), s.path(), code, state});
    }

private:
    void passOn(const QDBusMessage &message, const QVariantList &key)
    {
        if (keyDelayMs <= 0) {
            keys << key;
            return;
        }
        message.setDelayedReply(true);
        const int delay = std::max(1, keyDelayMs - 10 * m_keysUnanswered++);
        QTimer::singleShot(delay, this, [this, message, key] {
            keys << key;
            --m_keysUnanswered;
            m_bus.send(message.createReply());
        });
    }
    static QString sender(const QDBusMessage &message)
    {
        QString name = message.service().mid(1);
        return name.replace(QLatin1Char('.'), QLatin1Char('_'));
    }
    QDBusObjectPath respond(const Answer &answer, const QVariantMap &options, const QDBusMessage &message)
    {
        const QString request = kPath + QStringLiteral("/request/") + sender(message) + QLatin1Char('/')
            + options.value(QStringLiteral("handle_token")).toString();
        if (answer.error) {
            message.setDelayedReply(true);
            m_bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("no")));
            return {};
        }
        QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << answer.response << answer.results;
        if (answer.held) {
            m_held << response;
        } else if (answer.beforeReply) {
            m_bus.send(response);
        } else {
            QTimer::singleShot(5, this, [bus = m_bus, response]() mutable { bus.send(response); });
        }
        return QDBusObjectPath(request);
    }

    QDBusConnection m_bus;
    int m_keysUnanswered = 0;
    QList<QDBusMessage> m_held;
};

} // namespace

class TestPortalSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void conversation_data();
    void conversation();
    void restoreToken_data();
    void restoreToken();
    void refused_data();
    void refused();
    void tokenRefused_data();
    void tokenRefused();
    void lost_data();
    void lost();
    void portalFails();
    void keysInOrder();
    void slowPortal_data();
    void slowPortal();

private:
    void bringUp(PortalSession &session);

    std::unique_ptr<PrivateBus> m_bus;
    int m_round = 0;
    std::unique_ptr<FakePortal> m_portal;
    std::unique_ptr<FakeSessionObject> m_sessionObject;
    QStringList m_closed;
    std::unique_ptr<QTemporaryDir> m_state;
    QString m_tokenFile;
};

void TestPortalSession::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>(QStringList{kService});
    QVERIFY2(!m_bus->address.isEmpty(), "dbus-daemon did not start");
}

// Each case: its own connections (client and portal) and its own state folder.
void TestPortalSession::init()
{
    ++m_round;
    QDBusConnection portalBus = QDBusConnection::connectToBus(m_bus->address, QStringLiteral("portal%1").arg(m_round));
    QVERIFY(portalBus.isConnected());
    m_portal = std::make_unique<FakePortal>(portalBus);
    QVERIFY(portalBus.registerObject(kPath, m_portal.get(),
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    m_sessionObject = std::make_unique<FakeSessionObject>();
    m_closed.clear();
    m_sessionObject->closed = &m_closed;
    m_portal->sessionObject = m_sessionObject.get();
    QVERIFY(portalBus.registerService(kService));
    m_state = std::make_unique<QTemporaryDir>();
    m_tokenFile = m_state->filePath(QStringLiteral("kirakira/portal-restore-token"));
    m_portal->start.results.insert(QStringLiteral("devices"), uint(1));
}

void TestPortalSession::cleanup()
{
    QDBusConnection portalBus(QStringLiteral("portal%1").arg(m_round));
    portalBus.unregisterService(kService);
    portalBus.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("portal%1").arg(m_round));
    QDBusConnection::disconnectFromBus(QStringLiteral("client%1").arg(m_round));
    m_portal.reset();
    m_sessionObject.reset();
}

// Opens `session` and waits until the portal has made its session.
void TestPortalSession::bringUp(PortalSession &session)
{
    session.open();
    QCOMPARE(session.state(), PortalSession::State::Starting);
    QTRY_VERIFY(!m_portal->session.isEmpty());
}

static QDBusConnection clientBus(const QString &address, int round)
{
    return QDBusConnection::connectToBus(address, QStringLiteral("client%1").arg(round));
}

void TestPortalSession::conversation_data()
{
    QTest::addColumn<uint>("version");
    QTest::addColumn<bool>("beforeReply");
    QTest::newRow("version 1") << 1u << false;
    QTest::newRow("version 2") << 2u << false;
    QTest::newRow("responses before replies") << 2u << true;
}

void TestPortalSession::conversation()
{
    QFETCH(uint, version);
    QFETCH(bool, beforeReply);
    m_portal->portalVersion = version;
    m_portal->create.beforeReply = m_portal->select.beforeReply = m_portal->start.beforeReply = beforeReply;
    m_portal->start.results.insert(QStringLiteral("restore_token"), QStringLiteral("token-1"));

    PortalSession session(clientBus(m_bus->address, m_round), m_tokenFile);
    QSignalSpy changes(&session, &PortalSession::stateChanged);
    bringUp(session);
    QTRY_COMPARE(session.state(), PortalSession::State::Ready);
    QCOMPARE(m_portal->calls, (QStringList{"CreateSession", "SelectDevices", "Start"}));
    QCOMPARE(m_portal->selectOptions.value("types").toUInt(), 1u);
    QCOMPARE(m_portal->selectOptions.contains("persist_mode"), version >= 2);
    if (version >= 2)
        QCOMPARE(m_portal->selectOptions.value("persist_mode").toUInt(), 2u);
    QCOMPARE(session.sessionHandle(), m_portal->session);
    QCOMPARE(QFile::exists(m_tokenFile), version >= 2);
    QCOMPARE(changes.size(), 2);

    // Keys go in order, on the session the portal created.
    session.keysym(0xffe3, true);
    session.keysym(0x76, true);
    session.keycode(47, false);
    QTRY_COMPARE(m_portal->keys.size(), 3);
    QCOMPARE(m_portal->keys.at(0), (QVariantList{"keysym", m_portal->session, 0xffe3, 1u}));
    QCOMPARE(m_portal->keys.at(1), (QVariantList{"keysym", m_portal->session, 0x76, 1u}));
    QCOMPARE(m_portal->keys.at(2), (QVariantList{"keycode", m_portal->session, 47, 0u}));

    // Opening again while the session runs asks nothing.
    session.open();
    QTest::qWait(50);
    QCOMPARE(m_portal->calls.size(), 3);
}

void TestPortalSession::restoreToken_data()
{
    QTest::addColumn<QString>("stored");    // before the run; empty: no file
    QTest::addColumn<QString>("returned");  // by Start; empty: none
    QTest::newRow("first run keeps the token") << QString() << "new";
    QTest::newRow("a stored token is sent and replaced") << "old" << "new";
    QTest::newRow("no new token: the used one goes") << "old" << QString();
}

void TestPortalSession::restoreToken()
{
    QFETCH(QString, stored);
    QFETCH(QString, returned);
    m_portal->portalVersion = 2;
    if (!returned.isEmpty())
        m_portal->start.results.insert(QStringLiteral("restore_token"), returned);
    if (!stored.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(m_tokenFile).path()));
        QFile file(m_tokenFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored.toUtf8() + "\n");
    }
    PortalSession session(clientBus(m_bus->address, m_round), m_tokenFile);
    bringUp(session);
    QTRY_COMPARE(session.state(), PortalSession::State::Ready);
    QCOMPARE(m_portal->selectOptions.value("restore_token").toString(), stored);
    QCOMPARE(m_portal->selectOptions.contains("restore_token"), !stored.isEmpty());
    QFile file(m_tokenFile);
    if (returned.isEmpty()) {
        QVERIFY(!file.exists());
        return;
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), returned);
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

void TestPortalSession::refused_data()
{
    QTest::addColumn<uint>("response");
    QTest::addColumn<uint>("devices");
    QTest::newRow("dialog cancelled") << 1u << 1u;
    QTest::newRow("keyboard not allowed") << 0u << 2u;
}

// A refusal stands until reset(): no new dialog behind the user's back.
void TestPortalSession::refused()
{
    QFETCH(uint, response);
    QFETCH(uint, devices);
    m_portal->start.response = response;
    m_portal->start.results.insert(QStringLiteral("devices"), devices);
    PortalSession session(clientBus(m_bus->address, m_round), m_tokenFile);
    bringUp(session);
    QTRY_COMPARE(session.state(), PortalSession::State::Declined);
    QVERIFY(!session.ready());
    session.keysym(0x76, true);
    session.open();
    QTest::qWait(50);
    QCOMPARE(m_portal->calls.count("Start"), 1);
    QVERIFY(m_portal->keys.isEmpty());

    // Turned off and on: asked again.
    m_portal->start.response = 0;
    m_portal->start.results.insert(QStringLiteral("devices"), 1u);
    session.reset();
    QCOMPARE(session.state(), PortalSession::State::Idle);
    session.open();
    QTRY_COMPARE(session.state(), PortalSession::State::Ready);
    QCOMPARE(m_portal->calls.count("Start"), 2);
}

void TestPortalSession::tokenRefused_data()
{
    QTest::addColumn<uint>("response");   // of the Start that offered the stored consent
    QTest::addColumn<bool>("error");      // that Start failed as a call
    QTest::addColumn<uint>("devices");
    QTest::addColumn<bool>("askedAgainRefused");  // the user then refuses too
    // Revoked in the desktop's settings, or stale: the portal ends the
    // request, or fails the call.
    QTest::newRow("portal ends the request") << 2u << false << 1u << false;
    QTest::newRow("portal fails the call") << 0u << true << 1u << false;
    // Restored, but without the keyboard this program asks for.
    QTest::newRow("restored without a keyboard") << 0u << false << 2u << false;
    // Asked once more, and the user says no: that stands, no third start.
    QTest::newRow("asked again and refused") << 2u << false << 1u << true;
}

// A stored consent the portal will not take is forgotten and the user is
// asked once more (one dialog), with a word in the status bar meanwhile:
// never a silent copy-only.
void TestPortalSession::tokenRefused()
{
    QFETCH(uint, response);
    QFETCH(bool, error);
    QFETCH(uint, devices);
    QFETCH(bool, askedAgainRefused);
    m_portal->portalVersion = 2;
    Answer restored;
    restored.response = response;
    restored.error = error;
    restored.results.insert(QStringLiteral("devices"), devices);
    restored.results.insert(QStringLiteral("restore_token"), QStringLiteral("restored"));
    m_portal->firstStarts << restored;
    m_portal->start.held = true;  // the dialog stays open until release()
    m_portal->start.response = askedAgainRefused ? 1u : 0u;
    m_portal->start.results.insert(QStringLiteral("restore_token"), QStringLiteral("new"));
    QVERIFY(QDir().mkpath(QFileInfo(m_tokenFile).path()));
    {
        QFile file(m_tokenFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("revoked");
    }

    std::unique_ptr<PasteBackend> backend = createPortalPasteBackend(clientBus(m_bus->address, m_round), m_tokenFile);
    backend->prepare(true);
    QTRY_COMPARE(m_portal->calls.count("Start"), 2);
    QCOMPARE(m_portal->calls, (QStringList{"CreateSession", "SelectDevices", "Start", "CreateSession",
                                           "SelectDevices", "Start"}));
    QCOMPARE(m_portal->selectOptionsEach.at(0).value("restore_token").toString(), QStringLiteral("revoked"));
    QVERIFY(!m_portal->selectOptionsEach.at(1).contains("restore_token"));
    // The first session is closed, not left behind.
    QTRY_VERIFY(m_closed.size() >= 1);
    QVERIFY(!QFile::exists(m_tokenFile));
    // While the user is asked: copy only, and why.
    const PasteBackend::Readiness asking = backend->prepare(true);
    QVERIFY(!asking.canPaste);
    QCOMPARE(QString::fromStdString(asking.whyNot),
             QStringLiteral("保存した許可が使えなかったため、もう一度確認しています（コピーのみ）"));

    m_portal->release();
    if (askedAgainRefused) {
        QTRY_VERIFY(!backend->prepare(true).whyNot.empty()
                    && QString::fromStdString(backend->prepare(true).whyNot).contains(QStringLiteral("許可されなかった")));
        QVERIFY(!backend->prepare(true).canPaste);
        QVERIFY(!QFile::exists(m_tokenFile));
    } else {
        QTRY_VERIFY(backend->prepare(true).canPaste);
        QVERIFY(backend->prepare(true).whyNot.empty());
        QFile file(m_tokenFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("new"));
    }
    QTest::qWait(100);
    QCOMPARE(m_portal->calls.count("Start"), 2);
}

void TestPortalSession::lost_data()
{
    QTest::addColumn<bool>("portalGoes");
    QTest::newRow("session closed by the desktop") << false;
    QTest::newRow("portal gone") << true;
}

void TestPortalSession::lost()
{
    QFETCH(bool, portalGoes);
    PortalSession session(clientBus(m_bus->address, m_round), m_tokenFile);
    bringUp(session);
    QTRY_COMPARE(session.state(), PortalSession::State::Ready);
    if (portalGoes)
        QDBusConnection(QStringLiteral("portal%1").arg(m_round)).unregisterService(kService);
    else
        m_portal->closeSession();
    QTRY_COMPARE(session.state(), PortalSession::State::Lost);
    QVERIFY(session.sessionHandle().isEmpty());
    session.keysym(0x76, true);
    session.open();
    QTest::qWait(50);
    QVERIFY(m_portal->keys.isEmpty());
    QCOMPARE(m_portal->calls.count("CreateSession"), 1);
}

void TestPortalSession::portalFails()
{
    m_portal->select.error = true;
    {
        PortalSession session(clientBus(m_bus->address, m_round), m_tokenFile);
        bringUp(session);
        QTRY_COMPARE(session.state(), PortalSession::State::Failed);
        QVERIFY(session.sessionHandle().isEmpty());
        // The half-made session is closed, not left behind.
        QTRY_COMPARE(m_closed, QStringList{m_portal->session});
    }
    // A session that ends with the program is closed too.
    m_closed.clear();
    m_portal->select.error = false;
    m_portal->session.clear();
    {
        PortalSession session(clientBus(m_bus->address, m_round), m_tokenFile);
        bringUp(session);
        QTRY_COMPARE(session.state(), PortalSession::State::Ready);
    }
    QTRY_COMPARE(m_closed, QStringList{m_portal->session});
}

// Keys sent one after another reach the desktop in that order even through
// a portal that handles calls side by side: a Shift released before it was
// pressed stays held.
void TestPortalSession::keysInOrder()
{
    m_portal->keyDelayMs = 40;
    PortalSession session(clientBus(m_bus->address, m_round), m_tokenFile);
    bringUp(session);
    QTRY_COMPARE(session.state(), PortalSession::State::Ready);
    const QList<QVariantList> sent{
        {"keysym", m_portal->session, 0xffe1, 1u}, {"keysym", m_portal->session, 0xffe1, 0u},
        {"keysym", m_portal->session, 0xffe3, 1u}, {"keycode", m_portal->session, 47, 1u},
        {"keycode", m_portal->session, 47, 0u},    {"keysym", m_portal->session, 0xffe3, 0u},
    };
    for (const QVariantList &key : sent) {
        if (key.at(0) == QLatin1String("keysym"))
            session.keysym(key.at(2).toInt(), key.at(3).toUInt() != 0);
        else
            session.keycode(key.at(2).toInt(), key.at(3).toUInt() != 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_portal->keys.size(), sent.size(), 5000);
    QCOMPARE(m_portal->keys, sent);

    // Keys still waiting when the session goes are not sent into another.
    session.keysym(0x76, true);
    session.keysym(0x76, false);
    session.keysym(0x76, true);
    m_portal->closeSession();
    QTRY_COMPARE(session.state(), PortalSession::State::Lost);
    QTest::qWait(200);
    QVERIFY2(m_portal->keys.size() < sent.size() + 3, "every key sent after the session was closed");
}

void TestPortalSession::slowPortal_data()
{
    QTest::addColumn<uint>("devices");
    QTest::addColumn<bool>("remoteDesktop");  // the portal has the interface at all
    QTest::newRow("keyboard offered") << 3u << true;
    QTest::newRow("pointer only") << 2u << true;
    // A portal that chose no back end with RemoteDesktop (its GTK one only).
    QTest::newRow("no remote desktop") << 0u << false;
}

// The portal is started on demand by the bus, which took seconds on a busy
// machine: the back end is made and the window shown at once; a pick
// meanwhile copies and says why; with "貼り付け" on, the session is asked
// for once the portal is there. A portal without a keyboard leaves the
// general copy-only notice and asks nothing; one without RemoteDesktop says
// so.
void TestPortalSession::slowPortal()
{
    QFETCH(uint, devices);
    QFETCH(bool, remoteDesktop);
    constexpr int kPortalStartMs = 2000;
    m_portal->offeredDevices = devices;
    QDBusConnection portalBus(QStringLiteral("portal%1").arg(m_round));
    QVERIFY(portalBus.unregisterService(kService));
    QObject otherPortals;
    if (!remoteDesktop) {
        portalBus.unregisterObject(kPath);
        QVERIFY(portalBus.registerObject(kPath, &otherPortals, QDBusConnection::ExportAllProperties));
    }

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<PasteBackend> backend = createPortalPasteBackend(clientBus(m_bus->address, m_round), m_tokenFile);
    backend->prepare(true);
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const qint64 shownMs = clock.elapsed();
    QVERIFY2(shownMs < kPortalStartMs / 2, qPrintable(QStringLiteral("window shown after %1 ms").arg(shownMs)));
    QTimer::singleShot(kPortalStartMs - int(shownMs), this,
                       [portalBus]() mutable { portalBus.registerService(kService); });

    QTest::qWait(kPortalStartMs / 4);
    QVERIFY(!backend->prepare(true).canPaste);
    QCOMPARE(QString::fromStdString(backend->prepare(true).whyNot),
             QStringLiteral("リモート操作が使えるか確認しています（コピーのみ）"));
    QVERIFY(m_portal->calls.isEmpty());

    if (devices & 1u) {
        QTRY_VERIFY_WITH_TIMEOUT(backend->prepare(true).canPaste, 10000);
        QVERIFY(clock.elapsed() >= kPortalStartMs);
        QCOMPARE(m_portal->calls, (QStringList{"CreateSession", "SelectDevices", "Start"}));
        QVERIFY(backend->prepare(true).whyNot.empty());
    } else if (!remoteDesktop) {
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(backend->prepare(true).whyNot),
                                  QStringLiteral("デスクトップのポータルにリモート操作がないためコピーのみです"), 10000);
        QVERIFY(!backend->prepare(true).canPaste);
        QVERIFY(m_portal->calls.isEmpty());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(backend->prepare(true).whyNot.empty(), 10000);
        QVERIFY(!backend->prepare(true).canPaste);
        backend->prepare(false);
        backend->prepare(true);
        QTest::qWait(50);
        QVERIFY(m_portal->calls.isEmpty());
    }
}

QTEST_MAIN(TestPortalSession)
#include "tst_portalsession.moc"
