// Measures how long a large phrase file takes to be read and shown in the
// window, against a plain C++ read-and-split of the same file, and how long
// a folder of many phrase files takes to list.
//
//   bench_phraselist [--phrases N] [--runs R] [--files F]
//
// Every measured run is a process of its own, so that its peak RSS is its own.
#include "app/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void makePhraseFile(const QString &path, int phrases)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray chunk;
    for (int i = 0; i < phrases; ++i) {
        chunk += QStringLiteral("定型文%1 よろしく\r\n").arg(i, 7, 10, QLatin1Char('0')).toUtf8();
        if (chunk.size() > (1 << 20)) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
}

// Child: read and show the file in the window; print "ms rss_kib rows".
int runApp(const QString &file)
{
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    form.FileListBox1->selectFullPath(file);
    form.ListBox1->viewport()->repaint();
    QCoreApplication::processEvents();
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("%.2f %ld %d\n", ms, peakRssKiB(), form.Phrases->count());
    return 0;
}

// Child: plain C++ read of the whole file and split into lines.
int runFloor(const QString &file)
{
    QElapsedTimer timer;
    timer.start();
    std::ifstream in(file.toStdString(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text, start, i - start);
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size())
        lines.emplace_back(text, start);
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("%.2f %ld %zu\n", ms, peakRssKiB(), lines.size());
    return 0;
}

// Child: list a folder of many phrase files.
int runListing(const QString &folder)
{
    FileListBox list;
    list.show();
    QElapsedTimer timer;
    timer.start();
    list.setDirectory(folder);
    QCoreApplication::processEvents();
    std::printf("%.2f %ld %d\n", timer.nsecsElapsed() / 1e6, peakRssKiB(), list.count());
    return 0;
}

struct Sample {
    double ms;
    double rssMiB;
    long rows;
};

Sample child(const QString &self, const QString &mode, const QString &arg)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(self, {mode, arg});
    p.waitForFinished(-1);
    const QList<QByteArray> fields = p.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3)
        qFatal("child %s failed", qPrintable(mode));
    return {fields[0].toDouble(), fields[1].toDouble() / 1024.0, fields[2].toLong()};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3) {
        const QString mode = QString::fromLocal8Bit(argv[1]);
        const QString arg = QString::fromLocal8Bit(argv[2]);
        if (mode == QLatin1String("--floor"))
            return runFloor(arg);
        if (mode == QLatin1String("--app") || mode == QLatin1String("--list")) {
            QApplication app(argc, argv);
            return mode == QLatin1String("--app") ? runApp(arg) : runListing(arg);
        }
    }

    int phrases = 1000000, runs = 5, files = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (opt == "--phrases") phrases = value;
        else if (opt == "--runs") runs = value;
        else if (opt == "--files") files = value;
    }
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("big.txt"));
    makePhraseFile(file, phrases);
    const QString folder = dir.filePath(QStringLiteral("many"));
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) {
        QFile f(folder + QStringLiteral("/p%1.txt").arg(i, 5, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
    }

    std::vector<double> appMs, appRss, floorMs, floorRss, listMs;
    long appRows = 0, floorRows = 0, listed = 0;
    for (int r = 0; r < runs; ++r) { // interleaved, so that load affects both alike
        const Sample a = child(self, QStringLiteral("--app"), file);
        const Sample f = child(self, QStringLiteral("--floor"), file);
        const Sample l = child(self, QStringLiteral("--list"), folder);
        appMs.push_back(a.ms); appRss.push_back(a.rssMiB); appRows = a.rows;
        floorMs.push_back(f.ms); floorRss.push_back(f.rssMiB); floorRows = f.rows;
        listMs.push_back(l.ms); listed = l.rows;
    }
    const double mib = QFileInfo(file).size() / 1048576.0;
    std::printf("phrase file: %d phrases, %.1f MiB; %d runs each, medians\n", phrases, mib, runs);
    std::printf("  window (read, split, show): %8.1f ms  peak RSS %7.1f MiB  rows %ld\n", median(appMs), median(appRss), appRows);
    std::printf("  plain C++ read and split:   %8.1f ms  peak RSS %7.1f MiB  rows %ld\n", median(floorMs), median(floorRss), floorRows);
    std::printf("  ratio window/plain: time %.2f, peak RSS %.2f; window peak RSS / file size %.2f\n",
                median(appMs) / median(floorMs), median(appRss) / median(floorRss), median(appRss) / mib);
    std::printf("folder of %d phrase files: listed %ld in %.1f ms (median)\n", files, listed, median(listMs));
    return appRows == phrases && floorRows == phrases && listed == files ? 0 : 1;
}
