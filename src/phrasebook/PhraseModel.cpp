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
    m_rows = splitPhrases(m_text);
    m_decoder.setEncoding(encoding);
    endResetModel();
}

void PhraseModel::setEncoding(TextEncoding encoding)
{
    if (encoding == m_decoder.encoding())
        return;
    m_decoder.setEncoding(encoding);
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {Qt::DisplayRole});
}

bool PhraseModel::isAscii() const
{
    for (const QByteArrayView &p : m_rows) {
        for (char c : p) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        }
    }
    return true;
}

QString PhraseModel::phraseText(int row) const
{
    return m_decoder(m_rows.at(row));
}

QByteArray PhraseModel::joinedText() const
{
    qsizetype total = 0;
    for (const QByteArrayView &p : m_rows)
        total += p.size() + 2;
    QByteArray out;
    out.reserve(total);
    for (const QByteArrayView &p : m_rows) {
        out.append(p);
        out.append("\r\n", 2);
    }
    return out;
}

void PhraseModel::adoptJoinedText(const QByteArray &joined)
{
    qsizetype at = 0;
    for (QByteArrayView &row : m_rows) {
        Q_ASSERT(joined.size() >= at + row.size() + 2);
        row = QByteArrayView(joined.constData() + at, row.size());
        at += row.size() + 2;
    }
    Q_ASSERT(at == joined.size());
    m_text = joined;
    m_added.clear();
}

void PhraseModel::insertPhrase(int row, const QByteArray &bytes)
{
    Q_ASSERT(row >= 0 && row <= count());
    beginInsertRows({}, row, row);
    QByteArray owned = bytes;
    owned.detach(); // never keep a view into storage that someone else owns
    m_added.append(owned);
    // The heap block of a QByteArray does not move when the QByteArray does.
    m_rows.insert(row, QByteArrayView(m_added.constLast()));
    endInsertRows();
}

void PhraseModel::removePhrase(int row)
{
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void PhraseModel::clear()
{
    beginResetModel();
    m_rows.clear();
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
