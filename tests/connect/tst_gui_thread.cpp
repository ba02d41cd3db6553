#include "connect/CoreCallExecutor.h"
#include "support/TestEnv.h"
#include "support/TickWatch.h"

#include <QApplication>
#include <QtTest>

#include <atomic>
#include "support/QtestEntry.h"

namespace tst_gui_thread {

class GuiThreadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A one-second job started from the GUI thread: it runs on a pool thread, the ticks go on,
    // and the result comes back on the GUI thread, through deliver() and through Qt's own
    // continuation with a context.
    void longJobLeavesTheGuiThreadFree() {
        QVERIFY(CoreCallExecutor::onGuiThread());
        TickWatch watch;
        std::atomic<QThread*> jobThread{nullptr};
        std::atomic<int> poolBusy{0};
        std::atomic<int> ticksDuringJob{-1};
        QThread* deliveredOn = nullptr;
        QThread* continuedOn = nullptr;
        std::optional<int> delivered, continued;

        QFuture<int> future = CoreCallExecutor::shared().submit(
            [&] {
                jobThread = QThread::currentThread();
                poolBusy = CoreCallExecutor::shared().pool().activeThreadCount();
                const int ticksBefore = watch.ticks();
                QThread::msleep(1000);
                ticksDuringJob = watch.ticks() - ticksBefore;
                return 17;
            },
            CoreCallPriority::userInitiated);
        CoreCallExecutor::deliver(future, this, [&](int v) {
            deliveredOn = QThread::currentThread();
            delivered = v;
        });
        future.then(this, [&](int v) {
            continuedOn = QThread::currentThread();
            continued = v;
        });

        QTRY_VERIFY_WITH_TIMEOUT(delivered.has_value() && continued.has_value(), 30000);
        QCOMPARE(*delivered, 17);
        QCOMPARE(*continued, 17);
        QVERIFY(jobThread.load() != nullptr);
        QVERIFY(jobThread.load() != QThread::currentThread());
        QVERIFY(poolBusy.load() >= 1);
        QCOMPARE(deliveredOn, QThread::currentThread());
        QCOMPARE(continuedOn, QThread::currentThread());
        QVERIFY2(
            watch.maxStall() <= 250,
            qPrintable(QStringLiteral("stalled %1 ms (largest gap %2 ms)").arg(watch.maxStall()).arg(watch.maxGap())));
        QVERIFY2(ticksDuringJob.load() >= 1, "the GUI thread did not turn while the job held its pool thread");
    }

    // The watch itself: a GUI thread that blocks shows up as a stall however idle the machine.
    void blockingTheGuiThreadShowsAsAStall() {
        TickWatch watch;
        QTRY_VERIFY_WITH_TIMEOUT(watch.ticks() >= 2, 30000);
        QThread::msleep(400);
        QTRY_VERIFY_WITH_TIMEOUT(watch.ticks() >= 4, 30000);
        QVERIFY2(watch.maxStall() >= 300, qPrintable(QString::number(watch.maxStall())));
    }
};

ORVEL_QTEST_ENTRY(connect_gui_thread) {
    orveltest::isolateHome();
    QApplication app(argc, argv);
    GuiThreadTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_gui_thread

#include "tst_gui_thread.moc"
