// Pasting on compositors that offer the wlroots protocols for other
// programs' toplevel windows and for virtual keyboards (sway and others).
// Works whether our own window is on native Wayland or on XWayland: the back
// end keeps a Wayland connection of its own.
#pragma once

#include "platform/PasteBackend.h"

#include <memory>

// Null when there is no Wayland display to connect to or the compositor
// lacks one of the protocols.
std::unique_ptr<PasteBackend> createWlrootsPasteBackend();
