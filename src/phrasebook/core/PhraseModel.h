// The phrase list: the phrases of one file as bytes, in file order, shown
// decoded in the file's encoding. Phrases read from a file stay in the file's
// text; until the list is first changed it notes only where every 64th
// phrase starts and finds the others from there, then a row holds where its
// phrase starts. So a file of a million lines costs one buffer and a few
// bytes a line; only the rows shown are decoded.
#pragma once

#include "phrasebook/core/PhraseSave.h"
#include "phrasebook/core/PhraseText.h"

#include <QAbstractListModel>

#include <vector>

class PhraseModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PhraseModel(QObject *parent = nullptr);

    // Replaces every phrase with the phrases of `text` (a text as read).
    void setText(const QByteArray &text, TextEncoding encoding);

    int count() const { return m_dense ? int(m_rows.size()) : m_fileRows; }
    QByteArray phrase(int row) const { return phraseView(row).toByteArray(); }
    QByteArrayView phraseView(int row) const;
    QString phraseText(int row) const;
    TextEncoding encoding() const { return m_decoder.encoding(); }
    // Shows every phrase decoded in `encoding` from now on.
    void setEncoding(TextEncoding encoding);
    // True when every phrase is ASCII (also when there are none).
    bool isAscii() const;

    // Every phrase followed by CR LF.
    QByteArray joinedText() const;
    // Makes the phrases views into `joined`, which must be what joinedText()
    // returned with no change since: the storage of the old text and of the
    // added phrases is released. Nothing visible changes.
    void adoptJoinedText(const QByteArray &joined);

    void insertPhrase(int row, const QByteArray &bytes);
    void removePhrase(int row);
    void clear();

    // The file the phrases came from, as last read or written. Emptying the
    // list keeps it.
    const FileSnapshot &source() const { return m_source; }
    FileSnapshot &source() { return m_source; }
    void setSource(const FileSnapshot &source) { m_source = source; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QByteArray m_text;           // storage of the phrases read from the file
    QList<QByteArray> m_added;   // storage of phrases added since
    // A row: where its phrase starts in m_text, or kAdded | its index in m_added.
    static constexpr quint32 kAdded = 0x80000000u;
    quint32 rowEntry(int row) const;
    // Gives every row its entry in m_rows, before the first change.
    void makeDense();
    // Every row in m_rows (after a change), or the phrases of m_text in order:
    // m_fileRows of them, every kMarkEvery-th start in m_marks.
    bool m_dense = true;
    std::vector<quint32> m_rows;
    static constexpr int kMarkEvery = 64;
    int m_fileRows = 0;
    std::vector<quint32> m_marks;
    // The row last found from a mark: reading rows in order scans each once.
    mutable int m_cursorRow = -1;
    mutable quint32 m_cursorStart = 0;
    mutable PhraseDecoder m_decoder;
    FileSnapshot m_source;
};
