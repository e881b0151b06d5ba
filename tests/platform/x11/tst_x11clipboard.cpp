// Our X11 clipboard as other programs read it, in the type each asks for:
// a Latin-1 type (STRING, TEXT) that cannot hold the text is refused rather
// than answered with "?"s, while text that fits is still given; and a
// question for its formats that waits while held. Runs on an X server of
// its own (xvfb-run), reading with xclip.
#include "platform/x11/X11Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

class TestX11Clipboard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readAs_data();
    void readAs();
    void formatsWaitWhileHeld();
};

namespace {

// xclip reading our clipboard in `target`, beside our event loop.
void startReader(QProcess &reader, const char *target)
{
    reader.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", target});
    QVERIFY2(reader.waitForStarted(), "xclip missing");
}

} // namespace

void TestX11Clipboard::initTestCase()
{
    // Registered to run under xvfb-run on Qt's X11 platform only.
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X server (run under xvfb-run)");
}

void TestX11Clipboard::readAs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("expected");   // what the reader gets; empty: refused
    const QString japanese = QStringLiteral("日本語のテキスト");
    QTest::newRow("Japanese as UTF8_STRING") << japanese << "UTF8_STRING" << japanese.toUtf8();
    QTest::newRow("Japanese as STRING") << japanese << "STRING" << QByteArray();
    QTest::newRow("Japanese as TEXT") << japanese << "TEXT" << QByteArray();
    // One character beyond Latin-1 among Latin ones is enough to refuse.
    QTest::newRow("Latin with a Euro sign as STRING") << QStringLiteral("10 €") << "STRING" << QByteArray();
    QTest::newRow("Latin-1 as STRING") << QStringLiteral("café") << "STRING" << QByteArray("caf\xe9");
    QTest::newRow("ASCII as TEXT") << QStringLiteral("alpha") << "TEXT" << QByteArray("alpha");
}

void TestX11Clipboard::readAs()
{
    QFETCH(QString, text);
    QFETCH(QString, target);
    QFETCH(QByteArray, expected);
    QList<ClipboardRequestWatch::Request> seen;
    const std::unique_ptr<ClipboardRequestWatch> watch =
        ClipboardRequestWatch::create([&seen](ClipboardRequestWatch::Request request) { seen << request; });
    QVERIFY(watch);
    QGuiApplication::clipboard()->setText(text);
    QTRY_VERIFY(QGuiApplication::clipboard()->ownsClipboard());

    // The reader runs beside our event loop, which answers it.
    QProcess reader;
    reader.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", target});
    QVERIFY2(reader.waitForStarted(), "xclip missing");
    QTRY_COMPARE_WITH_TIMEOUT(reader.state(), QProcess::NotRunning, 10000);
    QCOMPARE(reader.readAllStandardOutput(), expected);
    QCOMPARE(seen.contains(ClipboardRequestWatch::Request::Refused), expected.isEmpty());
    QCOMPARE(seen.contains(ClipboardRequestWatch::Request::Contents), !expected.isEmpty());
}

// Held, the window manager's question for the formats gets no answer,
// while other programs' questions and reads are answered; at release the
// manager's is answered as Qt answers it. The manager here is a second
// connection that owns WM_S0.
void TestX11Clipboard::formatsWaitWhileHeld()
{
    QList<ClipboardRequestWatch::Request> seen;
    const std::unique_ptr<ClipboardRequestWatch> watch =
        ClipboardRequestWatch::create([&seen](ClipboardRequestWatch::Request request) { seen << request; });
    QVERIFY(watch);
    QGuiApplication::clipboard()->setText(QStringLiteral("日本語"));
    QTRY_VERIFY(QGuiApplication::clipboard()->ownsClipboard());

    xcb_connection_t *manager = xcb_connect(nullptr, nullptr);
    QVERIFY(manager && !xcb_connection_has_error(manager));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(manager)).data->root;
    const auto window = [&] {
        const xcb_window_t id = xcb_generate_id(manager);
        xcb_create_window(manager, XCB_COPY_FROM_PARENT, id, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        return id;
    };
    const xcb_window_t managerWindow = window(), requestor = window();
    // A round trip: the server has taken the manager's requests before ours.
    const auto sync = [manager] {
        std::free(xcb_get_input_focus_reply(manager, xcb_get_input_focus(manager), nullptr));
    };
    xcb_set_selection_owner(manager, managerWindow, internAtom(manager, "WM_S0"), XCB_CURRENT_TIME);
    sync();
    watch->holdFormats();
    QVERIFY(watch->holdingFormats());

    xcb_convert_selection(manager, requestor, internAtom(manager, "CLIPBOARD"), internAtom(manager, "TARGETS"),
                          internAtom(manager, "KIRAKIRA_TEST"), XCB_CURRENT_TIME);
    xcb_flush(manager);
    // The manager's answer, once it comes: the property it went into.
    std::optional<xcb_atom_t> answer;
    const auto poll = [&] {
        while (xcb_generic_event_t *event = xcb_poll_for_event(manager)) {
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                answer = reinterpret_cast<xcb_selection_notify_event_t *>(event)->property;
            std::free(event);
        }
        return answer.has_value();
    };

    QProcess formats;
    startReader(formats, "TARGETS");
    QProcess text;
    startReader(text, "UTF8_STRING");
    QTRY_COMPARE_WITH_TIMEOUT(text.state(), QProcess::NotRunning, 10000);
    QCOMPARE(text.readAllStandardOutput(), QStringLiteral("日本語").toUtf8());
    QTRY_COMPARE_WITH_TIMEOUT(formats.state(), QProcess::NotRunning, 10000);
    QVERIFY(formats.readAllStandardOutput().split('\n').contains("UTF8_STRING"));
    QTest::qWait(300);
    QVERIFY(!poll());

    watch->releaseFormats();
    QTRY_VERIFY_WITH_TIMEOUT(poll(), 10000);
    QVERIFY(*answer != XCB_NONE);
    QVERIFY(!watch->holdingFormats());

    // With an X window active the paste goes to it, through X: no hold.
    const xcb_atom_t active = internAtom(manager, "_NET_ACTIVE_WINDOW");
    xcb_change_property(manager, XCB_PROP_MODE_REPLACE, root, active, XCB_ATOM_WINDOW, 32, 1, &managerWindow);
    sync();
    watch->holdFormats();
    QVERIFY(!watch->holdingFormats());
    // Unless asked for all the same (the active X window is our own, which
    // the manager copies the clipboard of).
    watch->holdFormats(true);
    QVERIFY(watch->holdingFormats());
    watch->releaseFormats();
    xcb_delete_property(manager, root, active);
    xcb_disconnect(manager);
}

QTEST_MAIN(TestX11Clipboard)
#include "tst_x11clipboard.moc"
