// Measures how long a large phrase file takes to be read and shown in the
// window, against a plain C++ read, split and decode of the same file, and
// how long a folder of many phrase files takes to list. With an X server in
// DISPLAY it also starts the real program (with a two-phrase file and with
// the large file restored) side by side with an empty window of the same
// size and flags (empty_window), and compares the time until the window is
// mapped and the peak RSS.
//
//   bench_phraselist [--phrases N] [--runs R] [--files F] [--starts S]
//
// Every measured run is a process of its own, so that its peak RSS is its own.
#include "app/Unit1.h"
#include "settings/core/SettingsText.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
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

// Child: read and show the file in the window, then End in the phrase list;
// print "ms rss_kib rows" (rows -1 when the last phrase was not selected).
int runApp(const QString &file)
{
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    form.FileListBox1->selectFullPath(file);
    // End in the phrase list: the last phrase is picked and shown. With
    // nothing selected yet the first key selects the first row, so twice.
    form.ListBox1->setFocus();
    for (int i = 0; i < 2; ++i) {
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QCoreApplication::sendEvent(form.ListBox1, &end);
    }
    form.ListBox1->viewport()->repaint();
    QCoreApplication::processEvents();
    const double ms = timer.nsecsElapsed() / 1e6;
    const bool lastShown = form.ListBox1->selectedRow() == form.Phrases->count() - 1;
    std::printf("%.2f %ld %d\n", ms, peakRssKiB(), lastShown ? form.Phrases->count() : -1);
    return 0;
}

// Plain UTF-8 to UTF-16 decoding (what showing a phrase needs).
std::u16string decodeUtf8(const std::string &bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if (c >= 0xF0) { cp = c & 0x07; extra = 3; }
        else if (c >= 0xE0) { cp = c & 0x0F; extra = 2; }
        else { cp = c & 0x1F; extra = 1; }
        ++i;
        for (int k = 0; k < extra && i < bytes.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

// Child: plain C++ read of the whole file, split into lines, each line decoded.
int runFloor(const QString &file)
{
    QElapsedTimer timer;
    timer.start();
    std::ifstream in(file.toStdString(), std::ios::binary | std::ios::ate);
    std::string text(size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), std::streamsize(text.size()));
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
    std::vector<std::u16string> decoded;
    decoded.reserve(lines.size());
    for (const std::string &line : lines)
        decoded.push_back(decodeUtf8(line));
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("%.2f %ld %zu\n", ms, peakRssKiB(), decoded.size());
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

// Xlib's macros (KeyPress, Status ...) stay out of the code above.
#if defined(KIRAKIRA_BIN)
#include <X11/Xlib.h>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#if defined(KIRAKIRA_BIN)

struct StartSample {
    double ms = -1;   // from the start of the process until its window is mapped
    double rssMiB = -1;
};

// Starts a program and waits until a top-level window is mapped on the root
// (the window manager's frame, or the window itself without one). The
// program then runs 400 ms more to paint and settle; its peak RSS is read
// when it has been stopped.
StartSample timeStart(Display *x, const QString &program, const QProcessEnvironment &env, const char *option = nullptr)
{
    const Window root = DefaultRootWindow(x);
    XSelectInput(x, root, SubstructureNotifyMask);
    XSync(x, True); // drop what came before
    const QByteArray path = QFile::encodeName(program);
    QList<QByteArray> envBytes;
    for (const QString &entry : env.toStringList())
        envBytes.append(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : envBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(path.constData()), const_cast<char *>(option), nullptr};

    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    StartSample sample;
    while (timer.elapsed() < 20000 && sample.ms < 0) {
        pollfd fd{ConnectionNumber(x), POLLIN, 0};
        if (!XPending(x))
            poll(&fd, 1, 100);
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect && sample.ms < 0)
                sample.ms = timer.nsecsElapsed() / 1e6;
        }
    }
    XSelectInput(x, root, NoEventMask);
    XSync(x, True);
    usleep(400 * 1000);
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    sample.rssMiB = usage.ru_maxrss / 1024.0;
    return sample;
}

// A copy of the program in a folder of its own, whose settings file restores
// `phraseFile` (the program keeps its settings beside itself when it can).
QString programRestoring(const QString &folder, const QString &phraseFile)
{
    QDir().mkpath(folder);
    const QString program = folder + QStringLiteral("/kirakira");
    QFile::remove(program);
    if (!QFile::copy(QStringLiteral(KIRAKIRA_BIN), program))
        qFatal("cannot copy the program to %s", qPrintable(folder));
    QFile settings(folder + QLatin1Char('/') + QLatin1String(SettingsText::kFileName));
    if (!settings.open(QIODevice::WriteOnly))
        qFatal("cannot write the settings in %s", qPrintable(folder));
    settings.write(QFile::encodeName(QFileInfo(phraseFile).absolutePath()) + "\r\n" + QFile::encodeName(phraseFile)
                   + "\r\n0\r\n0\r\n1\r\n");
    return program;
}

struct StartResult {
    std::vector<double> emptyMs, emptyRss, smallMs, smallRss, bigMs, bigRss, labelMs, labelRss;
};

StartResult compareStarts(const QTemporaryDir &dir, const QString &bigFile, int starts)
{
    Display *x = XOpenDisplay(nullptr);
    if (!x)
        qFatal("start-up comparison: cannot open the display %s", qgetenv("DISPLAY").constData());
    const QString smallFile = dir.filePath(QStringLiteral("small.txt"));
    QFile small(smallFile);
    small.open(QIODevice::WriteOnly);
    small.write("よろしくお願いします\r\nお世話になります\r\n");
    small.close();
    const QString smallApp = programRestoring(dir.filePath(QStringLiteral("app-small")), smallFile);
    const QString bigApp = programRestoring(dir.filePath(QStringLiteral("app-big")), bigFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));

    StartResult r;
    for (int i = 0; i < starts; ++i) { // interleaved, so that load affects all alike
        const StartSample e = timeStart(x, QStringLiteral(EMPTY_WINDOW_BIN), env);
        const StartSample s = timeStart(x, smallApp, env);
        const StartSample b = timeStart(x, bigApp, env);
        const StartSample l = timeStart(x, QStringLiteral(EMPTY_WINDOW_BIN), env, "--label");
        if (e.ms < 0 || s.ms < 0 || b.ms < 0 || l.ms < 0)
            qFatal("start-up comparison: a window was not mapped within 20 s");
        r.emptyMs.push_back(e.ms); r.emptyRss.push_back(e.rssMiB);
        r.smallMs.push_back(s.ms); r.smallRss.push_back(s.rssMiB);
        r.bigMs.push_back(b.ms); r.bigRss.push_back(b.rssMiB);
        r.labelMs.push_back(l.ms); r.labelRss.push_back(l.rssMiB);
    }
    XCloseDisplay(x);
    return r;
}

#endif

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

    int phrases = 1000000, runs = 5, files = 10000, starts = 9;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (opt == "--phrases") phrases = value;
        else if (opt == "--runs") runs = value;
        else if (opt == "--files") files = value;
        else if (opt == "--starts") starts = value;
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

    const QString tiny = dir.filePath(QStringLiteral("tiny.txt"));
    makePhraseFile(tiny, 2);

    std::vector<double> appMs, appRss, tinyMs, tinyRss, floorMs, floorRss, listMs;
    long appRows = 0, floorRows = 0, listed = 0;
    for (int r = 0; r < runs; ++r) { // interleaved, so that load affects both alike
        const Sample t = child(self, QStringLiteral("--app"), tiny);
        tinyMs.push_back(t.ms); tinyRss.push_back(t.rssMiB);
        const Sample a = child(self, QStringLiteral("--app"), file);
        const Sample f = child(self, QStringLiteral("--floor"), file);
        const Sample l = child(self, QStringLiteral("--list"), folder);
        appMs.push_back(a.ms); appRss.push_back(a.rssMiB); appRows = a.rows;
        floorMs.push_back(f.ms); floorRss.push_back(f.rssMiB); floorRows = f.rows;
        listMs.push_back(l.ms); listed = l.rows;
    }
    const double mib = QFileInfo(file).size() / 1048576.0;
    std::printf("phrase file: %d phrases, %.1f MiB; %d runs each, medians (offscreen)\n", phrases, mib, runs);
    std::printf("  window, two-phrase file (read, show, End): %8.1f ms  peak RSS %7.1f MiB\n", median(tinyMs), median(tinyRss));
    std::printf("  window, large file (read, show, End):      %8.1f ms  peak RSS %7.1f MiB  rows %ld\n", median(appMs), median(appRss), appRows);
    std::printf("  plain C++ read, split and decode:          %8.1f ms  peak RSS %7.1f MiB  rows %ld\n", median(floorMs), median(floorRss), floorRows);
    std::printf("  extra of the large file / plain: time %.2f (goal <= 0.30); extra peak RSS %.1f MiB = file + %.1f MiB\n",
                (median(appMs) - median(tinyMs)) / median(floorMs), median(appRss) - median(tinyRss),
                median(appRss) - median(tinyRss) - mib);
    std::printf("folder of %d phrase files: listed %ld in %.1f ms (median)\n", files, listed, median(listMs));
    bool startsOk = true;
#if defined(KIRAKIRA_BIN)
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && starts > 0) {
        const StartResult s = compareStarts(dir, file, starts);
        const double e = median(s.emptyMs), sm = median(s.smallMs), b = median(s.bigMs);
        const double er = median(s.emptyRss), smr = median(s.smallRss), br = median(s.bigRss);
        std::printf("start-up until the window is mapped, %d starts each, medians (X server %s):\n", starts, qgetenv("DISPLAY").constData());
        std::printf("  empty window:                 %8.1f ms  peak RSS %6.1f MiB\n", e, er);
        std::printf("  program, two-phrase file:     %8.1f ms  peak RSS %6.1f MiB   ratio to empty: time %.2f, RSS %.2f (goal <= 1.20)\n",
                    sm, smr, sm / e, smr / er);
        std::printf("  program, large file restored: %8.1f ms  peak RSS %6.1f MiB   extra over two-phrase / plain read: %.2f;"
                    " peak RSS - (file + empty window) = %.1f MiB (goal <= 10)\n",
                    b, br, (b - sm) / median(floorMs), br - mib - er);
        const double l = median(s.labelMs), lr = median(s.labelRss);
        std::printf("  reference, empty window drawing one Japanese caption: %.1f ms  peak RSS %.1f MiB   ratio to empty: time %.2f, RSS %.2f;"
                    " program / this window: time %.2f, RSS %.2f\n",
                    l, lr, l / e, lr / er, sm / l, smr / lr);
    } else if (starts > 0) {
        std::printf("start-up comparison skipped: no DISPLAY\n");
        startsOk = false;
    }
#endif
    return appRows == phrases && floorRows == phrases && listed == files && startsOk ? 0 : 1;
}
