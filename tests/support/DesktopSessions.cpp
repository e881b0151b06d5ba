/*
 * Turns a test's choices into the files and positional arguments of a Python session driver and
 * passes them to runDesktopDriver, whose result goes back unchanged. A missing program ends the
 * run before any session starts, with the reason in `error`. Both functions put the driver script
 * first in the file list, because the first file is the one that is run.
 */
#include "support/DesktopSessions.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A measurement of many picks takes minutes.
int timeoutFor(int picks)
{
    return picks > 0 ? 600000 : 90000;
}

} // namespace

DesktopRun runMutterSession(const QString &answer, int picks, const QString &xLayouts, const QString &home)
{
    const QString program = qEnvironmentVariable("KIRAKIRA_BIN");
    if (program.isEmpty())
        return DesktopRun{{}, QStringLiteral("no program")};
    const QString scripts = QStringLiteral(KIRAKIRA_E2E_DIR);
    // "kirakira" is replaced by the path of the program's copy, which needs KIRAKIRA_BIN to end in
    // that file name.
    QStringList args{QStringLiteral("kirakira"), answer, QString::number(picks)};
    if (!xLayouts.isEmpty())
        args << xLayouts;
    // An answer starting with "remember" gets 180000 ms whatever `picks` is; other answers get
    // 90000, or 600000 with picks.
    return runDesktopDriver({scripts + QStringLiteral("/portal_desktop.py"), scripts + QStringLiteral("/portal_form.py"),
                             scripts + QStringLiteral("/desktop_common.py"), program},
                            args, answer.startsWith(QLatin1String("remember")) ? 180000 : timeoutFor(picks), home);
}

// KWin's binary is run from a copy: the installed one carries a file
// capability that a container may not grant.
DesktopRun runKwinSession(const QString &way, int picks, const QStringList &phrases, int formBusyMs)
{
    const QString program = qEnvironmentVariable("KIRAKIRA_BIN");
    const QString kwin = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    if (program.isEmpty() || kwin.isEmpty())
        return DesktopRun{{}, QStringLiteral("no program or no kwin_wayland")};
    const QString scripts = QStringLiteral(KIRAKIRA_E2E_DIR);
    QStringList args{QStringLiteral("kirakira"), QStringLiteral("kwin_wayland"), QStringLiteral("kwin_input"),
                     QFileInfo(QStringLiteral(KIRAKIRA_DESKTOP_ENTRY)).fileName(), way, QString::number(picks)};
    // The arguments are positional, so a busy time alone still needs the phrases before it: no
    // phrases and 250 ms append "alpha,beta,gamma" and "250".
    if (!phrases.isEmpty() || formBusyMs > 0) {
        args << (phrases.isEmpty() ? QStringLiteral("alpha,beta,gamma") : phrases.join(QLatin1Char(',')));
        args << QString::number(formBusyMs);
    }
    return runDesktopDriver({scripts + QStringLiteral("/kwin_desktop.py"), scripts + QStringLiteral("/desktop_common.py"),
                             scripts + QStringLiteral("/portal_form.py"), program, kwin,
                             QStringLiteral(KIRAKIRA_KWIN_INPUT), QStringLiteral(KIRAKIRA_DESKTOP_ENTRY)},
                            args, timeoutFor(picks));
}
