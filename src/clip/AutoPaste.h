// Pasting a picked phrase into the window the user came from.
#pragma once

#include <functional>
#include <string>

class PasteBackend;

// At most this long for the window returned to to take the focus, and for
// it to fetch the pasted text before the Tab follows.
inline constexpr int kFocusWaitMs = 500;
inline constexpr int kFetchWaitMs = 500;

enum class PasteOutcome {
    NotAvailable,   // keystrokes cannot reach other programs here
    NoOtherWindow,  // nothing to return to: nothing sent
    StayedHere,     // the switch did not happen in time: nothing pasted
    Pasted,         // Ctrl+V sent (and Tab when wanted)
};

struct PasteResult {
    PasteOutcome outcome;
    std::string whyNot;   // the back end's word on why it only copied (UTF-8); may be empty
};

// Returns to the previous window, pastes there once it has the focus, and
// then, when `tabWanted` (asked after the paste) says so, sends Tab once the
// window has fetched the text. The event loop runs during every wait.
PasteResult pasteIntoPreviousWindow(PasteBackend &backend, const std::function<bool()> &tabWanted);

// Runs the event loop until `done` is true or `timeoutMs` has passed.
bool waitWithEvents(const std::function<bool()> &done, int timeoutMs);
