// A one-column list whose rows all have the size the delegate gives its first
// row. Where a row is follows from its number, so the view keeps nothing per
// row: a list of a million rows lays out as fast and in as little memory as a
// list of ten. It places, paints, scrolls and moves the current row as a
// QListView in list mode with scrolling by rows does; rows are never hidden.
#pragma once

#include <QListView>
#include <QPersistentModelIndex>

class FixedRowListView : public QListView {
public:
    explicit FixedRowListView(QWidget *parent = nullptr);

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void doItemsLayout() override;
    int sizeHintForColumn(int column) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    QSize viewportSizeHint() const override;

private:
    int rows() const;
    QModelIndex rowIndex(int row) const;
    bool isOwnRow(const QModelIndex &index) const;
    // The size of every row, asked of the delegate once per layout.
    QSize rowSize() const;
    // A row is as wide as the widest of the delegate's width and the viewport.
    int rowWidth() const;
    int topRow() const;
    // The row at a height in the viewport, unclamped (may be < 0 or >= rows()).
    qint64 rowAtY(int y) const;
    // Rows entirely visible in the viewport.
    int wholeRowsShown() const;

    mutable QSize m_rowSize;
    QPersistentModelIndex m_hover;
};
