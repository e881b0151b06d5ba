/*
 * Parses trace lines out of a log, assigns each stamp to the click whose interval holds it, and
 * reduces every step to its median delay. Clicks and stamps must come from the same clock, which
 * monotonicUs() reads.
 */
#include "support/PasteSteps.h"

#include <QMap>
#include <QStringList>

#include <algorithm>
#include <ctime>
#include <limits>

qint64 monotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

QString tracedSteps(const QString &log, const QList<qint64> &clicks, const QSet<qint64> &kept)
{
    const QLatin1String prefix("kirakira.paste.trace: ");
    QList<QPair<qint64, QString>> stamps;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(prefix);
        if (at < 0)
            continue;
        const QString rest = line.mid(at + prefix.size()).trimmed();
        // The last space splits name from time, so a name may hold spaces: "text set 1500" gives
        // "text_set" and 1500.
        const qsizetype space = rest.lastIndexOf(QLatin1Char(' '));
        bool ok = false;
        const qint64 us = rest.mid(space + 1).toLongLong(&ok);
        if (space > 0 && ok)
            stamps.append({us, rest.left(space).replace(QLatin1Char(' '), QLatin1Char('_'))});
    }
    // In time order, the first stamp met for a step is its earliest.
    std::sort(stamps.begin(), stamps.end());
    QMap<QString, QList<double>> perStep;
    for (qsizetype i = 0; i < clicks.size(); ++i) {
        if (!kept.contains(clicks[i]))
            continue;
        // The last click has no successor, so its interval is open-ended.
        const qint64 end = i + 1 < clicks.size() ? clicks[i + 1] : std::numeric_limits<qint64>::max();
        QSet<QString> seen;
        for (const auto &[us, step] : std::as_const(stamps)) {
            if (us >= clicks[i] && us < end && !seen.contains(step)) {
                seen.insert(step);
                perStep[step].append((us - clicks[i]) / 1000.0);
            }
        }
    }
    QList<QPair<double, QString>> medians;
    for (auto it = perStep.begin(); it != perStep.end(); ++it) {
        std::sort(it->begin(), it->end());
        // For an even count this takes the upper middle value: of 1, 2, 4, 9 it is 4.
        medians.append({it->at(it->size() / 2), it.key()});
    }
    std::sort(medians.begin(), medians.end());
    QStringList out;
    for (const auto &[ms, step] : std::as_const(medians))
        out << QStringLiteral("%1=%2").arg(step).arg(ms, 0, 'f', 1);
    return out.join(QLatin1Char(' '));
}
