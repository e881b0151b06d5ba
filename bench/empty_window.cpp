// The yardstick for start-up: an empty Qt window of the phrase picker's
// size, flags and title, and nothing else. With --label it also draws one
// caption in the picker's Japanese face: what drawing any text at all costs.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    window.setFixedSize(329, 291);
    window.setWindowTitle(QStringLiteral("キラキラノートVer1.22  Linux版"));
    if (argc > 1 && !std::strcmp(argv[1], "--label")) {
        auto *label = new QLabel(QStringLiteral("すべてコピー"), &window);
        QFont face(QStringLiteral("IPAPGothic"));
        face.setPixelSize(12);
        label->setFont(face);
        label->setGeometry(256, 8, 73, 25);
    }
    window.show();
    return app.exec();
}
