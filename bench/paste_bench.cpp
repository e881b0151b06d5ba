// Picks phrases in the real program and measures when each arrives in
// another program's text field.
//   paste_bench PROGRAM TARGET SESSIONS PICKS_PER_SESSION
// Every session is a fresh X server and window manager, so its first pick
// is a user's first paste after logging in. Then the median time of each
// step the program traced, from the click, over the landed picks.
#include "e2e/PasteRig.h"
#include "support/PasteSteps.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

qint64 nowUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

struct Report {
    qint64 us = 0;
    QString text;
};

// The target's reports so far.
QList<Report> reports(QProcess *target, QByteArray &pending, QList<Report> &all)
{
    pending += target->readAllStandardOutput();
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        const qsizetype space = line.indexOf(' ');
        all.append(Report{line.left(space).toLongLong(), QString::fromUtf8(line.mid(space + 1))});
    }
    return all;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: paste_bench PROGRAM TARGET SESSIONS PICKS_PER_SESSION\n");
        return 2;
    }
    qputenv("KIRAKIRA_BIN", args[1].toLocal8Bit());
    const QString target = args[2];
    const int sessions = args[3].toInt();
    const int picks = args[4].toInt();

    QByteArray file;
    QStringList phrases;
    for (int i = 0; i < picks; ++i) {
        phrases.append(QStringLiteral("定型文%1 phrase ").arg(i));
        file += phrases.last().toUtf8() + "\r\n";
    }

    QList<double> latenciesMs;
    QString traceLog;
    QList<qint64> clicks;
    QSet<qint64> landedClicks;
    int landed = 0, firstLanded = 0, tried = 0, sessionsRun = 0;
    for (int s = 0; s < sessions; ++s) {
        XSession x;
        TempTree dir;
        if (!x.ok()) {
            std::fprintf(stderr, "session: %s\n", qPrintable(x.error()));
            continue;
        }
        QProcess *program = nullptr;
        QProcessEnvironment traceOn;
        traceOn.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kirakira.paste.trace=true"));
        const quint64 w = PasteRig::startWithPhrases(x, dir, file, &program, traceOn);
        QProcess *t = x.start(target, {});
        const quint64 tw = w ? x.windowOfPid(t->processId()) : 0;
        if (!tw || !waitUntil([&] { return x.activeWindow() == tw; })) {
            std::fprintf(stderr, "session %d: windows did not come up\n", s);
            continue;
        }
        // Paste only, or (PASTE_BENCH_TAB set) paste and Tab into the next field.
        x.click(w, qEnvironmentVariableIsSet("PASTE_BENCH_TAB") ? PasteRig::kCheckBox2 : PasteRig::kCheckBox1);
        x.run("xdotool", {"windowactivate", "--sync", QString::number(tw)});
        waitUntil([&] { return x.activeWindow() == tw; });
        QTest::qWait(200);

        Display *d = XOpenDisplay(x.display().toLocal8Bit().constData());
        QByteArray pending;
        QList<Report> all;
        // A browser target reports its form once the page has loaded and
        // the first field has the focus; pick only then.
        if (qEnvironmentVariableIsSet("PASTE_BENCH_WAIT_REPORT")) {
            if (!waitUntil([&] { return !reports(t, pending, all).isEmpty(); }, 30000)) {
                std::fprintf(stderr, "session %d: the target did not report\n", s);
                XCloseDisplay(d);
                continue;
            }
            QTest::qWait(500);
        }
        QString expected;
        for (int k = 0; k < picks; ++k) {
            const QPoint at = PasteRig::phraseRow(k);
            x.run("xdotool", {"mousemove", "--window", QString::number(w), QString::number(at.x()),
                              QString::number(at.y())});
            QTest::qWait(50);
            expected += phrases[k];
            ++tried;
            sessionsRun += k == 0;
            const qint64 clicked = nowUs();
            clicks.append(clicked);
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
            XTestFakeButtonEvent(d, 1, False, CurrentTime);
            XSync(d, False);
            qint64 arrived = 0;
            waitUntil([&] {
                for (const Report &r : reports(t, pending, all)) {
                    if (r.text == expected && r.us >= clicked)
                        arrived = r.us;
                }
                return arrived != 0;
            }, 3000);
            if (arrived) {
                ++landed;
                landedClicks.insert(clicked);
                firstLanded += k == 0;
                latenciesMs.append((arrived - clicked) / 1000.0);
            } else {
                const QString got = all.isEmpty() ? QString() : all.last().text;
                std::fprintf(stderr, "session %d pick %d (clicked at %lld us) did not arrive: field \"%s\"\n", s, k,
                             (long long)clicked, qPrintable(got));
                expected = got;
            }
            waitUntil([&] { return x.activeWindow() == tw; }, 2000);
            QTest::qWait(150);
        }
        XCloseDisplay(d);
        traceLog += QString::fromUtf8(program->readAllStandardError());
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    const auto at = [&](double q) { return latenciesMs.isEmpty() ? 0.0 : latenciesMs[qsizetype(q * (latenciesMs.size() - 1))]; };
    // Sessions whose windows did not come up picked nothing and are not counted.
    std::printf("landed %d of %d picks in %d of %d sessions (first pick of a session: %d of %d); click to text: "
                "median %.1f ms, min %.1f, 90th percentile %.1f, max %.1f\n",
                landed, tried, sessionsRun, sessions, firstLanded, sessionsRun, at(0.5), at(0.0), at(0.9), at(1.0));
    std::printf("steps: %s\n", qPrintable(tracedSteps(traceLog, clicks, landedClicks)));
    return 0;
}
