// The program's modal dialogs: the error box, the plain notice, the
// confirmation and the one-line input. A test can answer them through a
// responder instead of a person.
#pragma once

#include <QString>

#include <functional>
#include <new>
#include <optional>

namespace Dialogs {

enum class Kind { ErrorBox, Notice, Confirm, Input };

struct Request {
    Kind kind;
    QString caption;
    QString text;   // the message, or the prompt of an input
};

// The answer a responder gives: for Confirm, `accepted`; for Input, `text`
// when accepted (an empty text otherwise).
struct Answer {
    bool accepted = true;
    QString text;
};

using Responder = std::function<Answer(const Request &)>;

// With a responder set no dialog is shown; every request goes to it.
void setResponder(Responder responder);

// The executable's name without its folder, cut at its first ".", every
// character after the first in lower case.
QString applicationTitle();
QString applicationTitleFor(const QString &executablePath);

// The failure's message with a final "." added when its last character sorts
// after ".".
QString errorBoxText(const QString &message);

void errorBox(const QString &message);
void notice(const QString &message);
// True for OK; false for Cancel, Esc or closing the dialog.
bool confirm(const QString &message);
// The text typed, or empty on Cancel, Esc or closing the dialog.
QString input(const QString &caption, const QString &prompt, int maxLength);

} // namespace Dialogs

// A failure the platform raised inside a handler: it ends the handler at the
// failing step and is shown in the error box.
struct HandlerFailure {
    QString message;
};

// Runs a handler body and shows a HandlerFailure it throws in the error box.
// Running out of memory (a file too large to hold twice, say) ends the
// handler the same way instead of the program; nothing is written after the
// failing step, so the files stay as they were.
template <typename Body>
void runHandler(Body &&body)
{
    try {
        body();
    } catch (const HandlerFailure &failure) {
        Dialogs::errorBox(failure.message);
    } catch (const std::bad_alloc &) {
        Dialogs::errorBox(QStringLiteral("メモリが不足しています"));
    }
}
