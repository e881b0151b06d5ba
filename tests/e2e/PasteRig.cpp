/*
 * Starts the copied program and returns its window only once that is active and placed, since the
 * click that selects the phrase file depends on both.
 */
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
    // Handed out before the waits, so the caller has the process even when they fail.
    if (appOut)
        *appOut = app;
    const quint64 w = x.windowOfPid(app->processId());
    if (!w || !waitUntil([&] { return x.activeWindow() == w; }))
        return 0;
    if (!waitUntilPlaced(x, w))
        return 0;
    x.click(w, fileRow(0));
    QTest::qWait(300);
    return w;
}

} // namespace PasteRig
