/*
 * Puts text on the Wayland clipboard through the wlr data control protocol and tracks whether a
 * window has read it. offer() makes this client the selection's owner; the compositor then has
 * send() called for each reader, and fetched() and replaced() process pending events before
 * reporting the flags that the callbacks set. A pipe still holding unread text goes from send()
 * into m_unread, and closeReadPipes() closes it once it is empty or its time is up. The create
 * functions return an object only after setUp() has succeeded.
 */
#include "platform/wayland/DataControlClipboard.h"

#include "platform/PasteTrace.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// How often a pipe written to is looked at until the reader has emptied
// it, and how long at most it is kept open for that.
constexpr int kUnreadCheckMs = 1;
constexpr int kUnreadMaxMs = 200;

// Only types whose text is UTF-8 by definition: a reader asking for a
// Latin-1 type (TEXT, STRING, plain text without a charset) would read
// Japanese wrongly.
constexpr std::array<const char *, 2> kTypes = {"text/plain;charset=utf-8", "UTF8_STRING"};

// Compares exactly, case included: "text/plain" alone does not match.
bool offeredType(const char *type)
{
    return std::any_of(kTypes.begin(), kTypes.end(), [type](const char *ours) { return std::strcmp(type, ours) == 0; });
}

} // namespace

const QList<WaylandConnection::Wanted> &DataControlClipboard::wanted()
{
    static const QList<WaylandConnection::Wanted> globals = {
        {&wl_seat_interface, 1},
        {&zwlr_data_control_manager_v1_interface, 1},
    };
    return globals;
}

// The connection has to outlive the clipboard, whose destructor still destroys protocol objects on
// it. Null when a global is missing or the first round trip fails.
std::unique_ptr<DataControlClipboard> DataControlClipboard::create(WaylandConnection &connection)
{
    std::unique_ptr<DataControlClipboard> clipboard(new DataControlClipboard(connection, nullptr));
    if (!clipboard->setUp())
        return nullptr;
    return clipboard;
}

std::unique_ptr<DataControlClipboard> DataControlClipboard::createWithOwnConnection()
{
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(wanted());
    if (!connection)
        return nullptr;
    // Taken before the move, which leaves `connection` null. The object itself stays where it is
    // on the heap, so the reference remains valid.
    WaylandConnection &shared = *connection;
    std::unique_ptr<DataControlClipboard> clipboard(new DataControlClipboard(shared, std::move(connection)));
    if (!clipboard->setUp())
        return nullptr;
    return clipboard;
}

DataControlClipboard::DataControlClipboard(WaylandConnection &connection, std::unique_ptr<WaylandConnection> own)
    : m_own(std::move(own))
    , m_connection(connection)
{
}

DataControlClipboard::~DataControlClipboard()
{
    // Closes even pipes with unread text, so that no reader is left waiting for an end that would
    // not come.
    closeReadPipes(true);
    if (m_source)
        zwlr_data_control_source_v1_destroy(m_source);
    if (m_selection)
        zwlr_data_control_offer_v1_destroy(m_selection);
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
}

bool DataControlClipboard::setUp()
{
    auto *seat = m_connection.global<wl_seat>(wl_seat_interface);
    auto *manager = m_connection.global<zwlr_data_control_manager_v1>(zwlr_data_control_manager_v1_interface);
    if (!seat || !manager)
        return false;
    // Static because libwayland keeps the pointer to the listener and does not copy the table; the
    // same holds for the other listeners here.
    static const zwlr_data_control_device_v1_listener listener = {&dataOffer, &selection, &finished,
                                                                   &primarySelection};
    m_device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    zwlr_data_control_device_v1_add_listener(m_device, &listener, this);
    // The present selection.
    return m_connection.roundtrip();
}

bool DataControlClipboard::offer(const QString &text)
{
    if (m_connection.broken() || m_finished)
        return false;
    // The old source goes before the flags are reset, so its events can no longer be taken for
    // those of the new text.
    if (m_source)
        zwlr_data_control_source_v1_destroy(m_source);
    m_text = text.toUtf8();
    m_fetched = false;
    m_cancelled = false;
    auto *manager = m_connection.global<zwlr_data_control_manager_v1>(zwlr_data_control_manager_v1_interface);
    m_source = zwlr_data_control_manager_v1_create_data_source(manager);
    static const zwlr_data_control_source_v1_listener sourceListener = {&send, &cancelled};
    zwlr_data_control_source_v1_add_listener(m_source, &sourceListener, this);
    for (const char *mime : kTypes)
        zwlr_data_control_source_v1_offer(m_source, mime);
    // Counts announcements to notice the new one: if it was 1 before, it has to be at least 2
    // after the round trip. The request itself returns no result. m_cancelled covers another
    // client taking the selection within the same round trip.
    const quint64 before = m_selections;
    zwlr_data_control_device_v1_set_selection(m_device, m_source);
    // The compositor announces the new selection, ours, to every device.
    if (!m_connection.roundtrip())
        return false;
    return m_selections != before && !m_cancelled;
}

// True once a window has asked for the text and no pipe is waiting. Pipes are checked here as well
// as by the timer, so a reader that has just finished is noticed at once. A pipe given up after
// the time limit counts as done too.
bool DataControlClipboard::fetched()
{
    m_connection.readEvents();
    closeReadPipes(false);
    return m_fetched && m_unread.isEmpty();
}

// Closes the pipes the reader has emptied (`all`: every one), which tells
// it that the text ended.
void DataControlClipboard::closeReadPipes(bool all)
{
    // The time runs from the first waiting pipe, not from each one: a pipe added 150 ms later has
    // only 50 ms left.
    const bool late = m_unreadSince.isValid() && m_unreadSince.elapsed() >= kUnreadMaxMs;
    // Goes backwards because removeAt() shifts the entries behind the removed one.
    for (qsizetype i = m_unread.size() - 1; i >= 0; --i) {
        int left = 0;
        // FIONREAD gives the bytes still in the pipe, and 0 means that the reader has taken
        // everything. If the question fails, the pipe is closed rather than watched without an
        // answer.
        if (all || late || ioctl(m_unread[i], FIONREAD, &left) != 0 || left == 0) {
            close(m_unread[i]);
            m_unread.removeAt(i);
        }
    }
    if (m_unread.isEmpty() && m_unreadCheck) {
        m_unreadCheck->stop();
        m_unreadSince.invalidate();
    }
}

bool DataControlClipboard::replaced()
{
    m_connection.readEvents();
    return m_cancelled;
}

// The protocol announces an offer first, then its types, and only then says whether it is the
// selection. The types are therefore collected here until selection() takes them over.
void DataControlClipboard::dataOffer(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    auto *self = static_cast<DataControlClipboard *>(data);
    static const zwlr_data_control_offer_v1_listener listener = {&offerMime};
    zwlr_data_control_offer_v1_add_listener(offer, &listener, self);
    self->m_announced = offer;
    self->m_announcedTypes.clear();
}

void DataControlClipboard::offerMime(void *data, zwlr_data_control_offer_v1 *offer, const char *type)
{
    auto *self = static_cast<DataControlClipboard *>(data);
    if (offer == self->m_announced)
        self->m_announcedTypes.append(QByteArray(type));
}

void DataControlClipboard::selection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    auto *self = static_cast<DataControlClipboard *>(data);
    // Offers belong to the client once announced, so the previous one is destroyed here. A null
    // offer means an empty clipboard and still counts as a change.
    if (self->m_selection)
        zwlr_data_control_offer_v1_destroy(self->m_selection);
    self->m_selection = offer;
    self->m_selectionTypes = offer && offer == self->m_announced ? self->m_announcedTypes : QList<QByteArray>();
    ++self->m_selections;
    pasteTrace("selection set");
}

void DataControlClipboard::primarySelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    // The primary selection is not used, but its offers would pile up if they were not destroyed.
    if (offer)
        zwlr_data_control_offer_v1_destroy(offer);
}

void DataControlClipboard::finished(void *data, zwlr_data_control_device_v1 *)
{
    // The device is of no use after this event, and offer() refuses from then on.
    static_cast<DataControlClipboard *>(data)->m_finished = true;
}

// A window reads the text: written without blocking (a phrase fits in a
// pipe's buffer; a reader that stalls gets what fitted).
void DataControlClipboard::send(void *data, zwlr_data_control_source_v1 *source, const char *type, int32_t fd)
{
    auto *self = static_cast<DataControlClipboard *>(data);
    self->m_lastType = QByteArray(type);
    // A source replaced meanwhile, or a type not offered: nothing to read.
    if (source != self->m_source || !offeredType(type)) {
        close(fd);
        return;
    }
    self->m_fetched = true;
    pasteTrace("text asked");
    // A blocking write would stop the whole thread on a slow reader. With a pipe of 65536 bytes
    // and a text of 100000, the first 65536 are written, and the loop ends if the pipe is still
    // full.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (qsizetype done = 0; done < self->m_text.size();) {
        const ssize_t n = write(fd, self->m_text.constData() + done, size_t(self->m_text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // Kept open until the reader has taken the text out of the pipe.
    int left = 0;
    // Nothing is left when the reader was quick or the text is empty, and closing at once signals
    // the end.
    if (ioctl(fd, FIONREAD, &left) != 0 || left == 0) {
        close(fd);
        return;
    }
    self->m_unread.append(fd);
    // Left running when other pipes are already waiting, so new readers do not extend the limit.
    if (!self->m_unreadSince.isValid())
        self->m_unreadSince.start();
    if (!self->m_unreadCheck) {
        self->m_unreadCheck = std::make_unique<QTimer>();
        self->m_unreadCheck->setInterval(kUnreadCheckMs);
        // Capturing `self` is enough, since the timer belongs to the object and is destroyed with
        // it.
        QTimer::connect(self->m_unreadCheck.get(), &QTimer::timeout, [self] { self->closeReadPipes(false); });
    }
    self->m_unreadCheck->start();
}

void DataControlClipboard::cancelled(void *data, zwlr_data_control_source_v1 *source)
{
    auto *self = static_cast<DataControlClipboard *>(data);
    if (source == self->m_source) {
        self->m_cancelled = true;
        // Cleared because the source is destroyed below; offer() and the destructor would
        // otherwise destroy it a second time. An older source changes neither the flag nor the
        // pointer.
        self->m_source = nullptr;
    }
    zwlr_data_control_source_v1_destroy(source);
}
