#include "platform/wayland/WlrootsPasteBackend.h"

#include "clip/AutoPaste.h"
#include "platform/wayland/DataControlClipboard.h"
#include "platform/wayland/ToplevelTracker.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QLoggingCategory>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QWindow>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#if defined(KIRAKIRA_HAVE_X11)
#include "platform/x11/X11PasteBackend.h"

#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcWlroots, "kirakira.paste.wlroots", QtWarningMsg)

namespace {

// The keys we send, on keycodes (evdev code + 8) of a keymap of our own, a
// plain US one: the target reads the keymap of the keyboard a key comes
// from, so the user's layout plays no part. (A keymap that holds only these
// three keys is not enough: XWayland cannot run with one.)
constexpr xkb_keycode_t kTabKey = 23;
constexpr xkb_keycode_t kControlKey = 37;
constexpr xkb_keycode_t kVKey = 55;

constexpr quint32 kForeignToplevelVersion = 3;
// At most this long for our clipboard to become the seat's selection.
constexpr int kSelectionWaitMs = 500;

// Why a pick only copied.
const char kCannotTell[] = "直前のウィンドウが分からないためコピーのみです";
const char kCannotReach[] = "直前のウィンドウに切り替えられなかったためコピーのみです";

#if defined(KIRAKIRA_HAVE_X11)
quint32 internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

// XWayland's X server, through a connection of our own. The compositor
// gives an XWayland window the X input focus over its own X connection,
// and the X server may deliver keys that reached it through Wayland before
// it serves that request: to the window that had the focus before. Keys
// for an XWayland window therefore wait until the X focus is there.
class XwaylandFocus {
public:
    XwaylandFocus()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_clientList = internAtom(m_connection, "_NET_CLIENT_LIST");
        m_netName = internAtom(m_connection, "_NET_WM_NAME");
        m_utf8 = internAtom(m_connection, "UTF8_STRING");
    }
    ~XwaylandFocus() { xcb_disconnect(m_connection); }
    XwaylandFocus(const XwaylandFocus &) = delete;
    XwaylandFocus &operator=(const XwaylandFocus &) = delete;

    bool usable() const { return !xcb_connection_has_error(m_connection) && m_clientList && m_netName; }

    // The managed X windows that the compositor shows as a toplevel with
    // this title and app id (which it takes from the X window's title, and
    // from its class).
    QList<quint32> windows(const QString &title, const QString &appId)
    {
        QList<quint32> found;
        QList<quint32> clients;
        const QByteArray list = reply(request(m_root, m_clientList), XCB_ATOM_WINDOW);
        for (qsizetype i = 0; i + 4 <= list.size(); i += 4) {
            quint32 w = 0;
            std::memcpy(&w, list.constData() + i, 4);
            clients.append(w);
        }
        // All requests first, then the replies: one round trip.
        struct Asked {
            quint32 window;
            xcb_get_property_cookie_t netName, name, windowClass;
        };
        QList<Asked> asked;
        for (quint32 w : clients)
            asked.append({w, request(w, m_netName), request(w, XCB_ATOM_WM_NAME), request(w, XCB_ATOM_WM_CLASS)});
        for (const Asked &a : std::as_const(asked)) {
            QByteArray name = reply(a.netName, m_utf8);
            const QByteArray plainName = reply(a.name, XCB_ATOM_STRING);
            const QByteArray windowClass = reply(a.windowClass, XCB_ATOM_STRING);
            if (name.isNull())
                name = plainName;
            // WM_CLASS holds the instance and the class, each ended by a zero byte.
            if (name == title.toUtf8() && (appId.isEmpty() || windowClass.split('\0').contains(appId.toUtf8())))
                found.append(a.window);
        }
        return found;
    }

    // Whether the X input focus is on one of `windows` or inside one.
    bool focusIn(const QList<quint32> &windows)
    {
        xcb_get_input_focus_reply_t *focus =
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        xcb_window_t w = focus ? focus->focus : XCB_NONE;
        std::free(focus);
        while (w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && w != m_root) {
            if (windows.contains(w))
                return true;
            xcb_query_tree_reply_t *tree =
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, w), nullptr);
            w = tree ? tree->parent : XCB_NONE;
            std::free(tree);
        }
        return false;
    }

private:
    xcb_get_property_cookie_t request(xcb_window_t window, xcb_atom_t name)
    {
        return xcb_get_property(m_connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    }
    // A property's value; null when the window has none of that type.
    QByteArray reply(xcb_get_property_cookie_t cookie, xcb_atom_t type)
    {
        xcb_get_property_reply_t *r = xcb_get_property_reply(m_connection, cookie, nullptr);
        QByteArray bytes;
        if (r && r->type == type)
            bytes = QByteArray(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        std::free(r);
        return bytes;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_clientList = 0, m_netName = 0, m_utf8 = 0;
};
#endif

// The clipboard's text, offered again by an object that tells when another
// program reads it (Qt asks its clipboard object for the data only then).
class WatchedText final : public QMimeData {
public:
    WatchedText(const QString &text, bool *fetched, const bool *armed)
        : m_fetched(fetched), m_armed(armed)
    {
        setText(text);
    }

protected:
    QVariant retrieveData(const QString &mime, QMetaType type) const override
    {
        if (*m_armed)
            *m_fetched = true;
        return QMimeData::retrieveData(mime, type);
    }

private:
    bool *m_fetched;
    const bool *m_armed;
};

class WlrootsPasteBackend final : public PasteBackend, public QAbstractNativeEventFilter {
public:
    explicit WlrootsPasteBackend(wl_display *display);
    ~WlrootsPasteBackend() override;

    bool setUp();

    bool available() const override { return !m_broken; }
    bool clipboardTaken() override;
    bool returnToPrevious() override;
    bool previousHasFocus() override;
    void sendPaste() override;
    bool pasteFetched() override;
    void sendTab() override;

    std::string missedPasteReason() const override { return m_missed; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    static void globalRemove(void *, wl_registry *, uint32_t) {}
    static void toplevel(void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle);
    static void managerFinished(void *, zwlr_foreign_toplevel_manager_v1 *) {}
    static void handleTitle(void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *title);
    static void handleAppId(void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *appId);
    static void handleOutputEnter(void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {}
    static void handleOutputLeave(void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {}
    static void handleState(void *data, zwlr_foreign_toplevel_handle_v1 *handle, wl_array *state);
    static void handleDone(void *data, zwlr_foreign_toplevel_handle_v1 *handle);
    static void handleClosed(void *data, zwlr_foreign_toplevel_handle_v1 *handle);
    static void handleParent(void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *) {}

    static void dataOffer(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer);
    static void selection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer);
    static void dataFinished(void *, zwlr_data_control_device_v1 *) {}
    static void primarySelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer);
    static void offerMime(void *, zwlr_data_control_offer_v1 *, const char *) {}

    static ToplevelTracker::Id idOf(zwlr_foreign_toplevel_handle_v1 *handle);
    void readEvents();
    bool holdsOurKeys() const;
    bool sendKeymap();
    void key(xkb_keycode_t code, bool down);
    void flush();
    QStringList ourTitles() const;

    wl_display *m_display;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    zwlr_foreign_toplevel_manager_v1 *m_manager = nullptr;
    zwp_virtual_keyboard_manager_v1 *m_keyboardManager = nullptr;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
    zwlr_data_control_manager_v1 *m_dataControl = nullptr;
    zwlr_data_control_device_v1 *m_dataDevice = nullptr;
    zwlr_data_control_offer_v1 *m_selection = nullptr;
    quint64 m_selectionChanges = 0;   // seat selection changes seen
    xkb_context *m_xkb = nullptr;
    xkb_keymap *m_keymap = nullptr;
    xkb_state *m_keyState = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QElapsedTimer m_clock;
    ToplevelTracker m_tracker;
    QHash<ToplevelTracker::Id, zwlr_foreign_toplevel_handle_v1 *> m_handles;
    zwlr_foreign_toplevel_handle_v1 *m_target = nullptr;
    bool m_broken = false;
    std::string m_missed;   // why the last pick could not paste, should it not
    bool m_armed = false;
    bool m_fetched = false;
    QPointer<QMimeData> m_offered;
    quint64 m_changesAtCopy = 0;     // selection changes seen when the pick put its text on the clipboard
    // Our window on XWayland: the clipboard is X11's, and the compositor
    // hands it on to Wayland windows.
    bool m_onX11 = false;
    quint32 m_clipboardAtom = 0, m_targetsAtom = 0, m_timestampAtom = 0;
#if defined(KIRAKIRA_HAVE_X11)
    std::unique_ptr<XwaylandFocus> m_x;
    QList<quint32> m_targetX;   // the target's X windows when it is an XWayland one
#endif
};


WlrootsPasteBackend::WlrootsPasteBackend(wl_display *display)
    : m_display(display)
{
    m_clock.start();
#if defined(KIRAKIRA_HAVE_X11)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t *connection = x11 ? x11->connection() : nullptr) {
        m_onX11 = true;
        m_clipboardAtom = internAtom(connection, "CLIPBOARD");
        m_targetsAtom = internAtom(connection, "TARGETS");
        m_timestampAtom = internAtom(connection, "TIMESTAMP");
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
#endif
}

// On XWayland: sees, before Qt answers it, a request for the clipboard's
// contents (from an X11 window, or from the compositor for a Wayland one).
bool WlrootsPasteBackend::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
#if defined(KIRAKIRA_HAVE_X11)
    if (m_armed && isClipboardFetch(eventType, message, m_clipboardAtom, m_targetsAtom, m_timestampAtom))
        m_fetched = true;
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false;
}

WlrootsPasteBackend::~WlrootsPasteBackend()
{
    if (m_onX11 && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    delete m_notifier;
    for (zwlr_foreign_toplevel_handle_v1 *handle : std::as_const(m_handles))
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    if (m_selection)
        zwlr_data_control_offer_v1_destroy(m_selection);
    if (m_dataDevice)
        zwlr_data_control_device_v1_destroy(m_dataDevice);
    if (m_dataControl)
        zwlr_data_control_manager_v1_destroy(m_dataControl);
    if (m_keyboard)
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
    if (m_keyboardManager)
        zwp_virtual_keyboard_manager_v1_destroy(m_keyboardManager);
    if (m_manager)
        zwlr_foreign_toplevel_manager_v1_destroy(m_manager);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    xkb_state_unref(m_keyState);
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_xkb);
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

void WlrootsPasteBackend::global(void *data, wl_registry *registry, uint32_t name, const char *interface,
                                 uint32_t version)
{
    auto *self = static_cast<WlrootsPasteBackend *>(data);
    if (!std::strcmp(interface, wl_seat_interface.name) && !self->m_seat) {
        self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (!std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) && !self->m_manager) {
        self->m_manager = static_cast<zwlr_foreign_toplevel_manager_v1 *>(wl_registry_bind(
            registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, kForeignToplevelVersion)));
        // The present toplevels follow the bind at once.
        static const zwlr_foreign_toplevel_manager_v1_listener listener = {&toplevel, &managerFinished};
        zwlr_foreign_toplevel_manager_v1_add_listener(self->m_manager, &listener, self);
    } else if (!std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) && !self->m_dataControl) {
        self->m_dataControl = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (!std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) && !self->m_keyboardManager) {
        self->m_keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

ToplevelTracker::Id WlrootsPasteBackend::idOf(zwlr_foreign_toplevel_handle_v1 *handle)
{
    return wl_proxy_get_id(reinterpret_cast<wl_proxy *>(handle));
}

void WlrootsPasteBackend::toplevel(void *data, zwlr_foreign_toplevel_manager_v1 *,
                                   zwlr_foreign_toplevel_handle_v1 *handle)
{
    static const zwlr_foreign_toplevel_handle_v1_listener listener = {
        &handleTitle, &handleAppId, &handleOutputEnter, &handleOutputLeave,
        &handleState, &handleDone,  &handleClosed,      &handleParent,
    };
    auto *self = static_cast<WlrootsPasteBackend *>(data);
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, self);
    self->m_handles.insert(idOf(handle), handle);
    self->m_tracker.added(idOf(handle));
}

void WlrootsPasteBackend::handleTitle(void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *title)
{
    static_cast<WlrootsPasteBackend *>(data)->m_tracker.title(idOf(handle), QString::fromUtf8(title));
}

void WlrootsPasteBackend::handleAppId(void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *appId)
{
    static_cast<WlrootsPasteBackend *>(data)->m_tracker.appId(idOf(handle), QString::fromUtf8(appId));
}

void WlrootsPasteBackend::handleState(void *data, zwlr_foreign_toplevel_handle_v1 *handle, wl_array *state)
{
    bool activated = false;
    const auto *values = static_cast<const uint32_t *>(state->data);
    for (size_t i = 0; i < state->size / sizeof(uint32_t); ++i)
        activated = activated || values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    static_cast<WlrootsPasteBackend *>(data)->m_tracker.state(idOf(handle), activated);
}

void WlrootsPasteBackend::handleDone(void *data, zwlr_foreign_toplevel_handle_v1 *handle)
{
    static_cast<WlrootsPasteBackend *>(data)->m_tracker.done(idOf(handle));
}

void WlrootsPasteBackend::handleClosed(void *data, zwlr_foreign_toplevel_handle_v1 *handle)
{
    auto *self = static_cast<WlrootsPasteBackend *>(data);
    const ToplevelTracker::Id id = idOf(handle);
    self->m_tracker.closed(id);
    self->m_handles.remove(id);
    if (self->m_target == handle)
        self->m_target = nullptr;
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
}

void WlrootsPasteBackend::dataOffer(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    static const zwlr_data_control_offer_v1_listener listener = {&offerMime};
    zwlr_data_control_offer_v1_add_listener(offer, &listener, nullptr);
}

void WlrootsPasteBackend::selection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    auto *self = static_cast<WlrootsPasteBackend *>(data);
    if (self->m_selection)
        zwlr_data_control_offer_v1_destroy(self->m_selection);
    self->m_selection = offer;
    ++self->m_selectionChanges;
}

void WlrootsPasteBackend::primarySelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    if (offer)
        zwlr_data_control_offer_v1_destroy(offer);
}

bool WlrootsPasteBackend::setUp()
{
    static const wl_registry_listener registryListener = {&global, &globalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    if (wl_display_roundtrip(m_display) < 0 || !m_seat || !m_manager || !m_keyboardManager)
        return false;

    m_xkb = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names us = {"evdev", "pc105", "us", "", ""};
    m_keymap = m_xkb ? xkb_keymap_new_from_names(m_xkb, &us, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    m_keyState = m_keymap ? xkb_state_new(m_keymap) : nullptr;
    if (!m_keyState || !holdsOurKeys())
        return false;
    if (m_dataControl) {
        static const zwlr_data_control_device_v1_listener listener = {&dataOffer, &selection, &dataFinished,
                                                                       &primarySelection};
        m_dataDevice = zwlr_data_control_manager_v1_get_data_device(m_dataControl, m_seat);
        zwlr_data_control_device_v1_add_listener(m_dataDevice, &listener, this);
    }
    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_keyboardManager, m_seat);
    if (!sendKeymap())
        return false;
    // The present toplevels with their states.
    if (wl_display_roundtrip(m_display) < 0)
        return false;

#if defined(KIRAKIRA_HAVE_X11)
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        m_x = std::make_unique<XwaylandFocus>();
        if (!m_x->usable())
            m_x.reset();
    }
#endif

    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { readEvents(); });
    return true;
}

bool WlrootsPasteBackend::holdsOurKeys() const
{
    const auto symOf = [this](xkb_keycode_t code) {
        const xkb_keysym_t *syms = nullptr;
        return xkb_keymap_key_get_syms_by_level(m_keymap, code, 0, 0, &syms) == 1 ? syms[0] : XKB_KEY_NoSymbol;
    };
    return symOf(kTabKey) == XKB_KEY_Tab && symOf(kControlKey) == XKB_KEY_Control_L && symOf(kVKey) == XKB_KEY_v;
}

bool WlrootsPasteBackend::sendKeymap()
{
    char *text = xkb_keymap_get_as_string(m_keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text)
        return false;
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("kirakira-keymap", MFD_CLOEXEC);
    bool written = fd >= 0;
    for (size_t done = 0; written && done < size;) {
        const ssize_t n = write(fd, text + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += size_t(n);
    }
    std::free(text);
    if (written)
        zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
    if (fd >= 0)
        close(fd);
    return written;
}

// Reads whatever the compositor has sent, without blocking.
void WlrootsPasteBackend::readEvents()
{
    if (!m_broken && !readWaylandEvents(m_display)) {
        m_broken = true;
        m_notifier->setEnabled(false);
    }
}

void WlrootsPasteBackend::flush()
{
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN)
        m_broken = true;
}

QStringList WlrootsPasteBackend::ourTitles() const
{
    QStringList titles;
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (w->isVisible())
            titles.append(w->title());
    }
    return titles;
}

bool WlrootsPasteBackend::clipboardTaken()
{
    m_changesAtCopy = m_selectionChanges;
    return QGuiApplication::clipboard()->ownsClipboard();
}

bool WlrootsPasteBackend::returnToPrevious()
{
    m_target = nullptr;
    m_missed = kCannotReach;
    // Everything the compositor said up to now, the activation of our own
    // window by the user's click included.
    if (m_broken || wl_display_roundtrip(m_display) < 0) {
        m_broken = true;
        return false;
    }
    const std::optional<ToplevelTracker::Id> previous = m_tracker.previous(ourTitles());
    qCDebug(lcWlroots) << "return to" << previous.value_or(0) << "ours" << ourTitles();
    if (!previous || !m_handles.contains(*previous)) {
        m_missed = kCannotTell;
        return false;
    }
    m_target = m_handles.value(*previous);
#if defined(KIRAKIRA_HAVE_X11)
    m_targetX = m_x ? m_x->windows(m_tracker.titleOf(*previous), m_tracker.appIdOf(*previous)) : QList<quint32>();
    qCDebug(lcWlroots) << "target" << m_tracker.titleOf(*previous) << m_tracker.appIdOf(*previous) << "X windows"
                       << m_targetX;
#endif

    // Wait until the compositor has made our text the seat's selection: it
    // takes an XWayland window's clipboard over for Wayland windows only
    // while an XWayland window has the focus. On Wayland, offer the text
    // again first, in an object that tells when the target reads it.
    m_armed = false;
    m_fetched = false;
    quint64 changesBefore = m_changesAtCopy;
    if (!m_onX11) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        changesBefore = m_selectionChanges;
        auto *offered = new WatchedText(clipboard->text(), &m_fetched, &m_armed);
        clipboard->setMimeData(offered);
        m_offered = offered;
    }
    if (m_dataDevice
        && !waitWithEvents([&] { readEvents(); return m_selectionChanges != changesBefore && m_selection; },
                           kSelectionWaitMs)) {
        qCDebug(lcWlroots) << "the clipboard did not reach the compositor";
        return false;
    }

    zwlr_foreign_toplevel_handle_v1_activate(m_target, m_seat);
    flush();
    return true;
}

bool WlrootsPasteBackend::previousHasFocus()
{
    readEvents();
    if (!m_target || !m_tracker.activated(idOf(m_target)))
        return false;
#if defined(KIRAKIRA_HAVE_X11)
    // An XWayland window: the X server also has to have moved the focus.
    if (!m_targetX.isEmpty() && !m_x->focusIn(m_targetX))
        return false;
#endif
    return true;
}

void WlrootsPasteBackend::key(xkb_keycode_t code, bool down)
{
    const auto time = uint32_t(m_clock.elapsed());
    zwp_virtual_keyboard_v1_key(m_keyboard, time, code - 8,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The compositor does not work the modifiers out from the keys.
    xkb_state_update_key(m_keyState, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, xkb_state_serialize_mods(m_keyState, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(m_keyState, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(m_keyState, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(m_keyState, XKB_STATE_LAYOUT_EFFECTIVE));
}

void WlrootsPasteBackend::sendPaste()
{
    qCDebug(lcWlroots) << "paste";
    m_fetched = false;
    m_armed = m_onX11 || (m_offered && QGuiApplication::clipboard()->mimeData() == m_offered);
    key(kControlKey, true);
    key(kVKey, true);
    key(kVKey, false);
    key(kControlKey, false);
    flush();
}

bool WlrootsPasteBackend::pasteFetched()
{
    // Without our own offer on the clipboard there is nothing to wait for.
    if (!m_armed)
        return true;
    if (!m_fetched)
        return false;
    m_armed = false;
    return true;
}

void WlrootsPasteBackend::sendTab()
{
    qCDebug(lcWlroots) << "tab, fetched" << m_fetched;
    key(kTabKey, true);
    key(kTabKey, false);
    flush();
}

#if defined(KIRAKIRA_HAVE_X11)
// XWayland names its outputs XWAYLAND0, XWAYLAND1, ...; newer versions also
// offer an extension of that name.
bool xserverIsXWayland()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (screen->name().startsWith(QLatin1String("XWAYLAND")))
            return true;
    }
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    static const char name[] = "XWAYLAND";
    xcb_query_extension_reply_t *reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
}
#endif

} // namespace

bool runsOnWaylandSession()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
#if defined(KIRAKIRA_HAVE_X11)
    if (platform == QLatin1String("xcb"))
        return xserverIsXWayland();
#endif
    return false;
}

bool compositorOffersWlrootsPaste()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return false;
    struct Offered {
        bool toplevels = false;
        bool keyboard = false;
    } offered;
    static const wl_registry_listener listener = {
        [](void *data, wl_registry *, uint32_t, const char *interface, uint32_t) {
            auto *o = static_cast<Offered *>(data);
            o->toplevels = o->toplevels || !std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name);
            o->keyboard = o->keyboard || !std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name);
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &offered);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered.toplevels && offered.keyboard;
}

std::unique_ptr<PasteBackend> createWlrootsPasteBackend()
{
    // On XWayland, only the session named in the environment is ours.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    auto backend = std::make_unique<WlrootsPasteBackend>(display);
    if (!backend->setUp()) {
        qCDebug(lcWlroots) << "compositor lacks the protocols";
        return nullptr;
    }
    return backend;
}
