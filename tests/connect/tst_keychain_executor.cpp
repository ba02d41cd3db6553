/*
 * Saves, reads and deletes one secret in a test keyring through CoreCallExecutor, and checks that
 * values return on the GUI thread while its event loop keeps turning. The steps build on each
 * other: a step's job is submitted after the result of the one before has been delivered, and they
 * share one random owner id. A TickWatch started before the first job covers the whole run.
 */
#include "connect/CoreCallExecutor.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"
#include "support/TestEnv.h"
#include "support/TickWatch.h"

#include <QApplication>
#include <QtTest>

#include <atomic>
#include "support/QtestEntry.h"

namespace tst_keychain_executor {

// Secret Service calls block on D-Bus, so they go through the executor like core calls: the
// GUI thread asks, a pool thread waits for gnome-keyring, the value comes back to the GUI thread.
class KeychainExecutorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Has to run before the first KeychainStore call, so that the secrets go to the test keyring.
    void initTestCase() { orveltest::useTestKeyring(); }

    void secretReadThroughTheExecutorLeavesTheGuiThreadFree() {
        QVERIFY(CoreCallExecutor::onGuiThread());
        // A fresh id for each run, so an item left by an earlier one can't be mistaken for this
        // one.
        const QUuid owner = QUuid::createUuid();
        // Accents, a symbol and spaces show that the text survives the round trip unchanged.
        const QString value = QStringLiteral("s3cr\u00e9t \u2603 with spaces");
        TickWatch watch;
        // Written on the pool thread and read on this one, hence atomic.
        std::atomic<QThread*> worker{nullptr};

        std::optional<bool> saved;
        CoreCallExecutor::deliver(CoreCallExecutor::shared().submit(
                                      [&] {
                                          worker = QThread::currentThread();
                                          return KeychainStore::save(value, owner, SecretSlot::secret,
                                                                     SecretScope::synced);
                                      },
                                      CoreCallPriority::userInitiated),
                                  this, [&](bool ok) { saved = ok; });
        // The jobs and callbacks capture locals by reference, so the test has to wait here before
        // it goes on.
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 60000);
        QVERIFY(*saved);

        // The outer optional tells whether the callback has run, the inner one whether the item
        // exists. With a single optional, a missing item would look like a result still on its
        // way.
        std::optional<std::optional<QString>> read;
        QThread* deliveredOn = nullptr;
        CoreCallExecutor::deliver(
            CoreCallExecutor::shared().submit([&] { return KeychainStore::read(owner, SecretSlot::secret); },
                                              CoreCallPriority::userInitiated),
            this, [&](const std::optional<QString>& v) {
                deliveredOn = QThread::currentThread();
                read = v;
            });
        QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 60000);
        QCOMPARE(*read, std::optional<QString>(value));
        QCOMPARE(deliveredOn, QThread::currentThread());
        QVERIFY(worker.load() != QThread::currentThread());

        // A missing item comes back as none, the same way.
        std::optional<std::optional<QString>> missing;
        CoreCallExecutor::deliver(CoreCallExecutor::shared().submit(
                                      [&] {
                                          // Deleting and reading in one job fixes their order; two
                                          // separate jobs could run side by side on the pool.
                                          KeychainStore::deleteItem(owner, SecretSlot::secret);
                                          return KeychainStore::read(owner, SecretSlot::secret);
                                      },
                                      CoreCallPriority::utility),
                                  this, [&](const std::optional<QString>& v) { missing = v; });
        QTRY_VERIFY_WITH_TIMEOUT(missing.has_value(), 60000);
        // The wait above proved the outer optional filled, so an empty inner one means "not
        // found".
        QCOMPARE(*missing, std::optional<QString>());

        QVERIFY2(
            watch.maxStall() <= 250,
            qPrintable(QStringLiteral("stalled %1 ms (largest gap %2 ms)").arg(watch.maxStall()).arg(watch.maxGap())));
    }
};

ORVEL_QTEST_ENTRY(connect_keychain_executor) {
    orveltest::isolateHome();
    QApplication app(argc, argv);
    KeychainExecutorTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_keychain_executor

#include "tst_keychain_executor.moc"
