/*
 * Holds the phrases as a list of 32-bit entries, each either an offset into the loaded text or,
 * with the kAdded bit set, an index into the phrases added since. Edits change entries and never
 * move the text; joining walks the entries in order to build the file's new text.
 */
#include "phrasebook/PhraseModel.h"

PhraseModel::PhraseModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void PhraseModel::setText(const QByteArray &text, TextEncoding encoding)
{
    beginResetModel();
    m_text = text;
    m_added.clear();
    m_rows = phraseStarts(m_text);
    m_decoder.setEncoding(encoding);
    endResetModel();
}

QByteArrayView PhraseModel::phraseView(int row) const
{
    const quint32 entry = m_rows.at(size_t(row));
    if (entry & kAdded)
        return m_added.at(qsizetype(entry & ~kAdded));
    const char *start = m_text.constData() + entry;
    // The end is searched for on each call, as only starts are stored: in "ab\r\ncd" they are 0
    // and 4.
    return QByteArrayView(start, findLineBreak(start, m_text.constData() + m_text.size()));
}

QString PhraseModel::phraseText(int row) const
{
    return m_decoder(phraseView(row));
}

QByteArray PhraseModel::joinedText() const
{
    qsizetype total = 0;
    // Two more for the CR LF that follows every phrase, the last included.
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

void PhraseModel::insertPhrase(int row, const QByteArray &bytes)
{
    Q_ASSERT(row >= 0 && row <= count());
    beginInsertRows({}, row, row);
    m_added.append(bytes);
    m_rows.insert(m_rows.begin() + row, kAdded | quint32(m_added.size() - 1));
    endInsertRows();
}

void PhraseModel::removePhrase(int row)
{
    beginRemoveRows({}, row, row);
    // Only the entry goes; the bytes stay, so the other offsets and indexes remain valid.
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void PhraseModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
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
