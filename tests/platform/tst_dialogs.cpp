// The plain notice and the confirmation as a person sees them: caption,
// icon, buttons and their order, the keys that answer them, the placement.
#include "platform/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

// Filled in while the dialog is open and compared after it has closed, when its widgets can no
// longer be asked.
struct Seen {
    QString caption;
    QString text;
    bool icon = false;
    QStringList buttons; // left to right
    QString defaultButton;
    bool modal = false;
    int buttonsOffCentre = -1;  // of the row of buttons under the message
    int dialogOffCentre = -1;   // of the dialog's frame on the screen
};

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
};

void TestDialogs::answers_data()
{
    QTest::addColumn<bool>("question");
    // Qt::Key_unknown stands for closing the window without pressing a key.
    QTest::addColumn<int>("key");
    // Compared for confirmations only; a notice returns no answer, so its rows just show that
    // either key ends it.
    QTest::addColumn<bool>("accepted");
    QTest::newRow("notice, Enter") << false << int(Qt::Key_Return) << true;
    QTest::newRow("notice, Esc") << false << int(Qt::Key_Escape) << true;
    QTest::newRow("confirm, Enter") << true << int(Qt::Key_Return) << true;
    QTest::newRow("confirm, Esc") << true << int(Qt::Key_Escape) << false;
    QTest::newRow("confirm, closed") << true << int(Qt::Key_unknown) << false;
}

void TestDialogs::answers()
{
    QFETCH(bool, question);
    QFETCH(int, key);
    QFETCH(bool, accepted);
    Dialogs::setResponder(nullptr);
    QWidget window; // the dialogs belong to the active window
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    Seen seen;
    // Queued before the dialog opens, because the call below blocks until it is answered. The
    // timer fires inside the dialog's own event loop, reads everything first, and then answers it
    // so that the call can return.
    QTimer::singleShot(0, [&seen, key] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        seen.caption = dialog->windowTitle();
        // The labels are found by object name, so renaming them in the dialog breaks this lookup.
        seen.text = dialog->findChild<QLabel *>("text")->text();
        seen.icon = dialog->findChild<QLabel *>("icon") != nullptr;
        auto buttons = dialog->findChildren<QPushButton *>();
        // findChildren follows the object tree, not the screen, so sorting by x gives the order a
        // person sees.
        std::sort(buttons.begin(), buttons.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
        for (QPushButton *b : buttons) {
            seen.buttons.append(b->text());
            if (b->isDefault())
                seen.defaultButton = b->text();
        }
        seen.modal = dialog->isModal() && dialog->windowModality() == Qt::ApplicationModal;
        // The buttons sit centred under the message; the dialog on the screen.
        const QRect row = buttons.first()->geometry().united(buttons.last()->geometry());
        seen.buttonsOffCentre = qAbs(row.center().x() - dialog->rect().center().x());
        // Measured with the window frame and against the whole screen, not the area left free by
        // panels.
        const QPoint off = dialog->frameGeometry().center() - dialog->screen()->geometry().center();
        // Adds the horizontal and vertical distances: one pixel off each way gives 2, the most
        // accepted below.
        seen.dialogOffCentre = off.manhattanLength();
        // Closing the window has to count as a refusal, the same as Esc.
        if (key == Qt::Key_unknown)
            dialog->close();
        else
            QTest::keyClick(dialog, Qt::Key(key));
    });

    bool result = true;
    if (question)
        result = Dialogs::confirm("/tmp/a.txtの内容を削除していいですか?");
    else
        Dialogs::notice("ファイルが存在しません");

    if (question) {
        QCOMPARE(result, accepted);
        QCOMPARE(seen.caption, QStringLiteral("確認"));
        QCOMPARE(seen.text, QStringLiteral("/tmp/a.txtの内容を削除していいですか?"));
        QCOMPARE(seen.buttons, (QStringList{"OK", "キャンセル"}));
    } else {
        QCOMPARE(seen.caption, Dialogs::applicationTitle());
        QCOMPARE(seen.text, QStringLiteral("ファイルが存在しません"));
        QCOMPARE(seen.buttons, QStringList{"OK"});
    }
    // Only the confirmation carries an icon; a notice must have none.
    QCOMPARE(seen.icon, question);
    // OK is the default in the confirmation too, which is why Enter accepts it.
    QCOMPARE(seen.defaultButton, QStringLiteral("OK"));
    QVERIFY(seen.modal);
    // Integer centres round down, so a row of even width in a dialog of odd width can differ by a
    // pixel though centred.
    QVERIFY2(seen.buttonsOffCentre <= 1, qPrintable(QString::number(seen.buttonsOffCentre)));
    QVERIFY2(seen.dialogOffCentre <= 2, qPrintable(QString::number(seen.dialogOffCentre)));
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
