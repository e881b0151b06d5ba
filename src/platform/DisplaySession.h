// What kind of display session our windows are in, and what its Wayland
// compositor offers: asked by the choice of paste back end and, before the
// window exists, by the choice of Qt platform. (Linux only.)
#pragma once

enum class DisplaySession {
    None,       // neither X11 nor Wayland (offscreen, ...)
    X11,        // an X server of its own
    XWayland,   // an X server that a Wayland compositor runs
    Wayland,    // Qt's Wayland platform
};

// Needs the application object.
DisplaySession displaySession();

// True when a back end may connect to the session's compositor: it is ours
// (Qt's Wayland platform) or named by WAYLAND_DISPLAY.
bool waylandCompositorNamed();

// The protocols of the session's compositor that a paste back end can use,
// read over a connection of our own. Usable before the application object
// exists; all false when there is no compositor to ask.
struct CompositorOffers {
    bool foreignToplevels = false;
    bool virtualKeyboard = false;
    bool dataControl = false;

    // Activating another program's window and typing into it (sway and
    // other wlroots compositors).
    bool wlrootsPaste() const { return foreignToplevels && virtualKeyboard; }
};
CompositorOffers compositorOffers();
