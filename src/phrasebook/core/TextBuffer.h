// A hidden text holder: the text of the phrase file last read or written, or
// the lines of the settings file. It starts as five lines "0".
#pragma once

#include <QByteArray>

class TextBuffer {
public:
    TextBuffer() : m_text(QByteArrayLiteral("0\r\n0\r\n0\r\n0\r\n0\r\n")) {}

    const QByteArray &text() const { return m_text; }
    void setText(const QByteArray &text) { m_text = text; }

private:
    QByteArray m_text;
};
