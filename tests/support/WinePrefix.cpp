/*
 * Starts Wine in a temporary prefix on the X session's display and shuts its server down in the
 * destructor; boot() and the destructor both take their variables from environment(), so they
 * address the same prefix, and the session must outlive this object.
 */
#include "support/WinePrefix.h"

#include "support/XSession.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

WinePrefix::WinePrefix(const XSession &session, const QString &wine)
    : m_session(session)
    , m_wine(wine)
{
}

WinePrefix::~WinePrefix()
{
    if (!m_booted)
        return;
    QProcess stop;
    stop.setProcessEnvironment(environment());
    stop.start(QFileInfo(m_wine).path() + "/wineserver", {"-k"});
    stop.waitForFinished(20000);
}

QProcessEnvironment WinePrefix::environment() const
{
    QProcessEnvironment env = m_session.environment();
    env.insert("WINEPREFIX", m_dir.path());
    env.insert("WINEDEBUG", "-all");
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
    return env;
}

bool WinePrefix::boot(int timeoutMs)
{
    if (!m_dir.isValid())
        return false;
    // Set before Wine starts, so that the destructor stops the wineserver even after a boot that
    // timed out.
    m_booted = true;
    QElapsedTimer timer;
    timer.start();
    QProcess boot;
    boot.setProcessEnvironment(environment());
    boot.setProcessChannelMode(QProcess::ForwardedChannels);
    boot.start(m_wine, {"wineboot", "--init"});
    const bool done = boot.waitForFinished(timeoutMs);
    qInfo("Wine prefix made in %.1f s", timer.elapsed() / 1000.0);
    return done;
}
