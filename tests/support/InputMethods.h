// A live Japanese input method for end-to-end tests: IBus or Fcitx 5 with
// Anthy in hiragana mode and romaji typing, on a session bus and in a home
// folder of its own, serving the programs of one X session.
#pragma once

#include "support/XSession.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class InputMethodSession {
public:
    enum class Kind { IBus, Fcitx5 };

    InputMethodSession(Kind kind, const XSession &x);
    ~InputMethodSession();
    InputMethodSession(const InputMethodSession &) = delete;
    InputMethodSession &operator=(const InputMethodSession &) = delete;

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    // What a program needs to type through this input method (its bus, its
    // home and configuration folders, the Qt and GTK module names).
    QProcessEnvironment environment() const;
    // The input method daemon's own output so far.
    QString log() const;

private:
    bool startBus();
    bool startIBus();
    bool startFcitx5();
    QString run(const QString &program, const QStringList &args, int *exitCode = nullptr) const;
    void fail(const QString &why);

    Kind m_kind;
    const XSession &m_x;
    QTemporaryDir m_home;
    QString m_busAddress;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_daemon;
    bool m_ok = false;
    QString m_error;
};
