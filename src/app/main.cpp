#include "app/Unit1.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(Q_OS_LINUX)
#include "platform/DisplaySession.h"

#include <X11/Xlib.h>
#endif

namespace {

// Qt aborts when it finds no display; say so in one line instead.
bool displayAvailable()
{
    if (std::getenv("QT_QPA_PLATFORM"))
        return true;
#if defined(Q_OS_LINUX)
    if (const char *wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        return true;
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    Display *connection = XOpenDisplay(nullptr);
    if (!connection)
        return false;
    XCloseDisplay(connection);
#endif
    return true;
}

// The platforms to try, when the user named none. On a Wayland session the
// window goes to XWayland where there is one: GNOME and KDE keep an XWayland
// window on top and where it asks to be, a native Wayland window gets
// neither. wlroots compositors (sway) place both alike, and there a click on
// our XWayland window could reach the XWayland window below it (sway
// restacks X windows only as the focus moves): native Wayland there.
// QT_QPA_PLATFORM or -platform still decide.
const char *platformsToTry(int argc, char *argv[])
{
#if defined(Q_OS_LINUX)
    if (std::getenv("QT_QPA_PLATFORM"))
        return nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-platform"))
            return nullptr;
    }
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *display = std::getenv("DISPLAY");
    if (!wayland || !*wayland || !display || !*display)
        return nullptr;
    return compositorOffers().wlrootsPaste() ? "wayland;xcb" : "xcb;wayland";
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return nullptr;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    if (!displayAvailable()) {
        std::fprintf(stderr, "kirakira: no display to show the window on (DISPLAY is not set or cannot be opened)\n");
        return 1;
    }
    std::vector<char *> args(argv, argv + argc);
    static char platformOption[] = "-platform";
    static std::string platforms;
    if (const char *tryThese = platformsToTry(argc, argv)) {
        platforms = tryThese;
        args.push_back(platformOption);
        args.push_back(platforms.data());
    }
    args.push_back(nullptr);
    int count = int(args.size()) - 1;
    QApplication app(count, args.data());
    TForm1 form;
    form.show();
    return app.exec();
}
