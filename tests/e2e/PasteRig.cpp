#include "e2e/PasteRig.h"

#include "support/Wait.h"

#include <QFile>
#include <QTest>

namespace PasteRig {

quint64 startWithPhrases(XSession &x, TempTree &dir, const QByteArray &phraseFile, QProcess **appOut,
                         const QProcessEnvironment &extra)
{
    dir.file(QStringLiteral("phrases.txt"), phraseFile);
    const QString copy = dir.programCopy(QStringLiteral("kirakira"));
    if (copy.isEmpty())
        return 0;
    QProcess *app = x.start(copy, {}, extra);
    if (appOut)
        *appOut = app;
    const quint64 w = x.windowOfPid(app->processId());
    if (!w || !waitUntil([&] { return x.activeWindow() == w; }))
        return 0;
    // The program moves its window to the lower-left corner once the window
    // manager has framed it; a click before that lands where the window was.
    if (!waitUntil([&] { return x.frameRect(w).bottom() + 1 == kPlacedBottom; }))
        return 0;
    x.click(w, fileRow(0));
    QTest::qWait(300);
    return w;
}

} // namespace PasteRig
