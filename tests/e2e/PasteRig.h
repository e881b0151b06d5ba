// The real program in a fresh X session, started from a temporary folder
// that holds a copy of it beside one phrase file, with that file selected.
#pragma once

#include "support/TempTree.h"
#include "support/Wait.h"
#include "support/XSession.h"

#include <QPoint>

namespace PasteRig {

// Where the bottom of the window's frame rests once placed (the session's
// screen is 768 high; the program keeps 50 free below its window).
inline constexpr int kPlacedBottom = 768 - 50;

// The program moves its window to the lower-left corner once the window
// manager has framed it; a click before that lands where the window was.
inline bool waitUntilPlaced(const XSession &x, quint64 window)
{
    return waitUntil([&] { return x.frameRect(window).bottom() + 1 == kPlacedBottom; });
}

// Client positions in the main window.
inline QPoint fileRow(int row) { return QPoint(125 + 20, 2 + 12 * row + 6); }
inline QPoint phraseRow(int row) { return QPoint(40, 110 + 2 + 12 * row + 6); }
inline const QPoint kCheckBox1(256 + 8, 176 + 8);
inline const QPoint kCheckBox2(256 + 8, 200 + 8);

// Copies the program named by KIRAKIRA_BIN into `dir` beside "phrases.txt",
// starts it (with `extra` added to its environment) and selects the file.
// Returns the window, 0 on failure.
quint64 startWithPhrases(XSession &x, TempTree &dir, const QByteArray &phraseFile, QProcess **app = nullptr,
                         const QProcessEnvironment &extra = QProcessEnvironment());

} // namespace PasteRig
