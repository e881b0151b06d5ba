/*
 * Notes the first data request after arm() by overriding the call through which a mime object
 * gives out its data.
 */
#include "platform/wayland/WatchedClipboardText.h"

#include "platform/PasteTrace.h"

#include <QClipboard>
#include <QGuiApplication>

WatchedClipboardText *WatchedClipboardText::offer(const QString &text)
{
    auto *offered = new WatchedClipboardText;
    offered->setText(text);
    // The clipboard owns the object from here on; the returned pointer dies once other content
    // replaces it.
    QGuiApplication::clipboard()->setMimeData(offered);
    return offered;
}

QVariant WatchedClipboardText::retrieveData(const QString &mime, QMetaType type) const
{
    if (m_armed && !m_fetched) {
        m_fetched = true;
        pasteTrace("text asked");
    }
    return QMimeData::retrieveData(mime, type);
}
