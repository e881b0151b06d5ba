// The main window: where each control sits, row heights, the focus order,
// the Japanese faces, and "常に前面" keeping the window as it is.
#include "app/Unit1.h"
#include "support/FormLists.h"
#include "support/TempTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// Checks the look and keyboard behaviour of the main window on a form that is really shown where
// geometry, focus or window flags matter. Each test builds its own TForm1, so no state passes
// between them, and those that need phrases first write a file, open its folder and select it.
// Geometry is table-driven: layout() runs once per row of layout_data(). The expected sizes are
// exact pixels, so a change of font, row height or control position has to be matched here.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void rowHeights();
    void focusOrder();
    void japaneseFaces();
    void alwaysOnTopToggleKeepsState();
};

void TestWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    // The right column starts at x 256 and is 73 wide, which ends at 329, the form's width. Its
    // buttons are 32 apart: 8, 40, 72, 104, 136.
    QTest::newRow("Edit1") << "Edit1" << QRect(0, 248, 329, 20);
    QTest::newRow("Button1") << "Button1" << QRect(256, 8, 73, 25);
    QTest::newRow("Button4") << "Button4" << QRect(256, 40, 73, 25);
    QTest::newRow("Button2") << "Button2" << QRect(256, 72, 73, 25);
    QTest::newRow("Button3") << "Button3" << QRect(256, 104, 73, 25);
    QTest::newRow("Button6") << "Button6" << QRect(256, 136, 73, 25);
    QTest::newRow("CheckBox1") << "CheckBox1" << QRect(256, 176, 73, 17);
    QTest::newRow("CheckBox2") << "CheckBox2" << QRect(256, 200, 57, 17);
    QTest::newRow("CheckBox3") << "CheckBox3" << QRect(256, 224, 73, 17);
    QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 272, 329, 19);
    QTest::newRow("Panel3") << "Panel3" << QRect(0, 0, 250, 248);
    QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 250, 105);
    QTest::newRow("DirectoryListBox1") << "DirectoryListBox1" << QRect(0, 0, 120, 105);
    QTest::newRow("FileListBox1") << "FileListBox1" << QRect(125, 0, 125, 105);
    QTest::newRow("Panel2") << "Panel2" << QRect(0, 110, 250, 138);
}

void TestWindow::layout()
{
    // QFETCH finds a column by the variable's name, so the names here must match those given to
    // addColumn.
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(329, 291));
    auto *w = form.findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(QRect(w->mapTo(&form, QPoint(0, 0)), w->size()), geometry);
}

void TestWindow::rowHeights()
{
    TempTree tree;
    tree.file("a.txt", "x\r\ny\r\n");
    TForm1 form;
    form.DirectoryListBox1->setDirectory(tree.path());
    // Checked because the phrase list has no rows to measure if the selection fails.
    QVERIFY(form.FileListBox1->selectFullPath(tree.at("a.txt")));
    QCOMPARE(form.DirectoryListBox1->sizeHintForRow(0), 16);
    QCOMPARE(form.FileListBox1->sizeHintForRow(0), 12);
    QCOMPARE(form.ListBox1->sizeHintForRow(0), 12);
    QCOMPARE(form.ListBox1->sizeHintForColumn(0), 800);
}

void TestWindow::focusOrder()
{
    TForm1 form;
    form.show();
    // Keys go to the focus widget, and that is null until this window is the active one.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Edit1->setFocus();
    const QStringList expected{"Button1", "Button4", "Button2", "Button3", "Button6",
                               "CheckBox1", "CheckBox2", "CheckBox3", "Edit1"};
    for (const QString &name : expected) {
        // The Tab is sent to whichever control holds the focus now, so each step starts where the
        // last one ended and the first wrong stop ends the test.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), name);
    }
}

// The window asks for Windows faces by name; what it gets must hold Japanese.
void TestWindow::japaneseFaces()
{
    TForm1 form;
    // A button and the phrase list stand for two kinds of control. The casts give the braces a
    // single element type, which the loop needs.
    for (const QWidget *w : {static_cast<QWidget *>(form.Button1), static_cast<QWidget *>(form.ListBox1)}) {
        const QFontInfo info(w->font());
        QCOMPARE(info.pixelSize(), 12);
        QVERIFY2(QFontMetrics(w->font()).inFontUcs4(U'あ'), qPrintable(info.family()));
        QVERIFY2(QFontMetrics(w->font()).inFontUcs4(U'漢'), qPrintable(info.family()));
    }
}


void TestWindow::alwaysOnTopToggleKeepsState()
{
    TempTree tree;
    tree.file("a.txt", "one\r\ntwo\r\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.DirectoryListBox1->setDirectory(tree.path());
    clickRow(form.FileListBox1, 0);
    form.ListBox1->setCurrentIndex(form.Phrases->index(1));
    form.Edit1->setText("typed");
    // Taken before the flags change, as the window is hidden and shown again by it and could be
    // placed elsewhere.
    const QPoint place = form.pos();

    form.CheckBox3->setChecked(false);
    QVERIFY(!(form.windowFlags() & Qt::WindowStaysOnTopHint));
    // Qt hides a widget whose window flags are set, so this holds only if the form shows itself
    // again after the toggle.
    QVERIFY(form.isVisible());
    form.CheckBox3->setChecked(true);
    QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);

    QCOMPARE(form.pos(), place);
    QCOMPARE(form.currentPhraseFile(), tree.at("a.txt"));
    QCOMPARE(form.ListBox1->currentIndex().row(), 1);
    QCOMPARE(phrases(form), (QStringList{"one", "two"}));
    QCOMPARE(form.Edit1->text(), QStringLiteral("typed"));
    QCOMPARE(form.DirectoryListBox1->directory(), tree.path());
}


QTEST_MAIN(TestWindow)
#include "tst_window.moc"
