/*
 * Shows modal dialogs and waits for their result, unless a responder is set. Each public request
 * goes through ask() first; an answer from there ends the request, and without one a dialog is
 * built on the stack, centred and run with exec(). Messages share runMessageDialog(), while
 * input() builds its own dialog around a line edit; both take their buttons from okCancelRow().
 * The responder is one setting for the whole program and stays until it is replaced.
 */
#include "platform/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace Dialogs {

namespace {

// Created at the first call, so it can be used whatever the order in which other static objects
// are set up. It starts as an empty function, which ask() reads as no responder.
Responder &responder()
{
    static Responder r;
    return r;
}

// Centres the dialog's frame on the screen. A dialog not yet shown has no
// frame: take the one of the window it belongs to, as the frames match.
void centreOnScreen(QWidget *dialog)
{
    dialog->ensurePolished(); // the style and fonts settle the size
    dialog->adjustSize();
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QMargins frame;
    if (const QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr) {
        // The margins are the differences between the two rectangles: an outer left of 100 and an
        // inner left of 108 give a left margin of 8. Without an owner they stay 0.
        const QRect outer = owner->frameGeometry();
        const QRect inner = owner->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    QRect outer(QPoint(0, 0), dialog->size().grownBy(frame));
    outer.moveCenter(screen->geometry().center());
    // move() places the frame's corner, not the contents' corner, so the outer rectangle's corner
    // is the one to pass.
    dialog->move(outer.topLeft());
}

// No value means that nobody answered and the caller must show its dialog. A refusal is still a
// value, so callers test the optional before they look at `accepted`.
std::optional<Answer> ask(Kind kind, const QString &caption, const QString &text)
{
    if (!responder())
        return std::nullopt;
    return responder()(Request{kind, caption, text});
}

enum class Icon { None, Stop, Question };

// "OK" (the default: Enter) and, when asked for, "キャンセル" (Esc) after it,
// centred, in this order on every desktop.
QHBoxLayout *okCancelRow(QDialog &dialog, bool withCancel)
{
    // The row has no owner until the caller adds it to the dialog's layout; the buttons belong to
    // the dialog from the start.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    // runMessageDialog() looks the button up by this name, so the two must change together.
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    buttons->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    if (withCancel) {
        auto *cancel = new QPushButton(QStringLiteral("キャンセル"), &dialog);
        cancel->setObjectName(QStringLiteral("cancel"));
        buttons->addWidget(cancel);
        QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    }
    buttons->addStretch(1);
    return buttons;
}

// A message with "OK" (the default: Enter) and, for a question, "キャンセル"
// (Esc) after it, both centred under the message. True for OK.
bool runMessageDialog(Icon icon, const QString &caption, const QString &text, bool withCancel)
{
    // The active window, if there is one, becomes the owner, and centreOnScreen() takes the
    // frame's margins from it. The widgets created with new are the dialog's children and go with
    // it.
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(caption);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog.setWindowModality(Qt::ApplicationModal);

    auto *message = new QHBoxLayout;
    message->setSpacing(12);
    if (icon != Icon::None) {
        auto *iconLabel = new QLabel(&dialog);
        iconLabel->setObjectName(QStringLiteral("icon"));
        const auto pixmap = icon == Icon::Stop ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxQuestion;
        const int extent = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dialog);
        iconLabel->setPixmap(dialog.style()->standardIcon(pixmap, nullptr, &dialog).pixmap(extent, extent));
        message->addWidget(iconLabel, 0, Qt::AlignTop);
    }
    auto *textLabel = new QLabel(text, &dialog);
    textLabel->setObjectName(QStringLiteral("text"));
    // Otherwise a message that looks like HTML would be shown as formatted text.
    textLabel->setTextFormat(Qt::PlainText);
    message->addWidget(textLabel, 1);

    auto *layout = new QVBoxLayout(&dialog);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(message);
    layout->addLayout(okCancelRow(dialog, withCancel));
    // The button exists only once okCancelRow() has run; before that the lookup would return null.
    dialog.findChild<QPushButton *>(QStringLiteral("ok"))->setFocus();
    centreOnScreen(&dialog);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

// An empty function brings the dialogs back.
void setResponder(Responder r)
{
    responder() = std::move(r);
}

QString applicationTitleFor(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    // The first dot counts, not the last: "/opt/MYTOOL.v2.exe" gives "MYTOOL" and then "Mytool". A
    // name that begins with a dot becomes empty.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString applicationTitle()
{
    return applicationTitleFor(QCoreApplication::applicationFilePath());
}

QString errorBoxText(const QString &message)
{
    // Compares character codes: a message ending in "5" or a Japanese character gets the dot, one
    // ending in ")" or "." stays as it is. An empty message has no last character to read, hence
    // the first test.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void errorBox(const QString &message)
{
    const QString text = errorBoxText(message);
    // The answer's content does not matter here; having one means that no box is needed.
    if (ask(Kind::ErrorBox, applicationTitle(), text))
        return;
    runMessageDialog(Icon::Stop, applicationTitle(), text, false);
}

void notice(const QString &message)
{
    if (ask(Kind::Notice, applicationTitle(), message))
        return;
    runMessageDialog(Icon::None, applicationTitle(), message, false);
}

bool confirm(const QString &message)
{
    const QString caption = QStringLiteral("確認");
    if (auto answer = ask(Kind::Confirm, caption, message))
        return answer->accepted;
    return runMessageDialog(Icon::Question, caption, message, true);
}

QString input(const QString &caption, const QString &prompt, int maxLength)
{
    // Cut to the length that the line edit below would allow, so both ways keep the same limit.
    if (auto answer = ask(Kind::Input, caption, prompt))
        return answer->accepted ? answer->text.left(maxLength) : QString();

    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(caption);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    auto *label = new QLabel(prompt, &dialog);
    auto *edit = new QLineEdit(&dialog);
    edit->setMinimumWidth(240);
    edit->setMaxLength(maxLength);
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog.setWindowModality(Qt::ApplicationModal);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addLayout(okCancelRow(dialog, true));
    edit->setFocus();
    centreOnScreen(&dialog);
    // A caller that tests for an empty text cannot tell a cancelled dialog from OK on an empty
    // field.
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return edit->text();
}

} // namespace Dialogs
