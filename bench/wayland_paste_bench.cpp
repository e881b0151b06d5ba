// Picks phrases in the real program on a headless sway session and measures
// when each arrives in a GTK form ("貼り付け" on), a native Wayland one or,
// with FORM_BACKEND x11, an XWayland one. With WAYLAND_BENCH_TAB=1 "Tab" is on
// too, as a user fills a form: each pick goes into the other field, where
// GTK has selected the old text, and must replace it; after a lost pick the
// first field is clicked and filling goes on from what it holds.
//   [WAYLAND_BENCH_TAB=1] wayland_paste_bench PROGRAM FORM_SCRIPT PICKS [FORM_BACKEND]
// Prints the landed count and the median and 90th percentile from the
// release of the mouse button to the form reporting the new text, then the
// median time of each step the program traced, from the release.
#include "e2e/PasteRig.h"
#include "support/PasteSteps.h"
#include "support/WaylandSession.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 && args.size() != 5) {
        std::fprintf(stderr, "usage: wayland_paste_bench PROGRAM FORM_SCRIPT PICKS [FORM_BACKEND]\n");
        return 2;
    }
    const int picks = args[3].toInt();
    WaylandSession s;
    if (!s.ok()) {
        std::fprintf(stderr, "no session: %s\n", qPrintable(s.error()));
        return 1;
    }
    QTemporaryFile phrases;
    phrases.open();
    // Three, so that a pick in place of a field's text always changes it.
    phrases.write("a\r\nb\r\nc\r\n");
    phrases.close();
    s.place(phrases.fileName(), QStringLiteral("phrases.txt"));
    // The back end's account of each pick tells a lost click from a lost paste.
    QProcessEnvironment programEnv;
    programEnv.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kirakira.paste.*=true"));
    // QT_QPA_PLATFORM=xcb puts the program on XWayland.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        programEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), qEnvironmentVariable("QT_QPA_PLATFORM"));
    QProcess *program = s.start(s.place(args[1], QStringLiteral("kirakira")), {}, programEnv);
    QString log;
    const auto picksLogged = [&] {
        log += QString::fromUtf8(program->readAllStandardError());
        return log.count(QLatin1String("return to"));
    };
    const WaylandSession::View view = s.viewOfPid(program->processId());
    if (!view.pid || !waitUntil([&] { return s.focusedPid() == view.pid; })) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    s.click(view, PasteRig::fileRow(0));
    QTest::qWait(300);
    const bool tab = qEnvironmentVariableIntValue("WAYLAND_BENCH_TAB") == 1;
    // "Tab" turns "貼り付け" on with it.
    s.click(view, tab ? PasteRig::kCheckBox2 : PasteRig::kCheckBox1);

    QProcessEnvironment env;
    env.insert(QStringLiteral("GDK_BACKEND"), args.value(4, QStringLiteral("wayland")));
    QProcess *form = s.start(QStringLiteral("python3"), {s.place(args[2], QStringLiteral("form.py")), QStringLiteral("form")}, env);
    QString last;
    const auto lastLine = [&] {
        const QStringList lines = QString::fromUtf8(form->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            last = lines.last();
        return last;
    };
    if (!waitUntil([&] { return lastLine() == QLatin1String("ready"); }, 20000)) {
        std::fprintf(stderr, "the form did not start\n");
        return 1;
    }
    const WaylandSession::View formView = s.viewOfPid(form->processId());
    const QPoint firstField(60, 15);
    s.click(formView, firstField);
    waitUntil([&] { return s.focusedPid() == formView.pid; });

    QList<qint64> times;
    QList<qint64> clicks;   // CLOCK_MONOTONIC us of each release
    QSet<qint64> landedClicks;
    int clicksLost = 0;   // clicks the program never saw as a pick
    QStringList fields{QString(), QString()};
    int target = 0;       // the field the next pick goes into
    bool append = true;   // after the caret, or in place of the selected text
    for (int i = 0; i < picks; ++i) {
        const int row = i % 3;
        fields[target] = (append ? fields[target] : QString()) + QLatin1Char("abc"[row]);
        const QString expected = fields.join(QLatin1Char('|'));
        const int picksBefore = picksLogged();
        QElapsedTimer released;
        s.click(view, PasteRig::phraseRow(row), &released);
        bool landed = false;
        while (!landed && released.elapsed() < 3000) {
            form->waitForReadyRead(2);
            landed = lastLine() == expected;
        }
        clicks.append(monotonicUs() - released.nsecsElapsed() / 1000);
        if (landed) {
            times.append(released.nsecsElapsed() / 1000);
            landedClicks.insert(clicks.last());
            if (tab) {
                target = 1 - target;
                append = false;
            }
        } else {
            if (picksLogged() == picksBefore)
                ++clicksLost;
            // Lost: carry on from what the fields hold now.
            QTest::qWait(500);
            lastLine();
            fields = {last.section(QLatin1Char('|'), 0, 0), last.section(QLatin1Char('|'), 1)};
            if (tab) {
                // Near its right end: the caret goes after the text.
                s.click(formView, QPoint(formView.client.width() - 10, firstField.y()));
                QTest::qWait(300);
            }
            target = 0;
            append = true;
        }
        QTest::qWait(200);
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times.isEmpty() ? 0.0 : times[qsizetype(q * (times.size() - 1))] / 1000.0; };
    std::printf("landed %lld/%d (of the lost, clicks the program never saw: %d), release-to-text median %.1f ms, "
                "p90 %.1f ms\n",
                static_cast<long long>(times.size()), picks, clicksLost, at(0.5), at(0.9));
    picksLogged();
    std::printf("steps: %s\n", qPrintable(tracedSteps(log, clicks, landedClicks)));
    return 0;
}
