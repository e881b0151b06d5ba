#include "platform/PhraseListBox.h"

#include "phrasebook/PhraseModel.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

PhraseListBox::PhraseListBox(QWidget *parent)
    : SingleSelectView<FixedRowListView>(parent)
{
    setAttribute(Qt::WA_InputMethodEnabled);
    m_clock.start();
}

const PhraseModel *PhraseListBox::phrases() const
{
    return qobject_cast<const PhraseModel *>(model());
}

int PhraseListBox::selectedRow() const
{
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void PhraseListBox::selectRow(int row)
{
    if (!selectionModel())
        return;
    const QModelIndex index = model() ? model()->index(row, 0) : QModelIndex();
    if (!index.isValid()) {
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

void PhraseListBox::pressed(QMouseEvent *event)
{
    m_pressedOnRow = event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid();
}

void PhraseListBox::mousePressEvent(QMouseEvent *event)
{
    SingleSelectView<FixedRowListView>::mousePressEvent(event);
    pressed(event);
}

// The second press of a double click picks again.
void PhraseListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    SingleSelectView<FixedRowListView>::mouseDoubleClickEvent(event);
    pressed(event);
}

void PhraseListBox::mouseReleaseEvent(QMouseEvent *event)
{
    SingleSelectView<FixedRowListView>::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !m_pressedOnRow)
        return;
    m_pressedOnRow = false;
    if (selectedRow() >= 0)
        emit picked();
}

void PhraseListBox::selectTyped(std::optional<int> row)
{
    if (!row)
        return;
    selectRow(*row);
    emit picked();
}

void PhraseListBox::keyPressEvent(QKeyEvent *event)
{
    const PhraseModel *list = phrases();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    int key = event->key();
    // A one-column list: left and right move like up and down.
    if (key == Qt::Key_Left)
        key = Qt::Key_Up;
    else if (key == Qt::Key_Right)
        key = Qt::Key_Down;

    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: {
        const int before = selectedRow();
        // With nothing selected the keys start at the first row.
        if (before < 0 && selectionModel())
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        QKeyEvent moved(event->type(), key, event->modifiers(), event->text(), event->isAutoRepeat());
        SingleSelectView<FixedRowListView>::keyPressEvent(&moved);
        event->setAccepted(moved.isAccepted());
        const int after = selectedRow();
        if (after >= 0 && after != before)
            emit picked();
        return;
    }
    case Qt::Key_Backspace:
        if (list && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            selectTyped(m_typeAhead.backspace(*list, m_clock.elapsed()));
            event->accept();
            return;
        }
        break;
    default:
        break;
    }

    const QString text = event->text();
    if (list && !text.isEmpty() && text.front().isPrint()
        && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        selectTyped(m_typeAhead.type(*list, text, m_clock.elapsed()));
        event->accept();
        return;
    }
    SingleSelectView<FixedRowListView>::keyPressEvent(event);
}

// The view turns input methods off when it gets a model, and on focus or a
// new current row that cannot be edited; this list takes typing through them
// at any row.
void PhraseListBox::setModel(QAbstractItemModel *model)
{
    SingleSelectView<FixedRowListView>::setModel(model);
    setAttribute(Qt::WA_InputMethodEnabled);
}

void PhraseListBox::focusInEvent(QFocusEvent *event)
{
    SingleSelectView<FixedRowListView>::focusInEvent(event);
    setAttribute(Qt::WA_InputMethodEnabled);
}

void PhraseListBox::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    SingleSelectView<FixedRowListView>::currentChanged(current, previous);
    setAttribute(Qt::WA_InputMethodEnabled);
}

void PhraseListBox::inputMethodEvent(QInputMethodEvent *event)
{
    const PhraseModel *list = phrases();
    const QString text = event->commitString();
    // The composition being typed (the preedit) selects nothing; only what
    // the user commits is typed.
    if (list && !text.isEmpty())
        selectTyped(m_typeAhead.type(*list, text, m_clock.elapsed()));
    event->accept();
}
