// Pasting through the desktop's RemoteDesktop portal, where the compositor
// lets no client type into or activate another program's window (GNOME,
// KDE Plasma). The user consents once; the keys then go to the window with
// the keyboard focus.
#pragma once

#include <memory>

class PasteBackend;
class PortalSession;

// A back end over the session bus's portal, or null when this is no
// Wayland session or the portal offers no RemoteDesktop keyboard.
std::unique_ptr<PasteBackend> createPortalPasteBackend();
// The same over a given session (tests).
std::unique_ptr<PasteBackend> createPortalPasteBackend(std::unique_ptr<PortalSession> session);
