// Tells when another program has inserted a given text into a field, from
// the events programs send to assistive technologies over the desktop's
// accessibility bus (AT-SPI "object:text-changed:insert": GTK sends them,
// with the text inserted, as soon as any listener asks for them).
//
// The Wayland compositor hands the clipboard's text to the window pasted
// into through a pipe, and the keys that follow through another way; the
// window may handle a Tab before the text, which then lands after the old
// text of the field instead of replacing it. This watch lets the Tab wait
// for the insert itself. A program that sends no such events is learnt
// after a few picks, and the wait then stops until one comes again.
//
// The event is asked for only while picks are made, and for a while after
// the last one (`linger`), so that programs do not report every change of
// their text the rest of the time. Texts seen are compared with the one
// awaited and then dropped; none is kept or logged.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

class QDBusMessage;

class InsertedTextWatch final : public QObject {
    Q_OBJECT
public:
    // Over the accessibility bus that `sessionBus` names (org.a11y.Bus),
    // asked for without waiting and without starting it; until the answer,
    // and without such a bus, available() is false.
    static InsertedTextWatch *overSessionBus(const QDBusConnection &sessionBus, QObject *parent);
    // Over the accessibility bus itself (tests).
    InsertedTextWatch(const QDBusConnection &a11yBus, int lingerMs, QObject *parent);
    ~InsertedTextWatch() override;

    bool available() const { return m_connected; }
    // A paste of `text` is about to go out: from now on an insert of exactly
    // this text by another program counts.
    void expect(const QString &text);
    // An insert of the awaited text came since expect().
    bool seen() const { return m_seen; }
    // Whether a Tab should wait for the insert: the bus is there and the
    // inserts did not fail to come in the last picks.
    bool worthWaiting() const { return m_connected && m_missesInRow < kMissesToStop; }
    // The wait for the awaited insert ended without it.
    void gaveUp();

    static constexpr int kMissesToStop = 2;
    static constexpr int kDefaultLingerMs = 10000;

private slots:
    void onTextChanged(const QDBusMessage &message);

private:
    explicit InsertedTextWatch(QObject *parent);
    void connectTo(const QString &address);
    void subscribe(const QDBusConnection &a11yBus);
    void setListening(bool on);

    QDBusConnection m_bus{QString()};
    QString m_connectionName;
    bool m_connected = false;
    bool m_listening = false;
    QTimer m_linger;
    QString m_awaited;
    bool m_seen = false;
    bool m_late = false;  // given up on, and still counted should it come
    int m_missesInRow = 0;
};
