#include "platform/Shell.h"

#include "fs/FileName.h"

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
// argument; no shell sees the path. The URL carries the name's own bytes,
// percent-encoded, so a name that is not UTF-8 opens the file it names.
void openDocument(const QString &path)
{
    const QUrl url = QUrl::fromEncoded(fileUrlOf(path), QUrl::StrictMode);
    if (opener())
        opener()(url);
    else
        QDesktopServices::openUrl(url);
}

} // namespace Shell
