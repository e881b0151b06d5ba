#include "platform/PasteBackend.h"

#include <QCoreApplication>
#include <QGuiApplication>

#if defined(KIRAKIRA_HAVE_X11)
#include "platform/x11/X11PasteBackend.h"
#endif
#if defined(KIRAKIRA_HAVE_WAYLAND)
#include "platform/wayland/WlrootsPasteBackend.h"
#endif
#if defined(KIRAKIRA_HAVE_PORTAL)
#include "platform/portal/PortalPasteBackend.h"
#endif
#if defined(KIRAKIRA_HAVE_KWIN)
#include "platform/kwin/KwinPasteBackend.h"
#endif
#if defined(Q_OS_WIN)
#include "platform/windows/WindowsPasteBackend.h"
#endif

namespace {

// Where no keystrokes can reach another program: picks only copy.
class NoPasteBackend final : public PasteBackend {
public:
    bool available() const override { return false; }
    bool clipboardTaken() override { return true; }
    bool returnToPrevious() override { return false; }
    bool previousHasFocus() override { return false; }
    void sendPaste() override {}
    bool pasteFetched() override { return true; }
    void sendTab() override {}
};

std::unique_ptr<PasteBackend> &slot()
{
    static std::unique_ptr<PasteBackend> backend;
    return backend;
}

// The back ends hold window-system resources: let them go with the
// application object, not at exit.
void dropBackend()
{
    slot().reset();
}

void adopt(std::unique_ptr<PasteBackend> backend)
{
    static bool routineAdded = false;
    if (!routineAdded && QCoreApplication::instance()) {
        qAddPostRoutine(dropBackend);
        routineAdded = true;
    }
    slot() = std::move(backend);
}

std::unique_ptr<PasteBackend> createForPlatform()
{
#if defined(KIRAKIRA_HAVE_WAYLAND)
    // A Wayland session, our window on native Wayland or on XWayland: only a
    // back end that sees every window of the session may paste, else the X11
    // one could return to an older X11 window instead of a native one.
    if (runsOnWaylandSession()) {
        if (auto backend = createWlrootsPasteBackend())
            return backend;
#if defined(KIRAKIRA_HAVE_PORTAL)
        // GNOME and KDE Plasma: the RemoteDesktop portal, after consent.
        if (auto backend = createPortalPasteBackend())
            return backend;
#endif
#if defined(KIRAKIRA_HAVE_KWIN)
        // KDE Plasma without the portal: KWin's fake input, when the
        // program's desktop entry has KWin grant it.
        if (auto backend = createKwinPasteBackend())
            return backend;
#endif
        return std::make_unique<NoPasteBackend>();
    }
#endif
#if defined(KIRAKIRA_HAVE_X11)
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto backend = createX11PasteBackend())
            return backend;
    }
#endif
#if defined(Q_OS_WIN)
    return createWindowsPasteBackend();
#else
    return std::make_unique<NoPasteBackend>();
#endif
}

} // namespace

PasteBackend &pasteBackend()
{
    if (!slot())
        adopt(createForPlatform());
    return *slot();
}

void setPasteBackend(std::unique_ptr<PasteBackend> backend)
{
    adopt(std::move(backend));
}
