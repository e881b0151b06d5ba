/*
 * Serves the phrases of one text to Qt views, finding each row's bytes through rowEntry and
 * decoding them only when asked. After setText the index is sparse: marks plus a cursor that
 * remembers the last row found. The first insert or removal calls makeDense, which gives every row
 * its own entry and leaves m_text untouched. After a save, joinedText and then adoptJoinedText can
 * fold the added phrases back into one buffer.
 */
#include "phrasebook/core/PhraseModel.h"

PhraseModel::PhraseModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void PhraseModel::setText(const QByteArray &text, TextEncoding encoding)
{
    beginResetModel();
    m_text = text;
    m_added.clear();
    m_rows = {};
    PhraseMarks marks = phraseMarks(m_text, kMarkEvery);
    m_fileRows = int(marks.count);
    m_marks = std::move(marks.starts);
    m_dense = false;
    // A cursor left from the previous text would be an offset into the wrong bytes.
    m_cursorRow = -1;
    m_decoder.setEncoding(encoding);
    endResetModel();
}

void PhraseModel::setEncoding(TextEncoding encoding)
{
    if (encoding == m_decoder.encoding())
        return;
    m_decoder.setEncoding(encoding);
    // The row count and the bytes stay the same, so a repaint is enough and no reset is needed.
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {Qt::DisplayRole});
}

bool PhraseModel::isAscii() const
{
    for (int row = 0; row < count(); ++row) {
        for (char c : phraseView(row)) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        }
    }
    return true;
}

quint32 PhraseModel::rowEntry(int row) const
{
    if (m_dense)
        return m_rows.at(size_t(row));
    Q_ASSERT(row >= 0 && row < m_fileRows);
    // Row 200 starts from mark 3, which is row 192, and steps over eight phrases; with the cursor
    // at row 199 it takes one step. The walk only goes forward, so a cursor past `row` is no help.
    int from = row - row % kMarkEvery;
    quint32 start = m_marks.at(size_t(row / kMarkEvery));
    if (m_cursorRow >= from && m_cursorRow <= row) {
        from = m_cursorRow;
        start = m_cursorStart;
    }
    for (; from < row; ++from)
        start = nextPhraseStart(m_text, start);
    m_cursorRow = row;
    m_cursorStart = start;
    return start;
}

void PhraseModel::makeDense()
{
    if (m_dense)
        return;
    m_rows = phraseStarts(m_text);
    Q_ASSERT(int(m_rows.size()) == m_fileRows);
    m_marks = {};
    m_fileRows = 0;
    m_cursorRow = -1;
    m_dense = true;
}

QByteArrayView PhraseModel::phraseView(int row) const
{
    const quint32 entry = rowEntry(row);
    // Offsets into the text stay below 0x80000000, which leaves the top bit free to tell added
    // phrases apart.
    if (entry & kAdded)
        return m_added.at(qsizetype(entry & ~kAdded));
    const char *start = m_text.constData() + entry;
    return QByteArrayView(start, findLineBreak(start, m_text.constData() + m_text.size()));
}

QString PhraseModel::phraseText(int row) const
{
    return m_decoder(phraseView(row));
}

QByteArray PhraseModel::joinedText() const
{
    qsizetype total = 0;
    for (int row = 0; row < count(); ++row)
        total += phraseView(row).size() + 2;
    QByteArray out;
    out.reserve(total);
    for (int row = 0; row < count(); ++row) {
        out.append(phraseView(row));
        out.append("\r\n", 2);
    }
    return out;
}

void PhraseModel::adoptJoinedText(const QByteArray &joined)
{
    makeDense();
    qsizetype at = 0;
    for (quint32 &row : m_rows) {
        // The length must be read before this row's entry is overwritten, and m_text must stay the
        // old text until the loop ends, since later rows still point into it. For "ab" and "c" the
        // new starts are 0 and 4, and `at` ends at 7.
        const qsizetype length = phraseView(int(&row - m_rows.data())).size();
        Q_ASSERT(joined.size() >= at + length + 2);
        row = quint32(at);
        at += length + 2;
    }
    Q_ASSERT(at == joined.size());
    m_text = joined;
    m_added.clear();
}

void PhraseModel::insertPhrase(int row, const QByteArray &bytes)
{
    Q_ASSERT(row >= 0 && row <= count());
    beginInsertRows({}, row, row);
    // Going dense keeps count() the same, so the list grows only at the insert below, as
    // announced.
    makeDense();
    m_added.append(bytes);
    m_rows.insert(m_rows.begin() + row, kAdded | quint32(m_added.size() - 1));
    endInsertRows();
}

void PhraseModel::removePhrase(int row)
{
    beginRemoveRows({}, row, row);
    makeDense();
    // Only the entry goes. An added phrase keeps its bytes in m_added, because taking them out
    // would shift the indexes other rows hold.
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void PhraseModel::clear()
{
    beginResetModel();
    m_rows = {};
    m_marks = {};
    m_fileRows = 0;
    m_cursorRow = -1;
    // An empty list is dense with no rows, so count() gives 0 and inserts work at once.
    m_dense = true;
    m_added.clear();
    m_text.clear();
    endResetModel();
}

int PhraseModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PhraseModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole)
        return phraseText(index.row());
    return {};
}
