#include "support_hangs.h"

#include <QRegularExpression>
#include <QtTest>

using namespace sessiontest;

class SessionHangsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // 1.9 s is no hang; 2.2 s is one, sent and logged; the fourth is logged and counted only.
    void hangsAreCountedFromTwoSecondsAndSentThreeTimes() {
        HangRig rig;
        QVERIFY(rig.setUp(QStringLiteral("count")));

        QCOMPARE_GT(rig.holdMainThread(1.9), 0.0);
        QCOMPARE(rig.monitor->snapshot().hangEvents, 0);
        QVERIFY(rig.analytics->sent(QStringLiteral("UIHang")).isEmpty());
        QVERIFY(rig.hangLines().isEmpty());

        QCOMPARE_GT(rig.holdMainThread(2.2), 0.0);
        QCOMPARE(rig.monitor->snapshot().hangEvents, 1);
        const auto sent = rig.analytics->sent(QStringLiteral("UIHang"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].parameters, (AnalyticsParameters{{"Seconds", "2-5"},
                                                          {"Phase", "early"},
                                                          {"Window", "home"},
                                                          {"LastAction", "none"},
                                                          {"ActionAgo", "none"}}));
        const QStringList lines = rig.hangLines();
        QCOMPARE(lines.size(), 1);
        static const QRegularExpression line(QStringLiteral(
            "^hang: main thread unresponsive for 2\\.\\ds \\(window home, last action none, none before\\)$"));
        QVERIFY2(line.match(lines[0]).hasMatch(), qPrintable(lines[0]));

        for (int i = 0; i < 3; ++i) QCOMPARE_GT(rig.holdMainThread(2.2), 0.0);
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
        rig.monitor->recordEvent(QStringLiteral("QueryExecuted"), {{"Outcome", "ok"}});
        // Events that are no user action never replace it.
        rig.monitor->recordEvent(QStringLiteral("UIHang"), {{"Seconds", "2-5"}});
        rig.monitor->recordEvent(QStringLiteral("OrvelLaunched"), {});
        QTest::qWait(2000);

        QCOMPARE_GT(rig.holdMainThread(2.2), 0.0);
        auto sent = rig.analytics->sent(QStringLiteral("UIHang"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].parameters.value("LastAction"), QStringLiteral("QueryExecuted"));
        QCOMPARE(sent[0].parameters.value("ActionAgo"), QStringLiteral("1-5s"));

        // An action half a second into the hang happened during it.
        bool recorded = false;
        const double held = rig.holdMainThread(2.2, [&](double s) {
            if (s >= 0.5 && !recorded) {
                recorded = true;
                rig.monitor->recordEvent(QStringLiteral("FeatureUsed"), {{"Feature", "edit-data"}});
            }
        });
        QCOMPARE_GT(held, 0.0);
        sent = rig.analytics->sent(QStringLiteral("UIHang"));
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1].parameters.value("LastAction"), QStringLiteral("FeatureUsed"));
        QCOMPARE(sent[1].parameters.value("ActionAgo"), QStringLiteral("during"));
        QVERIFY2(rig.hangLines().value(1).endsWith(QStringLiteral("(window home, last action FeatureUsed, during before)")),
                 qPrintable(rig.hangLines().value(1)));

        rig.monitor->end();
        const auto summary = rig.analytics->sent(QStringLiteral("SessionSummary"));
        QCOMPARE(summary.size(), 1);
        QCOMPARE(summary[0].parameters.value("QueriesSucceeded"), QStringLiteral("1"));
        QCOMPARE(summary[0].parameters.value("ApplyChanges"), QStringLiteral("1"));
        QCOMPARE(summary[0].parameters.value("UIHangs"), QStringLiteral("2"));
    }
};

int main(int argc, char** argv) {
    orveltest::isolateHome();
    QApplication app(argc, argv);
    SessionHangsTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

#include "tst_session_hangs.moc"
