// The phrase list box: one row per phrase, all rows the same size. It tells
// apart the selections the user makes (`picked`) from the program's.
#pragma once

#include "phrasebook/core/TypeAhead.h"
#include "platform/Composition.h"
#include "platform/FixedRowListView.h"
#include "platform/ListBoxes.h"

#include <QElapsedTimer>

class PhraseModel;

class PhraseListBox : public SingleSelectView<FixedRowListView> {
    Q_OBJECT
public:
    explicit PhraseListBox(QWidget *parent = nullptr);

    // The selected row, or -1.
    int selectedRow() const;
    // Selects a row from the program (-1 clears); raises no `picked`.
    void selectRow(int row);

signals:
    // The user selected a phrase: a click on a row (the selected one too),
    // an arrow or paging key that moved the selection, or typing (keys or
    // text committed by an input method).
    void picked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Text an input method commits is typed like keys: the same type-ahead,
    // and a selection it makes is a pick. What it is still composing is shown
    // over the current row.
    void inputMethodEvent(QInputMethodEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

public:
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    const PhraseModel *phrases() const;
    void pressed(QMouseEvent *event);
    void selectTyped(std::optional<int> row);
    // The row the composition is drawn over, in the viewport: the current
    // row where it is in view, else the first row shown.
    QRect compositionRow() const;
    void compositionMoved();

    bool m_pressedOnRow = false;
    TypeAhead m_typeAhead;
    QElapsedTimer m_clock;
    Composition m_composition;
};
