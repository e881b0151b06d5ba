// A Wine prefix made for one test run, in a private X session.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class XSession;

class WinePrefix {
public:
    WinePrefix(const XSession &session, const QString &wine);
    // Ends this prefix's wineserver, and with it every Wine process of the run.
    ~WinePrefix();
    WinePrefix(const WinePrefix &) = delete;
    WinePrefix &operator=(const WinePrefix &) = delete;

    // Makes the prefix (Wine's first start, which takes most of a run's
    // time); false when it did not finish within timeoutMs.
    bool boot(int timeoutMs = 400000);
    QString path() const { return m_dir.path(); }
    // The session's environment with this prefix, quiet, and without the
    // offer to install Mono or Gecko (no test needs either).
    QProcessEnvironment environment() const;

private:
    const XSession &m_session;
    QString m_wine;
    QTemporaryDir m_dir;
    bool m_booted = false;
};
