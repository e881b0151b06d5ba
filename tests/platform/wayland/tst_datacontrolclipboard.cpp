// Our text on the seat's clipboard through wlr data control, against a
// small compositor of the test's own (the libwayland server in a thread),
// which hands our source a pipe as a reading window would. The text counts
// as fetched only once the reader has taken all of it out of the pipe, and
// only then does the reader see the end of it: a key sent on "fetched" must
// not reach the reader while its text is still on the way. A reader that
// never reads still gets the end after a while.
#include "platform/wayland/DataControlClipboard.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <wayland-server.h>

#include "wlr-data-control-unstable-v1-server-protocol.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// A compositor with a seat and data control: a selection set is announced
// back to the device that set it; requestText() has the last source set
// write into a pipe, as a paste into some window makes it.
class Compositor {
public:
    Compositor()
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        m_display = wl_display_create();
        wl_global_create(m_display, &wl_seat_interface, 1, this, &bindSeat);
        wl_global_create(m_display, &zwlr_data_control_manager_v1_interface, 1, this, &bindManager);
        qputenv("WAYLAND_DISPLAY", QByteArray(wl_display_add_socket_auto(m_display)));
        m_thread = std::thread([this] {
            wl_event_loop *loop = wl_display_get_event_loop(m_display);
            while (m_running) {
                wl_event_loop_dispatch(loop, 5);
                const int fd = m_pending.exchange(-1);
                if (fd >= 0) {
                    if (m_source)
                        zwlr_data_control_source_v1_send_send(m_source, "text/plain;charset=utf-8", fd);
                    close(fd);
                }
                wl_display_flush_clients(m_display);
            }
        });
    }
    ~Compositor()
    {
        m_running = false;
        m_thread.join();
        wl_display_destroy_clients(m_display);
        wl_display_destroy(m_display);
    }

    // The pipe's read end; the source gets the write end.
    int requestText()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return -1;
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        m_pending = ends[1];
        return ends[0];
    }

private:
    static void destroy(wl_client *, wl_resource *resource) { wl_resource_destroy(resource); }
    static void bindSeat(wl_client *client, void *, uint32_t version, uint32_t id)
    {
        wl_resource_create(client, &wl_seat_interface, int(version), id);
    }
    static void bindManager(wl_client *client, void *data, uint32_t version, uint32_t id)
    {
        static const struct zwlr_data_control_manager_v1_interface manager = {&createSource, &getDevice, &destroy};
        wl_resource *resource = wl_resource_create(client, &zwlr_data_control_manager_v1_interface, int(version), id);
        wl_resource_set_implementation(resource, &manager, data, nullptr);
    }
    static void createSource(wl_client *client, wl_resource *manager, uint32_t id)
    {
        static const struct zwlr_data_control_source_v1_interface source = {
            [](wl_client *, wl_resource *, const char *) {}, &destroy};
        wl_resource *resource =
            wl_resource_create(client, &zwlr_data_control_source_v1_interface, wl_resource_get_version(manager), id);
        wl_resource_set_implementation(resource, &source, wl_resource_get_user_data(manager), &sourceGone);
    }
    static void sourceGone(wl_resource *resource)
    {
        auto *self = static_cast<Compositor *>(wl_resource_get_user_data(resource));
        if (self->m_source == resource)
            self->m_source = nullptr;
    }
    static void getDevice(wl_client *client, wl_resource *manager, uint32_t id, wl_resource *)
    {
        static const struct zwlr_data_control_device_v1_interface device = {&setSelection, &destroy,
                                                                     [](wl_client *, wl_resource *, wl_resource *) {}};
        wl_resource *resource =
            wl_resource_create(client, &zwlr_data_control_device_v1_interface, wl_resource_get_version(manager), id);
        wl_resource_set_implementation(resource, &device, wl_resource_get_user_data(manager), nullptr);
    }
    static void setSelection(wl_client *client, wl_resource *device, wl_resource *source)
    {
        static const struct zwlr_data_control_offer_v1_interface offerCalls = {
            [](wl_client *, wl_resource *, const char *, int32_t fd) { close(fd); }, &destroy};
        auto *self = static_cast<Compositor *>(wl_resource_get_user_data(device));
        self->m_source = source;
        wl_resource *offer =
            wl_resource_create(client, &zwlr_data_control_offer_v1_interface, wl_resource_get_version(device), 0);
        wl_resource_set_implementation(offer, &offerCalls, nullptr, nullptr);
        zwlr_data_control_device_v1_send_data_offer(device, offer);
        zwlr_data_control_offer_v1_send_offer(offer, "text/plain;charset=utf-8");
        zwlr_data_control_device_v1_send_selection(device, offer);
    }

    QTemporaryDir m_runtime;
    wl_display *m_display = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_running{true};
    std::atomic<int> m_pending{-1};
    wl_resource *m_source = nullptr;   // the compositor thread's only
};

// What a non-blocking read of the pipe gives now: its bytes, with "<end>"
// appended once the writer has closed it.
QByteArray readNow(int fd)
{
    QByteArray got;
    char buffer[256];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, n);
            continue;
        }
        if (n == 0)
            got += "<end>";
        return got;
    }
}

} // namespace

class TestDataControlClipboard : public QObject {
    Q_OBJECT
private slots:
    void fetchedOnceRead_data();
    void fetchedOnceRead();
    void standingOfferGivesNewText();
};

void TestDataControlClipboard::fetchedOnceRead_data()
{
    QTest::addColumn<bool>("readerReads");
    QTest::newRow("a reader that reads") << true;
    QTest::newRow("a reader that never reads") << false;
}

void TestDataControlClipboard::fetchedOnceRead()
{
    QFETCH(bool, readerReads);
    Compositor compositor;
    std::unique_ptr<DataControlClipboard> clipboard = DataControlClipboard::createWithOwnConnection();
    QVERIFY(clipboard);
    const QString text = QStringLiteral("定型文 phrase");
    QVERIFY(clipboard->offer(text));
    QVERIFY(!clipboard->fetched());

    const int reader = compositor.requestText();
    QVERIFY(reader >= 0);
    // The text waits in the pipe, which stays open while nobody reads it.
    QTest::qWait(50);
    QVERIFY(!clipboard->fetched());
    if (readerReads) {
        QCOMPARE(readNow(reader), text.toUtf8());
        // Read: the pipe is closed at once, and the text counts as fetched.
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->fetched(), 100);
        QCOMPARE(readNow(reader), QByteArray("<end>"));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->fetched(), 1000);
        QCOMPARE(readNow(reader), text.toUtf8() + "<end>");
    }
    close(reader);

    // The next paste waits for its own read.
    clipboard->rearm();
    QVERIFY(!clipboard->fetched());
}

// A pick that makes no new offer changes what the offer still on the seat
// gives out: a window pasting from it gets the new phrase, not the last one.
void TestDataControlClipboard::standingOfferGivesNewText()
{
    Compositor compositor;
    std::unique_ptr<DataControlClipboard> clipboard = DataControlClipboard::createWithOwnConnection();
    QVERIFY(clipboard);
    QVERIFY(clipboard->offer(QStringLiteral("前の定型文")));
    clipboard->setOfferedText(QStringLiteral("次の定型文"));
    const int reader = compositor.requestText();
    QVERIFY(reader >= 0);
    QByteArray got;
    QDeadlineTimer deadline(1000);
    while (!got.endsWith("<end>") && !deadline.hasExpired()) {
        QTest::qWait(1);
        got += readNow(reader);
    }
    QCOMPARE(got, QStringLiteral("次の定型文").toUtf8() + "<end>");
    close(reader);
}

QTEST_GUILESS_MAIN(TestDataControlClipboard)
#include "tst_datacontrolclipboard.moc"
