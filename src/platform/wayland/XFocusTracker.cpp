#include "platform/wayland/XFocusTracker.h"

void XFocusTracker::watch(const QList<quint32> &windows, bool focusInside, quint32 querySequence)
{
    m_windows = windows;
    m_inside = focusInside;
    m_since = querySequence;
}

void XFocusTracker::seen(bool in, quint32 window, int detail, quint32 sequence)
{
    // Sequence numbers wrap around: older is "less" within half the range.
    if (!m_windows.contains(window) || qint32(sequence - m_since) < 0)
        return;
    // Events about the window under the pointer say nothing about where
    // keys go; a FocusOut toward a child of the window keeps the focus
    // inside it.
    if (detail == Pointer || detail == PointerRoot || detail == DetailNone)
        return;
    if (in)
        m_inside = true;
    else if (detail != Inferior)
        m_inside = false;
}
