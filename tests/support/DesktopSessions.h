// The headless desktop sessions the end-to-end tests and the measurements
// in bench/ run the program in, each through its session driver: mutter
// with the RemoteDesktop portal (GNOME), and KWin (KDE Plasma). The program
// is the one in KIRAKIRA_BIN.
#pragma once

#include "support/DesktopRun.h"

// mutter: `answer` is the consent dialog's ("accept" or "decline"), or
// "remember" / "remembered" (see portal_desktop.py); with `picks` > 0 a
// measurement of that many picks. `xLayouts` (as "ru,us") sets the keymap
// XWayland holds. `home`: the user's home folder, kept between sessions.
DesktopRun runMutterSession(const QString &answer, int picks, const QString &xLayouts = QString(),
                            const QString &home = QString());

// KWin: `way` is "portal" (xdg-desktop-portal-kde), "fake" (no portal, the
// program's desktop entry asks for fake input) or "bare" (neither).
// `phrases` (three; empty: "alpha", "beta", "gamma") are the program's;
// with `formBusyMs` the form is busy that long at each Ctrl+V before it
// asks for the clipboard.
DesktopRun runKwinSession(const QString &way, int picks, const QStringList &phrases = {}, int formBusyMs = 0);
