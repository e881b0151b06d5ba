// A text put on Qt's clipboard in an object that tells when another
// program reads it: Qt asks its clipboard object for the data only then.
#pragma once

#include <QMimeData>

class WatchedClipboardText final : public QMimeData {
public:
    // Puts `text` on the clipboard; fetched() turns true at the first read
    // after arm().
    static WatchedClipboardText *offer(const QString &text);

    void arm()
    {
        m_armed = true;
        m_fetched = false;
    }
    bool fetched() const { return m_fetched; }

protected:
    QVariant retrieveData(const QString &mime, QMetaType type) const override;

private:
    bool m_armed = false;
    mutable bool m_fetched = false;
};
