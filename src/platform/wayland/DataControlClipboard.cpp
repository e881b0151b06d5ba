#include "platform/wayland/DataControlClipboard.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

class WlrDataControlClipboard final : public DataControlClipboard {
public:
    explicit WlrDataControlClipboard(wl_display *display) : m_display(display) {}
    ~WlrDataControlClipboard() override
    {
        delete m_notifier;
        if (m_source)
            zwlr_data_control_source_v1_destroy(m_source);
        if (m_offer)
            zwlr_data_control_offer_v1_destroy(m_offer);
        if (m_device)
            zwlr_data_control_device_v1_destroy(m_device);
        if (m_manager)
            zwlr_data_control_manager_v1_destroy(m_manager);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_registry)
            wl_registry_destroy(m_registry);
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }

    bool setUp()
    {
        static const wl_registry_listener registryListener = {&global, &globalRemove};
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &registryListener, this);
        if (wl_display_roundtrip(m_display) < 0 || !m_seat || !m_manager)
            return false;
        static const zwlr_data_control_device_v1_listener deviceListener = {&dataOffer, &selection, &finished,
                                                                             &primarySelection};
        m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
        zwlr_data_control_device_v1_add_listener(m_device, &deviceListener, this);
        if (wl_display_roundtrip(m_display) < 0)
            return false;
        m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { readEvents(); });
        return true;
    }

    bool offer(const QString &text) override
    {
        if (m_broken)
            return false;
        if (m_source)
            zwlr_data_control_source_v1_destroy(m_source);
        m_text = text.toUtf8();
        m_fetched = false;
        m_cancelled = false;
        m_source = zwlr_data_control_manager_v1_create_data_source(m_manager);
        static const zwlr_data_control_source_v1_listener sourceListener = {&send, &cancelled};
        zwlr_data_control_source_v1_add_listener(m_source, &sourceListener, this);
        for (const char *mime : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"})
            zwlr_data_control_source_v1_offer(m_source, mime);
        const quint64 before = m_selections;
        zwlr_data_control_device_v1_set_selection(m_device, m_source);
        // The compositor announces the new selection, ours, to every device.
        if (wl_display_roundtrip(m_display) < 0) {
            m_broken = true;
            return false;
        }
        return m_selections != before && !m_cancelled;
    }

    bool fetched() override
    {
        readEvents();
        return m_fetched;
    }
    void rearm() override { m_fetched = false; }

private:
    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        auto *self = static_cast<WlrDataControlClipboard *>(data);
        if (!std::strcmp(interface, wl_seat_interface.name) && !self->m_seat)
            self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (!std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) && !self->m_manager)
            self->m_manager = static_cast<zwlr_data_control_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
    static void globalRemove(void *, wl_registry *, uint32_t) {}
    static void dataOffer(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
    {
        static const zwlr_data_control_offer_v1_listener listener = {&offerMime};
        zwlr_data_control_offer_v1_add_listener(offer, &listener, nullptr);
    }
    static void offerMime(void *, zwlr_data_control_offer_v1 *, const char *) {}
    static void selection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
    {
        auto *self = static_cast<WlrDataControlClipboard *>(data);
        if (self->m_offer)
            zwlr_data_control_offer_v1_destroy(self->m_offer);
        self->m_offer = offer;
        ++self->m_selections;
    }
    static void primarySelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
    {
        if (offer)
            zwlr_data_control_offer_v1_destroy(offer);
    }
    static void finished(void *data, zwlr_data_control_device_v1 *)
    {
        static_cast<WlrDataControlClipboard *>(data)->m_broken = true;
    }
    // A window reads the text: written without blocking (a phrase fits in
    // a pipe's buffer; a reader that stalls gets what fitted).
    static void send(void *data, zwlr_data_control_source_v1 *source, const char *, int32_t fd)
    {
        auto *self = static_cast<WlrDataControlClipboard *>(data);
        if (source == self->m_source)
            self->m_fetched = true;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        for (qsizetype done = 0; done < self->m_text.size();) {
            const ssize_t n = write(fd, self->m_text.constData() + done, size_t(self->m_text.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        close(fd);
    }
    static void cancelled(void *data, zwlr_data_control_source_v1 *source)
    {
        auto *self = static_cast<WlrDataControlClipboard *>(data);
        if (source == self->m_source) {
            self->m_cancelled = true;
            self->m_source = nullptr;
        }
        zwlr_data_control_source_v1_destroy(source);
    }

    void readEvents()
    {
        if (!m_broken && !readWaylandEvents(m_display)) {
            m_broken = true;
            m_notifier->setEnabled(false);
        }
    }

    wl_display *m_display;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    zwlr_data_control_manager_v1 *m_manager = nullptr;
    zwlr_data_control_device_v1 *m_device = nullptr;
    zwlr_data_control_offer_v1 *m_offer = nullptr;
    zwlr_data_control_source_v1 *m_source = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_text;
    quint64 m_selections = 0;
    bool m_fetched = false;
    bool m_cancelled = false;
    bool m_broken = false;
};

} // namespace

bool readWaylandEvents(wl_display *display)
{
    while (wl_display_prepare_read(display) != 0)
        wl_display_dispatch_pending(display);
    wl_display_flush(display);
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    if (poll(&fd, 1, 0) > 0)
        wl_display_read_events(display);
    else
        wl_display_cancel_read(display);
    return wl_display_dispatch_pending(display) >= 0 && !wl_display_get_error(display);
}

std::unique_ptr<DataControlClipboard> connectDataControlClipboard()
{
    // On XWayland, only the session named in the environment is ours.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    auto clipboard = std::make_unique<WlrDataControlClipboard>(display);
    if (!clipboard->setUp())
        return nullptr;
    return clipboard;
}
