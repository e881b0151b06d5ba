// The yardstick for start-up: an empty Qt window of the phrase picker's
// size, flags and title, and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    window.setFixedSize(329, 291);
    window.setWindowTitle(QStringLiteral("キラキラノートVer1.22  Linux版"));
    window.show();
    return app.exec();
}
