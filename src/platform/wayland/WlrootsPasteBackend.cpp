#include "platform/wayland/WlrootsPasteBackend.h"

#include "clip/AutoPaste.h"
#include "platform/PasteTrace.h"
#include "platform/wayland/DataControlClipboard.h"
#include "platform/wayland/ForeignToplevels.h"
#include "platform/wayland/VirtualKeyboard.h"
#include "platform/wayland/WatchedClipboardText.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/XwaylandFocus.h"
#include "platform/x11/X11Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QWindow>

Q_LOGGING_CATEGORY(lcWlroots, "kirakira.paste.wlroots", QtWarningMsg)

namespace {

// At most this long for our clipboard to become the seat's selection.
constexpr int kSelectionWaitMs = 500;

// Why a pick only copied.
const char kCannotTell[] = "直前のウィンドウが分からないためコピーのみです";
const char kCannotReach[] = "直前のウィンドウに切り替えられなかったためコピーのみです";

QStringList ourTitles()
{
    QStringList titles;
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (w->isVisible())
            titles.append(w->title());
    }
    return titles;
}

class WlrootsPasteBackend final : public PasteBackend {
public:
    explicit WlrootsPasteBackend(std::unique_ptr<WaylandConnection> connection)
        : m_connection(std::move(connection))
    {
    }

    bool setUp();

    Readiness prepare(bool) override { return {!m_connection->broken(), {}, kWaylandTabAfterTextMs}; }
    bool publishText(const std::string &utf8) override;
    Return returnToPrevious() override;
    bool previousHasFocus() override;
    void sendPaste() override;
    bool pasteFetched() override;
    void sendTab() override;

private:
    bool selectionReachedCompositor(quint64 changesBefore);
    bool selectionChanged(quint64 changesBefore);

    // The connection goes last: the parts hold objects of it.
    std::unique_ptr<WaylandConnection> m_connection;
    std::unique_ptr<ForeignToplevels> m_toplevels;
    std::unique_ptr<VirtualKeyboard> m_keyboard;
    std::unique_ptr<DataControlClipboard> m_seatClipboard;   // null: the compositor cannot tell
    // Our window on XWayland: the clipboard is X11's, and the compositor
    // hands it on to Wayland windows. Sees the requests for it.
    std::unique_ptr<ClipboardRequestWatch> m_x11Clipboard;
    std::unique_ptr<XwaylandFocus> m_x;
    QList<quint32> m_targetX;   // the target's X windows when it is an XWayland one
    QString m_text;   // the pick's, as on our clipboard
    QPointer<WatchedClipboardText> m_offered;   // on native Wayland
    quint64 m_changesAtCopy = 0;     // selection changes seen when the pick put its text on the clipboard
    quint64 m_changesBefore = 0;     // ... when it offered the text again (on Wayland)
    bool m_selectionAwaited = false; // the paste waits for that offer to reach the compositor
    bool m_armed = false;            // a paste went out and its fetch is awaited
    bool m_x11Fetched = false;
};

bool WlrootsPasteBackend::setUp()
{
    m_toplevels = ForeignToplevels::create(*m_connection);
    m_keyboard = VirtualKeyboard::create(*m_connection);
    if (!m_toplevels || !m_keyboard)
        return false;
    m_seatClipboard = DataControlClipboard::create(*m_connection);
    // The present toplevels with their states.
    if (!m_connection->roundtrip())
        return false;
    m_x11Clipboard = ClipboardRequestWatch::create([this](ClipboardRequestWatch::Request request) {
        if (m_armed && request == ClipboardRequestWatch::Request::Contents)
            m_x11Fetched = true;
    });
    m_x = XwaylandFocus::create();
    return true;
}

bool WlrootsPasteBackend::publishText(const std::string &utf8)
{
    m_text = QString::fromStdString(utf8);
    m_changesAtCopy = m_seatClipboard ? m_seatClipboard->selectionChanges() : 0;
    return QGuiApplication::clipboard()->ownsClipboard();
}

PasteBackend::Return WlrootsPasteBackend::returnToPrevious()
{
    // Everything the compositor said up to now, the activation of our own
    // window by the user's click included.
    if (!m_connection->roundtrip())
        return {false, kCannotReach};
    const ToplevelTracker &tracker = m_toplevels->tracker();
    const std::optional<ToplevelTracker::Id> previous = tracker.previous(ourTitles());
    qCDebug(lcWlroots) << "return to" << previous.value_or(0) << "ours" << ourTitles();
    if (!previous || !m_toplevels->exists(*previous))
        return {false, kCannotTell};
    pasteTrace("toplevels read");

    // On Wayland, offer the text again first, in an object that tells when
    // the target reads it. The compositor keeps a Wayland window's
    // selection whichever window has the focus: the switch goes out at
    // once, and the paste waits for both.
    m_armed = false;
    m_selectionAwaited = false;
    if (!m_x11Clipboard) {
        m_changesBefore = m_seatClipboard ? m_seatClipboard->selectionChanges() : 0;
        m_offered = WatchedClipboardText::offer(m_text);
        m_selectionAwaited = true;
    } else if (!selectionReachedCompositor(m_changesAtCopy)) {
        qCDebug(lcWlroots) << "the clipboard did not reach the compositor";
        return {false, kCannotReach};
    }
    m_toplevels->activate(*previous);
    // Whether the target is an XWayland window, asked while the compositor
    // switches. The X focus is asked for once and then followed by its
    // events, so it is right even when it moved before the question.
    m_targetX = m_x ? m_x->windows(tracker.titleOf(*previous), tracker.appIdOf(*previous)) : QList<quint32>();
    if (!m_targetX.isEmpty())
        m_x->watch(m_targetX);
    qCDebug(lcWlroots) << "target" << tracker.titleOf(*previous) << tracker.appIdOf(*previous) << "X windows"
                       << m_targetX;
    // Said should the target not take the focus.
    return {true, kCannotReach};
}

// Waits until the compositor has made our text the seat's selection: it
// takes an XWayland window's clipboard over for Wayland windows only while
// an XWayland window has the focus.
bool WlrootsPasteBackend::selectionReachedCompositor(quint64 changesBefore)
{
    return waitWithEvents([&] { return selectionChanged(changesBefore); }, kSelectionWaitMs);
}

bool WlrootsPasteBackend::selectionChanged(quint64 changesBefore)
{
    if (!m_seatClipboard)
        return true;
    m_connection->readEvents();
    return m_seatClipboard->selectionChanges() != changesBefore && m_seatClipboard->hasSelection();
}

bool WlrootsPasteBackend::previousHasFocus()
{
    if (m_selectionAwaited && !selectionChanged(m_changesBefore))
        return false;
    m_connection->readEvents();
    if (!m_toplevels->targetActive())
        return false;
    pasteTrace("activated");
    // An XWayland window: the X server also has to have moved the focus.
    return m_targetX.isEmpty() || m_x->focusIn();
}

void WlrootsPasteBackend::sendPaste()
{
    qCDebug(lcWlroots) << "paste";
    m_x11Fetched = false;
    const bool ownOffer = m_offered && QGuiApplication::clipboard()->mimeData() == m_offered;
    if (ownOffer)
        m_offered->arm();
    m_armed = m_x11Clipboard || ownOffer;
    m_keyboard->paste();
}

bool WlrootsPasteBackend::pasteFetched()
{
    // Without our own offer on the clipboard there is nothing to wait for.
    if (!m_armed)
        return true;
    if (!m_x11Fetched && !(m_offered && m_offered->fetched()))
        return false;
    m_armed = false;
    return true;
}

void WlrootsPasteBackend::sendTab()
{
    qCDebug(lcWlroots) << "tab";
    m_keyboard->tab();
}

} // namespace

std::unique_ptr<PasteBackend> createWlrootsPasteBackend()
{
    QList<WaylandConnection::Wanted> wanted = ForeignToplevels::wanted();
    wanted << VirtualKeyboard::wanted() << DataControlClipboard::wanted();
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(wanted);
    if (!connection)
        return nullptr;
    auto backend = std::make_unique<WlrootsPasteBackend>(std::move(connection));
    if (!backend->setUp()) {
        qCDebug(lcWlroots) << "compositor lacks the protocols";
        return nullptr;
    }
    return backend;
}
