#include "connect/CoreCallExecutor.h"
#include "support/TestEnv.h"
#include "TickWatch.h"

#include <QApplication>
#include <QtTest>

#include <atomic>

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
        QThread* deliveredOn = nullptr;
        QThread* continuedOn = nullptr;
        std::optional<int> delivered, continued;

        QFuture<int> future = CoreCallExecutor::shared().submit(
            [&] {
                jobThread = QThread::currentThread();
                poolBusy = CoreCallExecutor::shared().pool().activeThreadCount();
                QThread::msleep(1000);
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

        QTRY_VERIFY_WITH_TIMEOUT(delivered.has_value() && continued.has_value(), 5000);
        QCOMPARE(*delivered, 17);
        QCOMPARE(*continued, 17);
        QVERIFY(jobThread.load() != nullptr);
        QVERIFY(jobThread.load() != QThread::currentThread());
        QVERIFY(poolBusy.load() >= 1);
        QCOMPARE(deliveredOn, QThread::currentThread());
        QCOMPARE(continuedOn, QThread::currentThread());
        QVERIFY2(watch.maxGap() <= 250, qPrintable(QString::number(watch.maxGap())));
        QVERIFY(watch.ticks() >= 40);
    }
};

int main(int argc, char** argv) {
    orveltest::isolateHome();
    QApplication app(argc, argv);
    GuiThreadTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

#include "tst_gui_thread.moc"
