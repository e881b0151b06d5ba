// The program with the X11 back end switching by Alt+Tab whatever the
// window manager supports, for comparing the two ways of switching.
#include "app/Unit1.h"
#include "platform/x11/X11PasteBackend.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (auto backend = createX11PasteBackend(X11Switch::AltTab))
        setPasteBackend(std::move(backend));
    TForm1 form;
    form.show();
    return app.exec();
}
