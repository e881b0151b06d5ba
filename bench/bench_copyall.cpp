// Measures how long the window takes to repaint after "すべてコピー" of the
// benchmark's phrase file (a million phrases, about 30 MB): with the status
// panel as it is now (the first line of the copied text) against the panel
// given the whole text, as it was before. One process, interleaved samples.
//
//   bench_copyall [--phrases N] [--repaints R]
#include "app/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double repaintMs(QWidget &window)
{
    QElapsedTimer timer;
    timer.start();
    window.repaint();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int phrases = 1000000, repaints = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--phrases") phrases = std::atoi(argv[i + 1]);
        else if (opt == "--repaints") repaints = std::atoi(argv[i + 1]);
    }

    // The phrases of bench_phraselist's file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    QByteArray text;
    text.reserve(qsizetype(phrases) * 34);
    for (int i = 0; i < phrases; ++i)
        text += QStringLiteral("定型文%1 よろしく\r\n").arg(i, 7, 10, QLatin1Char('0')).toUtf8();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();

    TForm1 form(nullptr, dir.filePath(QStringLiteral("kirakira.ini")));
    form.show();
    if (!form.FileListBox1->selectFullPath(path))
        qFatal("cannot select %s", qPrintable(path));
    QCoreApplication::processEvents();

    QElapsedTimer copy;
    copy.start();
    form.Button6->click();
    const double copyMs = copy.nsecsElapsed() / 1e6;
    const QString shown = form.StatusPanel->text();
    const QString whole = QString::fromUtf8(text);

    std::vector<double> now, before;
    for (int r = 0; r < repaints; ++r) {
        form.StatusPanel->setText(shown);
        now.push_back(repaintMs(form));
        form.StatusPanel->setText(whole);
        before.push_back(repaintMs(form));
    }
    form.StatusPanel->setText(shown);
    std::printf("phrase file: %d phrases, %.1f MiB; すべてコピー took %.1f ms; %d repaints each, medians\n",
                phrases, text.size() / 1048576.0, copyMs, repaints);
    std::printf("  status panel shows \"%s\"\n", qPrintable(shown));
    std::printf("  window repaint, first line shown:  %10.2f ms\n", medianOf(now));
    std::printf("  window repaint, whole text shown:  %10.2f ms\n", medianOf(before));
    std::printf("  ratio whole/first line: %.0f\n", medianOf(before) / medianOf(now));
    return shown.size() < 100 ? 0 : 1;
}
