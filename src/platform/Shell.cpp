#include "platform/Shell.h"

#include <QDesktopServices>

namespace Shell {

namespace {

Opener &opener()
{
    static Opener o;
    return o;
}

} // namespace

void setOpener(Opener o)
{
    opener() = std::move(o);
}

// The desktop launcher (xdg-open on Linux) gets the file's URL as one
// argument; no shell sees the path.
void openDocument(const QString &path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    if (opener())
        opener()(url);
    else
        QDesktopServices::openUrl(url);
}

} // namespace Shell
