// A connection of our own to the session's Wayland compositor, for the
// protocols Qt does not speak: the globals a user wants are read from the
// registry by a table, bound on first use at the highest version both sides
// handle, and let go with the connection. Events are read as they come (a
// socket notifier) and whenever a user asks; a broken connection is noticed
// in one place and stays broken.
#pragma once

#include <wayland-client.h>

#include <QList>

#include <cstdint>
#include <memory>

class QSocketNotifier;

class WaylandConnection {
public:
    // A global the code can use. A newer compositor may offer a higher
    // version, whose new events would find no listener and end the program
    // (libwayland aborts): binding takes at most `handled`.
    struct Wanted {
        const wl_interface *interface;
        uint32_t handled;       // the highest version this code has listeners for
        uint32_t needed = 1;    // the lowest it can work with
    };

    // Connects to the compositor that is ours: the one Qt's Wayland platform
    // uses, or on XWayland the one named in WAYLAND_DISPLAY (no other).
    // Before the application object exists, WAYLAND_DISPLAY alone decides.
    // Null when there is none or it cannot be reached.
    static std::unique_ptr<WaylandConnection> open(QList<Wanted> wanted);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection &) = delete;
    WaylandConnection &operator=(const WaylandConnection &) = delete;

    // Whether the compositor offers this wanted global at a usable version.
    bool offers(const wl_interface &interface) const;
    // The compositor's global, bound once on first ask; null when it is not
    // offered at a usable version (or not in the table).
    template <typename T>
    T *global(const wl_interface &interface)
    {
        return static_cast<T *>(bind(interface));
    }

    wl_display *display() const { return m_display; }
    bool broken() const { return m_broken; }
    // Reads and dispatches whatever the compositor has sent, without blocking.
    void readEvents();
    // Sends what is queued; true unless the connection broke.
    bool flush();
    // Waits until the compositor has handled every request sent so far, and
    // dispatches its answers; false once the connection is broken.
    bool roundtrip();
    // With the paste trace on, traces `step` (a string that lives for
    // good) once the compositor has handled every request sent so far.
    void traceWhenHandled(const char *step);

private:
    explicit WaylandConnection(wl_display *display, QList<Wanted> wanted);
    bool readRegistry();
    void breakOff();
    void *bind(const wl_interface &interface);
    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    static void globalRemove(void *, wl_registry *, uint32_t) {}

    struct Entry {
        Wanted wanted;
        uint32_t name = 0;       // the registry's name for it; 0: not offered
        uint32_t offered = 0;    // the version offered
        wl_proxy *bound = nullptr;
    };

    wl_display *m_display;
    wl_registry *m_registry = nullptr;
    QList<Entry> m_entries;
    QSocketNotifier *m_notifier = nullptr;
    bool m_broken = false;
};
