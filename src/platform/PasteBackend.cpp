#include "platform/PasteBackend.h"

#include <QCoreApplication>

#if defined(Q_OS_WIN)
#include "platform/windows/WindowsPasteBackend.h"
#elif defined(Q_OS_LINUX)
#include "platform/DisplaySession.h"
#include "platform/kwin/KwinPasteBackend.h"
#include "platform/portal/PortalPasteBackend.h"
#include "platform/wayland/WlrootsPasteBackend.h"
#include "platform/x11/X11PasteBackend.h"
#endif

namespace {

// Where no keystrokes can reach another program: picks only copy.
class NoPasteBackend final : public PasteBackend {
public:
    Readiness prepare(bool) override { return {}; }
    bool publishText(const std::string &) override { return true; }
    Return returnToPrevious() override { return {}; }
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

#if defined(Q_OS_LINUX)
// A Wayland session, our window on native Wayland or on XWayland: only a
// back end that sees every window of the session may paste, else the X11
// one could return to an older X11 window instead of a native one.
std::unique_ptr<PasteBackend> createForWaylandSession()
{
    if (!waylandCompositorNamed())
        return nullptr;
    if (auto backend = createWlrootsPasteBackend())
        return backend;
    // GNOME and KDE Plasma: the RemoteDesktop portal, after consent.
    if (auto backend = createPortalPasteBackend())
        return backend;
    // KDE Plasma without the portal: KWin's fake input, when the program's
    // desktop entry has KWin grant it.
    return createKwinPasteBackend();
}
#endif

std::unique_ptr<PasteBackend> createForPlatform()
{
    std::unique_ptr<PasteBackend> backend;
#if defined(Q_OS_WIN)
    backend = createWindowsPasteBackend();
#elif defined(Q_OS_LINUX)
    switch (displaySession()) {
    case DisplaySession::Wayland:
    case DisplaySession::XWayland:
        backend = createForWaylandSession();
        break;
    case DisplaySession::X11:
        backend = createX11PasteBackend();
        break;
    case DisplaySession::None:
        break;
    }
#endif
    return backend ? std::move(backend) : std::make_unique<NoPasteBackend>();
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
