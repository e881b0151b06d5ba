#include "platform/kwin/KwinPasteBackend.h"

#include "platform/PasteBackend.h"
#include "platform/wayland/DataControlClipboard.h"
#include "platform/wayland/ToplevelTracker.h"

#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QWindow>

#include <wayland-client.h>

#if defined(KIRAKIRA_HAVE_X11)
#include "platform/x11/X11PasteBackend.h"

#include <xcb/xcb.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

Q_LOGGING_CATEGORY(lcKwin, "kirakira.paste.kwin", QtWarningMsg)

namespace {

// evdev key codes; KWin reads them through the user's keymap, where they
// are the keys labelled Ctrl, V and Tab on every common layout.
constexpr uint32_t kControlKey = 29;
constexpr uint32_t kVKey = 47;
constexpr uint32_t kTabKey = 15;

// keyboard_key came with version 4 of fake input; window_with_uuid and
// get_window_by_uuid with version 13 of the window list.
constexpr uint32_t kFakeInputVersion = 4;
constexpr uint32_t kWindowListVersion = 13;

class KwinPasteBackend final : public PasteBackend, public QAbstractNativeEventFilter {
public:
    explicit KwinPasteBackend(wl_display *display) : m_display(display)
    {
#if defined(KIRAKIRA_HAVE_X11)
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (xcb_connection_t *connection = x11 ? x11->connection() : nullptr) {
            const char *names[] = {"CLIPBOARD", "TARGETS", "TIMESTAMP"};
            for (int i = 0; i < 3; ++i) {
                xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
                    connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(names[i])), names[i]), nullptr);
                m_atoms[i] = reply ? reply->atom : 0;
                std::free(reply);
            }
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
#endif
    }
    ~KwinPasteBackend() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
        delete m_notifier;
        for (org_kde_plasma_window *window : std::as_const(m_windows))
            org_kde_plasma_window_destroy(window);
        if (m_windowList)
            org_kde_plasma_window_management_destroy(m_windowList);
        if (m_fakeInput)
            org_kde_kwin_fake_input_destroy(m_fakeInput);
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
        if (wl_display_roundtrip(m_display) < 0 || !m_fakeInput || !m_windowList)
            return false;
        org_kde_kwin_fake_input_authenticate(m_fakeInput, "Kirakira Note", "pastes phrases into your window");
        // The windows there are now, then what each of them is.
        if (wl_display_roundtrip(m_display) < 0 || wl_display_roundtrip(m_display) < 0)
            return false;
        m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { readEvents(); });
        m_clipboard = connectDataControlClipboard();
        return true;
    }

    bool available() const override { return !m_broken; }

    // KWin takes the clipboard of an XWayland window only while it has the
    // focus; set it ourselves where we can.
    bool clipboardTaken() override
    {
        m_offered = m_clipboard && m_clipboard->offer(QGuiApplication::clipboard()->text());
        return m_offered || QGuiApplication::clipboard()->ownsClipboard();
    }

    // The window to paste into is the one active now when it is not ours;
    // when ours is active, the one active before it, which KWin is asked to
    // activate. Nothing when that cannot be told.
    bool returnToPrevious() override
    {
        m_target = 0;
        if (m_broken || wl_display_roundtrip(m_display) < 0) {
            m_broken = true;
            return false;
        }
        const std::optional<ToplevelTracker::Id> target = m_tracker.pasteTarget(ourTitles());
        qCDebug(lcKwin) << "paste into" << (target ? m_titles.value(*target) : QString());
        if (!target || !m_windows.contains(*target))
            return false;
        m_target = *target;
        if (m_tracker.solelyActive(m_target))
            return true; // the user's window kept the focus
        org_kde_plasma_window_set_state(m_windows.value(m_target), ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                        ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
        flush();
        return true;
    }

    // Only KWin's word that the window returned to is active lets a paste
    // go out: keys to any other window would type the phrase there.
    bool previousHasFocus() override
    {
        readEvents();
        return m_target && m_tracker.solelyActive(m_target);
    }

    void sendPaste() override
    {
        if (m_clipboard)
            m_clipboard->rearm();
        m_x11Fetched = false;
        key(kControlKey, true);
        key(kVKey, true);
        key(kVKey, false);
        key(kControlKey, false);
        flush();
    }
    // The target reads the text from our offer, or (when KWin put our X11
    // clipboard back on the seat meanwhile) from our X11 clipboard.
    bool pasteFetched() override { return !m_offered || m_x11Fetched || m_clipboard->fetched(); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
#if defined(KIRAKIRA_HAVE_X11)
        if (isClipboardFetch(eventType, message, m_atoms[0], m_atoms[1], m_atoms[2]))
            m_x11Fetched = true;
#else
        Q_UNUSED(eventType);
        Q_UNUSED(message);
#endif
        return false;
    }
    void sendTab() override
    {
        // Not into another window that came up meanwhile.
        readEvents();
        if (!m_tracker.solelyActive(m_target)) {
            qCDebug(lcKwin) << "no tab: the window pasted into is no longer active";
            return;
        }
        key(kTabKey, true);
        key(kTabKey, false);
        flush();
    }

private:
    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
    {
        auto *self = static_cast<KwinPasteBackend *>(data);
        if (!std::strcmp(interface, org_kde_kwin_fake_input_interface.name) && version >= kFakeInputVersion
            && !self->m_fakeInput) {
            self->m_fakeInput = static_cast<org_kde_kwin_fake_input *>(
                wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, kFakeInputVersion));
        } else if (!std::strcmp(interface, org_kde_plasma_window_management_interface.name)
                   && version >= kWindowListVersion && !self->m_windowList) {
            self->m_windowList = static_cast<org_kde_plasma_window_management *>(
                wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface, kWindowListVersion));
            static const org_kde_plasma_window_management_listener listener = {
                &showDesktop, &windowById, &stacking, &stackingUuid, &windowAdded};
            org_kde_plasma_window_management_add_listener(self->m_windowList, &listener, self);
        }
    }
    static void globalRemove(void *, wl_registry *, uint32_t) {}

    static void showDesktop(void *, org_kde_plasma_window_management *, uint32_t) {}
    static void windowById(void *, org_kde_plasma_window_management *, uint32_t) {}
    static void stacking(void *, org_kde_plasma_window_management *, wl_array *) {}
    static void stackingUuid(void *, org_kde_plasma_window_management *, const char *) {}
    static void windowAdded(void *data, org_kde_plasma_window_management *list, uint32_t, const char *uuid)
    {
        static const org_kde_plasma_window_listener listener = {
            &title,   &appId,          &state,         &desktop,         &themedIcon,    &unmapped,
            &initial, &parent,         &geometry,      &icon,            &pid,           &desktopEntered,
            &desktopLeft, &menu,       &activityEntered, &activityLeft, &resourceName};
        auto *self = static_cast<KwinPasteBackend *>(data);
        org_kde_plasma_window *window = org_kde_plasma_window_management_get_window_by_uuid(list, uuid);
        org_kde_plasma_window_add_listener(window, &listener, self);
        self->m_windows.insert(idOf(window), window);
        self->m_tracker.added(idOf(window));
    }

    static ToplevelTracker::Id idOf(org_kde_plasma_window *window)
    {
        return wl_proxy_get_id(reinterpret_cast<wl_proxy *>(window));
    }
    // KWin sends each change on its own, with no event closing a batch.
    static void title(void *data, org_kde_plasma_window *window, const char *text)
    {
        auto *self = static_cast<KwinPasteBackend *>(data);
        self->m_titles.insert(idOf(window), QString::fromUtf8(text));
        self->m_tracker.title(idOf(window), QString::fromUtf8(text).simplified());
        self->m_tracker.done(idOf(window));
    }
    static void appId(void *, org_kde_plasma_window *, const char *) {}
    static void state(void *data, org_kde_plasma_window *window, uint32_t flags)
    {
        auto *self = static_cast<KwinPasteBackend *>(data);
        self->m_tracker.state(idOf(window), flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
        self->m_tracker.done(idOf(window));
    }
    static void desktop(void *, org_kde_plasma_window *, int32_t) {}
    static void themedIcon(void *, org_kde_plasma_window *, const char *) {}
    static void unmapped(void *data, org_kde_plasma_window *window)
    {
        auto *self = static_cast<KwinPasteBackend *>(data);
        const ToplevelTracker::Id id = idOf(window);
        self->m_tracker.closed(id);
        self->m_windows.remove(id);
        self->m_titles.remove(id);
        if (self->m_target == id)
            self->m_target = 0;
        org_kde_plasma_window_destroy(window);
    }
    static void initial(void *data, org_kde_plasma_window *window)
    {
        static_cast<KwinPasteBackend *>(data)->m_tracker.done(idOf(window));
    }
    static void parent(void *, org_kde_plasma_window *, org_kde_plasma_window *) {}
    static void geometry(void *, org_kde_plasma_window *, int32_t, int32_t, uint32_t, uint32_t) {}
    static void icon(void *, org_kde_plasma_window *) {}
    static void pid(void *, org_kde_plasma_window *, uint32_t) {}
    static void desktopEntered(void *, org_kde_plasma_window *, const char *) {}
    static void desktopLeft(void *, org_kde_plasma_window *, const char *) {}
    static void menu(void *, org_kde_plasma_window *, const char *, const char *) {}
    static void activityEntered(void *, org_kde_plasma_window *, const char *) {}
    static void activityLeft(void *, org_kde_plasma_window *, const char *) {}
    static void resourceName(void *, org_kde_plasma_window *, const char *) {}

    void readEvents()
    {
        if (!m_broken && !readWaylandEvents(m_display)) {
            m_broken = true;
            m_notifier->setEnabled(false);
        }
    }
    void flush()
    {
        if (wl_display_flush(m_display) < 0 && errno != EAGAIN)
            m_broken = true;
    }
    void key(uint32_t code, bool down)
    {
        org_kde_kwin_fake_input_keyboard_key(m_fakeInput, code,
                                             down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    // As KWin shows them: with runs of white space made one space.
    static QStringList ourTitles()
    {
        QStringList titles;
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (w->isVisible())
                titles.append(w->title().simplified());
        }
        return titles;
    }

    wl_display *m_display;
    wl_registry *m_registry = nullptr;
    org_kde_kwin_fake_input *m_fakeInput = nullptr;
    org_kde_plasma_window_management *m_windowList = nullptr;
    QHash<ToplevelTracker::Id, org_kde_plasma_window *> m_windows;
    QHash<ToplevelTracker::Id, QString> m_titles;
    ToplevelTracker m_tracker;
    ToplevelTracker::Id m_target = 0;
    QSocketNotifier *m_notifier = nullptr;
    std::unique_ptr<DataControlClipboard> m_clipboard;
    bool m_offered = false;
    bool m_x11Fetched = false;
    unsigned m_atoms[3] = {0, 0, 0};   // CLIPBOARD, TARGETS, TIMESTAMP
    bool m_broken = false;
};

} // namespace

std::unique_ptr<PasteBackend> createKwinPasteBackend()
{
    // On XWayland, only the session named in the environment is ours.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    auto backend = std::make_unique<KwinPasteBackend>(display);
    if (!backend->setUp()) {
        qCDebug(lcKwin) << "KWin offers no fake input and window list to this program";
        return nullptr;
    }
    return backend;
}
