/*
 * Keeps the text an input method is composing and turns it into a box, a cursor rectangle and a
 * painting on demand. take() replaces the stored text, cursor and formats with those of one event.
 * The queries and paint() keep no layout between calls: place() lays the text out afresh, and
 * textOrigin() then says where the text starts. Since paint() and cursorRect() share both steps,
 * the reported cursor matches the drawn one as long as the caller passes the same font, row and
 * area.
 */
#include "platform/Composition.h"

#include <QInputMethodEvent>
#include <QPainter>
#include <QPalette>
#include <QTextCharFormat>
#include <QTextLine>

#include <cmath>

namespace {

// Space between the box's frame and the text.
constexpr int kPad = 2;

} // namespace

void Composition::take(const QInputMethodEvent &event)
{
    m_text = event.preeditString();
    // Defaults for an event without a Cursor attribute: a visible cursor after the last character.
    m_cursor = int(m_text.size());
    m_cursorVisible = true;
    m_formats.clear();
    for (const QInputMethodEvent::Attribute &attribute : event.attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor) {
            // A position outside the text would break the layout's cursor lookup later, so it is
            // bounded: 7 in a text of three characters becomes 3.
            m_cursor = qBound(0, attribute.start, int(m_text.size()));
            // By Qt's convention a Cursor attribute of length 0 asks for a hidden cursor.
            m_cursorVisible = attribute.length != 0;
        } else if (attribute.type == QInputMethodEvent::TextFormat && attribute.length > 0) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
            // A value that holds no character format is dropped; if no other is left, the
            // underline below takes its place.
            if (format.isValid())
                m_formats.append({attribute.start, attribute.length, format});
        }
    }
    // An input method that sends no formats still gets its text marked as
    // not yet typed.
    if (m_formats.isEmpty() && !m_text.isEmpty()) {
        QTextCharFormat underline;
        underline.setFontUnderline(true);
        m_formats.append({0, int(m_text.size()), underline});
    }
}

void Composition::clear()
{
    m_text.clear();
    m_cursor = 0;
    m_formats.clear();
}

QRect Composition::place(QTextLayout &layout, const QFont &font, const QRect &row, const QRect &area) const
{
    // Text, font and formats go in before beginLayout(), as they decide the width and height
    // measured below.
    layout.setText(m_text);
    layout.setFont(font);
    layout.setFormats(m_formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(1e6);     // one line, however long
    layout.endLayout();
    const int textWidth = line.isValid() ? int(std::ceil(line.naturalTextWidth())) : 0;
    const int textHeight = line.isValid() ? int(std::ceil(line.height())) : 0;
    // One pixel more for the cursor after the last character.
    QRect box(0, 0, textWidth + 1 + 2 * kPad, textHeight + 2 * kPad);
    // Centred on the row even when the box is taller: a row at 40 of height 20 and a box of height
    // 24 give 40 + (20 - 24) / 2 = 38.
    box.moveTopLeft(QPoint(row.left(), row.top() + (row.height() - box.height()) / 2));
    if (box.right() > area.right())
        box.moveRight(area.right());
    if (box.left() < area.left())
        box.moveLeft(area.left());
    if (box.bottom() > area.bottom())
        box.moveBottom(area.bottom());
    if (box.top() < area.top())
        box.moveTop(area.top());
    return box;
}

namespace {

// Where the text starts in its box: a text wider than the box is moved left
// so that the cursor stays inside.
QPointF textOrigin(const QTextLayout &layout, const QRect &box, int cursor)
{
    QPointF origin(box.left() + kPad, box.top() + kPad);
    const QTextLine line = layout.lineCount() > 0 ? layout.lineAt(0) : QTextLine();
    if (!line.isValid())
        return origin;
    const qreal right = box.right() - kPad - 1;
    const qreal cursorX = origin.x() + line.cursorToX(cursor);
    if (cursorX > right)
        origin.rx() -= cursorX - right;
    return origin;
}

} // namespace

// Works for an empty composition too, unlike paint(), which draws nothing then.
QRect Composition::cursorRect(const QFont &font, const QRect &row, const QRect &area) const
{
    QTextLayout layout;
    const QRect box = place(layout, font, row, area);
    const QPointF origin = textOrigin(layout, box, m_cursor);
    const QTextLine line = layout.lineCount() > 0 ? layout.lineAt(0) : QTextLine();
    if (!line.isValid())
        return QRect(box.left() + kPad, box.top() + kPad, 1, box.height() - 2 * kPad);
    return QRect(int(origin.x() + line.cursorToX(m_cursor)), int(origin.y() + line.y()), 1,
                 int(std::ceil(line.height())));
}

QRect Composition::box(const QFont &font, const QRect &row, const QRect &area) const
{
    QTextLayout layout;
    return place(layout, font, row, area);
}

void Composition::paint(QPainter &painter, const QPalette &palette, const QFont &font, const QRect &row,
                        const QRect &area) const
{
    if (m_text.isEmpty())
        return;
    QTextLayout layout;
    const QRect box = place(layout, font, row, area);
    painter.save();
    // The box can be larger than the area; clipping keeps it from being painted beyond.
    painter.setClipRect(area);
    painter.fillRect(box, palette.color(QPalette::Active, QPalette::Base));
    painter.setPen(palette.color(QPalette::Active, QPalette::Highlight));
    // A one-pixel pen draws the right and bottom lines one pixel past the rectangle's size, so the
    // rectangle is shrunk to keep the frame inside the box.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    // Intersecting keeps the area's clip as well, and the one-pixel inset keeps the text off the
    // frame.
    painter.setClipRect(box.adjusted(1, 1, -1, -1), Qt::IntersectClip);
    painter.setPen(palette.color(QPalette::Active, QPalette::Text));
    const QPointF origin = textOrigin(layout, box, m_cursor);
    layout.draw(&painter, origin);
    if (m_cursorVisible)
        layout.drawCursor(&painter, origin, m_cursor, 1);
    painter.restore();
}
