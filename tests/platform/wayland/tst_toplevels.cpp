// Which window a pick returns to on a wlroots compositor, decided from the
// toplevel events as sway sends them (recorded: ids, titles, activated
// states, each batch closed by "done").
#include "platform/wayland/ToplevelTracker.h"

#include <QTest>

namespace {

const QString kOurs = QStringLiteral("キラキラノートVer1.22  Linux版");

// Replays a script of events: "+id title" (new toplevel with its first
// state, inactive), "a id" (activated, and every other active one
// deactivated, as the compositor reports a focus change), "t id title",
// "x id" (closed), "p id" (a batch carrying the state without a change).
void replay(ToplevelTracker &t, const QStringList &script)
{
    for (const QString &line : script) {
        const QStringList w = line.split(QLatin1Char(' '));
        const ToplevelTracker::Id id = w.value(1).toUInt();
        const QString op = w.value(0);
        if (op == QLatin1String("+")) {
            t.added(id);
            t.title(id, w.mid(2).join(QLatin1Char(' ')));
            t.appId(id, QStringLiteral("app"));
            t.state(id, false);
            t.done(id);
        } else if (op == QLatin1String("+a")) {
            t.added(id);
            t.title(id, w.mid(2).join(QLatin1Char(' ')));
            t.state(id, true);
            t.done(id);
        } else if (op == QLatin1String("a")) {
            for (ToplevelTracker::Id other = 1; other < 10; ++other) {
                if (other != id && t.activated(other)) {
                    t.state(other, false);
                    t.done(other);
                }
            }
            t.state(id, true);
            t.done(id);
        } else if (op == QLatin1String("t")) {
            t.title(id, w.mid(2).join(QLatin1Char(' ')));
            t.done(id);
        } else if (op == QLatin1String("x")) {
            t.closed(id);
        } else if (op == QLatin1String("p")) {
            t.state(id, t.activated(id));
            t.done(id);
        }
    }
}

} // namespace

class TestToplevels : public QObject {
    Q_OBJECT
private slots:
    void previous_data();
    void previous();
    void stateWaitsForDone();
    void pasteTarget_data();
    void pasteTarget();
};

void TestToplevels::previous_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("expected"); // 0: nothing to return to

    const QString ours = QStringLiteral("+ 9 ") + kOurs;
    QTest::newRow("the window active at our start")
        << QStringList{"+a 1 terminal", "+ 2 editor", ours, "a 9"} << 1;
    QTest::newRow("the last of several")
        << QStringList{"+ 1 xwayland form", "+ 2 native form", ours, "a 1", "a 2", "a 9"} << 2;
    QTest::newRow("the older xwayland window is not the one")
        << QStringList{"+ 1 xwayland form", "+ 2 native form", ours, "a 1", "a 9", "a 2", "a 9"} << 2;
    QTest::newRow("a window never active is not returned to")
        << QStringList{"+ 1 editor", ours, "a 9"} << 0;
    QTest::newRow("the last one closed: the one before it")
        << QStringList{"+ 1 editor", "+ 2 dialog", ours, "a 1", "a 2", "a 9", "x 2"} << 1;
    QTest::newRow("repeated state batches change nothing")
        << QStringList{"+ 1 editor", "+ 2 mail", ours, "a 2", "a 1", "p 2", "p 1", "a 9", "p 2"} << 1;
    QTest::newRow("our window not active: cannot tell")
        << QStringList{"+ 1 editor", "+ 2 mail", ours, "a 1", "a 9", "a 2"} << 0;
    QTest::newRow("nothing active: cannot tell")
        << QStringList{"+ 1 editor", ours, "a 1", "a 9", "x 9", "+ 9 " + kOurs} << 0;
    QTest::newRow("a title change of ours is followed")
        << QStringList{"+ 1 editor", "+ 9 starting", "a 1", "a 9", "t 9 " + kOurs} << 1;
    QTest::newRow("returning and coming back")
        << QStringList{"+ 1 form", "+ 2 mail", ours, "a 2", "a 1", "a 9", "a 1", "a 9"} << 1;
}

void TestToplevels::previous()
{
    QFETCH(QStringList, script);
    QFETCH(int, expected);
    ToplevelTracker t;
    replay(t, script);
    const std::optional<ToplevelTracker::Id> got = t.previous({kOurs});
    QCOMPARE(got.value_or(0), ToplevelTracker::Id(expected));
}

// Two toplevels active at once halfway through a focus change (the new one's
// batch already done, the old one's not yet): the answer waits for "done".
void TestToplevels::stateWaitsForDone()
{
    ToplevelTracker t;
    replay(t, {"+ 1 editor", "+ 9 " + kOurs, "a 1"});
    t.state(9, true);
    QVERIFY(!t.activated(9));
    t.done(9);
    QVERIFY(t.activated(9));
    QCOMPARE(t.previous({kOurs}), std::nullopt); // 1 still active too
    t.state(1, false);
    QVERIFY(t.activated(1));
    t.done(1);
    QCOMPARE(t.previous({kOurs}).value_or(0), 1u);
    t.closed(1);
    QVERIFY(!t.exists(1));
    QCOMPARE(t.previous({kOurs}), std::nullopt);
}

QTEST_GUILESS_MAIN(TestToplevels)
#include "tst_toplevels.moc"

// KWin: the user's window may keep the focus when a phrase is clicked (then
// it is the target, nothing to activate), or ours took it (then the one
// before). Only the window that is active alone may receive the keys.
void TestToplevels::pasteTarget_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("target"); // 0: none
    QTest::addColumn<bool>("alreadyActive");

    const QString ours = QStringLiteral("+ 9 ") + kOurs;
    QTest::newRow("the user's window kept the focus") << QStringList{"+ 1 form", ours, "a 1"} << 1 << true;
    QTest::newRow("ours took it: the one before") << QStringList{"+ 1 form", "+ 2 mail", ours, "a 2", "a 1", "a 9"} << 1
                                                  << false;
    QTest::newRow("ours alone ever active") << QStringList{"+ 1 form", ours, "a 9"} << 0 << false;
    QTest::newRow("nothing active") << QStringList{"+ 1 form", ours} << 0 << false;
    QTest::newRow("two active halfway through a change")
        << QStringList{"+ 1 form", "+ 2 mail", ours, "a 1", "+a 3 dialog"} << 0 << false;
}

void TestToplevels::pasteTarget()
{
    QFETCH(QStringList, script);
    QFETCH(int, target);
    QFETCH(bool, alreadyActive);
    ToplevelTracker t;
    replay(t, script);
    const std::optional<ToplevelTracker::Id> got = t.pasteTarget({kOurs});
    QCOMPARE(got.value_or(0), ToplevelTracker::Id(target));
    QCOMPARE(got && t.solelyActive(*got), alreadyActive);
    if (got && !alreadyActive) {
        // Activated on our request: it alone is active once ours lets go.
        t.state(*got, true);
        t.done(*got);
        QVERIFY(!t.solelyActive(*got));
        t.state(9, false);
        t.done(9);
        QVERIFY(t.solelyActive(*got));
    }
}
