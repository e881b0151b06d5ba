// Pasting on KDE Plasma where the desktop has no RemoteDesktop portal:
// KWin's fake input types, and KWin's window list (Plasma window management)
// tells which window is active and activates the one to return to. KWin
// offers both only to a program whose installed desktop entry lists them in
// X-KDE-Wayland-Interfaces.
#pragma once

#include <memory>

class PasteBackend;

// A back end over the session's compositor, or null when it offers no fake
// input and window list to this program.
std::unique_ptr<PasteBackend> createKwinPasteBackend();
