#include "platform/PhraseListBox.h"

#include "phrasebook/core/PhraseModel.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

// The list takes input methods through its answer to Qt::ImEnabled, and
// leaves Qt::WA_InputMethodEnabled off for good. The item view switches that
// attribute off at every new current row that cannot be edited (and on focus
// and a new model); switching it off on the focus widget makes Qt commit the
// input method's composition. Qt's IBus input context still holds the text
// it is committing until its commit event has been handled, so a commit that
// moved the selection was committed a second time from inside the first.
// With the attribute off, the view's switching changes nothing.
PhraseListBox::PhraseListBox(QWidget *parent)
    : SingleSelectView<FixedRowListView>(parent)
{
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

void PhraseListBox::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    SingleSelectView<FixedRowListView>::currentChanged(current, previous);
    compositionMoved();
}

void PhraseListBox::scrollContentsBy(int dx, int dy)
{
    SingleSelectView<FixedRowListView>::scrollContentsBy(dx, dy);
    compositionMoved();
}

void PhraseListBox::compositionMoved()
{
    if (m_composition.isEmpty())
        return;
    viewport()->update();
    updateMicroFocus(Qt::ImCursorRectangle);
}

void PhraseListBox::focusOutEvent(QFocusEvent *event)
{
    SingleSelectView<FixedRowListView>::focusOutEvent(event);
    if (!m_composition.isEmpty()) {
        m_composition.clear();
        viewport()->update();
    }
}

QRect PhraseListBox::compositionRow() const
{
    const QRect area = viewport()->rect();
    QRect row = visualRect(currentIndex());
    if (!row.isValid() || !area.intersects(row))
        row = visualRect(indexAt(QPoint(0, 0)));
    if (!row.isValid())
        row = QRect(0, 0, area.width(), fontMetrics().height());
    return row;
}

void PhraseListBox::paintEvent(QPaintEvent *event)
{
    SingleSelectView<FixedRowListView>::paintEvent(event);
    if (m_composition.isEmpty())
        return;
    QPainter painter(viewport());
    m_composition.paint(painter, palette(), font(), compositionRow(), viewport()->rect());
}

QVariant PhraseListBox::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const QPoint offset = viewport()->geometry().topLeft();
    switch (query) {
    case Qt::ImEnabled:
        return isEnabled();
    case Qt::ImCursorRectangle:
        if (m_composition.isEmpty()) {
            const QRect row = compositionRow();
            return QRect(row.left(), row.top(), 1, row.height()).translated(offset);
        }
        return m_composition.cursorRect(font(), compositionRow(), viewport()->rect()).translated(offset);
    case Qt::ImFont:
        return font();
    // No text around the composition: the typed characters are no text the
    // input method may read or change.
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
        return QString();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImAbsolutePosition:
        return 0;
    case Qt::ImReadOnly:
        return false;
    case Qt::ImInputItemClipRectangle:
        return viewport()->geometry();
    default:
        return SingleSelectView<FixedRowListView>::inputMethodQuery(query);
    }
}

void PhraseListBox::inputMethodEvent(QInputMethodEvent *event)
{
    const PhraseModel *list = phrases();
    m_composition.take(*event);
    viewport()->update();
    updateMicroFocus(Qt::ImCursorRectangle);
    // Only what the user commits is typed; the composition selects nothing.
    const QString text = event->commitString();
    if (list && !text.isEmpty())
        selectTyped(m_typeAhead.type(*list, text, m_clock.elapsed()));
    event->accept();
}
