// What a pick's two kinds of inter-process step cost by themselves, without
// any desktop: a D-Bus round trip between two clients of the session bus
// (as each key sent through the portal makes, there with a second hop on to
// the portal's back end), and a clipboard fetch over a pipe (a reader hands
// a writer one end of a new pipe, the writer writes a phrase and closes it,
// the reader reads to the end), the writer in another process.
//   dbus-run-session -- ipc_bench [ROUNDS]
// Prints the median and 90th percentile of each, in microseconds.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

qint64 nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void report(const char *what, QList<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    const auto at = [&](double q) { return ns.isEmpty() ? 0.0 : ns[qsizetype(q * (ns.size() - 1))] / 1000.0; };
    std::printf("%s: %lld rounds, median %.1f us, p90 %.1f us\n", what, static_cast<long long>(ns.size()), at(0.5),
                at(0.9));
}

// A second client of the bus, answering from its own thread (QtDBus
// answers org.freedesktop.DBus.Peer.Ping itself).
class Answerer final : public QThread {
public:
    QString name;
    QSemaphore up;

protected:
    void run() override
    {
        {
            QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("answerer"));
            name = bus.baseService();
            up.release();
            exec();
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("answerer"));
    }
};

QList<qint64> dbusRoundTrips(int rounds)
{
    Answerer answerer;
    answerer.start();
    answerer.up.acquire();
    QDBusConnection bus = QDBusConnection::sessionBus();
    QList<qint64> ns;
    for (int i = 0; i < rounds + 10; ++i) {
        const QDBusMessage ping = QDBusMessage::createMethodCall(answerer.name, QStringLiteral("/"),
                                                                 QStringLiteral("org.freedesktop.DBus.Peer"),
                                                                 QStringLiteral("Ping"));
        const qint64 t0 = nowNs();
        const QDBusMessage reply = bus.call(ping);
        const qint64 t1 = nowNs();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            std::fprintf(stderr, "ping failed: %s\n", qPrintable(reply.errorMessage()));
            break;
        }
        if (i >= 10)   // the first ones set up the connection
            ns.append(t1 - t0);
    }
    answerer.quit();
    answerer.wait();
    return ns;
}

// One byte and room for one file descriptor, over a Unix socket.
struct FdMessage {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    FdMessage()
    {
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage &) = delete;
    FdMessage &operator=(const FdMessage &) = delete;
};

// The writer: for each pipe end it receives, writes the phrase and closes it.
void serveFetches(int socket, const char *text)
{
    for (;;) {
        FdMessage message;
        if (recvmsg(socket, &message.header, 0) <= 0)
            return;
        const cmsghdr *header = CMSG_FIRSTHDR(&message.header);
        if (!header || header->cmsg_type != SCM_RIGHTS)
            return;
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        const ssize_t written = write(fd, text, std::strlen(text));
        close(fd);
        if (written < 0)
            return;
    }
}

QList<qint64> pipeFetches(int rounds)
{
    const char text[] = "定型文 phrase";
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return {};
    const pid_t writer = fork();
    if (writer == 0) {
        close(sockets[0]);
        serveFetches(sockets[1], text);
        _exit(0);
    }
    close(sockets[1]);
    QList<qint64> ns;
    for (int i = 0; i < rounds + 10; ++i) {
        const qint64 t0 = nowNs();
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            break;
        FdMessage message;
        cmsghdr *header = CMSG_FIRSTHDR(&message.header);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &ends[1], sizeof(int));
        const bool sent = sendmsg(sockets[0], &message.header, 0) == 1;
        close(ends[1]);
        QByteArray got;
        char buffer[256];
        for (ssize_t n; sent && (n = read(ends[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0)
                break;
            got.append(buffer, n);
        }
        close(ends[0]);
        const qint64 t1 = nowNs();
        if (got != QByteArray(text)) {
            std::fprintf(stderr, "fetch %d read \"%s\"\n", i, got.constData());
            break;
        }
        if (i >= 10)
            ns.append(t1 - t0);
    }
    close(sockets[0]);
    waitpid(writer, nullptr, 0);
    return ns;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 1000;
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "no session bus: run under dbus-run-session\n");
        return 1;
    }
    report("D-Bus round trip", dbusRoundTrips(rounds));
    report("pipe fetch", pipeFetches(rounds));
    return 0;
}
