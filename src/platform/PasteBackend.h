// How a pick reaches the window the user came from: returning to it, the
// keystrokes of a paste and of a Tab, and the clipboard's text where that
// window will read it. One back end per window system, chosen by
// pasteBackend(); tests put in a recording fake.
//
// Keep this interface small: a virtual belongs here only when at least two
// back ends implement it (the fake aside). What one back end alone needs
// stays inside it, and results carry their own reasons rather than leaving
// them to be asked for afterwards. No Qt type here: the Windows back end is
// built without Qt.
#pragma once

#include <memory>
#include <string>

class PasteBackend {
public:
    // Whether a pick can paste now, and when not, why (UTF-8; empty: the
    // general notice of a desktop where no keystrokes reach other programs).
    struct Readiness {
        bool canPaste = false;
        std::string whyNot;
        // How long a Tab waits after the window pasted into has fetched the
        // text: where the text reaches it apart from the keys (through a
        // pipe, on Wayland), a key sent at once may be handled first.
        int tabAfterTextMs = 0;
    };
    // The outcome of returnToPrevious(). `ifMissed` says why a pick only
    // copied, should it: when nothing was returned to, or when the window
    // returned to never takes the focus (UTF-8; empty: nothing to say, as on
    // X11 with no other window).
    struct Return {
        bool started = false;
        std::string ifMissed;
    };

    virtual ~PasteBackend() = default;

    // Called when "貼り付け" is turned on or off, and at each pick with it on.
    // A back end that needs the user's consent asks for it when turned on,
    // and forgets a refusal when turned off.
    virtual Readiness prepare(bool pasteOn) = 0;
    // `utf8` was just put on this program's clipboard: makes it what the
    // window pasted into will read (a back end whose compositor takes the
    // clipboard only from the focused window sets it itself). False when
    // the clipboard is not ours.
    virtual bool publishText(const std::string &utf8) = 0;
    // Asks for the window that was active before ours.
    virtual Return returnToPrevious() = 0;
    // True once the window returned to is active and holds the keyboard focus.
    virtual bool previousHasFocus() = 0;
    virtual void sendPaste() = 0;   // Ctrl+V
    // True once the window pasted into has fetched the clipboard's text (or
    // when the window system gives no way to tell).
    virtual bool pasteFetched() = 0;
    virtual void sendTab() = 0;
};

// On Wayland the window pasted into reads the text through a pipe and
// inserts it in a later pass of its event loop than the one that saw the pipe
// end, while keys reach it over its compositor connection: GTK handles that
// connection's events first when both are pending, so a Tab sent the moment
// the text was handed over moved the focus before the text was inserted (the
// field then lost the selection the text was to replace). No event tells
// when the window has inserted the text. Measured with Tab into a GTK form,
// 100 picks each: through the portal on mutter 86 to 97 landed without this
// wait, 99 and 100 with it; through KWin's fake input 88 without, 100 with.
inline constexpr int kWaylandTabAfterTextMs = 20;

// The back end of the running window system. Created on first use, which
// should be at start so that the back end sees which windows were active.
PasteBackend &pasteBackend();
// Replaces the back end (tests, measurements); it lives until the
// application object ends.
void setPasteBackend(std::unique_ptr<PasteBackend> backend);
