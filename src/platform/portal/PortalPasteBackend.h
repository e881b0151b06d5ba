// Pasting through the desktop's RemoteDesktop portal, where the compositor
// lets no client type into or activate another program's window (GNOME,
// KDE Plasma). The user consents once; the keys then go to the window with
// the keyboard focus.
#pragma once

#include <memory>

class PasteBackend;
class QDBusConnection;
class QString;

// A back end over the session bus's portal (for a Wayland session), or
// null when the bus has no portal and cannot start one. It returns at once:
// whether the portal offers a RemoteDesktop keyboard is learnt later, and
// until then, or when it does not, picks only copy.
std::unique_ptr<PasteBackend> createPortalPasteBackend();
// The same over a given bus, keeping the restore token in `tokenFile` (tests).
std::unique_ptr<PasteBackend> createPortalPasteBackend(const QDBusConnection &bus, const QString &tokenFile);
