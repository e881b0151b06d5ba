// A conversation with the desktop's RemoteDesktop portal
// (org.freedesktop.portal.RemoteDesktop): one session with a keyboard,
// started after the user's consent, through which key events reach whatever
// window has the keyboard focus. Every step is asynchronous: the portal
// answers a request with the Response signal of a Request object, and the
// consent dialog may stay open for as long as the user likes.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class PortalSession : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,      // nothing asked yet (or the session was given up)
        Starting,  // the portal is asked; the consent dialog may be open
        Ready,     // keys can be sent
        Declined,  // the user refused, or allowed no keyboard
        Failed,    // the portal refused or answered nonsense
        Lost,      // a running session was closed by the desktop
    };
    Q_ENUM(State)

    // What the portal on `bus` offers.
    struct Offer {
        bool reachable = false;
        uint version = 0;
        uint deviceTypes = 0;  // bit 1: keyboard, 2: pointer
        // The portal answered that it has no RemoteDesktop: it found no back
        // end for it (none installed, or the desktop's portal configuration
        // missing, when xdg-desktop-portal falls back to its GTK back end).
        bool lacksRemoteDesktop = false;
        bool keyboard() const { return reachable && (deviceTypes & 1u); }
    };
    // Asks what the portal offers without waiting for the answer: `done` is
    // called once with it, from the event loop, unless `context` is gone by
    // then. The bus may have to start the portal for this (on a busy
    // machine that took more than 3 s, measured), so the wait is long.
    static void probe(const QDBusConnection &bus, QObject *context, std::function<void(const Offer &)> done,
                      int timeoutMs = 30000);

    // `tokenFile` keeps the portal's restore token between runs (portal
    // version 2 and later); empty: nothing is kept.
    PortalSession(const QDBusConnection &bus, const QString &tokenFile, QObject *parent = nullptr);
    ~PortalSession() override;

    State state() const { return m_state; }
    bool ready() const { return m_state == State::Ready; }
    // Starting again, without the stored consent, after the portal would not
    // take it (revoked, stale, or not remembered): the portal asks the user.
    bool askingAgain() const { return m_state == State::Starting && m_askingAgain; }
    QString sessionHandle() const { return m_session; }
    uint portalVersion() const { return m_version; }

    // Starts a session unless one runs or is being started. After a refusal
    // or a lost session it does nothing until reset(): the user is not asked
    // again behind their back.
    void open(const QString &parentWindow = QString());
    // Closes the session and forgets a refusal.
    void reset();

    // Key events through the session (nothing is sent unless ready()).
    // Keysyms are X keysyms; keycodes are Linux evdev codes. They reach the
    // portal one at a time, in order: xdg-desktop-portal handles calls that
    // arrive together side by side, and passed a Shift's release on before
    // its press (measured), leaving it held for the paste that followed.
    void keysym(int sym, bool pressed);
    void keycode(int code, bool pressed);
    // How many keys were passed to keysym() and keycode() so far, and how
    // many of them the portal has answered (it passes a key on before it
    // answers): the n-th key has reached the portal once keysAnswered() >= n.
    quint64 keysQueued() const { return m_keysQueued; }
    quint64 keysAnswered() const { return m_keysAnswered; }

    static QString defaultTokenFile();  // $XDG_STATE_HOME/kirakira/portal-restore-token

signals:
    void stateChanged(PortalSession::State state);

private slots:
    void onResponse(const QDBusMessage &message);
    void onClosed(const QDBusMessage &message);

private:
    enum class Step { None, Create, Select, Start };
    bool request(Step step, const QString &method, const QVariantList &leading, QVariantMap options);
    void finishCreate(const QVariantMap &results);
    void finishSelect();
    void finishStart(const QVariantMap &results);
    void notifyKey(const QString &method, int key, bool pressed);
    void sendNextKey();
    void setState(State state);
    void dropSession();
    // After a refusal: true when it was the stored consent that was refused
    // and the session is being started again without it.
    bool startAgainWithoutToken();
    void createSession();
    void storeToken(const QString &token);
    QString storedToken() const;

    QDBusConnection m_bus;
    QString m_tokenFile;
    QString m_parentWindow;
    State m_state = State::Idle;
    Step m_step = Step::None;
    QString m_requestPath;    // the Request object whose Response is awaited
    QString m_session;        // the session's object path
    uint m_version = 0;
    uint m_serial = 0;
    QList<QDBusMessage> m_keys;  // waiting for the one on its way
    bool m_keyOnItsWay = false;
    quint64 m_keysQueued = 0;
    quint64 m_keysAnswered = 0;
    bool m_tokenSent = false;    // this start offered the stored consent
    bool m_askingAgain = false;
};
