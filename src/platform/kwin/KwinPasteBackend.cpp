#include "platform/kwin/KwinPasteBackend.h"

#include "platform/PasteBackend.h"
#include "platform/PasteTrace.h"
#include "platform/wayland/DataControlClipboard.h"
#include "platform/wayland/ToplevelTracker.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/XwaylandFocus.h"
#include "platform/x11/X11Clipboard.h"

#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QTimer>
#include <QWindow>

Q_LOGGING_CATEGORY(lcKwin, "kirakira.paste.kwin", QtWarningMsg)

namespace {

// evdev key codes; KWin reads them through the user's keymap, where they
// are the keys labelled Ctrl, V and Tab on every common layout.
constexpr uint32_t kControlKey = 29;
constexpr uint32_t kVKey = 47;
constexpr uint32_t kTabKey = 15;

// How long the keys wait for KWin to start copying our X11 clipboard onto
// the Wayland clipboard. KWin does that for the active XWayland window,
// which ours is after the click: it asked for our formats 1-70 ms after the
// pick (measured on KWin 5.27, load average 6-8).
constexpr int kCopyWaitMs = 150;
// KWin 5.27 reads our text right after our formats, to copy it at once;
// KWin 6.3 asks for the formats and reads nothing until a program pastes
// (and copies nothing for a window no longer active): without that read
// within this time, no copy is coming.
constexpr int kContentsWaitMs = 300;
// After this many picks in a row where KWin asked for our formats and read
// nothing, this KWin is taken to copy nothing then, and the keys no longer
// wait kContentsWaitMs (on KWin 6.3 every pick waited it: 330 ms from the
// click to the text). A copy seen later makes them wait again.
constexpr int kFormatsAloneToLearn = 2;
// How long the keys wait, once KWin reports the window returned to active,
// for the X input focus to reach it when its title is an XWayland window's.
// Past that the window is taken to be a Wayland one of the same title, and
// our text is offered to it.
constexpr int kXFocusWaitMs = 150;
// How long at most KWin's question for our X11 clipboard's formats waits
// after a pick (see publishText()).
constexpr int kFormatsHoldMs = 500;

// keyboard_key came with version 4 of fake input; window_with_uuid and
// get_window_by_uuid with version 13 of the window list, which is also the
// highest whose events the listeners below cover.
const QList<WaylandConnection::Wanted> kGlobals = {
    {&org_kde_kwin_fake_input_interface, 4, 4},
    {&org_kde_plasma_window_management_interface, 13, 13},
};

class KwinPasteBackend final : public PasteBackend {
public:
    explicit KwinPasteBackend(std::unique_ptr<WaylandConnection> connection) : m_connection(std::move(connection))
    {
    }
    ~KwinPasteBackend() override
    {
        for (org_kde_plasma_window *window : std::as_const(m_windows))
            org_kde_plasma_window_destroy(window);
    }

    bool setUp()
    {
        m_fakeInput = m_connection->global<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface);
        auto *windowList =
            m_connection->global<org_kde_plasma_window_management>(org_kde_plasma_window_management_interface);
        if (!m_fakeInput || !windowList)
            return false;
        // Filled member by member: newer protocol headers add events (never
        // sent at the version bound here), which stay null.
        static const org_kde_plasma_window_management_listener listener = [] {
            org_kde_plasma_window_management_listener l{};
            l.show_desktop_changed = &showDesktop;
            l.window = &windowById;
            l.stacking_order_changed = &stacking;
            l.stacking_order_uuid_changed = &stackingUuid;
            l.window_with_uuid = &windowAdded;
            return l;
        }();
        org_kde_plasma_window_management_add_listener(windowList, &listener, this);
        org_kde_kwin_fake_input_authenticate(m_fakeInput, "Kirakira Note", "pastes phrases into your window");
        // The windows there are now, then what each of them is.
        if (!m_connection->roundtrip() || !m_connection->roundtrip())
            return false;
        m_clipboard = DataControlClipboard::create(*m_connection);
        m_x11Clipboard = ClipboardRequestWatch::create([this](ClipboardRequestWatch::Request request) {
            switch (request) {
            case ClipboardRequestWatch::Request::Formats:
                qCDebug(lcKwin) << "X11 clipboard's formats asked for after" << m_published.elapsed() << "ms";
                m_formatsAsked = true;
                m_formatsWait.start();
                break;
            case ClipboardRequestWatch::Request::Contents:
                m_contentsAsked = true;
                break;
            // Once KWin has the text in hand to pass on through a pipe.
            case ClipboardRequestWatch::Request::Delivered:
                m_x11Fetched = true;
                break;
            case ClipboardRequestWatch::Request::Refused:
                break;
            }
        });
        m_x = XwaylandFocus::create();
        m_formatsHold.setSingleShot(true);
        m_formatsHold.setInterval(kFormatsHoldMs);
        m_formatsHold.callOnTimeout([this] { releaseFormats(); });
        return true;
    }

    Readiness prepare(bool) override { return {!m_connection->broken(), {}, kWaylandTabAfterTextMs}; }

    // KWin takes the clipboard of an XWayland window only while it has the
    // focus; set it ourselves where we can. While our window has the focus
    // KWin carries our X11 clipboard over itself, and would take over our
    // X11 clipboard for an offer of ours made now; reading our own text back
    // then went through KWin to that offer, which cannot answer while the
    // reader waits (Qt's wait is 5 s a type). So our offer waits until the
    // paste there.
    bool publishText(const std::string &utf8) override
    {
        m_text = QString::fromStdString(utf8);
        if (m_clipboard)
            m_clipboard->setOfferedText(m_text);
        m_formatsAsked = m_contentsAsked = m_copied = m_offered = false;
        m_published.start();
        m_copyWait.invalidate();
        if (!m_clipboard || !m_connection->roundtrip())
            return QGuiApplication::clipboard()->ownsClipboard();
        m_ourWindowActive = ourWindowActive();
        // KWin copies the X11 clipboard of the active XWayland window (ours)
        // onto Wayland's once it has its formats: over our offer there while
        // a Wayland window read it, which cut the read off, and the keys
        // waited for that copy (10-15 ms with the second processor busy).
        // The copy is not needed for the paste, so KWin's question waits
        // until the window pasted into has taken the text over X11, or
        // kFormatsHoldMs.
        if (m_ourWindowActive && m_x11Clipboard) {
            m_x11Clipboard->holdFormats(true);
            m_formatsHold.start();
        }
        if (!m_ourWindowActive)
            m_offered = m_clipboard->offer(m_text);
        qCDebug(lcKwin) << "published; ours active:" << m_ourWindowActive << "offered:" << m_offered;
        return m_offered || QGuiApplication::clipboard()->ownsClipboard();
    }

    // The window to paste into is the one active now when it is not ours;
    // when ours is active, the one active before it, which KWin is asked to
    // activate. Nothing when that cannot be told.
    //
    // An XWayland window reads our X11 clipboard straight from us, and KWin
    // copies that clipboard onto Wayland's itself. An offer of ours there
    // would only make KWin take the X11 clipboard over once that window is
    // active and pass our offer on to it: a longer way, on which pastes
    // got lost with the machine busy. So the text is offered on Wayland
    // only when the window is not an XWayland one.
    Return returnToPrevious() override
    {
        m_target = 0;
        m_targetX.clear();
        m_xFocusWait.invalidate();
        if (!m_connection->roundtrip())
            return {};
        const std::optional<ToplevelTracker::Id> target = m_tracker.pasteTarget(ourTitles());
        qCDebug(lcKwin) << "paste into" << (target ? m_titles.value(*target) : QString());
        if (!target || !m_windows.contains(*target))
            return {};
        m_target = *target;
        m_targetX = xWindowsTitled(m_titles.value(m_target));
        qCDebug(lcKwin) << "its X windows:" << m_targetX;
        if (!m_targetX.isEmpty())
            m_x->watch(m_targetX);
        else if (m_clipboard && !m_offered)
            m_offered = m_clipboard->offer(m_text);
        if (m_tracker.solelyActive(m_target))
            return {true, {}}; // the user's window kept the focus
        org_kde_plasma_window_set_state(m_windows.value(m_target), ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                        ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
        m_connection->flush();
        return {true, {}};
    }

    // Only KWin's word that the window returned to is active lets a paste
    // go out: keys to any other window would type the phrase there.
    // For an XWayland window, the X server must also have moved the X input
    // focus there: keys that reach it before go to the window that had it.
    bool previousHasFocus() override
    {
        const bool settled = clipboardSettled();
        m_connection->readEvents();
        if (!settled || !m_target || !m_tracker.solelyActive(m_target))
            return false;
        if (!m_targetX.isEmpty() && !m_x->focusIn()) {
            if (!m_xFocusWait.isValid())
                m_xFocusWait.start();
            if (m_xFocusWait.elapsed() < kXFocusWaitMs)
                return false;
            qCDebug(lcKwin) << "no X focus in" << m_targetX << "; taken for a Wayland window";
            m_targetX.clear();
            if (m_clipboard && !m_offered)
                m_offered = m_clipboard->offer(m_text);
            // A copy by KWin that had begun by now has long replaced what
            // was there before this offer.
            m_copied = m_formatsAsked;
            if (!clipboardSettled())
                return false;
        }
        pasteTrace("activated");
        return true;
    }

    void sendPaste() override
    {
        qCDebug(lcKwin) << "Ctrl+V after" << m_published.elapsed() << "ms";
        if (m_clipboard)
            m_clipboard->rearm();
        m_x11Fetched = false;
        key(kControlKey, true);
        key(kVKey, true);
        key(kVKey, false);
        key(kControlKey, false);
        m_connection->flush();
        m_connection->traceWhenHandled("keys handled");
    }
    // The target reads the text from our offer, or (when KWin put our X11
    // clipboard back on the seat meanwhile) from our X11 clipboard.
    bool pasteFetched() override
    {
        if (m_x11Fetched) {
            releaseFormats();
            return true;
        }
        // Without an offer of ours an XWayland window has only our X11
        // clipboard to read.
        if (!m_offered)
            return m_targetX.isEmpty();
        if (!m_clipboard->fetched())
            return false;
        qCDebug(lcKwin) << "fetched from our offer as" << m_clipboard->lastRequestedType();
        return true;
    }

    void sendTab() override
    {
        // Not into another window that came up meanwhile.
        m_connection->readEvents();
        if (!m_tracker.solelyActive(m_target)) {
            qCDebug(lcKwin) << "no tab: the window pasted into is no longer active";
            return;
        }
        key(kTabKey, true);
        key(kTabKey, false);
        m_connection->flush();
    }

private:
    // KWin copies the clipboard of the active XWayland window (ours, after
    // the click) onto the Wayland clipboard, in place of our offer there.
    // Were that to happen while the target reads our offer, the read would
    // be cut off (GTK then falls back to Latin-1 types, which lose Japanese),
    // so the keys wait until the copy is done and our offer is back.
    // Once KWin has read our text (after asking for our formats) its copy
    // is under way and is waited for as long as the return to the user's
    // window may take; a question for the formats alone waits
    // kContentsWaitMs for that read; with no question at all, kCopyWaitMs
    // (KWin copies nothing when our window was not the active one, which
    // KWin's window list may not have told us yet).
    bool clipboardSettled()
    {
        if (!m_offered || m_copied)
            return true;
        // KWin copies only once it has our formats.
        if (m_x11Clipboard && m_x11Clipboard->holdingFormats() && !m_formatsAsked)
            return true;
        if (m_clipboard->replaced()) {
            qCDebug(lcKwin) << "our offer replaced after" << m_published.elapsed() << "ms by one of"
                            << m_clipboard->selectionTypes() << "; offered again";
            m_offered = m_clipboard->offer(m_text);
            // KWin's copy follows its question for our formats; anything
            // before that was something else.
            m_copied = m_formatsAsked;
            if (m_copied)
                m_formatsAlonePicks = 0;
            if (m_copied || !m_offered)
                return true;
        }
        // KWin's question reaches us only while our event loop runs, which
        // is from the first call here on (on a loaded machine the return to
        // the user's window took 0.5 s before that).
        if (!m_copyWait.isValid())
            m_copyWait.start();
        if (m_formatsAsked && !m_contentsAsked && m_formatsAlonePicks >= kFormatsAloneToLearn) {
            qCDebug(lcKwin) << "formats asked; this KWin copies nothing then";
            m_copied = true;
            return true;
        }
        if (m_formatsAsked && (m_contentsAsked || m_formatsWait.elapsed() < kContentsWaitMs))
            return false;
        if (m_formatsAsked && !m_contentsAsked)
            ++m_formatsAlonePicks;
        if (!m_formatsAsked && m_copyWait.elapsed() < kCopyWaitMs)
            return false;
        qCDebug(lcKwin) << "no copy by KWin seen; our window active:" << m_ourWindowActive;
        m_copied = true;
        return true;
    }

    void releaseFormats()
    {
        m_formatsHold.stop();
        if (m_x11Clipboard)
            m_x11Clipboard->releaseFormats();
    }

    // The X windows (not ours) that KWin shows with this title.
    QList<quint32> xWindowsTitled(const QString &title) const
    {
        if (!m_x)
            return {};
        QList<quint32> found = m_x->windows(title, {});
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (w->handle())
                found.removeAll(quint32(w->winId()));
        }
        return found;
    }

    // Whether KWin reports one of our windows as the active one.
    bool ourWindowActive() const
    {
        const QStringList ours = ourTitles();
        for (auto it = m_titles.cbegin(); it != m_titles.cend(); ++it) {
            if (ours.contains(it.value().simplified()) && m_tracker.solelyActive(it.key()))
                return true;
        }
        return false;
    }

    static void showDesktop(void *, org_kde_plasma_window_management *, uint32_t) {}
    static void windowById(void *, org_kde_plasma_window_management *, uint32_t) {}
    static void stacking(void *, org_kde_plasma_window_management *, wl_array *) {}
    static void stackingUuid(void *, org_kde_plasma_window_management *, const char *) {}
    static void windowAdded(void *data, org_kde_plasma_window_management *list, uint32_t, const char *uuid)
    {
        static const org_kde_plasma_window_listener listener = [] {
            org_kde_plasma_window_listener l{};
            l.title_changed = &title;
            l.app_id_changed = &appId;
            l.state_changed = &state;
            l.virtual_desktop_changed = &desktop;
            l.themed_icon_name_changed = &themedIcon;
            l.unmapped = &unmapped;
            l.initial_state = &initial;
            l.parent_window = &parent;
            l.geometry = &geometry;
            l.icon_changed = &icon;
            l.pid_changed = &pid;
            l.virtual_desktop_entered = &desktopEntered;
            l.virtual_desktop_left = &desktopLeft;
            l.application_menu = &menu;
            l.activity_entered = &activityEntered;
            l.activity_left = &activityLeft;
            l.resource_name_changed = &resourceName;
            return l;
        }();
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

    // The connection goes last: the rest hold objects of it.
    std::unique_ptr<WaylandConnection> m_connection;
    org_kde_kwin_fake_input *m_fakeInput = nullptr;
    QHash<ToplevelTracker::Id, org_kde_plasma_window *> m_windows;
    QHash<ToplevelTracker::Id, QString> m_titles;
    ToplevelTracker m_tracker;
    ToplevelTracker::Id m_target = 0;
    std::unique_ptr<DataControlClipboard> m_clipboard;
    std::unique_ptr<ClipboardRequestWatch> m_x11Clipboard;
    std::unique_ptr<XwaylandFocus> m_x;   // null without XWayland
    QList<quint32> m_targetX;   // the window returned to, when it is an XWayland one
    QElapsedTimer m_xFocusWait; // since KWin reported it active without the X focus there
    QTimer m_formatsHold;       // till KWin may have our X11 formats again
    QString m_text;             // the pick's
    QElapsedTimer m_published;  // since the pick put its text on the clipboard
    QElapsedTimer m_copyWait;   // since the keys began to wait for KWin's copy
    QElapsedTimer m_formatsWait;  // since KWin asked for our formats
    bool m_offered = false;     // by us, on the Wayland clipboard
    bool m_ourWindowActive = false;   // when the pick was made
    bool m_formatsAsked = false;
    bool m_contentsAsked = false;  // KWin read our X11 clipboard's text
    bool m_copied = false;      // KWin's copy done, or waited for long enough
    bool m_x11Fetched = false;
    int m_formatsAlonePicks = 0;   // in a row: formats asked, nothing read, no copy
};

} // namespace

std::unique_ptr<PasteBackend> createKwinPasteBackend()
{
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(kGlobals + DataControlClipboard::wanted());
    if (!connection)
        return nullptr;
    auto backend = std::make_unique<KwinPasteBackend>(std::move(connection));
    if (!backend->setUp()) {
        qCDebug(lcKwin) << "KWin offers no fake input and window list to this program";
        return nullptr;
    }
    return backend;
}
