/*
 * A list view that works out positions from one row size instead of laying out each item, so that
 * its own cost hardly grows with the number of rows. rowSize() measures row 0 through the delegate
 * and keeps the result until doItemsLayout() drops it. The vertical scroll bar's value is the
 * number of the top row, while the horizontal one counts pixels. From these, visualRect() turns a
 * row into a rectangle and rowAtY() turns a height back into a row; painting, hit tests, selection
 * and scrolling build on the two.
 */
#include "platform/FixedRowListView.h"

#include <QAbstractItemDelegate>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStylePainter>
#if QT_CONFIG(accessibility)
#include <QAccessible>
#endif

namespace {

// Far enough outside any viewport; keeps row positions of very long lists
// inside int.
constexpr qint64 kFarAway = qint64(1) << 29;

// Row 50,000,000 at 20 pixels each lies 1,000,000,000 pixels down and is cut to 536,870,912, which
// leaves room to add a row's height without overflow.
int clampToInt(qint64 value)
{
    return int(qBound(-kFarAway, value, kFarAway));
}

} // namespace

FixedRowListView::FixedRowListView(QWidget *parent)
    : QListView(parent)
{
    // Tells the base class the same thing that rowSize() assumes: one size fits all rows.
    setUniformItemSizes(true);
}

// Gives 0 without a model or without columns, so callers can test the count alone before they
// touch the model.
int FixedRowListView::rows() const
{
    const QAbstractItemModel *list = model();
    if (!list || list->columnCount(rootIndex()) <= 0)
        return 0;
    return list->rowCount(rootIndex());
}

QModelIndex FixedRowListView::rowIndex(int row) const
{
    return model() ? model()->index(row, modelColumn(), rootIndex()) : QModelIndex();
}

// Guards the geometry methods against an index of another model, parent or column, and against one
// whose row is past the end.
bool FixedRowListView::isOwnRow(const QModelIndex &index) const
{
    return index.isValid() && index.model() == model() && index.parent() == rootIndex()
        && index.column() == modelColumn() && index.row() < rows();
}

QSize FixedRowListView::rowSize() const
{
    // An invalid size stands for "not measured". With no row to measure nothing is kept, so a
    // later call tries again once the list has rows.
    if (!m_rowSize.isValid()) {
        const QModelIndex first = rowIndex(0);
        if (!first.isValid())
            return QSize();
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QAbstractItemDelegate *delegate = itemDelegateForIndex(first);
        m_rowSize = delegate ? delegate->sizeHint(option, first) : QSize();
    }
    return m_rowSize;
}

int FixedRowListView::rowWidth() const
{
    // At least as wide as the viewport, so a click to the right of a short text still hits its
    // row.
    return qMax(rowSize().width(), viewport()->width());
}

int FixedRowListView::topRow() const
{
    return verticalScrollBar()->value();
}

qint64 FixedRowListView::rowAtY(int y) const
{
    const int h = rowSize().height();
    if (h <= 0)
        return -1;
    // Integer division rounds towards zero, so heights above the viewport need rounding by hand.
    // With rows of 20 pixels, y = -1 and y = -20 both give one row up, and y = -21 gives two. The
    // result can lie before the first or past the last row; callers check or limit it.
    const qint64 rowsDown = y >= 0 ? y / h : -((qint64(-y) + h - 1) / h);
    return topRow() + rowsDown;
}

int FixedRowListView::wholeRowsShown() const
{
    const int h = rowSize().height();
    return h > 0 ? viewport()->height() / h : 0;
}

// ------------------------------------------------------------- geometry

QRect FixedRowListView::visualRect(const QModelIndex &index) const
{
    if (!isOwnRow(index))
        return QRect();
    const QSize size = rowSize();
    if (size.height() <= 0)
        return QRect();
    // Multiplied in 64 bits and limited afterwards, as a far row's distance may not fit an int.
    // Rows out of view still get a rectangle, outside the viewport.
    const qint64 y = qint64(index.row() - topRow()) * size.height();
    return QRect(-horizontalOffset(), clampToInt(y), rowWidth(), size.height());
}

QModelIndex FixedRowListView::indexAt(const QPoint &point) const
{
    const qint64 row = rowAtY(point.y());
    if (row < 0 || row >= rows())
        return QModelIndex();
    const QModelIndex index = rowIndex(int(row));
    // The height has already chosen the row; this test rejects a point to the left or right of it.
    return visualRect(index).contains(point) ? index : QModelIndex();
}

int FixedRowListView::horizontalOffset() const
{
    const QScrollBar *bar = horizontalScrollBar();
    // Right to left, the bar runs the other way: value 30 of a maximum of 100 is an offset of 70.
    return isRightToLeft() ? bar->maximum() - bar->value() : bar->value();
}

int FixedRowListView::verticalOffset() const
{
    // The bar counts rows, so the pixel offset is its value times the row height.
    return clampToInt(qint64(topRow()) * qMax(0, rowSize().height()));
}

QSize FixedRowListView::viewportSizeHint() const
{
    const QSize size = rowSize();
    if (!size.isValid())
        return QListView::viewportSizeHint();
    return QSize(size.width(), clampToInt(qint64(rows()) * size.height()));
}

int FixedRowListView::sizeHintForColumn(int column) const
{
    if (!model() || column < 0 || column >= model()->columnCount(rootIndex()))
        return -1;
    // Style and font must be settled before a row is measured, or the width kept could be that of
    // another font.
    ensurePolished();
    return rows() > 0 ? rowSize().width() : 0;
}

// ------------------------------------------------------ layout, scrolling

// Nothing to lay out: only the scroll bars follow the row count.
void FixedRowListView::doItemsLayout()
{
    const State before = state();
    setState(ExpandingState); // the scroll bars showing must not start another layout
    // Dropped before the base class runs, because that calls updateGeometries(), which measures
    // again with the current font, style and model.
    m_rowSize = QSize();
    // Goes past QListView's own version, which would lay out the items.
    QAbstractItemView::doItemsLayout();
    setState(before);
}

// The horizontal bar scrolls by pixels over the row width; the vertical one
// by rows, its last value showing the last row at the bottom.
void FixedRowListView::updateGeometries()
{
    const int n = rows();
    const QSize size = rowSize();
    // An empty range makes a scroll bar that is shown as needed disappear.
    if (geometry().isEmpty() || n <= 0 || !size.isValid()) {
        horizontalScrollBar()->setRange(0, 0);
        verticalScrollBar()->setRange(0, 0);
    } else {
        const qint64 contentsHeight = qint64(n) * size.height();
        // The room there would be with both scroll bars hidden, so the decision does not depend on
        // which bars are showing now.
        const QSize shown = contentsRect().marginsRemoved(viewportMargins()).size();
        horizontalScrollBar()->setSingleStep(size.width());
        horizontalScrollBar()->setPageStep(viewport()->width());
        // Both bars shown as needed: the horizontal one only when the rows are
        // wider than what the vertical one leaves, or each would keep
        // switching the other on and off.
        const bool bothAsNeeded = verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded
            && horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded;
        // With 200 by 100 pixels shown and ten rows of height 20, the vertical bar is wanted. If
        // it is 15 wide, rows of width 190 exceed the remaining 185 and want the horizontal bar
        // too; rows of width 180 do not.
        const bool verticalWanted = contentsHeight > shown.height();
        const bool horizontalWanted
            = size.width() > shown.width() - (verticalWanted ? verticalScrollBar()->width() : 0);
        if ((bothAsNeeded && !horizontalWanted) || horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            horizontalScrollBar()->setRange(0, 0);
        else
            horizontalScrollBar()->setRange(0, size.width() - viewport()->width());

        const int h = size.height();
        // With 100 rows of 20 pixels in a viewport of 205, a page is 10 rows and the range ends at
        // 90, which shows rows 90 to 99. When everything fits, n + 1 makes the maximum -1, which
        // the bar raises to 0, so there is nothing to scroll.
        const int pageRows = contentsHeight <= viewport()->height() ? n + 1 : (h > 0 ? viewport()->height() / h : 0);
        verticalScrollBar()->setSingleStep(1);
        verticalScrollBar()->setPageStep(pageRows);
        verticalScrollBar()->setRange(0, n - pageRows);
    }
    QAbstractItemView::updateGeometries();
}

void FixedRowListView::scrollContentsBy(int dx, int dy)
{
    // dy comes in rows, as the vertical bar counts them, and dx in pixels: a dy of 3 with rows of
    // 20 moves the picture by 60.
    const qint64 pixels = qint64(dy) * qMax(0, rowSize().height());
    if (isRightToLeft())
        dx = -dx;
    // A move by a whole viewport or more leaves no old pixels to reuse. The test also ensures that
    // the pixel count fits the int cast below.
    if (qAbs(pixels) >= viewport()->height() || qAbs(dx) >= viewport()->width())
        viewport()->update();
    else
        viewport()->scroll(dx, int(pixels));
}

void FixedRowListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!isOwnRow(index))
        return;
    const QRect rect = visualRect(index);
    if (!rect.isValid())
        return;
    const QRect area = viewport()->rect();
    // A row already in full view is only repainted; otherwise the list moves just far enough to
    // bring it in at the nearer edge.
    if (hint == EnsureVisible && area.contains(rect)) {
        viewport()->update(rect);
        return;
    }
    if (hint == EnsureVisible && rect.top() < area.top())
        hint = PositionAtTop;
    else if (hint == EnsureVisible && rect.bottom() > area.bottom())
        hint = PositionAtBottom;
    const int row = index.row();
    // Rows that fit above and with the row, itself included.
    const int fitting = qMin(row + 1, qMax(1, wholeRowsShown()));
    // With five whole rows shown, row 12 sets the bar to 12 for the top, to 12 - 5 + 1 = 8 for the
    // bottom and to 12 - 2 = 10 for the centre. The bar itself limits values outside its range.
    switch (hint) {
    case PositionAtTop:
        verticalScrollBar()->setValue(row);
        break;
    case PositionAtBottom:
        verticalScrollBar()->setValue(row - fitting + 1);
        break;
    case PositionAtCenter:
        verticalScrollBar()->setValue(row - fitting / 2);
        break;
    // Still possible here when the row is in view vertically but reaches past the viewport
    // sideways; this method does not scroll sideways, so nothing moves.
    case EnsureVisible:
        break;
    }
}

// -------------------------------------------------------------- keys, mouse

QModelIndex FixedRowListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    Q_UNUSED(modifiers);
    const int n = rows();
    if (n <= 0)
        return QModelIndex();
    const QModelIndex current = currentIndex();
    // Without a current row the first key goes to the first row, whichever key it is.
    if (!isOwnRow(current))
        return rowIndex(0);
    const int row = current.row();
    const int h = rowSize().height();
    // A page moves by the rows that fit whole, less one; a row taller than
    // the viewport pages like the arrow keys.
    if (h <= 0 && action != MoveUp && action != MovePrevious && action != MoveDown && action != MoveNext)
        return rowIndex(0);
    // For a row taller than the viewport `page` would be -1, and Page Down would go up.
    const bool rowFillsView = h >= viewport()->height();
    const int page = wholeRowsShown() - 1;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        return row > 0 ? rowIndex(row - 1) : current;
    case MoveDown:
    case MoveNext:
        return row + 1 < n ? rowIndex(row + 1) : current;
    case MovePageUp:
        if (rowFillsView)
            return row > 0 ? rowIndex(row - 1) : current;
        return rowIndex(qMax(0, row - page));
    case MovePageDown:
        if (rowFillsView)
            return row + 1 < n ? rowIndex(row + 1) : current;
        // Stops at the end: with 20 rows and a page of 4, row 17 goes to 19, not 21.
        return rowIndex(qMin(n - 1, row + page));
    case MoveHome:
        return rowIndex(0);
    case MoveEnd:
        return rowIndex(n - 1);
    case MoveLeft:
    case MoveRight:
        break; // one column: nothing beside the row
    }
    return current;
}

void FixedRowListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel())
        return;
    QItemSelection selection;
    const int n = rows();
    // Turned from viewport to contents coordinates. The corners may come in either order, so the
    // larger one tells whether the rectangle lies wholly left of the contents.
    const int left = rect.left() + horizontalOffset();
    const int right = rect.right() + horizontalOffset();
    if (n > 0 && qMax(left, right) >= 0) {
        qint64 first = rowAtY(rect.top());
        qint64 last = rowAtY(rect.bottom());
        // The rectangle can be upside down, for instance when the second corner row lies above the
        // first.
        if (first > last)
            std::swap(first, last);
        // A click (a one-pixel rectangle) or a range given by its two corner
        // rows selects only where both corners are on rows; a rubber band
        // selects every row it touches.
        const bool band = state() == DragSelectingState && !(rect.width() == 1 && rect.height() == 1);
        if (band) {
            // In a list of 10 rows, a band over rows 5 to 12 selects 5 to 9. A band wholly below
            // the list becomes 12 to 9, which the test `first <= last` turns away.
            first = qMax<qint64>(first, 0);
            last = qMin<qint64>(last, n - 1);
        }
        if (first >= 0 && last < n && first <= last) {
            const QModelIndex top = rowIndex(int(first));
            const QModelIndex bottom = rowIndex(int(last));
            // Looks at the two end rows only; the rows between them are not tested here.
            if ((model()->flags(top) & Qt::ItemIsEnabled) && (model()->flags(bottom) & Qt::ItemIsEnabled))
                selection.select(top, bottom);
        }
    }
    // Called with an empty selection too, so that a command that clears takes effect when the
    // click was beside the rows.
    selectionModel()->select(selection, command);
}

QRegion FixedRowListView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const QRect area = viewport()->rect();
    const int n = rows();
    const int h = rowSize().height();
    if (n <= 0 || h <= 0)
        return region;
    const qint64 firstShown = topRow();
    // Rounded up so that a partly shown last row is included. Limiting each range to the shown
    // rows keeps the rectangles small however long the selection is.
    const qint64 lastShown = qMin<qint64>(n - 1, firstShown + (area.height() + h - 1) / h);
    for (const QItemSelectionRange &range : selection) {
        if (!range.isValid() || range.parent() != rootIndex())
            continue;
        const qint64 top = qMax<qint64>(range.top(), firstShown);
        const qint64 bottom = qMin<qint64>(range.bottom(), lastShown);
        if (top > bottom)
            continue;
        // One rectangle covers the range from its first to its last shown row, as the rows follow
        // each other without gaps.
        const QRect rect(visualRect(rowIndex(int(top))).topLeft(), visualRect(rowIndex(int(bottom))).bottomRight());
        if (area.intersects(rect))
            region += rect;
    }
    return region;
}

// ---------------------------------------------------------------- painting

bool FixedRowListView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // Remembered for paintEvent(), which gives this row the mouse-over look. The base class
        // still gets the event afterwards.
        m_hover = indexAt(static_cast<QHoverEvent *>(event)->position().toPoint());
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        m_hover = QPersistentModelIndex();
        break;
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void FixedRowListView::paintEvent(QPaintEvent *event)
{
    const int n = rows();
    const int h = rowSize().height();
    if (!itemDelegate() || n <= 0 || h <= 0)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QStylePainter painter(viewport());

    const QRect area = event->rect();
    // Paints just the rows that the damaged area touches: with rows of 20 pixels and row 10 on
    // top, an area from y = 30 to 75 needs rows 11 to 13. Below the last row `first` exceeds
    // `last`, and the loop does not run.
    const int first = int(qMax<qint64>(0, rowAtY(area.top())));
    const int last = int(qMin<qint64>(n - 1, rowAtY(area.bottom())));
    const QModelIndex current = currentIndex();
    const QItemSelectionModel *selections = selectionModel();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const bool alternate = alternatingRowColors();
    const QStyle::State state = option.state;
    const bool enabled = (state & QStyle::State_Enabled) != 0;
    const int maxWidth = qMax(viewport()->width(), rowSize().width());

    for (int row = first; row <= last; ++row) {
        const QModelIndex index = rowIndex(row);
        option.rect = visualRect(index);
        option.rect.setWidth(qMin(maxWidth, option.rect.width()));
        // The option is reused from row to row, so its state starts again from the view's own;
        // otherwise flags of the previous row would stay on.
        option.state = state;
        if (selections && selections->isSelected(index))
            option.state |= QStyle::State_Selected;
        // In a disabled view the rows keep the disabled state. Otherwise the colour group is set
        // for both cases, since the previous row may have left the other one.
        if (enabled) {
            const bool rowEnabled = (model()->flags(index) & Qt::ItemIsEnabled) != 0;
            if (!rowEnabled)
                option.state &= ~QStyle::State_Enabled;
            option.palette.setCurrentColorGroup(rowEnabled ? QPalette::Normal : QPalette::Disabled);
        }
        if (focus && current == index) {
            option.state |= QStyle::State_HasFocus;
            // The local variable `state` hides the method of that name, hence `this->`.
            if (this->state() == EditingState)
                option.state |= QStyle::State_Editing;
        }
        option.state.setFlag(QStyle::State_MouseOver, index == m_hover);
        if (alternate) {
            option.features.setFlag(QStyleOptionViewItem::Alternate, (row & 1) != 0);
            const QStyle::State withSelection = option.state;
            // The stripe is drawn without the selected flag, so that it looks the same under a
            // selected row; the flag is put back for the delegate.
            option.state &= ~QStyle::State_Selected;
            painter.drawPrimitive(QStyle::PE_PanelItemViewRow, option);
            option.state = withSelection;
        }
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

// ----------------------------------------------------------- accessibility

// The accessible children of a one-column list are its rows.
void FixedRowListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // QListView's version is passed over because the focus notice is sent below, with the row
    // number as the child.
    QAbstractItemView::currentChanged(current, previous);
#if QT_CONFIG(accessibility)
    // Without the keyboard focus a notice would draw a screen reader to a list the user is not in.
    if (QAccessible::isActive() && isOwnRow(current) && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
#endif
}

void FixedRowListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive()) {
        // Reports the first row of the first range only, so a large selection sends one notice
        // instead of one for each row. The removed rows below are treated the same way.
        const QModelIndex added = selected.isEmpty() ? QModelIndex() : QModelIndex(selected.first().topLeft());
        if (isOwnRow(added)) {
            QAccessibleEvent event(this, QAccessible::SelectionAdd);
            event.setChild(added.row());
            QAccessible::updateAccessibility(&event);
        }
        const QModelIndex removed = deselected.isEmpty() ? QModelIndex() : QModelIndex(deselected.first().topLeft());
        if (isOwnRow(removed)) {
            QAccessibleEvent event(this, QAccessible::SelectionRemove);
            event.setChild(removed.row());
            QAccessible::updateAccessibility(&event);
        }
    }
#endif
    QAbstractItemView::selectionChanged(selected, deselected);
}
