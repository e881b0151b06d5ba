// Landed picks and the median and 90th percentile of the time from click to
// text, over many picks into a native Wayland form on a headless desktop
// session: through the RemoteDesktop portal on mutter or KWin, or through
// KWin's fake input. Then the median time of each step the program traced,
// from the click, over the landed picks.
// On KWin, PHRASES (three, comma-separated) replace the Latin ones, and
// with BUSY_MS the form is busy that long at each Ctrl+V before it asks for
// the clipboard (as a loaded program); picks whose text arrived with "?" in
// place of characters are counted apart, and which clipboard types the
// form asked for is tallied.
//   KIRAKIRA_BIN=$PWD/build/src/kirakira build/bench/desktop_paste_bench mutter|kwin-portal|kwin-fake [PICKS [PHRASES [BUSY_MS]]]
#include "support/DesktopSessions.h"

#include <QCoreApplication>
#include <QMap>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString desktop = args.value(1);
    const int picks = args.size() > 2 ? args.at(2).toInt() : 50;
    const QStringList phrases = args.size() > 3 ? args.at(3).split(QLatin1Char(',')) : QStringList();
    if (picks <= 0 || !QStringList{"mutter", "kwin-portal", "kwin-fake"}.contains(desktop)
        || (!phrases.isEmpty() && (phrases.size() != 3 || desktop == QLatin1String("mutter")))) {
        std::fprintf(stderr, "usage: desktop_paste_bench mutter|kwin-portal|kwin-fake [PICKS [P1,P2,P3 [BUSY_MS]]]\n");
        return 2;
    }
    const int busyMs = args.value(4).toInt();
    const DesktopRun run = desktop == QLatin1String("mutter")
        ? runMutterSession(QStringLiteral("accept"), picks)
        : runKwinSession(desktop.mid(5), picks, phrases, busyMs);
    if (!run.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(run.error));
        return 1;
    }
    // With BENCH_TIMELINES=1: every step of each pick, in order.
    for (const QString &timeline : run.values(QStringLiteral("timeline")))
        std::printf("timeline: %s\n", qPrintable(timeline));
    for (const QString &miss : run.values(QStringLiteral("miss")))
        std::printf("missed: %s\n", qPrintable(miss));
    const QStringList bench = run.value(QStringLiteral("bench")).split(QLatin1Char(' '));
    if (bench.size() != 4) {
        std::fprintf(stderr, "no measurement\n");
        return 1;
    }
    std::printf("landed %s/%s, click-to-text median %s ms, p90 %s ms\nsteps: %s\n", qPrintable(bench[0]),
                qPrintable(bench[1]), qPrintable(bench[2]), qPrintable(bench[3]),
                qPrintable(run.value(QStringLiteral("steps"))));
    // With BENCH_COMPOSITOR_TRACE=1: how long the compositor handled no
    // message at all while a pick was under way.
    const QStringList silence = run.value(QStringLiteral("silence")).split(QLatin1Char(' '));
    for (const QString &span : run.values(QStringLiteral("span")))
        std::printf("span: %s\n", qPrintable(span));
    if (silence.size() == 3)
        std::printf("compositor silent over 20 ms in %s of %s landed picks; median of each pick's longest "
                    "silence %s ms\n",
                    qPrintable(silence[0]), qPrintable(silence[1]), qPrintable(silence[2]));
    QMap<QString, int> fetched;
    for (const QString &types : run.values(QStringLiteral("fetched")))
        ++fetched[types.isEmpty() ? QStringLiteral("(nothing)") : types];
    for (auto it = fetched.cbegin(); it != fetched.cend(); ++it)
        std::printf("%d picks where the form asked for: %s\n", it.value(), qPrintable(it.key()));
    std::printf("picks that arrived with \"?\" for characters: %s\n", qPrintable(run.value(QStringLiteral("lossy"))));
    return 0;
}
