/*
 * Prints a step's name and clock reading once the category's debug flag, off by default, is on.
 */
#include "platform/PasteTrace.h"

#include <QLoggingCategory>

#include <chrono>

Q_LOGGING_CATEGORY(lcPasteTrace, "kirakira.paste.trace", QtWarningMsg)

bool pasteTraceOn()
{
    return lcPasteTrace().isDebugEnabled();
}

void pasteTrace(const char *step)
{
    if (!pasteTraceOn())
        return;
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The cast makes the argument match %lld whatever integer type count() returns.
    qCDebug(lcPasteTrace, "%s %lld", step, static_cast<long long>(us.count()));
}
