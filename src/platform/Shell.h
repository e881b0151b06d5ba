// Handing a document to the desktop: the program the desktop associates with
// the file's type opens it. A test can record the requests instead.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace Shell {

using Opener = std::function<void(const QUrl &)>;

// With an opener set, documents go to it instead of the desktop.
void setOpener(Opener opener);

// Opens a local file; does not wait for the program and reports nothing.
void openDocument(const QString &path);

} // namespace Shell
