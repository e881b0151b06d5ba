// A pick's read-back of the clipboard on X11, where another owner can hold
// the X11 clipboard that answers only once we have served it (a
// compositor's bridge reading our own offer): one the paste back end's
// hand-over gave it to, or one that claimed it after the last X event we
// saw and so would keep it against a claim made with that event's time.
// Runs on an X server of its own (xvfb-run).
#include "app/Unit1.h"
#include "platform/Dialogs.h"
#include "platform/x11/X11Clipboard.h"
#include "support/FakePasteBackend.h"
#include "support/TempTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

class TestPickReadBack : public QObject {
    Q_OBJECT
private slots:
    void readBack_data();
    void readBack();
};

void TestPickReadBack::readBack_data()
{
    QTest::addColumn<bool>("claimBeforePick");   // else at the hand-over
    QTest::newRow("claimed at the hand-over") << false;
    QTest::newRow("claimed after our last X event") << true;
}

void TestPickReadBack::readBack()
{
    QFETCH(bool, claimBeforePick);
    // Registered to run under xvfb-run on Qt's X11 platform only.
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs Qt's X11 platform (xvfb-run)");
    // Another client that takes the clipboard and never answers for it.
    xcb_connection_t *bridge = xcb_connect(nullptr, nullptr);
    QVERIFY(bridge && !xcb_connection_has_error(bridge));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(bridge)).data->root;
    const xcb_window_t window = xcb_generate_id(bridge);
    xcb_create_window(bridge, XCB_COPY_FROM_PARENT, window, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = internAtom(bridge, "CLIPBOARD");
    QVERIFY(clipboard);

    TempTree tree;
    tree.file("phrases.txt", "日本語\r\nsecond\r\n");
    auto fake = std::make_unique<FakePasteBackend>();
    const auto claim = [&] {
        xcb_set_selection_owner(bridge, window, clipboard, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(bridge, xcb_get_input_focus(bridge), nullptr));
    };
    if (!claimBeforePick)
        fake->onPublish = claim;
    setPasteBackend(std::move(fake));
    Dialogs::setResponder([](const Dialogs::Request &) { return Dialogs::Answer{}; });
    TForm1 form;
    form.CheckBox1->setChecked(false);
    form.DirectoryListBox1->setDirectory(tree.path());
    form.FileListBox1->selectFullPath(tree.at("phrases.txt"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (claimBeforePick) {
        QCoreApplication::processEvents();
        claim();
    }

    QElapsedTimer took;
    took.start();
    const QRect row = form.ListBox1->visualRect(form.Phrases->index(0));
    QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {}, row.center());
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(form.StatusPanel->text(), QStringLiteral("日本語"));
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed()) + " ms"));
    if (claimBeforePick)
        QVERIFY(QGuiApplication::clipboard()->ownsClipboard());
    Dialogs::setResponder({});
    xcb_disconnect(bridge);
}

QTEST_MAIN(TestPickReadBack)
#include "tst_pickreadback.moc"
