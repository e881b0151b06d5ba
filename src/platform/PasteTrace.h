// Where the time of one pick goes: with the logging category
// kirakira.paste.trace on (QT_LOGGING_RULES=kirakira.paste.trace=true),
// each step of a pick writes its name and the CLOCK_MONOTONIC time in
// microseconds, "kirakira.paste.trace: <step> <us>". Other programs that
// read the same clock (the measurements in bench/) line their own times
// up against these. Off, a step costs one test of a flag.
#pragma once

// The steps of a pick, in order: click, offered, activate, focus, paste,
// fetched, tab; each back end adds the inner steps it waits on.
void pasteTrace(const char *step);
// Whether the steps are written: for steps that cost a request to trace.
bool pasteTraceOn();
