#include "clip/AutoPaste.h"

#include "platform/PasteBackend.h"
#include "platform/PasteTrace.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

namespace {

// Conditions are tested again after each pass of the event loop, so a wait
// ends right after the event that fulfils it (a back end's connection has a
// socket notifier); this slow tick is only a safety net for a condition that
// changes without any event reaching us.
constexpr int kSafetyTickMs = 5;

} // namespace

bool waitWithEvents(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    bool reached = false;
    const auto test = [&] {
        if (!reached && done()) {
            reached = true;
            loop.quit();
        }
    };
    // Before the loop sleeps again, that is after every batch of events.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, test);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kSafetyTickMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, test);
    tick.start();
    QTimer::singleShot(timeoutMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return reached;
}

PasteResult pasteIntoPreviousWindow(PasteBackend &backend, const std::function<bool()> &tabWanted)
{
    const PasteBackend::Readiness ready = backend.prepare(true);
    if (!ready.canPaste)
        return {PasteOutcome::NotAvailable, ready.whyNot};
    const PasteBackend::Return back = backend.returnToPrevious();
    pasteTrace("activate");
    if (!back.started)
        return {PasteOutcome::NoOtherWindow, back.ifMissed};
    if (!waitWithEvents([&] { return backend.previousHasFocus(); }, kFocusWaitMs))
        return {PasteOutcome::StayedHere, back.ifMissed};
    pasteTrace("focus");
    backend.sendPaste();
    pasteTrace("paste");
    if (tabWanted()) {
        // The target asks us for the text after it has seen Ctrl+V; a Tab
        // that arrived before our answer would move the caret first.
        waitWithEvents([&] { return backend.pasteFetched(); }, kFetchWaitMs);
        pasteTrace("fetched");
        if (ready.tabAfterTextMs > 0)
            waitWithEvents([] { return false; }, ready.tabAfterTextMs);
        backend.sendTab();
        pasteTrace("tab");
    }
    return {PasteOutcome::Pasted, {}};
}
