// One run of a desktop session driver (a Python script that starts a
// headless compositor, the program and a form, and prints what it found),
// inside a D-Bus session of its own, as an unprivileged user when the test
// runs as root, with a fresh runtime folder. Shared by the end-to-end tests
// of the desktops whose session such a driver runs (GNOME, KDE Plasma).
#pragma once

#include <QString>
#include <QStringList>

struct DesktopRun {
    QStringList lines;   // what the driver printed, one finding a line
    QString error;       // why the run failed; empty when it did not
    // The text after "key " on the last line starting so.
    QString value(const QString &key) const;
    // The texts after "key " on every line starting so.
    QStringList values(const QString &key) const;
};

// Copies `files` into the runtime folder (each keeps its file name), then
// runs `python3 <copy of files[0]> args...` there, an argument that names
// one of the files standing for the copy's path. Waits at most `timeoutMs`,
// then ends every process left with the session's runtime folder.
// The session's HOME is `home` when given (a folder that outlives the
// session, given to the session's user), else the runtime folder.
DesktopRun runDesktopDriver(const QStringList &files, QStringList args, int timeoutMs,
                            const QString &home = QString());
