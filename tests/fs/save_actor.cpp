// The program's window without a display, driven through one action:
//   save_actor SETTINGS ACTION
// ACTION is start (only start), add (追加 of "new phrase"), delete (削除 of
// the first phrase) or close (貼り付け checked, then the close). Before the
// action the fault injector (faults.cpp), when loaded, is armed. Prints
// every dialog as "dialog: TEXT" and the status bar after start as
// "status: TEXT".
#include "app/Unit1.h"
#include "platform/Dialogs.h"
#include "platform/PhraseListBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <cstdio>
#include <dlfcn.h>

namespace {

void say(const char *what, const QString &text)
{
    std::printf("%s: %s\n", what, text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 100;
    Dialogs::setResponder([](const Dialogs::Request &r) {
        say("dialog", r.text);
        return Dialogs::Answer{};
    });
    TForm1 form(nullptr, args[1]);
    say("status", form.StatusPanel->text());
    const QString action = args[2];
    if (auto arm = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "kirakira_fault_arm")))
        arm();
    if (action == "add") {
        form.Edit1->setText(QStringLiteral("new phrase"));
        form.Button1Click();
    } else if (action == "delete") {
        form.ListBox1->selectRow(0);
        form.Button2Click();
    } else if (action == "close") {
        form.CheckBox1->setChecked(true);
        form.FormClose();
    } else if (action != "start") {
        return 101;
    }
    say("done", action);
    return 0;
}
