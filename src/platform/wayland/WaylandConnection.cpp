/*
 * Opens the display, fills the table of wanted globals from the registry in one roundtrip, and
 * binds an entry when a user first asks for it. Events then arrive through the socket notifier,
 * which calls readEvents(), or while a user waits in roundtrip(). Failures in reading, flushing or
 * waiting end in breakOff(); after that these calls do no more I/O and the last two return false.
 */
#include "platform/wayland/WaylandConnection.h"

#include "platform/DisplaySession.h"
#include "platform/PasteTrace.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>

std::unique_ptr<WaylandConnection> WaylandConnection::open(QList<Wanted> wanted)
{
    // On XWayland, only the session named in the environment is ours.
    if (!waylandCompositorNamed())
        return nullptr;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display, std::move(wanted)));
    // On failure the destructor closes the display again.
    if (!connection->readRegistry())
        return nullptr;
    return connection;
}

WaylandConnection::WaylandConnection(wl_display *display, QList<Wanted> wanted)
    : m_display(display)
{
    for (const Wanted &w : wanted) {
        // Several users' tables may be joined into one list. The toplevel and keyboard tables both
        // name wl_seat; the first entry stays and later ones are dropped, with their version
        // limits.
        const bool listed = std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const Entry &e) {
            return !std::strcmp(e.wanted.interface->name, w.interface->name);
        });
        if (!listed)
            m_entries.append(Entry{w});
    }
}

WaylandConnection::~WaylandConnection()
{
    // The notifier goes first, as it watches the display's socket. Proxies must be gone before the
    // disconnect, and the flush sends requests still queued, such as the users' own destroy
    // requests.
    delete m_notifier;
    for (const Entry &e : std::as_const(m_entries)) {
        if (e.bound)
            wl_proxy_destroy(e.bound);
    }
    if (m_registry)
        wl_registry_destroy(m_registry);
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

bool WaylandConnection::readRegistry()
{
    static const wl_registry_listener listener = {&global, &globalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);
    // The registry announces the globals there are in answer to the request above, so the table is
    // filled when this returns.
    if (!roundtrip())
        return false;
    // From here on the event loop reads what comes. A user sets up without
    // returning to it, so its binds and listeners are in place before any
    // event for them is dispatched. (Before the application object exists
    // there is no event loop: a start-up probe.)
    if (!QCoreApplication::instance())
        return true;
    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { readEvents(); });
    return true;
}

void WaylandConnection::global(void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version)
{
    auto *self = static_cast<WaylandConnection *>(data);
    for (Entry &e : self->m_entries) {
        // The first offer at a usable version; a compositor offers a seat
        // and each manager once.
        if (!e.name && !std::strcmp(e.wanted.interface->name, interface) && version >= e.wanted.needed) {
            e.name = name;
            e.offered = version;
        }
    }
}

bool WaylandConnection::offers(const wl_interface &interface) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const Entry &e) {
        return e.name && !std::strcmp(e.wanted.interface->name, interface.name);
    });
}

void *WaylandConnection::bind(const wl_interface &interface)
{
    for (Entry &e : m_entries) {
        if (!e.name || std::strcmp(e.wanted.interface->name, interface.name))
            continue;
        if (!e.bound) {
            // A seat offered at version 7 and handled at 1 is bound at 1. Later asks get the same
            // proxy.
            e.bound = static_cast<wl_proxy *>(
                wl_registry_bind(m_registry, e.name, &interface, std::min(e.offered, e.wanted.handled)));
        }
        return e.bound;
    }
    return nullptr;
}

void WaylandConnection::readEvents()
{
    if (m_broken)
        return;
    // Preparing to read fails while events still wait in the queue, so they are dispatched until
    // it is empty.
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    wl_display_flush(m_display);
    // The zero timeout keeps this from blocking when a user calls without data waiting. A prepared
    // read must be either carried out or cancelled, hence both branches.
    pollfd fd{wl_display_get_fd(m_display), POLLIN, 0};
    if (poll(&fd, 1, 0) > 0)
        wl_display_read_events(m_display);
    else
        wl_display_cancel_read(m_display);
    if (wl_display_dispatch_pending(m_display) < 0 || wl_display_get_error(m_display))
        breakOff();
}

bool WaylandConnection::flush()
{
    // EAGAIN only means that the socket is full: the rest stays queued for a later flush and the
    // connection is intact.
    if (!m_broken && wl_display_flush(m_display) < 0 && errno != EAGAIN)
        breakOff();
    return !m_broken;
}

bool WaylandConnection::roundtrip()
{
    if (!m_broken && wl_display_roundtrip(m_display) < 0)
        breakOff();
    return !m_broken;
}

void WaylandConnection::traceWhenHandled(const char *step)
{
    if (m_broken || !pasteTraceOn())
        return;
    static const wl_callback_listener listener = {[](void *data, wl_callback *callback, uint32_t) {
        pasteTrace(static_cast<const char *>(data));
        wl_callback_destroy(callback);
    }};
    // The answer to a sync comes after the requests before it were handled, so nothing waits here;
    // the callback destroys itself once it has traced.
    wl_callback_add_listener(wl_display_sync(m_display), &listener, const_cast<char *>(step));
    flush();
}

void WaylandConnection::breakOff()
{
    m_broken = true;
    // A closed socket stays readable and would wake the event loop without end. There is no
    // notifier yet if the first roundtrip fails.
    if (m_notifier)
        m_notifier->setEnabled(false);
}
