// Every toplevel window of the session, through wlr foreign toplevel
// management: fed into a ToplevelTracker as the compositor reports them,
// and activated on request.
#pragma once

#include "platform/wayland/ToplevelTracker.h"
#include "platform/wayland/WaylandConnection.h"

#include <QHash>

#include <memory>

struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_manager_v1;

class ForeignToplevels {
public:
    static const QList<WaylandConnection::Wanted> &wanted();
    // Null when the compositor does not offer the protocol. The toplevels
    // there are now arrive with the connection's next roundtrip.
    static std::unique_ptr<ForeignToplevels> create(WaylandConnection &connection);
    ~ForeignToplevels();
    ForeignToplevels(const ForeignToplevels &) = delete;
    ForeignToplevels &operator=(const ForeignToplevels &) = delete;

    const ToplevelTracker &tracker() const { return m_tracker; }
    bool exists(ToplevelTracker::Id id) const { return m_handles.contains(id); }
    // Asks the compositor to activate the toplevel (and give it the seat's
    // keyboard focus). It stays the target until it closes or another is
    // activated: a new toplevel may get the id of a closed one.
    void activate(ToplevelTracker::Id id);
    // Whether the toplevel last activated is there and active.
    bool targetActive() const { return m_target && m_tracker.activated(*m_target); }

private:
    explicit ForeignToplevels(WaylandConnection &connection) : m_connection(connection) {}

    static ToplevelTracker::Id idOf(zwlr_foreign_toplevel_handle_v1 *handle);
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

    WaylandConnection &m_connection;
    ToplevelTracker m_tracker;
    QHash<ToplevelTracker::Id, zwlr_foreign_toplevel_handle_v1 *> m_handles;
    std::optional<ToplevelTracker::Id> m_target;
};
