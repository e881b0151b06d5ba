#include "platform/portal/PortalPasteBackend.h"

#include "clip/AutoPaste.h"
#include "platform/PasteBackend.h"
#include "platform/PasteTrace.h"
#include "platform/portal/InsertedTextWatch.h"
#include "platform/portal/KeyChoice.h"
#include "platform/portal/PortalSession.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/wayland/DataControlClipboard.h"
#include "platform/x11/X11Clipboard.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>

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
// How long a pick waits for the compositor to take our clipboard over. The
// first time in a run took up to 350 ms on a busy machine (the later ones a
// few ms), past the general wait for the focus (measured on mutter).
constexpr int kHandOverWaitMs = 2000;
// How long, once the compositor has the text, a Tab waits for the window
// pasted into to report the text inserted. On mutter with the second core
// busy the text came up to about 110 ms after that (and the Tab, sent at
// once, reached the window as late), so a shorter wait would give up on
// many picks; a program that reports nothing costs this wait for its first
// InsertedTextWatch::kMissesToStop picks only.
constexpr int kInsertWaitMs = 250;
// How long at most the window manager waits for our X11 clipboard's
// formats while a paste of our offer on the Wayland clipboard is under way.
constexpr int kFormatsHoldMs = 500;
// How long the paste waits for the compositor's own read of our X11
// clipboard after its question for the formats (mutter 48 read 1-6 ms after
// it, the second core busy).
constexpr int kReadAfterFormatsMs = 30;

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

class PortalPasteBackend final : public PasteBackend {
public:
    // Whether the portal offers a keyboard is asked without waiting: the
    // bus may have to start the portal first, which took seconds, and the
    // window must not wait for that. Until the answer a pick only copies.
    PortalPasteBackend(const QDBusConnection &bus, std::unique_ptr<PortalSession> session)
        : m_session(std::move(session))
    {
        PortalSession::probe(bus, m_session.get(), [this](const PortalSession::Offer &offer) {
            m_offer = offer.keyboard() ? Offer::Keyboard
                      : offer.lacksRemoteDesktop ? Offer::NoRemoteDesktop
                                                 : Offer::None;
            if (m_offer != Offer::Keyboard)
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
        // Under XWayland the compositor asks our X11 clipboard for its
        // formats when it takes it over, and the target for its text. mutter
        // also reads the text itself when it takes the clipboard over (to
        // keep it should we exit), which can come after the paste went out:
        // only a read after the v reached the portal is the target's. The
        // compositor passes the text on through a pipe, which the target
        // reads when it gets round to it: a Tab that reached it first moved
        // the focus, and GTK then dropped the selection the paste was to
        // replace. So the Tab waits until the compositor has the text in
        // hand, which leaves it ahead of the Tab's way through the portal.
        m_x11Clipboard = ClipboardRequestWatch::create([this](ClipboardRequestWatch::Request request) {
            if (request != ClipboardRequestWatch::Request::Formats)
                m_handedOver = true;
            else if (!m_formatsSeen.isValid())
                m_formatsSeen.start();
            if (!m_awaitingFetch)
                return;
            if (request == ClipboardRequestWatch::Request::Contents)
                m_targetReading = m_session->keysAnswered() >= m_pasteKey;
            else if (request == ClipboardRequestWatch::Request::Delivered && m_targetReading) {
                m_fetched = true;
                m_awaitingFetch = false;
            }
        });
        if (m_x11Clipboard) {
            m_xcb = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
            if (xkb_x11_setup_xkb_extension(m_xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                            nullptr))
                m_keyboardDevice = xkb_x11_get_core_keyboard_device_id(m_xcb);
        }
        // KWin takes the clipboard only from the window with the focus,
        // which ours leaves to the user's: there we set it ourselves.
        m_dataControl = DataControlClipboard::createWithOwnConnection();
        m_inserted = InsertedTextWatch::overSessionBus(bus, m_session.get());
        m_formatsHold.setSingleShot(true);
        m_formatsHold.setInterval(kFormatsHoldMs);
        m_formatsHold.callOnTimeout([this] { releaseFormats(); });
    }
    ~PortalPasteBackend() override { xkb_context_unref(m_xkb); }

    // "貼り付け" turned on asks for consent, turned off forgets a refusal.
    Readiness prepare(bool pasteOn) override
    {
        if (pasteOn != m_wanted)
            setPasteWanted(pasteOn);
        // With the insert awaited, the Tab follows it at once.
        return {m_offer == Offer::Keyboard && m_session->ready(), reasonText().toStdString(),
                m_inserted->worthWaiting() ? 0 : kWaylandTabAfterTextMs};
    }
    bool publishText(const std::string &utf8) override
    {
        m_text = QString::fromStdString(utf8);
        m_handedOver = !m_x11Clipboard;
        m_formatsSeen.invalidate();
        if (m_dataControl && QGuiApplication::applicationState() != Qt::ApplicationActive) {
            // KWin 6.3 asks our X11 clipboard for its formats at each pick
            // and at some then copies it over our offer: a window reading
            // our offer just then got nothing (measured: 5 of 100 picks lost
            // with the second core busy), even with all of it written to the
            // pipe (GTK drops a read when the clipboard changes). So KWin's
            // question waits until the target reports the text inserted, or
            // kFormatsHoldMs: KWin's copy, of the same text, is not needed
            // for the paste.
            if (m_x11Clipboard) {
                m_x11Clipboard->holdFormats();
                // An X window reads our X11 clipboard itself, and KWin
                // copies that onto Wayland's while an X window has the
                // focus. An offer of ours there made KWin take the X11
                // clipboard over for its bridge, and the target's read then
                // came to nothing now and then (KWin 6.3, 40 of 100 picks
                // with the second core busy).
                if (m_x11Clipboard->activeWindowIsX()) {
                    m_handedOver = true;
                    return true;
                }
            }
            m_handedOver = m_dataControl->offer(QString::fromStdString(utf8));
            if (m_handedOver && m_x11Clipboard)
                m_formatsHold.start();
            else
                releaseFormats();
        }
        return true;
    }

    // Neither GNOME nor KDE lets a client activate another's window. When our
    // window does not hold the focus the user's window still does; otherwise
    // the compositor's own Alt+Tab goes back to it.
    Return returnToPrevious() override
    {
        if (!m_session->ready())
            return {};
        if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
            waitWithEvents([this] { return handedOver(); }, kHandOverWaitMs);
            return {true, {}};
        }
        m_session->keysym(kAltL, true);
        m_session->keysym(kTab, true);
        m_session->keysym(kTab, false);
        pause(kAltHoldMs);
        m_session->keysym(kAltL, false);
        return {true, {}};
    }
    bool previousHasFocus() override
    {
        return handedOver() && QGuiApplication::applicationState() != Qt::ApplicationActive;
    }

    void sendPaste() override
    {
        chooseKeys();
        m_fetched = false;
        m_targetReading = false;
        m_fetchSeen.invalidate();
        m_inserted->expect(m_text);
        m_awaitingFetch = m_x11Clipboard != nullptr;
        if (m_dataControl) {
            m_dataControl->rearm();
            m_awaitingFetch = true;
        }
        // The session passes each key on only once the portal has taken the
        // one before: they arrive in this order, the v inside its Ctrl.
        m_session->keysym(kControlL, true);
        send(m_v, true);
        m_pasteKey = m_session->keysQueued();
        send(m_v, false);
        m_session->keysym(kControlL, false);
    }
    // Only under XWayland, or with the clipboard set by us, can we see the
    // compositor take the text for the target; the target's own report of
    // the insert, where it sends one, comes after it has the text.
    bool pasteFetched() override
    {
        if (m_inserted->seen()) {
            releaseFormats();
            return true;
        }
        if (m_dataControl && m_dataControl->fetched()) {
            m_awaitingFetch = false;
            m_dataControl->rearm();
        }
        if (m_awaitingFetch && !m_fetched)
            return false;
        if (!m_inserted->worthWaiting())
            return true;
        if (!m_fetchSeen.isValid()) {
            m_fetchSeen.start();
            pasteTrace("compositor has the text");
        }
        if (m_fetchSeen.elapsed() < kInsertWaitMs)
            return false;
        m_inserted->gaveUp();
        return true;
    }
    void sendTab() override
    {
        send(m_tab, true);
        send(m_tab, false);
    }

private:
    enum class Offer { Unknown, None, NoRemoteDesktop, Keyboard };

    // Under XWayland the compositor hands our clipboard on to Wayland
    // windows after asking us for its formats: a Ctrl+V sent before that
    // pasted the text of the pick before (measured on mutter). mutter then
    // tells the target of its new clipboard and reads our text for a copy
    // of its own, in that order, while the keys come to the target by
    // another way: a Ctrl+V sent at the question for the formats reached
    // it before the new clipboard now and then (1 of 100 picks, mutter 48,
    // the second core busy). So the read is awaited, or kReadAfterFormatsMs
    // where none follows the question.
    bool handedOver()
    {
        if (!m_handedOver && m_formatsSeen.isValid() && m_formatsSeen.elapsed() >= kReadAfterFormatsMs)
            m_handedOver = true;
        return m_handedOver;
    }

    void releaseFormats()
    {
        m_formatsHold.stop();
        if (m_x11Clipboard)
            m_x11Clipboard->releaseFormats();
    }

    // Until the portal's answer the window already keeps out of the focus
    // as it will with the portal: from its first showing, as before the
    // answer was awaited (a window that took the focus at start and gave it
    // up later missed the first paste now and then on a busy machine).
    void setPasteWanted(bool on)
    {
        m_wanted = on;
        if (m_offer == Offer::None || m_offer == Offer::NoRemoteDesktop)
            return;
        m_focus.setActive(on);
        if (m_offer == Offer::Unknown)
            return;  // the session is asked for when the answer comes
        if (on)
            m_session->open(parentWindow());
        else
            m_session->reset();
    }

    QString reasonText() const
    {
        switch (m_offer) {
        case Offer::Unknown:
            return QStringLiteral("リモート操作が使えるか確認しています（コピーのみ）");
        case Offer::None:
            return {};  // the general notice: no way to paste here
        case Offer::NoRemoteDesktop:
            return QStringLiteral("デスクトップのポータルにリモート操作がないためコピーのみです");
        case Offer::Keyboard:
            break;
        }
        switch (m_session->state()) {
        case PortalSession::State::Idle:
        case PortalSession::State::Starting:
            if (m_session->askingAgain())
                return QStringLiteral("保存した許可が使えなかったため、もう一度確認しています（コピーのみ）");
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
        if (m_keyboardDevice >= 0) {
            if (!m_xkb)
                m_xkb = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
            if (m_xkb)
                keymap = xkb_x11_keymap_new_from_device(m_xkb, m_xcb, m_keyboardDevice,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
        }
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

    std::unique_ptr<ClipboardRequestWatch> m_x11Clipboard;   // our window on XWayland
    xcb_connection_t *m_xcb = nullptr;
    int32_t m_keyboardDevice = -1;

    std::unique_ptr<PortalSession> m_session;
    std::unique_ptr<DataControlClipboard> m_dataControl;
    QTimer m_formatsHold;   // till others may have our X11 formats again
    InsertedTextWatch *m_inserted = nullptr;   // owned by the session object
    QString m_text;                            // on the clipboard
    QElapsedTimer m_fetchSeen;                 // since the compositor had the text
    QElapsedTimer m_formatsSeen;               // since it asked for our X11 formats
    FocusKeeper m_focus;
    Offer m_offer = Offer::Unknown;
    xkb_context *m_xkb = nullptr;
    KeyChoice m_v = chooseKey(nullptr, XKB_LAYOUT_INVALID, kLowerV);
    KeyChoice m_tab = chooseKey(nullptr, XKB_LAYOUT_INVALID, kTab);
    bool m_wanted = false;  // "貼り付け" is on
    bool m_awaitingFetch = false;
    bool m_fetched = false;
    quint64 m_pasteKey = 0;   // the number of the paste's v among the session's keys
    bool m_targetReading = false;   // the target asked for the text, and has not yet taken it
    bool m_handedOver = true;  // the compositor has our clipboard on Wayland's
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
    if (!portalOnBus(QDBusConnection::sessionBus()))
        return nullptr;
    return createPortalPasteBackend(QDBusConnection::sessionBus(), PortalSession::defaultTokenFile());
}
