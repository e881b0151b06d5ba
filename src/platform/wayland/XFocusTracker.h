// Whether the X input focus is on some windows or inside them, kept from
// the FocusIn and FocusOut events the X server sends for those windows
// (selected on them), after one query of the focus when the watch starts.
// No X I/O here: XwaylandFocus feeds the events in, tests feed made-up ones.
#pragma once

#include <QList>

class XFocusTracker {
public:
    // X's focus event details (NotifyAncestor ... NotifyDetailNone).
    enum Detail : int {
        Ancestor = 0,
        Virtual = 1,
        Inferior = 2,
        Nonlinear = 3,
        NonlinearVirtual = 4,
        Pointer = 5,
        PointerRoot = 6,
        DetailNone = 7,
    };

    // Starts watching `windows`: `focusInside` is the answer to a query of
    // the focus whose request had the sequence number `querySequence`, sent
    // after the events were selected. Events the server made before it
    // handled that query are in the answer already and are skipped.
    void watch(const QList<quint32> &windows, bool focusInside, quint32 querySequence);
    // A FocusIn (`in`) or FocusOut event of `window`, with the sequence
    // number of the last request the server had handled when it made it.
    void seen(bool in, quint32 window, int detail, quint32 sequence);
    bool inside() const { return m_inside; }
    bool watching() const { return !m_windows.isEmpty(); }

private:
    QList<quint32> m_windows;
    quint32 m_since = 0;
    bool m_inside = false;
};
