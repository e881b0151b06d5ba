// A paste target for measurements: one text field that reports every change
// of its text on standard output with the monotonic time in microseconds.
#include <QApplication>
#include <QLineEdit>

#include <cstdio>
#include <ctime>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("paste target"));
    field.resize(400, 30);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString &text) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("%lld %s\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000, text.toUtf8().constData());
        std::fflush(stdout);
    });
    field.show();
    return app.exec();
}
