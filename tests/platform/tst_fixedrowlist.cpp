// The fixed-row list against QListView: the same model, delegate and size in
// both, then the same keys, clicks, wheel turns and scroll requests; where
// rows are, which row is current, the scroll bars and the pixels must agree.
// And a very long list costs the view nothing per row.
#include "platform/FixedRowListView.h"
#include "platform/ListBoxes.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStringListModel>
#include <QTest>
#include <QWheelEvent>

namespace {

constexpr int kRowHeight = 12;
// Wider than the views of 200 pixels, so these need a horizontal scroll bar, and narrower than the
// one of 900, which does not.
constexpr int kRowWidth = 800;

QStringList rowTexts(int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts.append(QStringLiteral("row %1").arg(i));
    return texts;
}

// The two views side by side in one window, over one model.
struct Pair {
    QStringListModel model;
    // The widgets below are children of this window but members too, so it has to be declared
    // before them: members go in reverse order, and the children leave the window before its
    // destructor would delete them.
    QWidget window;
    QLineEdit keeper{&window}; // holds the focus unless a view is given it
    QListView reference{&window};
    FixedRowListView view{&window};

    Pair(int rows, QSize size)
        : model(rowTexts(rows))
    {
        window.resize(2 * size.width() + 10, size.height() + 30);
        keeper.setGeometry(0, size.height() + 5, 100, 20);
        view.move(size.width() + 10, 0);
        for (QListView *v : {&reference, static_cast<QListView *>(&view)}) {
            v->setUniformItemSizes(true);
            v->setModel(&model);
            v->setItemDelegate(new FixedRowDelegate(kRowHeight, kRowWidth, v));
            v->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            v->setTextElideMode(Qt::ElideNone);
            // Neither takes the focus (which would make its first row current).
            v->setFocusPolicy(Qt::NoFocus);
            v->resize(size);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
    }
    // Handling one event may post another, a layout or a bar update for instance, so several
    // passes are made before anything is read.
    static void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    // Runs one step on the reference, then on the view, and lets both settle. The model is shared,
    // so a change to it must not go through here, or it would be made twice.
    template <typename Act>
    void both(Act act)
    {
        act(static_cast<QListView *>(&reference));
        act(static_cast<QListView *>(&view));
        settle();
    }
    // Puts what must agree into one string, so that a single comparison covers it and a failure
    // prints both views in full. Row -1 means no current or no selected row. The rectangle is
    // relative to the viewport, so it also shows where the view has scrolled.
    QString state(QListView *v) const
    {
        const QModelIndex current = v->currentIndex();
        const QModelIndexList selected = v->selectionModel()->selectedIndexes();
        const QScrollBar *bar = v->verticalScrollBar();
        const QScrollBar *hbar = v->horizontalScrollBar();
        return QStringLiteral("current %1 selected %2 rect %3,%4 %5x%6 vbar %7/%8..%9 page %10 shown %11 hbar %12..%13 at %14")
            .arg(current.row())
            .arg(selected.isEmpty() ? -1 : selected.first().row())
            .arg(v->visualRect(current).x())
            .arg(v->visualRect(current).y())
            .arg(v->visualRect(current).width())
            .arg(v->visualRect(current).height())
            .arg(bar->value())
            .arg(bar->minimum())
            .arg(bar->maximum())
            .arg(bar->pageStep())
            .arg(bar->isVisible())
            .arg(hbar->minimum())
            .arg(hbar->maximum())
            .arg(hbar->value());
    }
    // The step is added to both sides, so it names the place of a failure without affecting the
    // outcome. A failed QCOMPARE returns from this function only, which is why the loops that call
    // it ask QTest::currentTestFailed().
    void compare(const char *step)
    {
        QCOMPARE(state(&view) + " after " + step, state(&reference) + " after " + step);
    }
    // Each painted with the focus, then both without it.
    void comparePixels(const char *step)
    {
        // Only one widget holds the focus, so the focused images are taken in turn. setFocus()
        // works despite the NoFocus policy and may make the first row current; the compare at the
        // end checks that both views came out alike.
        reference.setFocus();
        settle();
        QImage expected = reference.grab().toImage();
        view.setFocus();
        settle();
        QImage actual = view.grab().toImage();
        QVERIFY2(expected == actual, (QByteArray(step) + ", with the focus").constData());
        keeper.setFocus();
        settle();
        expected = reference.grab().toImage();
        actual = view.grab().toImage();
        QVERIFY2(expected == actual, step);
        compare(step);
    }
};

// Counts what the view asks of the model.
class CountingModel : public QAbstractListModel {
public:
    explicit CountingModel(int rows)
        : m_rows(rows)
    {
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    // Overridden only to count; the base class still makes the index. Calls to rowCount() are not
    // counted.
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override
    {
        ++asked;
        return QAbstractListModel::index(row, column, parent);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        ++asked;
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("row %1").arg(index.row())) : QVariant();
    }
    mutable qint64 asked = 0;

private:
    int m_rows;
};

} // namespace

class TestFixedRowList : public QObject {
    Q_OBJECT
private slots:
    void keys_data();
    void keys();
    void clicksAndWheel_data();
    void clicksAndWheel();
    void scrollTo_data();
    void scrollTo();
    void modelChanges();
    void accessibleRows();
    void longListCostsNothingPerRow();
};

void TestFixedRowList::keys_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("height");
    // The height is that of the whole view, while the names speak of the viewport, which loses the
    // frame and the horizontal bar. Should these take 16 pixels, 124 leaves 108, nine whole rows
    // of 12; 38 leaves 22 and 26 leaves 10.
    QTest::newRow("one row") << 1 << 100;
    QTest::newRow("all rows fit") << 6 << 120;
    QTest::newRow("a few rows, viewport not a multiple of the row") << 25 << 103;
    QTest::newRow("many rows, viewport a multiple of the row") << 1000 << 124;
    QTest::newRow("viewport under two rows") << 50 << 38;
    QTest::newRow("viewport under one row") << 50 << 26;
}

// Random walks of the keys that move the current row; the reference decides
// where each lands and how the view scrolls.
void TestFixedRowList::keys()
{
    QFETCH(int, rows);
    QFETCH(int, height);
    Pair pair(rows, QSize(200, height));
    pair.compare("showing");
    const Qt::Key keys[] = {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Home,
                            Qt::Key_End, Qt::Key_Left, Qt::Key_Right, Qt::Key_PageDown, Qt::Key_Down};
    // A fixed seed per table row, 25103 for 25 rows at height 103, repeats the same walk in every
    // run.
    QRandomGenerator random(rows * 1000 + height);
    for (int step = 0; step < 80; ++step) {
        const Qt::Key key = keys[random.bounded(int(std::size(keys)))];
        pair.both([key](QListView *v) { QTest::keyClick(v, key); });
        const QByteArray what = QByteArray::number(step) + ": key " + QByteArray::number(key, 16);
        pair.compare(what.constData());
        // Views that have parted would likely differ at the later steps as well, so the walk ends
        // at the first failure.
        if (QTest::currentTestFailed())
            return;
        if (step % 20 == 0)
            pair.comparePixels(what.constData());
    }
}

void TestFixedRowList::clicksAndWheel_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("width");
    QTest::newRow("rows wider than the view") << 300 << 200;
    QTest::newRow("view wider than the rows") << 300 << 900;
    QTest::newRow("few rows") << 3 << 200;
}

// Every point down the viewport, scrolled by the wheel and the bars: the
// same row under it and the same row picked by a click.
void TestFixedRowList::clicksAndWheel()
{
    QFETCH(int, rows);
    QFETCH(int, width);
    Pair pair(rows, QSize(width, 130));
    for (int round = 0; round < 3; ++round) {
        const int viewportHeight = pair.reference.viewport()->height();
        // Starts above the viewport and ends past it. For a row beginning at 0 the points 1, 4, 7
        // and 10 lie inside it and 13 in the next.
        for (int y = -2; y <= viewportHeight + 2; y += 3) {
            // Left of the viewport, its first pixels, near its right edge, and past the end of a
            // row: 810 lies outside a view of 200 pixels but inside one of 900, where no row
            // reaches.
            for (int x : {-1, 0, 5, width - 30, kRowWidth + 10}) {
                const QPoint p(x, y);
                QCOMPARE(pair.view.indexAt(p).row(), pair.reference.indexAt(p).row());
            }
            pair.both([y](QListView *v) { QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, QPoint(5, y)); });
            pair.compare("click");
            if (QTest::currentTestFailed())
                return;
        }
        pair.comparePixels("after the clicks");
        // Turn the wheel down two notches, then scroll right by the bar.
        pair.both([](QListView *v) {
            const QPoint at = v->viewport()->rect().center();
            // An angle delta of 120 is one notch, and a negative one turns down; the pixel delta
            // is left empty. sendEvent() delivers before it returns, so the event can live on the
            // stack.
            QWheelEvent wheel(at, v->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(v->viewport(), &wheel);
            v->horizontalScrollBar()->setValue(v->horizontalScrollBar()->value() + 37);
        });
        pair.compare("wheel");
        pair.comparePixels("after the wheel");
    }
}

void TestFixedRowList::scrollTo_data()
{
    QTest::addColumn<int>("hint");
    QTest::newRow("ensure visible") << int(QAbstractItemView::EnsureVisible);
    QTest::newRow("at top") << int(QAbstractItemView::PositionAtTop);
    QTest::newRow("at bottom") << int(QAbstractItemView::PositionAtBottom);
    QTest::newRow("at centre") << int(QAbstractItemView::PositionAtCenter);
}

void TestFixedRowList::scrollTo()
{
    QFETCH(int, hint);
    Pair pair(200, QSize(200, 130));
    for (int start : {0, 7, 150, 200}) {
        // A view 130 high holds at most ten whole rows, so from start 0 rows 9 to 11 lie around
        // its lower edge, where being off by one would show.
        for (int row : {0, 1, 5, 9, 10, 11, 40, 150, 190, 199}) {
            // Set again for each row, since the outcome of EnsureVisible depends on where the view
            // stands.
            pair.both([start](QListView *v) { v->verticalScrollBar()->setValue(start); });
            pair.both([&pair, row, hint](QListView *v) {
                v->scrollTo(pair.model.index(row), QAbstractItemView::ScrollHint(hint));
            });
            QCOMPARE(pair.view.verticalScrollBar()->value(), pair.reference.verticalScrollBar()->value());
        }
    }
    pair.comparePixels("scrolled");
}

// Rows added, removed and replaced: scroll bars and the current row follow.
void TestFixedRowList::modelChanges()
{
    Pair pair(30, QSize(200, 130));
    pair.both([](QListView *v) { QTest::keyClick(v, Qt::Key_End); });
    pair.compare("end");
    // Changes go to the model directly, not through both(), so settle() has to be called here. The
    // current row 29 moves to 69 of 70.
    pair.model.insertRows(10, 40);
    Pair::settle();
    pair.compare("rows inserted above the current one");
    // The first 60 rows go; row 69 is now row 9 of the ten left.
    pair.model.removeRows(0, 60);
    Pair::settle();
    pair.compare("rows removed with the current one");
    // Replacing the list resets the model, which drops the current row and the selection instead
    // of moving them.
    pair.model.setStringList(rowTexts(5));
    Pair::settle();
    pair.compare("model reset");
    pair.comparePixels("model reset");
    pair.model.setStringList({});
    Pair::settle();
    pair.compare("emptied");
    pair.both([](QListView *v) { QTest::keyClick(v, Qt::Key_Down); });
    pair.compare("a key in an empty list");
}

// Screen readers see one list item per row, where the row is shown.
void TestFixedRowList::accessibleRows()
{
    Pair pair(50, QSize(200, 130));
    pair.both([](QListView *v) { v->verticalScrollBar()->setValue(20); });
    QAccessibleInterface *reference = QAccessible::queryAccessibleInterface(&pair.reference);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&pair.view);
    QVERIFY(reference && list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), 50);
    // Accessible rectangles are in screen coordinates, so those of the reference are moved by the
    // distance between the views, 210 pixels to the right.
    const QPoint shift = pair.view.mapToGlobal(QPoint()) - pair.reference.mapToGlobal(QPoint());
    // With row 20 at the top, 0 and 19 lie above the viewport, 20 and 25 within it and 49 below.
    for (int row : {0, 19, 20, 25, 49}) {
        QAccessibleInterface *item = list->child(row);
        QAccessibleInterface *expected = reference->child(row);
        QVERIFY(item && expected);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->text(QAccessible::Name), QStringLiteral("row %1").arg(row));
        QCOMPARE(item->rect(), expected->rect().translated(shift));
        QCOMPARE(item->state().invisible, expected->state().invisible);
    }
    // Pixel 38 down is in the fourth row shown, 20 + 3.
    const QPoint inside = pair.view.viewport()->mapToGlobal(QPoint(5, 3 * kRowHeight + 2));
    QAccessibleInterface *hit = list->childAt(inside.x(), inside.y());
    QVERIFY(hit);
    QCOMPARE(hit->text(QAccessible::Name), QStringLiteral("row 23"));
}

// Ten million rows: showing the list, going to the end and painting ask the
// model about the rows shown, not about every row.
void TestFixedRowList::longListCostsNothingPerRow()
{
    // No reference stands beside this view; what is expected is worked out from the viewport's
    // height.
    CountingModel model(10'000'000);
    FixedRowListView view;
    view.setItemDelegate(new FixedRowDelegate(kRowHeight, kRowWidth, &view));
    view.setModel(&model);
    view.resize(200, 130);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::keyClick(&view, Qt::Key_End);
    QTest::keyClick(&view, Qt::Key_PageUp);
    view.grab();
    Pair::settle();
    // With a viewport 114 high, nine rows fit: End goes to 9999999 and PageUp to 9999991, the top
    // row of the last page, which is also the bar's maximum.
    QCOMPARE(view.currentIndex().row(), 10'000'000 - 1 - (view.viewport()->height() / kRowHeight - 1));
    QCOMPARE(view.verticalScrollBar()->maximum(), 10'000'000 - view.viewport()->height() / kRowHeight);
    const int lastRowBottom = view.viewport()->height() / kRowHeight * kRowHeight - 1;
    // The same nine rows fill pixels 0 to 107; from 108 on there is no row.
    QCOMPARE(view.indexAt(QPoint(5, lastRowBottom)).row(), 10'000'000 - 1);
    QCOMPARE(view.indexAt(QPoint(5, lastRowBottom + 1)).row(), -1);
    // Covers the index() and data() calls of everything above, the checks included.
    QVERIFY2(model.asked < 5000, QByteArray::number(model.asked));
}

QTEST_MAIN(TestFixedRowList)
#include "tst_fixedrowlist.moc"
