// The program's paste trace (kirakira.paste.trace: "<step> <us>" lines on
// its standard error, CLOCK_MONOTONIC microseconds) lined up against the
// clicks of a measurement, for the measurements in bench/.
#pragma once

#include <QList>
#include <QSet>
#include <QString>

// Microseconds of CLOCK_MONOTONIC, the clock the trace uses.
qint64 monotonicUs();

// For each click in `kept` (CLOCK_MONOTONIC us; `clicks` in order) the first
// time of each traced step after it and before the next click, in ms from
// the click; returns "step=median ..." in the order of the medians (spaces
// in a step's name become "_").
QString tracedSteps(const QString &log, const QList<qint64> &clicks, const QSet<qint64> &kept);
