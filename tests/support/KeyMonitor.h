// Watches every key press on an X display, whoever has the focus (XInput 2
// raw events), to tell which keys a program synthesised.
#pragma once

#include <QString>
#include <QStringList>

typedef struct _XDisplay Display;

class KeyMonitor {
public:
    explicit KeyMonitor(const QString &display);
    ~KeyMonitor();
    KeyMonitor(const KeyMonitor &) = delete;
    KeyMonitor &operator=(const KeyMonitor &) = delete;

    bool ok() const { return m_display != nullptr; }
    // The keysym names of the key presses seen since the start, in order.
    QStringList presses();

private:
    Display *m_display = nullptr;
    int m_opcode = 0;
    QStringList m_seen;
};
