#include "support_hangs.h"

#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_session_hangs {

using namespace sessiontest;

// The hang line the monitor logs for a hang it measured at `seconds`, printed as it prints it.
static QString hangLine(double seconds, const QString& rest) {
    return QStringLiteral("hang: main thread unresponsive for ") + QString::asprintf("%.1f", seconds) +
           QStringLiteral("s (") + rest + QLatin1Char(')');
}

class SessionHangsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // 1.9 s is no hang. On a loaded machine the answer can come late enough that the monitor
    // rightly measures 2 s or more; such a hold shows nothing, so it is held again.
    void aBlockUnderTwoSecondsIsNoHang() {
        HangRig rig;
        QVERIFY(rig.setUp(QStringLiteral("short")));
        Held held;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const int hangs = rig.monitor->snapshot().hangEvents;
            const auto sent = rig.analytics->sent(QStringLiteral("UIHang")).size();
            const auto lines = rig.hangLines().size();
            held = rig.holdMainThread(1.9);
            QCOMPARE_GE(held.held, 1.9);
            QCOMPARE_GE(held.measured, held.held);
            if (held.measured >= 2.0) {
                qInfo("a 1.9 s block was answered after %.3f s; held again", held.measured);
                continue;
            }
            QCOMPARE(rig.monitor->snapshot().hangEvents, hangs);
            QCOMPARE(rig.analytics->sent(QStringLiteral("UIHang")).size(), sent);
            QCOMPARE(rig.hangLines().size(), lines);
            break;
        }
        QVERIFY2(held.measured < 2.0, "every 1.9 s block was answered 2 s or more after its ping");
    }

    // 2.2 s is a hang, sent and logged; the fourth is logged and counted only.
    void hangsAreCountedFromTwoSecondsAndSentThreeTimes() {
        HangRig rig;
        QVERIFY(rig.setUp(QStringLiteral("count")));

        const Held first = rig.holdMainThread(2.2);
        QCOMPARE_GE(first.held, 2.2);
        QCOMPARE_GE(first.measured, first.held);
        QCOMPARE(rig.monitor->snapshot().hangEvents, 1);
        const auto sent = rig.analytics->sent(QStringLiteral("UIHang"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].parameters, (AnalyticsParameters{{"Seconds", "2-5"},
                                                          {"Phase", "early"},
                                                          {"Window", "home"},
                                                          {"LastAction", "none"},
                                                          {"ActionAgo", "none"}}));
        // One line, with the measured time to a tenth ("2.2s" unless the answer came late).
        const QStringList lines = rig.hangLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0], hangLine(first.measured, QStringLiteral("window home, last action none, none before")));

        for (int i = 0; i < 3; ++i) QCOMPARE_GE(rig.holdMainThread(2.2).measured, 2.2);
        QCOMPARE(rig.monitor->snapshot().hangEvents, 4);
        QCOMPARE(rig.analytics->sent(QStringLiteral("UIHang")).size(), 3);
        QCOMPARE(rig.hangLines().size(), 4);

        rig.monitor->end();
        const auto summary = rig.analytics->sent(QStringLiteral("SessionSummary"));
        QCOMPARE(summary.size(), 1);
        QCOMPARE(summary[0].parameters.value("UIHangs"), QStringLiteral("4"));
    }

    // The latest user action and how long before the ping it happened.
    void lastActionAndItsDistance() {
        HangRig rig;
        QVERIFY(rig.setUp(QStringLiteral("action")));

        // An action 3 s before the ping: dated back once the ping is out, so the distance
        // does not hang on how soon the next ping comes.
        bool recorded = false;
        QCOMPARE_GE(
            rig.holdMainThread(2.2,
                               [&](double) {
                                   if (recorded) return;
                                   recorded = true;
                                   rig.wallClockOffset->store(-3000);
                                   rig.monitor->recordEvent(QStringLiteral("QueryExecuted"), {{"Outcome", "ok"}});
                                   rig.wallClockOffset->store(0);
                                   // Events that are no user action never replace it.
                                   rig.monitor->recordEvent(QStringLiteral("UIHang"), {{"Seconds", "2-5"}});
                                   rig.monitor->recordEvent(QStringLiteral("OrvelLaunched"), {});
                               })
                .measured,
            2.2);
        auto sent = rig.analytics->sent(QStringLiteral("UIHang"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].parameters.value("LastAction"), QStringLiteral("QueryExecuted"));
        QCOMPARE(sent[0].parameters.value("ActionAgo"), QStringLiteral("1-5s"));

        // An action half a second into the hang happened during it.
        recorded = false;
        const Held held = rig.holdMainThread(2.2, [&](double s) {
            if (s >= 0.5 && !recorded) {
                recorded = true;
                rig.monitor->recordEvent(QStringLiteral("FeatureUsed"), {{"Feature", "edit-data"}});
            }
        });
        QCOMPARE_GE(held.measured, 2.2);
        sent = rig.analytics->sent(QStringLiteral("UIHang"));
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1].parameters.value("LastAction"), QStringLiteral("FeatureUsed"));
        QCOMPARE(sent[1].parameters.value("ActionAgo"), QStringLiteral("during"));
        QCOMPARE(rig.hangLines().value(1),
                 hangLine(held.measured, QStringLiteral("window home, last action FeatureUsed, during before")));

        rig.monitor->end();
        const auto summary = rig.analytics->sent(QStringLiteral("SessionSummary"));
        QCOMPARE(summary.size(), 1);
        QCOMPARE(summary[0].parameters.value("QueriesSucceeded"), QStringLiteral("1"));
        QCOMPARE(summary[0].parameters.value("ApplyChanges"), QStringLiteral("1"));
        QCOMPARE(summary[0].parameters.value("UIHangs"), QStringLiteral("2"));
    }
};

ORVEL_QTEST_ENTRY(telemetry_session_hangs) {
    orveltest::isolateHome();
    QApplication app(argc, argv);
    SessionHangsTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_session_hangs

#include "tst_session_hangs.moc"
