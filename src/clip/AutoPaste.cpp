#include "clip/AutoPaste.h"

#include "platform/PasteBackend.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

constexpr int kPollMs = 2;

} // namespace

bool waitWithEvents(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kPollMs);
    bool reached = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done()) {
            reached = true;
            loop.quit();
        } else if (clock.elapsed() >= timeoutMs) {
            loop.quit();
        }
    });
    tick.start();
    loop.exec();
    return reached;
}

PasteOutcome pasteIntoPreviousWindow(PasteBackend &backend, const std::function<bool()> &tabWanted)
{
    if (!backend.available())
        return PasteOutcome::NotAvailable;
    if (!backend.returnToPrevious())
        return PasteOutcome::NoOtherWindow;
    if (!waitWithEvents([&] { return backend.previousHasFocus(); }, kFocusWaitMs))
        return PasteOutcome::StayedHere;
    backend.sendPaste();
    if (tabWanted()) {
        // The target asks us for the text after it has seen Ctrl+V; a Tab
        // that arrived before our answer would move the caret first.
        waitWithEvents([&] { return backend.pasteFetched(); }, kFetchWaitMs);
        backend.sendTab();
    }
    return PasteOutcome::Pasted;
}
