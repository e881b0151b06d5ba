// The Wayland connection against a small compositor of the test's own (the
// libwayland server in a thread): a wanted global is bound at the highest
// version both sides handle (a newer one would bring events the code has no
// listener for, and libwayland ends a client for that), not at all below
// the lowest the code can use, and once however often it is asked for; a
// compositor that goes away leaves the connection broken, not the program.
#include "platform/wayland/WaylandConnection.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <wayland-server.h>

#include <atomic>
#include <thread>

namespace {

// A compositor that offers one seat at a given version and records the
// versions clients bind it at.
class Compositor {
public:
    explicit Compositor(uint32_t seatVersion)
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        m_display = wl_display_create();
        wl_global_create(m_display, &wl_seat_interface, int(seatVersion), this, &bind);
        m_socket = QString::fromUtf8(wl_display_add_socket_auto(m_display));
        qputenv("WAYLAND_DISPLAY", m_socket.toUtf8());
        m_thread = std::thread([this] {
            wl_event_loop *loop = wl_display_get_event_loop(m_display);
            while (m_running) {
                wl_event_loop_dispatch(loop, 10);
                wl_display_flush_clients(m_display);
            }
        });
    }
    ~Compositor() { stop(); }

    void stop()
    {
        if (!m_display)
            return;
        m_running = false;
        m_thread.join();
        wl_display_destroy_clients(m_display);
        wl_display_destroy(m_display);
        m_display = nullptr;
    }

    QList<uint32_t> bound()
    {
        QMutexLocker lock(&m_mutex);
        return m_bound;
    }

private:
    static void bind(wl_client *client, void *data, uint32_t version, uint32_t id)
    {
        auto *self = static_cast<Compositor *>(data);
        wl_resource_create(client, &wl_seat_interface, int(version), id);
        QMutexLocker lock(&self->m_mutex);
        self->m_bound.append(version);
    }

    QTemporaryDir m_runtime;
    wl_display *m_display = nullptr;
    QString m_socket;
    std::thread m_thread;
    std::atomic<bool> m_running{true};
    QMutex m_mutex;
    QList<uint32_t> m_bound;
};

} // namespace

class TestWaylandConnection : public QObject {
    Q_OBJECT
private slots:
    void bindsAtAVersionBothHandle_data();
    void bindsAtAVersionBothHandle();
    void compositorGone();
    void noCompositor();
};

void TestWaylandConnection::bindsAtAVersionBothHandle_data()
{
    QTest::addColumn<uint>("offered");
    QTest::addColumn<uint>("handled");
    QTest::addColumn<uint>("needed");
    QTest::addColumn<uint>("bound");   // 0: not bound
    QTest::newRow("newer compositor: our version") << 7u << 5u << 1u << 5u;
    QTest::newRow("older compositor: its version") << 2u << 5u << 1u << 2u;
    QTest::newRow("same version") << 5u << 5u << 5u << 5u;
    QTest::newRow("older than we can use: not bound") << 3u << 5u << 4u << 0u;
}

void TestWaylandConnection::bindsAtAVersionBothHandle()
{
    QFETCH(uint, offered);
    QFETCH(uint, handled);
    QFETCH(uint, needed);
    QFETCH(uint, bound);
    Compositor compositor(offered);
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open({{&wl_seat_interface, handled, needed}});
    QVERIFY(connection);
    QCOMPARE(connection->offers(wl_seat_interface), bound != 0);
    auto *seat = connection->global<wl_seat>(wl_seat_interface);
    QCOMPARE(seat != nullptr, bound != 0);
    QCOMPARE(connection->global<wl_seat>(wl_seat_interface), seat);   // bound once
    QVERIFY(connection->roundtrip());
    QCOMPARE(compositor.bound(), bound ? QList<uint32_t>{bound} : QList<uint32_t>{});
    QVERIFY(!connection->broken());
}

void TestWaylandConnection::compositorGone()
{
    Compositor compositor(1);
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open({{&wl_seat_interface, 1}});
    QVERIFY(connection);
    QVERIFY(connection->global<wl_seat>(wl_seat_interface));
    QVERIFY(connection->roundtrip());
    compositor.stop();
    QVERIFY(!connection->roundtrip());
    QVERIFY(connection->broken());
    connection->readEvents();
    QVERIFY(!connection->flush());
    QVERIFY(connection->broken());
}

void TestWaylandConnection::noCompositor()
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("WAYLAND_DISPLAY", "wayland-none");
    QVERIFY(!WaylandConnection::open({{&wl_seat_interface, 1}}));
    // Not named, on a platform other than Wayland: not ours to connect to.
    qunsetenv("WAYLAND_DISPLAY");
    QVERIFY(!WaylandConnection::open({{&wl_seat_interface, 1}}));
}

QTEST_GUILESS_MAIN(TestWaylandConnection)
#include "tst_waylandconnection.moc"
