#include "support_hangs.h"

#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_session_hang_marks {

using namespace sessiontest;

class SessionHangMarksTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Past 5 s the marker says so while the hang lasts; the answer takes it out again.
    void aLongHangIsMarkedWhileItLasts() {
        HangRig rig;
        QVERIFY(rig.setUp(QStringLiteral("long")));
        // Seconds since the ping, by the monitor's clock, when the mark was first seen.
        double markedAt = -1;
        const Held held = rig.holdMainThread(9.0, {}, [&](double s) {
            if (markedAt < 0) {
                const auto m = rig.marker();
                if (m && m->hungSince) markedAt = s;
            }
            return markedAt >= 0 && s >= 5.5;
        });
        QVERIFY2(markedAt > 5.0, qPrintable(QString::number(markedAt)));
        QCOMPARE_GE(held.held, 5.5);
        QCOMPARE_GE(held.measured, held.held);
        const auto after = rig.marker();
        QVERIFY(after.has_value());
        QVERIFY(!after->hungSince.has_value());
        const auto sent = rig.analytics->sent(QStringLiteral("UIHang"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].parameters.value("Seconds"), QStringLiteral("5-10"));
    }

    // Time the machine slept is no hang, but the mark still goes; a jump under a second is
    // no sleep.
    void aHangAcrossSleepIsNotCountedButUnmarked() {
        HangRig rig;
        QVERIFY(rig.setUp(QStringLiteral("sleep")));
        bool marked = false;
        const Held held = rig.holdMainThread(9.0, {}, [&](double) {
            const auto m = rig.marker();
            if (m && m->hungSince && !marked) {
                marked = true;
                // The continuous clock ran a second ahead (a hair more: the difference of
                // two differences of clock readings may come out a rounding error short).
                rig.continuousOffset->store(1.001);
            }
            return marked;
        });
        QVERIFY(marked);
        QCOMPARE_GT(held.measured, 5.0);
        QVERIFY(!rig.marker()->hungSince.has_value());
        QCOMPARE(rig.monitor->snapshot().hangEvents, 0);
        QVERIFY(rig.analytics->sent(QStringLiteral("UIHang")).isEmpty());
        QVERIFY(rig.hangLines().isEmpty());

        // The continuous clock running 0.9 s ahead during a hang: a hang all the same.
        bool jumped = false;
        QCOMPARE_GE(rig.holdMainThread(2.2,
                                       [&](double s) {
                                           if (s >= 0.5 && !jumped) {
                                               jumped = true;
                                               rig.continuousOffset->store(1.001 + 0.9);
                                           }
                                       })
                        .measured,
                    2.2);
        QVERIFY(jumped);
        QCOMPARE(rig.monitor->snapshot().hangEvents, 1);
        QCOMPARE(rig.analytics->sent(QStringLiteral("UIHang")).size(), 1);
    }

    // A debugger, no first window yet, or a ping sent while the app was not in front keep a
    // hang from counting.
    void debuggerAndInactivePingsDoNotCount() {
        HangRig rig;
        QVERIFY(rig.setUp(QStringLiteral("excused")));
        rig.debugger->store(true);
        QCOMPARE_GE(rig.holdMainThread(2.2).measured, 2.2);
        QCOMPARE(rig.monitor->snapshot().hangEvents, 0);
        rig.debugger->store(false);

        const auto firstWindow = rig.analytics->firstWindowTime();
        {
            QMutexLocker hold(&rig.analytics->mutex);
            rig.analytics->firstWindow.reset();
        }
        QCOMPARE_GE(rig.holdMainThread(2.2).measured, 2.2);
        QCOMPARE(rig.monitor->snapshot().hangEvents, 0);
        {
            QMutexLocker hold(&rig.analytics->mutex);
            rig.analytics->firstWindow = firstWindow;
        }

        rig.active->store(false);
        rig.monitor->applicationActiveChanged(false);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto s = rig.monitor->snapshot();
                return !s.watchRunning && !s.pingOutstanding;
            },
            30000));
        rig.monitor->tickForTesting();  // a ping while inactive
        QCOMPARE_GE(rig.holdMainThread(2.2, {}, {}, false).measured, 2.2);
        QCOMPARE(rig.monitor->snapshot().hangEvents, 0);
        QCOMPARE(rig.monitor->snapshot().lastSurface, QStringLiteral("none"));

        // Back in front the same hang counts.
        rig.active->store(true);
        rig.monitor->applicationActiveChanged(true);
        QCOMPARE_GE(rig.holdMainThread(2.2).measured, 2.2);
        QCOMPARE(rig.monitor->snapshot().hangEvents, 1);
        QCOMPARE(rig.analytics->sent(QStringLiteral("UIHang")).size(), 1);
    }
};

ORVEL_QTEST_ENTRY(telemetry_session_hang_marks) {
    orveltest::isolateHome();
    QApplication app(argc, argv);
    SessionHangMarksTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_session_hang_marks

#include "tst_session_hang_marks.moc"
