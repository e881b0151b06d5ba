/*
 * Drives a RemoteDesktop session over D-Bus as a chain of asynchronous steps: open() reads the
 * portal's version, createSession() sends the first request, and onResponse() passes each result
 * to the finish method that sends the next, until finishStart() reports Ready. m_requestPath and
 * m_step identify the one request being awaited, so answers to an abandoned one are ignored. Once
 * Ready, keys go through a queue with one call in flight at a time. A failure leads to a final
 * state or to one new start without the stored token, and reset() has to come before another
 * open().
 */
#include "platform/portal/PortalSession.h"

#include "platform/PasteTrace.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Both the device type asked for and the bit tested in the answer: devices 3 (keyboard and
// pointer) passes, devices 2 (pointer alone) does not.
constexpr uint kKeyboard = 1;
constexpr uint kPersistUntilRevoked = 2;
// Bounds what storedToken() reads, so that an unexpectedly large file is not loaded whole.
constexpr int kTokenMaxBytes = 4096;
// A key call the portal leaves unanswered holds up the keys after it for
// no longer than this.
constexpr int kKeyTimeoutMs = 2000;

// QtDBus leaves a map nested in a message's arguments marshalled as a QDBusArgument, for which
// QVariant's own toMap() would give an empty map.
QVariantMap toMap(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// Properties.Get wraps its value in a D-Bus variant, while values in a result map may come plain.
// Both forms pass through here, and one level of wrapping is removed.
QVariant unwrap(const QVariant &value)
{
    if (value.canConvert<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

// Object paths come as strings from some portal versions.
QString pathOf(const QVariant &value)
{
    if (value.canConvert<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

QDBusPendingCall getProperty(const QDBusConnection &bus, const QString &property, int timeoutMs)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
    get << kRemoteDesktop << property;
    return bus.asyncCall(get, timeoutMs);
}

// Expects a finished call. On false *value keeps what it had, so the fields of an Offer stay 0.
bool readUint(const QDBusPendingCall &call, uint *value)
{
    const QDBusMessage reply = call.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    *value = unwrap(reply.arguments().constFirst()).toUInt();
    return true;
}

// An error from the portal itself, not from the bus: the portal runs but
// has no such interface.
bool answeredWithout(const QDBusPendingCall &call)
{
    const QDBusError error = call.error();
    // Timeouts and a service that cannot be started fall to the default: they say nothing about
    // which interfaces the portal has.
    switch (error.type()) {
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownProperty:
    case QDBusError::InvalidArgs:
        return true;
    default:
        return false;
    }
}

} // namespace

// Reads two properties one after the other, the second only when the first succeeded. Each read
// has the full timeout, so with 30000 ms the answer can take up to 60 s. The watchers are children
// of `context`, and its destruction ends the chain without calling `done`.
void PortalSession::probe(const QDBusConnection &bus, QObject *context, std::function<void(const Offer &)> done,
                          int timeoutMs)
{
    if (!bus.isConnected()) {
        // Queued although the answer is known, so that `done` does not run inside probe(), before
        // the caller has finished its own setup.
        QMetaObject::invokeMethod(context, [done] { done(Offer{}); }, Qt::QueuedConnection);
        return;
    }
    auto *version = new QDBusPendingCallWatcher(getProperty(bus, QStringLiteral("version"), timeoutMs), context);
    QObject::connect(version, &QDBusPendingCallWatcher::finished, context,
                     [bus, context, done, timeoutMs](QDBusPendingCallWatcher *call) {
                         call->deleteLater();
                         Offer offer;
                         if (!readUint(*call, &offer.version)) {
                             offer.lacksRemoteDesktop = answeredWithout(*call);
                             done(offer);
                             return;
                         }
                         auto *types = new QDBusPendingCallWatcher(
                             getProperty(bus, QStringLiteral("AvailableDeviceTypes"), timeoutMs), context);
                         QObject::connect(types, &QDBusPendingCallWatcher::finished, context,
                                          [offer, done](QDBusPendingCallWatcher *second) mutable {
                                              second->deleteLater();
                                              // If only this second read fails, version is filled
                                              // in but reachable stays false, and keyboard() is
                                              // false with it.
                                              offer.reachable = readUint(*second, &offer.deviceTypes);
                                              done(offer);
                                          });
                     });
}

QString PortalSession::defaultTokenFile()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG base directory rules have relative paths ignored, so a value such as "state" counts
    // as unset.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/kirakira/portal-restore-token");
}

PortalSession::PortalSession(const QDBusConnection &bus, const QString &tokenFile, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_tokenFile(tokenFile)
{
    // The portal going away takes the session with it.
    auto *watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // Declined and Failed are left alone: a portal that restarts must not turn the user's
        // refusal into a lost session. The session is dropped before the signal goes out, so that
        // slots find no stale handle.
        if (m_state == State::Ready || m_state == State::Starting) {
            dropSession();
            setState(State::Lost);
        }
    });
}

PortalSession::~PortalSession()
{
    if (!m_session.isEmpty()) {
        // Closing tells the desktop to take down its "being controlled" sign.
        m_bus.send(QDBusMessage::createMethodCall(kService, m_session, kSession, QStringLiteral("Close")));
        m_bus.disconnect(kService, m_session, kSession, QStringLiteral("Closed"), this,
                         SLOT(onClosed(QDBusMessage)));
    }
    if (!m_requestPath.isEmpty())
        m_bus.disconnect(kService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                         SLOT(onResponse(QDBusMessage)));
}

// The new state is stored before the signal, so slots see it in state(). A slot may call back into
// this object, for instance reset(), which is why callers clean up first and change the state
// last.
void PortalSession::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void PortalSession::open(const QString &parentWindow)
{
    if (m_state != State::Idle)
        return;
    // Kept in a member because it is needed only in finishSelect(), after several round trips, and
    // again if the start is repeated.
    m_parentWindow = parentWindow;
    m_askingAgain = false;
    setState(State::Starting);
    // The version decides whether the consent may be remembered.
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
    get << kRemoteDesktop << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // reset() may have come while the call was out. If open() followed it, two version answers
        // arrive: the first sets m_step through createSession(), and the second is dropped here.
        if (m_state != State::Starting || m_step != Step::None)
            return;
        const QDBusMessage reply = call->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            setState(State::Failed);
            return;
        }
        m_version = unwrap(reply.arguments().constFirst()).toUInt();
        createSession();
    });
}

void PortalSession::createSession()
{
    m_tokenSent = false;
    QVariantMap options;
    // Sessions and requests share one counter, so no token repeats within this object: the first
    // session is kirakira_s1, and its requests are kirakira_r2, r3 and r4.
    options.insert(QStringLiteral("session_handle_token"), QStringLiteral("kirakira_s%1").arg(++m_serial));
    if (!request(Step::Create, QStringLiteral("CreateSession"), {}, options))
        setState(State::Failed);
}

// The portal refused a start that offered the stored consent: that consent
// is gone (revoked in the desktop's settings, or stale), so it is forgotten
// and the user asked once more, in a new session. Only once: a start
// without it that fails stands.
bool PortalSession::startAgainWithoutToken()
{
    // m_tokenSent tells whether a stored consent was offered at all, and m_askingAgain limits the
    // repetition to one.
    if (!m_tokenSent || m_askingAgain)
        return false;
    // Comes before createSession(), which would otherwise overwrite the paths that are needed to
    // disconnect and close the old objects. The state stays Starting throughout, so listeners get
    // no signal of the new attempt.
    dropSession();
    storeToken(QString());
    m_askingAgain = true;
    createSession();
    // createSession() sets Failed by itself when it cannot send, and the caller then handles the
    // refusal as final.
    return m_state == State::Starting;
}

void PortalSession::reset()
{
    dropSession();
    setState(State::Idle);
}

// Closes what is open and empties the key queue but leaves m_state alone, so each caller sets the
// state afterwards. Signals are disconnected before Close is sent, so that the closing is not
// reported back as a loss.
void PortalSession::dropSession()
{
    if (!m_requestPath.isEmpty()) {
        m_bus.disconnect(kService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                         SLOT(onResponse(QDBusMessage)));
        // A dialog still open for an abandoned request goes away with it.
        m_bus.send(QDBusMessage::createMethodCall(kService, m_requestPath, kRequest, QStringLiteral("Close")));
        m_requestPath.clear();
    }
    if (!m_session.isEmpty()) {
        m_bus.disconnect(kService, m_session, kSession, QStringLiteral("Closed"), this, SLOT(onClosed(QDBusMessage)));
        m_bus.send(QDBusMessage::createMethodCall(kService, m_session, kSession, QStringLiteral("Close")));
        m_session.clear();
    }
    // Keeps the two counters able to meet. With 5 queued, 2 answered and 1 on its way, 2 are
    // waiting here: queued becomes 3, and the call still out brings answered to 3 as well.
    m_keysQueued -= quint64(m_keys.size());   // never to be answered
    m_keys.clear();  // they were for the session that is gone
    m_step = Step::None;
}

// Sends one request. The Response signal is subscribed to before the call,
// on the path the portal will use, so that a quick answer is not missed.
bool PortalSession::request(Step step, const QString &method, const QVariantList &leading, QVariantMap options)
{
    const QString token = QStringLiteral("kirakira_r%1").arg(++m_serial);
    options.insert(QStringLiteral("handle_token"), token);
    // The portal builds the request path from the caller's bus name without its colon and with
    // underscores for dots: ":1.42" gives
    // /org/freedesktop/portal/desktop/request/1_42/kirakira_r2.
    QString sender = m_bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    m_requestPath = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    if (!m_bus.connect(kService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                       SLOT(onResponse(QDBusMessage))))
        return false;
    m_step = step;

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kRemoteDesktop, method);
    QVariantList arguments = leading;
    arguments << options;
    call.setArguments(arguments);
    // The consent dialog may be open for long: no timeout on the call that shows it.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, step == Step::Start ? -1 : 25000), this);
    const QString expected = m_requestPath;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, expected](QDBusPendingCallWatcher *pending) {
        pending->deleteLater();
        // The path serves as the request's identity. It also differs when the Response overtook
        // this reply, since onResponse() has then cleared it or a following request has replaced
        // it.
        if (m_requestPath != expected)
            return;  // given up meanwhile
        const QDBusMessage reply = pending->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            if (startAgainWithoutToken())
                return;
            dropSession();
            setState(State::Failed);
            return;
        }
        // Portals older than the handle_token convention choose their own path.
        const QString handle = pathOf(reply.arguments().constFirst());
        if (!handle.isEmpty() && handle != m_requestPath) {
            m_bus.disconnect(kService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                             SLOT(onResponse(QDBusMessage)));
            m_requestPath = handle;
            m_bus.connect(kService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                          SLOT(onResponse(QDBusMessage)));
        }
    });
    return true;
}

// Takes the single Response of the current request and moves the chain on. A message with another
// path, or without both the code and the results, is ignored.
void PortalSession::onResponse(const QDBusMessage &message)
{
    if (message.path() != m_requestPath || message.arguments().size() < 2)
        return;
    m_bus.disconnect(kService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                     SLOT(onResponse(QDBusMessage)));
    // Cleared before the step is handled: the finish methods call request(), which sets a new
    // path, and dropSession() must not close a request that has already ended.
    m_requestPath.clear();
    const uint response = message.arguments().at(0).toUInt();
    const QVariantMap results = toMap(message.arguments().at(1));
    const Step step = m_step;
    m_step = Step::None;
    if (response != 0) {
        // 1: the user cancelled; 2: the portal ended it some other way.
        const bool cancelledByUser = response == 1 && step == Step::Start;
        // A cancelled dialog is the user's answer and is not followed by another question; the
        // stored token stays too. Code 2 after a token was offered leads to a new start, and
        // without one to Failed.
        if (!cancelledByUser && startAgainWithoutToken())
            return;
        dropSession();
        setState(cancelledByUser ? State::Declined : State::Failed);
        return;
    }
    switch (step) {
    case Step::Create:
        finishCreate(results);
        break;
    case Step::Select:
        finishSelect();
        break;
    case Step::Start:
        finishStart(results);
        break;
    case Step::None:
        break;
    }
}

void PortalSession::finishCreate(const QVariantMap &results)
{
    m_session = pathOf(unwrap(results.value(QStringLiteral("session_handle"))));
    if (m_session.isEmpty()) {
        setState(State::Failed);
        return;
    }
    m_bus.connect(kService, m_session, kSession, QStringLiteral("Closed"), this, SLOT(onClosed(QDBusMessage)));
    QVariantMap options;
    options.insert(QStringLiteral("types"), kKeyboard);
    // Version 1 portals do not know these options, so there the token file is neither read nor
    // written.
    if (m_version >= 2) {
        options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        const QString token = storedToken();
        m_tokenSent = !token.isEmpty();
        if (m_tokenSent)
            options.insert(QStringLiteral("restore_token"), token);
    }
    // Wrapped as an object path because D-Bus checks argument types, and a plain string would not
    // match the method's signature.
    if (!request(Step::Select, QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(m_session))},
                 options)) {
        dropSession();
        setState(State::Failed);
    }
}

// SelectDevices returns nothing that is needed here; its success alone allows Start, the call that
// may show the consent dialog.
void PortalSession::finishSelect()
{
    if (!request(Step::Start, QStringLiteral("Start"),
                 {QVariant::fromValue(QDBusObjectPath(m_session)), m_parentWindow}, {})) {
        dropSession();
        setState(State::Failed);
    }
}

void PortalSession::finishStart(const QVariantMap &results)
{
    // A token is good for one restore only: keep the new one, or none.
    if (m_version >= 2)
        storeToken(unwrap(results.value(QStringLiteral("restore_token"))).toString());
    // A missing entry converts to 0 and counts as no keyboard.
    const uint devices = unwrap(results.value(QStringLiteral("devices"))).toUInt();
    if (!(devices & kKeyboard)) {
        // A consent restored without the keyboard is not the user's answer
        // to this program's question.
        if (startAgainWithoutToken())
            return;
        dropSession();
        setState(State::Declined);
        return;
    }
    m_askingAgain = false;
    setState(State::Ready);
}

void PortalSession::onClosed(const QDBusMessage &message)
{
    // A late signal from an earlier session must not end the present one.
    if (message.path() != m_session)
        return;
    m_bus.disconnect(kService, m_session, kSession, QStringLiteral("Closed"), this, SLOT(onClosed(QDBusMessage)));
    // Emptied first so that dropSession() sends no Close to an object that is already gone, while
    // a request still open is closed.
    m_session.clear();
    dropSession();
    setState(State::Lost);
}

void PortalSession::keysym(int sym, bool pressed)
{
    notifyKey(QStringLiteral("NotifyKeyboardKeysym"), sym, pressed);
}

void PortalSession::keycode(int code, bool pressed)
{
    notifyKey(QStringLiteral("NotifyKeyboardKeycode"), code, pressed);
}

// Keysyms and keycodes share one queue, so their order holds across both kinds. The session's path
// is put into the message now, and keys that arrive before Ready are discarded without being
// counted.
void PortalSession::notifyKey(const QString &method, int key, bool pressed)
{
    if (!ready())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kRemoteDesktop, method);
    // The state is an unsigned 1 for a press and 0 for a release; the cast gives it the D-Bus type
    // that the method expects.
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << key << uint(pressed ? 1 : 0);
    m_keys.append(call);
    ++m_keysQueued;
    if (!m_keyOnItsWay)
        sendNextKey();
}

// Called for the first key of a burst and then from each answer, so m_keyOnItsWay stays true until
// the queue is empty.
void PortalSession::sendNextKey()
{
    const bool wasOnItsWay = m_keyOnItsWay;
    m_keyOnItsWay = !m_keys.isEmpty();
    if (!m_keyOnItsWay) {
        if (wasOnItsWay)
            pasteTrace("keys handled");
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(m_keys.takeFirst(), kKeyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // Errors and timeouts count as answers too: a caller waiting for keysAnswered() to reach
        // its key gets there, and the next key goes out after 2000 ms at the latest.
        ++m_keysAnswered;
        sendNextKey();
    });
}

// A missing or unreadable file gives an empty string, which finishCreate() treats as no stored
// consent.
QString PortalSession::storedToken() const
{
    if (m_tokenFile.isEmpty())
        return {};
    QFile file(m_tokenFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kTokenMaxBytes)).trimmed();
}

void PortalSession::storeToken(const QString &token)
{
    if (m_tokenFile.isEmpty())
        return;
    // An empty token means that no consent is remembered, so a used or refused one does not stay
    // on disk.
    if (token.isEmpty()) {
        QFile::remove(m_tokenFile);
        return;
    }
    const QString folder = QFileInfo(m_tokenFile).absolutePath();
    if (!QDir().mkpath(folder))
        return;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The token lets this program control the desktop without asking: only
    // its owner may read it.
    QSaveFile file(m_tokenFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Set before anything is written, so the token is at no moment in a file with wider
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(token.toUtf8());
    // QSaveFile writes to a temporary file and renames it here, so a failed write leaves the
    // previous file as it was.
    file.commit();
}
