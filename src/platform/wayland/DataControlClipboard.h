// The Wayland seat's clipboard through wlr data control, from outside any
// window. KWin offers that protocol to every client, while it takes the
// clipboard of an XWayland window, or a Wayland window's selection, only
// from the window with the keyboard focus: a program that leaves the focus
// in the user's window puts its text on the clipboard this way, and learns
// when a window reads it. It also tells when the seat's selection changes,
// whoever set it. One device per connection.
#pragma once

#include "platform/wayland/WaylandConnection.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <memory>

class QTimer;

struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

class DataControlClipboard {
public:
    // The globals it needs, for the connection's table.
    static const QList<WaylandConnection::Wanted> &wanted();
    // Over `connection`, which must outlive it; null when the compositor
    // offers no data control.
    static std::unique_ptr<DataControlClipboard> create(WaylandConnection &connection);
    // Over a connection of its own to the session's compositor.
    static std::unique_ptr<DataControlClipboard> createWithOwnConnection();
    ~DataControlClipboard();
    DataControlClipboard(const DataControlClipboard &) = delete;
    DataControlClipboard &operator=(const DataControlClipboard &) = delete;

    // Makes `text` the seat's clipboard, offered as UTF-8 only (a reader
    // that falls back to a Latin-1 type gets nothing rather than a lossy
    // text); false when the compositor did not take it.
    bool offer(const QString &text);
    // What an offer of ours still on the seat gives out from now on (a
    // read already under way keeps the text it began with). Keeps a window
    // that pastes from it, or from a compositor passing it on to X11, from
    // getting the text of an earlier pick.
    void setOfferedText(const QString &text) { m_text = text.toUtf8(); }
    // True once a window has asked for the offered text since offer() or
    // the last rearm(), and has read all of it. (It learns that the text
    // ended only when we close the pipe after it read the text: a key sent
    // before that can reach it first, while the text is still on its way.)
    bool fetched();
    void rearm() { m_fetched = false; }
    // True once another selection has replaced the offer (whose text is then
    // no longer given out).
    bool replaced();
    // The type the last reader asked for (empty: none yet).
    QByteArray lastRequestedType() const { return m_lastType; }

    // How often the seat's selection has changed, and whether there is one.
    quint64 selectionChanges() const { return m_selections; }
    bool hasSelection() const { return m_selection != nullptr; }
    // The types the present selection is offered in.
    QList<QByteArray> selectionTypes() const { return m_selectionTypes; }

private:
    DataControlClipboard(WaylandConnection &connection, std::unique_ptr<WaylandConnection> own);
    bool setUp();

    static void dataOffer(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer);
    static void offerMime(void *data, zwlr_data_control_offer_v1 *offer, const char *type);
    static void selection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer);
    static void primarySelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer);
    static void finished(void *data, zwlr_data_control_device_v1 *);
    static void send(void *data, zwlr_data_control_source_v1 *source, const char *, int32_t fd);
    static void cancelled(void *data, zwlr_data_control_source_v1 *source);
    void closeReadPipes(bool all);

    std::unique_ptr<WaylandConnection> m_own;   // when no other user shares it
    WaylandConnection &m_connection;
    zwlr_data_control_device_v1 *m_device = nullptr;
    zwlr_data_control_offer_v1 *m_selection = nullptr;
    zwlr_data_control_source_v1 *m_source = nullptr;
    QByteArray m_text;
    // Pipes written to and not yet read to the end, closed once read (or
    // after a while); the timer looks at them while there are any.
    QList<int> m_unread;
    QElapsedTimer m_unreadSince;
    std::unique_ptr<QTimer> m_unreadCheck;
    QByteArray m_lastType;
    zwlr_data_control_offer_v1 *m_announced = nullptr;   // the offer whose types follow
    QList<QByteArray> m_announcedTypes;
    QList<QByteArray> m_selectionTypes;
    quint64 m_selections = 0;
    bool m_fetched = false;
    bool m_cancelled = false;
    bool m_finished = false;
};
