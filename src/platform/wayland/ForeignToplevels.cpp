/*
 * Turns the compositor's reports about toplevels into calls on the tracker, with one listener set
 * shared by all handles. The static callbacks get the object back from their data pointer and name
 * each toplevel by its proxy id, the same key m_handles uses to find the proxy that activate()
 * needs. Title, app id and state only gather in the tracker until handleDone() applies them.
 * handleClosed() ends both records together.
 */
#include "platform/wayland/ForeignToplevels.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

const QList<WaylandConnection::Wanted> &ForeignToplevels::wanted()
{
    // Version 3 added the parent event.
    static const QList<WaylandConnection::Wanted> globals = {
        {&wl_seat_interface, 1},
        {&zwlr_foreign_toplevel_manager_v1_interface, 3},
    };
    return globals;
}

std::unique_ptr<ForeignToplevels> ForeignToplevels::create(WaylandConnection &connection)
{
    auto *manager =
        connection.global<zwlr_foreign_toplevel_manager_v1>(zwlr_foreign_toplevel_manager_v1_interface);
    // Asking for the seat here also binds it, so activate() can count on having one to name.
    if (!manager || !connection.global<wl_seat>(wl_seat_interface))
        return nullptr;
    std::unique_ptr<ForeignToplevels> toplevels(new ForeignToplevels(connection));
    // Static because libwayland keeps the pointer to the listener rather than a copy of it.
    static const zwlr_foreign_toplevel_manager_v1_listener listener = {&toplevel, &managerFinished};
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &listener, toplevels.get());
    return toplevels;
}

ForeignToplevels::~ForeignToplevels()
{
    // Only the handles are destroyed here: the manager and seat proxies belong to the connection,
    // which must still be open at this point.
    for (zwlr_foreign_toplevel_handle_v1 *handle : std::as_const(m_handles))
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
}

void ForeignToplevels::activate(ToplevelTracker::Id id)
{
    // Cleared first, so an id that is no longer known leaves no target and targetActive() answers
    // false.
    m_target.reset();
    if (zwlr_foreign_toplevel_handle_v1 *handle = m_handles.value(id)) {
        m_target = id;
        zwlr_foreign_toplevel_handle_v1_activate(handle, m_connection.global<wl_seat>(wl_seat_interface));
        m_connection.flush();
    }
}

ToplevelTracker::Id ForeignToplevels::idOf(zwlr_foreign_toplevel_handle_v1 *handle)
{
    // libwayland hands the id of a destroyed proxy out again, so it names a toplevel only while
    // its handle lives.
    return wl_proxy_get_id(reinterpret_cast<wl_proxy *>(handle));
}

void ForeignToplevels::toplevel(void *data, zwlr_foreign_toplevel_manager_v1 *,
                                zwlr_foreign_toplevel_handle_v1 *handle)
{
    static const zwlr_foreign_toplevel_handle_v1_listener listener = {
        &handleTitle, &handleAppId, &handleOutputEnter, &handleOutputLeave,
        &handleState, &handleDone,  &handleClosed,      &handleParent,
    };
    auto *self = static_cast<ForeignToplevels *>(data);
    // Attached inside the event that brings the handle, before any event of the handle itself is
    // dispatched.
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, self);
    self->m_handles.insert(idOf(handle), handle);
    self->m_tracker.added(idOf(handle));
}

void ForeignToplevels::handleTitle(void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *title)
{
    static_cast<ForeignToplevels *>(data)->m_tracker.title(idOf(handle), QString::fromUtf8(title));
}

void ForeignToplevels::handleAppId(void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *appId)
{
    static_cast<ForeignToplevels *>(data)->m_tracker.appId(idOf(handle), QString::fromUtf8(appId));
}

void ForeignToplevels::handleState(void *data, zwlr_foreign_toplevel_handle_v1 *handle, wl_array *state)
{
    bool activated = false;
    const auto *values = static_cast<const uint32_t *>(state->data);
    // The size is in bytes: 8 bytes hold two states. Each event carries the full set, so an empty
    // array means not activated.
    for (size_t i = 0; i < state->size / sizeof(uint32_t); ++i)
        activated = activated || values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    static_cast<ForeignToplevels *>(data)->m_tracker.state(idOf(handle), activated);
}

void ForeignToplevels::handleDone(void *data, zwlr_foreign_toplevel_handle_v1 *handle)
{
    static_cast<ForeignToplevels *>(data)->m_tracker.done(idOf(handle));
}

void ForeignToplevels::handleClosed(void *data, zwlr_foreign_toplevel_handle_v1 *handle)
{
    auto *self = static_cast<ForeignToplevels *>(data);
    const ToplevelTracker::Id id = idOf(handle);
    // Tracker, table and target forget the id before the handle is destroyed, since a new toplevel
    // may then take it over.
    self->m_tracker.closed(id);
    self->m_handles.remove(id);
    if (self->m_target == id)
        self->m_target.reset();
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
}
