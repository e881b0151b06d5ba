// How a pick reaches the window the user came from: returning to it, the
// keystrokes of a paste and of a Tab, and whether the clipboard really took
// our text. One back end per window system; tests put in a recording fake.
#pragma once

#include <memory>
#include <string>

class PasteBackend {
public:
    virtual ~PasteBackend() = default;

    // False where keystrokes cannot reach other programs (no X11 display).
    virtual bool available() const = 0;
    // True when the clipboard now holds what this program put on it.
    virtual bool clipboardTaken() = 0;
    // Asks for the window that was active before ours. False when there is
    // none to return to (nothing is sent then).
    virtual bool returnToPrevious() = 0;
    // True once the window returned to is active and holds the keyboard focus.
    virtual bool previousHasFocus() = 0;
    virtual void sendPaste() = 0;   // Ctrl+V
    // True once the window pasted into has fetched the clipboard's text (or
    // when the window system gives no way to tell).
    virtual bool pasteFetched() = 0;
    virtual void sendTab() = 0;

    // "貼り付け" was turned on or off. A back end that needs the user's
    // consent asks for it when turned on, and forgets a refusal when off.
    virtual void setPasteWanted(bool on) { (void)on; }
    // Why a pick only copies when available() is false, in UTF-8; empty: the
    // general notice of a desktop where no keystrokes reach other programs.
    // (No Qt type here: the Windows back end is built without Qt.)
    virtual std::string copyOnlyReason() const { return {}; }
    // Why the last pick only copied although available() was true: after
    // returnToPrevious() returned false, or when the window returned to
    // never took the focus. In UTF-8; empty when that needs no word (on X11
    // there simply was no other window).
    virtual std::string missedPasteReason() const { return {}; }
};

// The back end of the running window system. Created on first use, which
// should be at start so that the back end sees which windows were active.
PasteBackend &pasteBackend();
// Replaces the back end (tests, measurements); it lives until the
// application object ends.
void setPasteBackend(std::unique_ptr<PasteBackend> backend);
