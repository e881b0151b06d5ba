#include "platform/Dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace Dialogs {

namespace {

Responder &responder()
{
    static Responder r;
    return r;
}

void centreOnScreen(QWidget *dialog)
{
    dialog->adjustSize();
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(area.center());
    dialog->move(frame.topLeft());
}

std::optional<Answer> ask(Kind kind, const QString &caption, const QString &text)
{
    if (!responder())
        return std::nullopt;
    return responder()(Request{kind, caption, text});
}

int runMessageBox(QMessageBox::Icon icon, const QString &caption, const QString &text, bool withCancel)
{
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    if (withCancel)
        box.setEscapeButton(box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole));
    else
        box.setEscapeButton(ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    centreOnScreen(&box);
    box.exec();
    return box.clickedButton() == ok ? 1 : 0;
}

} // namespace

void setResponder(Responder r)
{
    responder() = std::move(r);
}

QString applicationTitleFor(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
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
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void errorBox(const QString &message)
{
    const QString text = errorBoxText(message);
    if (ask(Kind::ErrorBox, applicationTitle(), text))
        return;
    runMessageBox(QMessageBox::Critical, applicationTitle(), text, false);
}

void notice(const QString &message)
{
    if (ask(Kind::Notice, applicationTitle(), message))
        return;
    runMessageBox(QMessageBox::NoIcon, applicationTitle(), message, false);
}

bool confirm(const QString &message)
{
    const QString caption = QStringLiteral("確認");
    if (auto answer = ask(Kind::Confirm, caption, message))
        return answer->accepted;
    return runMessageBox(QMessageBox::Question, caption, message, true) == 1;
}

QString input(const QString &caption, const QString &prompt, int maxLength)
{
    if (auto answer = ask(Kind::Input, caption, prompt))
        return answer->accepted ? answer->text.left(maxLength) : QString();

    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(caption);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    auto *label = new QLabel(prompt, &dialog);
    auto *edit = new QLineEdit(&dialog);
    edit->setMaxLength(maxLength);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    centreOnScreen(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return edit->text();
}

} // namespace Dialogs
