#include "platform/portal/PortalPasteBackend.h"

#include "clip/AutoPaste.h"
#include "platform/PasteBackend.h"
#include "platform/portal/KeyChoice.h"
#include "platform/portal/PortalSession.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#if defined(KIRAKIRA_HAVE_WAYLAND)
#include "platform/wayland/DataControlClipboard.h"
#endif
#if defined(KIRAKIRA_HAVE_X11)
#include "platform/x11/X11PasteBackend.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#endif

namespace {

// X keysyms sent through the portal.
constexpr int kControlL = 0xffe3;
constexpr int kShiftL = 0xffe1;
constexpr int kAltL = 0xffe9;
constexpr int kTab = 0xff09;
constexpr int kLowerV = 0x0076;

// How long Alt stays down after Tab when switching with Alt+Tab, so that the
// compositor's switcher sees a complete gesture.
constexpr int kAltHoldMs = 100;
// Between a modifier and the key it modifies: mutter passed a "v" without
// its Ctrl to the target when the two came together (measured on a busy
// machine).
constexpr int kKeyGapMs = 20;
// How long a pick waits for the compositor to take our clipboard over. The
// first time in a run took up to 350 ms on a busy machine (the later ones a
// few ms), past the general wait for the focus (measured on mutter).
constexpr int kHandOverWaitMs = 2000;

bool onWaylandSession()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("wayland"))
        return true;
    // Under XWayland: the display server is a Wayland compositor.
    return platform == QLatin1String("xcb") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The compositor lets no client give the focus back to another window, so
// while pasting is on our main window does not take the keyboard focus when
// clicked: the user's window keeps it, and a pick only has to type. A click
// into a text field still takes the focus, for typing there; the window
// gives it up again when the user goes elsewhere.
class FocusKeeper final : public QObject {
public:
    void setActive(bool on)
    {
        if (on == m_active)
            return;
        m_active = on;
        if (on)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
        for (QWidget *widget : QApplication::topLevelWidgets())
            apply(widget, on);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            if (auto *widget = qobject_cast<QWidget *>(watched))
                apply(widget, true);
            break;
        case QEvent::MouseButtonPress:
            if (auto *widget = qobject_cast<QWidget *>(watched);
                widget && widget->testAttribute(Qt::WA_InputMethodEnabled) && widget->isEnabled()) {
                apply(widget->window(), false);
                widget->window()->activateWindow();
            }
            break;
        case QEvent::ApplicationStateChange:
            if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
                for (QWidget *widget : QApplication::topLevelWidgets())
                    apply(widget, true);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    static void apply(QWidget *widget, bool keepOut)
    {
        if (!widget || !widget->isWindow() || widget->windowType() != Qt::Window || !widget->windowHandle())
            return;
        // On the platform window: a widget's own flags would hide and
        // re-create it.
        widget->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, keepOut);
    }

    bool m_active = false;
};

class PortalPasteBackend final : public PasteBackend, public QAbstractNativeEventFilter {
public:
    // Whether the portal offers a keyboard is asked without waiting: the
    // bus may have to start the portal first, which took seconds, and the
    // window must not wait for that. Until the answer a pick only copies.
    PortalPasteBackend(const QDBusConnection &bus, std::unique_ptr<PortalSession> session)
        : m_session(std::move(session))
    {
        PortalSession::probe(bus, m_session.get(), [this](const PortalSession::Offer &offer) {
            m_offer = offer.keyboard() ? Offer::Keyboard : Offer::None;
            if (m_offer == Offer::None)
                m_focus.setActive(false);
            else if (m_wanted)
                m_session->open(parentWindow());
        });
        // mutter drops the first one or two keys of a new virtual keyboard
        // (measured: the first pick's Ctrl+V was lost): Shift alone, twice,
        // wakes it up.
        QObject::connect(m_session.get(), &PortalSession::stateChanged, m_session.get(),
                         [session = m_session.get()](PortalSession::State state) {
                             if (state != PortalSession::State::Ready)
                                 return;
                             for (int i = 0; i < 2; ++i) {
                                 session->keysym(kShiftL, true);
                                 session->keysym(kShiftL, false);
                             }
                         });
#if defined(KIRAKIRA_HAVE_X11)
        auto *x11 = qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb")
            ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
            : nullptr;
        if (x11 && x11->connection()) {
            m_xcb = x11->connection();
            m_clipboardAtom = atom("CLIPBOARD");
            m_targetsAtom = atom("TARGETS");
            m_timestampAtom = atom("TIMESTAMP");
            if (xkb_x11_setup_xkb_extension(m_xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                            nullptr))
                m_keyboardDevice = xkb_x11_get_core_keyboard_device_id(m_xcb);
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
#endif
#if defined(KIRAKIRA_HAVE_WAYLAND)
        // KWin takes the clipboard only from the window with the focus,
        // which ours leaves to the user's: there we set it ourselves.
        m_dataControl = connectDataControlClipboard();
#endif
    }
    ~PortalPasteBackend() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
        xkb_context_unref(m_xkb);
    }

    bool available() const override { return m_offer == Offer::Keyboard && m_session->ready(); }
    bool clipboardTaken() override
    {
        m_handedOver = m_xcb == nullptr;
#if defined(KIRAKIRA_HAVE_WAYLAND)
        if (m_dataControl && QGuiApplication::applicationState() != Qt::ApplicationActive)
            m_handedOver = m_dataControl->offer(QGuiApplication::clipboard()->text());
#endif
        return true;
    }

    // Neither GNOME nor KDE lets a client activate another's window. When our
    // window does not hold the focus the user's window still does; otherwise
    // the compositor's own Alt+Tab goes back to it.
    bool returnToPrevious() override
    {
        if (!m_session->ready())
            return false;
        if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
            waitWithEvents([this] { return m_handedOver; }, kHandOverWaitMs);
            return true;
        }
        m_session->keysym(kAltL, true);
        m_session->keysym(kTab, true);
        m_session->keysym(kTab, false);
        pause(kAltHoldMs);
        m_session->keysym(kAltL, false);
        return true;
    }
    // Under XWayland the compositor hands our clipboard on to Wayland
    // windows after asking us for its formats: a Ctrl+V sent before that
    // pasted the text of the pick before (measured on mutter).
    bool previousHasFocus() override
    {
        return m_handedOver && QGuiApplication::applicationState() != Qt::ApplicationActive;
    }

    void sendPaste() override
    {
        chooseKeys();
        m_fetched = false;
        m_awaitingFetch = m_xcb != nullptr;
#if defined(KIRAKIRA_HAVE_WAYLAND)
        if (m_dataControl) {
            m_dataControl->rearm();
            m_awaitingFetch = true;
        }
#endif
        m_session->keysym(kControlL, true);
        pause(kKeyGapMs);
        send(m_v, true);
        send(m_v, false);
        pause(kKeyGapMs);
        m_session->keysym(kControlL, false);
    }
    // Only under XWayland, or with the clipboard set by us, can we see the
    // target's request for the text.
    bool pasteFetched() override
    {
#if defined(KIRAKIRA_HAVE_WAYLAND)
        if (m_dataControl && m_dataControl->fetched()) {
            m_awaitingFetch = false;
            m_dataControl->rearm();
        }
#endif
        return !m_awaitingFetch || m_fetched;
    }
    void sendTab() override
    {
        send(m_tab, true);
        send(m_tab, false);
    }

    // Until the portal's answer the window already keeps out of the focus
    // as it will with the portal: from its first showing, as before the
    // answer was awaited (a window that took the focus at start and gave it
    // up later missed the first paste now and then on a busy machine).
    void setPasteWanted(bool on) override
    {
        m_wanted = on;
        if (m_offer == Offer::None)
            return;
        m_focus.setActive(on);
        if (m_offer == Offer::Unknown)
            return;  // the session is asked for when the answer comes
        if (on)
            m_session->open(parentWindow());
        else
            m_session->reset();
    }

    std::string copyOnlyReason() const override
    {
        return reasonText().toStdString();
    }

    QString reasonText() const
    {
        switch (m_offer) {
        case Offer::Unknown:
            return QStringLiteral("リモート操作が使えるか確認しています（コピーのみ）");
        case Offer::None:
            return {};  // the general notice: no way to paste here
        case Offer::Keyboard:
            break;
        }
        switch (m_session->state()) {
        case PortalSession::State::Idle:
        case PortalSession::State::Starting:
            return QStringLiteral("リモート操作の許可を待っています（コピーのみ）");
        case PortalSession::State::Declined:
            return QStringLiteral("リモート操作が許可されなかったためコピーのみです（「貼り付け」を入れ直すと再び確認します）");
        case PortalSession::State::Lost:
            return QStringLiteral("リモート操作が終了したためコピーのみです（「貼り付け」を入れ直すと再び確認します）");
        case PortalSession::State::Failed:
            return QStringLiteral("リモート操作を開始できなかったためコピーのみです");
        case PortalSession::State::Ready:
            break;
        }
        return {};
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
#if defined(KIRAKIRA_HAVE_X11)
        if (!m_handedOver && isClipboardFetch(eventType, message, m_clipboardAtom, 0, m_timestampAtom))
            m_handedOver = true;
        if (m_awaitingFetch && isClipboardFetch(eventType, message, m_clipboardAtom, m_targetsAtom, m_timestampAtom)) {
            m_fetched = true;
            m_awaitingFetch = false;
        }
#else
        Q_UNUSED(eventType);
        Q_UNUSED(message);
#endif
        return false;
    }

private:
    enum class Offer { Unknown, None, Keyboard };

    // mutter finds a keysym's key only in the keyboard layout in use and
    // drops it when that layout has none (a `v` on a Russian layout). The
    // layout in use is told only to the window with the keyboard focus,
    // which ours is not while pasting, so the choice rests on the keymap
    // alone: where any of its layouts lacks the key, its code goes out.
    // The keymap is the compositor's as XWayland holds it, read at each
    // paste because the user may change layouts at any time.
    void chooseKeys()
    {
        xkb_keymap *keymap = nullptr;
#if defined(KIRAKIRA_HAVE_X11)
        if (m_keyboardDevice >= 0) {
            if (!m_xkb)
                m_xkb = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
            if (m_xkb)
                keymap = xkb_x11_keymap_new_from_device(m_xkb, m_xcb, m_keyboardDevice,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
        }
#endif
        m_v = chooseKey(keymap, XKB_LAYOUT_INVALID, kLowerV);
        m_tab = chooseKey(keymap, XKB_LAYOUT_INVALID, kTab);
        xkb_keymap_unref(keymap);
    }

    void send(const KeyChoice &key, bool pressed)
    {
        if (key.kind == KeyChoice::Kind::Keycode)
            m_session->keycode(key.evdevCode, pressed);
        else
            m_session->keysym(int(key.keysym), pressed);
    }

    // The consent dialog belongs to our window where the portal can tell.
    QString parentWindow() const
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return {};
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && window->type() == Qt::Window)
                return QStringLiteral("x11:%1").arg(window->winId(), 0, 16);
        }
        return {};
    }

#if defined(KIRAKIRA_HAVE_X11)
    xcb_atom_t atom(const char *name)
    {
        const auto cookie = xcb_intern_atom(m_xcb, 0, uint16_t(qstrlen(name)), name);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_xcb, cookie, nullptr);
        const xcb_atom_t result = reply ? reply->atom : 0;
        free(reply);
        return result;
    }
    xcb_connection_t *m_xcb = nullptr;
    xcb_atom_t m_clipboardAtom = 0;
    xcb_atom_t m_targetsAtom = 0;
    xcb_atom_t m_timestampAtom = 0;
    int32_t m_keyboardDevice = -1;
#else
    void *m_xcb = nullptr;
#endif

    std::unique_ptr<PortalSession> m_session;
#if defined(KIRAKIRA_HAVE_WAYLAND)
    std::unique_ptr<DataControlClipboard> m_dataControl;
#endif
    FocusKeeper m_focus;
    Offer m_offer = Offer::Unknown;
    xkb_context *m_xkb = nullptr;
    KeyChoice m_v = chooseKey(nullptr, XKB_LAYOUT_INVALID, kLowerV);
    KeyChoice m_tab = chooseKey(nullptr, XKB_LAYOUT_INVALID, kTab);
    bool m_wanted = false;  // "貼り付け" is on
    bool m_awaitingFetch = false;
    bool m_fetched = false;
    bool m_handedOver = true;  // the compositor asked for the clipboard's formats
};

} // namespace

std::unique_ptr<PasteBackend> createPortalPasteBackend(const QDBusConnection &bus, const QString &tokenFile)
{
    return std::make_unique<PortalPasteBackend>(bus, std::make_unique<PortalSession>(bus, tokenFile));
}

// Whether the session bus has the desktop portal running or can start it.
// The bus daemon answers both at once; the portal itself is not started here.
static bool portalOnBus(const QDBusConnection &bus)
{
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    const QDBusConnectionInterface *names = bus.interface();
    if (!names)
        return false;
    if (names->isServiceRegistered(service).value())
        return true;
    return names->activatableServiceNames().value().contains(service);
}

std::unique_ptr<PasteBackend> createPortalPasteBackend()
{
    if (!onWaylandSession() || !portalOnBus(QDBusConnection::sessionBus()))
        return nullptr;
    return createPortalPasteBackend(QDBusConnection::sessionBus(), PortalSession::defaultTokenFile());
}
