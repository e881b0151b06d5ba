// The text an input method is composing in a control that has no text of its
// own (the phrase list): kept from the input method's events and drawn in a
// small box over a row, with the input method's formats and its cursor.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QTextLayout>

class QFont;
class QInputMethodEvent;
class QPainter;
class QPalette;

class Composition {
public:
    // Takes the composition of an input method event (empty when the input
    // method committed or cancelled it).
    void take(const QInputMethodEvent &event);
    void clear();

    bool isEmpty() const { return m_text.isEmpty(); }
    QString text() const { return m_text; }
    int cursor() const { return m_cursor; }

    // The box drawn over `row` (the rectangle of the row the user is on),
    // moved up or left where needed to stay inside `area`.
    QRect box(const QFont &font, const QRect &row, const QRect &area) const;
    // Where the composition's cursor is drawn, for the input method's
    // candidate window.
    QRect cursorRect(const QFont &font, const QRect &row, const QRect &area) const;
    void paint(QPainter &painter, const QPalette &palette, const QFont &font, const QRect &row,
               const QRect &area) const;

private:
    // Lays the text out in `layout` and returns the box it is drawn in.
    QRect place(QTextLayout &layout, const QFont &font, const QRect &row, const QRect &area) const;

    QString m_text;
    int m_cursor = 0;
    bool m_cursorVisible = true;
    QList<QTextLayout::FormatRange> m_formats;
};
