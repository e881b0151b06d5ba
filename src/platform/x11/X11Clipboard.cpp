#include "platform/x11/X11Clipboard.h"

#include "platform/PasteTrace.h"

#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeData>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

Q_LOGGING_CATEGORY(lcX11Clipboard, "kirakira.clipboard.x11", QtWarningMsg)

unsigned internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const unsigned atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

namespace {

QByteArray atomName(xcb_connection_t *connection, unsigned atom)
{
    xcb_get_atom_name_reply_t *reply = xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom),
                                                               nullptr);
    if (!reply)
        return QByteArray::number(atom);
    const QByteArray name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
}

// Whether our clipboard's text has a character that Latin-1 lacks.
bool ownTextBeyondLatin1()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard())
        return false;
    const QMimeData *data = clipboard->mimeData();
    if (!data || !data->hasText())
        return false;
    const QString text = data->text();
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0xff; });
}

// Sees the change of one property of one window go by, just before Qt
// takes the event's time as its own.
class PropertyChangeSeen final : public QAbstractNativeEventFilter {
public:
    PropertyChangeSeen(unsigned window, unsigned atom, QEventLoop &loop) : m_window(window), m_atom(atom), m_loop(loop)
    {
    }
    bool seen = false;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto *change = static_cast<const xcb_property_notify_event_t *>(message);
        if (change->window == m_window && change->atom == m_atom) {
            seen = true;
            m_loop.quit();   // once Qt has handled the event
        }
        return false;
    }

private:
    unsigned m_window, m_atom;
    QEventLoop &m_loop;
};

constexpr int kServerTimeWaitMs = 200;

// Brings Qt's X time up to the server's present time; false when no
// event came.
bool catchUpWithServerTime(xcb_connection_t *connection, QWindow *ours)
{
    const unsigned atom = internAtom(connection, "_KIRAKIRA_SERVER_TIME");
    if (!atom)
        return false;
    QEventLoop loop;
    PropertyChangeSeen filter(unsigned(ours->winId()), atom, loop);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    // Appending nothing changes nothing but still makes the event, with the
    // server's time.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, xcb_window_t(ours->winId()), atom, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(connection);
    QTimer::singleShot(kServerTimeWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::instance()->removeNativeEventFilter(&filter);
    return filter.seen;
}

// Whether the server names a window of this connection's client (Qt's
// clipboard window is one) the clipboard's owner.
bool clipboardOwnedHere(xcb_connection_t *connection, unsigned clipboard)
{
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr);
    const unsigned owner = reply ? reply->owner : 0;
    std::free(reply);
    const xcb_setup_t *setup = xcb_get_setup(connection);
    return owner && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

} // namespace

void claimClipboard(const std::function<void()> &claim)
{
    claim();
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    QWindow *ours = nullptr;
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (w->handle()) {
            ours = w;
            break;
        }
    }
    if (!connection || !ours)
        return;
    // Asked once: Qt's X connection lasts as long as the program.
    static const unsigned clipboard = internAtom(connection, "CLIPBOARD");
    if (!clipboard || clipboardOwnedHere(connection, clipboard))
        return;
    qCDebug(lcX11Clipboard) << "our claim lost to a later one; claimed again";
    if (catchUpWithServerTime(connection, ours))
        claim();
}

std::unique_ptr<ClipboardRequestWatch> ClipboardRequestWatch::create(std::function<void(Request)> seen)
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return nullptr;
    std::unique_ptr<ClipboardRequestWatch> watch(new ClipboardRequestWatch(std::move(seen)));
    watch->m_connection = connection;
    watch->m_clipboard = internAtom(connection, "CLIPBOARD");
    watch->m_text = internAtom(connection, "TEXT");
    watch->m_targets = internAtom(connection, "TARGETS");
    watch->m_timestamp = internAtom(connection, "TIMESTAMP");
    watch->m_managerSelection = internAtom(connection, "WM_S0");
    watch->m_activeWindow = internAtom(connection, "_NET_ACTIVE_WINDOW");
    // A client's windows share the bits of their ids outside this mask.
    watch->m_idMask = xcb_get_setup(connection)->resource_id_mask;
    QCoreApplication::instance()->installNativeEventFilter(watch.get());
    return watch;
}

ClipboardRequestWatch::~ClipboardRequestWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool ClipboardRequestWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        const auto *change = static_cast<const xcb_property_notify_event_t *>(message);
        if (m_answerWindow && change->window == m_answerWindow && change->atom == m_answerProperty
            && change->state == XCB_PROPERTY_DELETE) {
            m_answerWindow = 0;
            pasteTrace("x text taken");
            m_seen(Request::Delivered);
        }
        return false;
    }
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
    if (request->selection != m_clipboard || request->target == m_timestamp)
        return false;
    if (lcX11Clipboard().isDebugEnabled())
        qCDebug(lcX11Clipboard) << "asked for" << atomName(m_connection, request->target);
    if (refuse(request)) {
        qCDebug(lcX11Clipboard) << "refused: the text does not fit that type";
        m_seen(Request::Refused);
        return true;
    }
    const Request seen = request->target == m_targets ? Request::Formats : Request::Contents;
    // One sent back at release comes as sent by a client (the top bit).
    if (seen == Request::Formats && m_holding && !(event->response_type & 0x80)
        && (request->requestor & ~m_idMask) == m_managerBase) {
        pasteTrace("x formats held");
        m_held.append(QByteArray(static_cast<const char *>(message), 32));
        return true;
    }
    pasteTrace(seen == Request::Formats ? "x formats asked" : "x text asked");
    if (seen == Request::Contents) {
        // Qt answers into the requestor's property after this; seeing the
        // property's changes on that window tells when the reader took it.
        m_answerWindow = request->requestor;
        m_answerProperty = request->property ? request->property : request->target;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, request->requestor, XCB_CW_EVENT_MASK, &mask);
    }
    m_seen(seen);
    return false;
}

void ClipboardRequestWatch::holdFormats(bool evenWithXWindowActive)
{
    // Questions still held are about the clipboard we had before this
    // one; their asker drops them when it sees the new owner, and Qt would
    // now refuse them.
    m_held.clear();
    m_holding = false;
    m_activeIsX = false;
    if (!m_managerSelection || !m_activeWindow)
        return;
    // Both questions go out before either answer is awaited: one round trip.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    const xcb_get_selection_owner_cookie_t ownerAsked = xcb_get_selection_owner(m_connection, m_managerSelection);
    const xcb_get_property_cookie_t activeAsked =
        xcb_get_property(m_connection, 0, root, m_activeWindow, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(m_connection, ownerAsked, nullptr);
    const unsigned manager = owner ? owner->owner : 0;
    std::free(owner);
    // The X window the window manager calls active; none while a Wayland
    // window has the focus.
    xcb_get_property_reply_t *active = xcb_get_property_reply(m_connection, activeAsked, nullptr);
    unsigned activeWindow = 0;
    if (active && xcb_get_property_value_length(active) == 4)
        std::memcpy(&activeWindow, xcb_get_property_value(active), 4);
    std::free(active);
    m_activeIsX = activeWindow != 0;
    if (!manager || (activeWindow && !evenWithXWindowActive))
        return;   // no window manager, or the paste goes to an X window: nothing to hold
    m_managerBase = manager & ~m_idMask;
    m_holding = true;
}

void ClipboardRequestWatch::releaseFormats()
{
    m_holding = false;
    for (const QByteArray &held : std::as_const(m_held)) {
        const auto *request = reinterpret_cast<const xcb_selection_request_event_t *>(held.constData());
        // With no event mask the event goes to the client that made the
        // window: our own connection, whose next events Qt reads.
        xcb_send_event(m_connection, 0, request->owner, XCB_EVENT_MASK_NO_EVENT, held.constData());
    }
    if (!m_held.isEmpty())
        xcb_flush(m_connection);
    m_held.clear();
}

// Qt answers STRING and TEXT in Latin-1, with "?" for every other
// character. A request for our text in them is refused when that would
// lose characters: the reader then asks for another type, or pastes
// nothing, rather than question marks. (A Wayland compositor passes a
// Wayland window's fallback on to us as such a request.)
bool ClipboardRequestWatch::refuse(const xcb_selection_request_event_t *request)
{
    if ((request->target != XCB_ATOM_STRING && request->target != m_text) || !ownTextBeyondLatin1())
        return false;
    // An event goes out as 32 bytes, more than this one's fields.
    union {
        xcb_selection_notify_event_t notify;
        char bytes[32];
    } event{};
    event.notify.response_type = XCB_SELECTION_NOTIFY;
    event.notify.time = request->time;
    event.notify.requestor = request->requestor;
    event.notify.selection = request->selection;
    event.notify.target = request->target;
    event.notify.property = XCB_NONE;
    xcb_send_event(m_connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, event.bytes);
    xcb_flush(m_connection);
    return true;
}
