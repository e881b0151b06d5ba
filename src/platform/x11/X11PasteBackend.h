// X11: returning to the window the user came from, and Ctrl+V and Tab
// through the XTest extension, with any keyboard layout.
#pragma once

#include "platform/PasteBackend.h"

enum class X11Switch {
    Auto,       // Activate where the window manager supports it, else AltTab
    Activate,   // ask the window manager to activate the remembered window
    AltTab,     // synthesised Alt+Tab, Alt held until the switcher has the keyboard
};

// Null when the display cannot be opened or has no XTest extension. Needs
// the application object on the xcb platform.
std::unique_ptr<PasteBackend> createX11PasteBackend(X11Switch how = X11Switch::Auto);
