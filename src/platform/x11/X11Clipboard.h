// Our clipboard as the X server sees it, on Qt's own X connection: the
// atoms that name it, and the requests other programs (or a Wayland
// compositor taking the clipboard over from XWayland) make for it, seen
// before Qt answers them.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>

struct xcb_connection_t;
struct xcb_selection_request_event_t;

// An atom of the X server behind `connection`; 0 when it could not be had.
unsigned internAtom(xcb_connection_t *connection, const char *name);

// Runs `claim`, which sets Qt's clipboard, so that the X server ends up
// naming us its owner. Qt claims the X11 clipboard with the time of the
// last event it saw and takes the claim for granted; an owner that claimed
// it after that event (KWin's bridge does as our window becomes active,
// with the server's present time) keeps it. When the server names another
// owner after `claim`, Qt's time is brought up to the server's present
// time (by a change of a property of one of our windows) and `claim` runs
// again. On other platforms `claim` just runs.
void claimClipboard(const std::function<void()> &claim);

class ClipboardRequestWatch final : public QAbstractNativeEventFilter {
public:
    enum class Request {
        Formats,    // which formats the clipboard holds (TARGETS)
        Contents,   // its text: a paste is reading it
        Refused,    // its text in a Latin-1 type (STRING, TEXT) that cannot
                    // hold it: answered with nothing, not with "?"s
        // The reader of the last Contents has taken the text from the
        // property we answered into (it deletes the property when it has
        // read it). A compositor that passes the text on to a Wayland
        // window through a pipe has it in hand then.
        Delivered,
    };
    // Null when our windows are not on X11 (Qt's xcb platform). `seen` is
    // called for every request for the clipboard but those for its time.
    static std::unique_ptr<ClipboardRequestWatch> create(std::function<void(Request)> seen);
    ~ClipboardRequestWatch() override;

    unsigned clipboardAtom() const { return m_clipboard; }

    // While held (only while no X window is the active one, where the
    // paste then goes to a Wayland window, unless `evenWithXWindowActive`),
    // a request for our formats (TARGETS) by the window manager (the client
    // that owns WM_S0) is put aside unanswered; at release each is sent back
    // to our own window, where Qt answers it as it came. Other programs'
    // requests are answered as ever.
    // (KWin copies our clipboard onto Wayland's once it has our formats,
    // which replaced an offer of ours there while a window was reading it.)
    void holdFormats(bool evenWithXWindowActive = false);
    void releaseFormats();
    bool holdingFormats() const { return m_holding; }
    // Whether, at the last holdFormats(), the window manager named an X
    // window the active one.
    bool activeWindowIsX() const { return m_activeIsX; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    explicit ClipboardRequestWatch(std::function<void(Request)> seen) : m_seen(std::move(seen)) {}

    bool refuse(const xcb_selection_request_event_t *request);

    xcb_connection_t *m_connection = nullptr;
    std::function<void(Request)> m_seen;
    unsigned m_clipboard = 0, m_targets = 0, m_timestamp = 0, m_text = 0, m_managerSelection = 0, m_activeWindow = 0;
    // The window and property of the last Contents answer; 0: none awaited.
    unsigned m_answerWindow = 0, m_answerProperty = 0;
    bool m_holding = false;
    bool m_activeIsX = false;
    unsigned m_managerBase = 0;   // the window manager's resource ids, with the client bits masked out
    unsigned m_idMask = 0;        // the bits of a resource id that a client chooses
    QList<QByteArray> m_held;   // requests for our formats, as they came
};
