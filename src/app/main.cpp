#include "app/Unit1.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#if defined(KIRAKIRA_HAVE_X11)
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
#if defined(KIRAKIRA_HAVE_X11)
    Display *connection = XOpenDisplay(nullptr);
    if (!connection)
        return false;
    XCloseDisplay(connection);
#endif
#endif
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!displayAvailable()) {
        std::fprintf(stderr, "kirakira: no display to show the window on (DISPLAY is not set or cannot be opened)\n");
        return 1;
    }
    QApplication app(argc, argv);
    TForm1 form;
    form.show();
    return app.exec();
}
