// A private D-Bus bus daemon for one test, with nothing on it but what the
// test puts there. Each name in `slowServices` gets a service file that
// stands for a service slow to start: the bus starts a process that only
// waits, and the test registers the name when it likes, which ends the start.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class PrivateBus {
public:
    explicit PrivateBus(const QStringList &slowServices = {})
    {
        const QString services = m_dir.filePath(QStringLiteral("services"));
        QDir().mkpath(services);
        for (const QString &name : slowServices) {
            QFile service(services + QLatin1Char('/') + name + QStringLiteral(".service"));
            if (!service.open(QIODevice::WriteOnly))
                return;
            service.write("[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=/bin/sleep 8\n");
        }
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir="
                   + m_dir.path().toUtf8()
                   + "</listen><servicedir>" + services.toUtf8() + "</servicedir><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                     "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address")});
        if (m_daemon.waitForStarted(5000) && m_daemon.waitForReadyRead(5000))
            address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    QString address;  // empty when the daemon did not start

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};
