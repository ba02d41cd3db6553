// The one hop to the GUI thread and the wait for asynchronous work: inline on the GUI thread,
// one body at a time, no hop queued once the application quits, and the caller tag carried into
// the worker. The quitting cases run last: the application quits once.

#include "automation/control/MainHop.h"
#include "support/TestEnv.h"
#include "telemetry/sessions/CallerContext.h"

#include <QCoreApplication>
#include <QList>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>
#include "support/QtestEntry.h"

namespace main_hop_test {

namespace main_hop_test {

namespace {

// Runs the job on a thread of its own while the GUI thread keeps its events going; false when
// it has not finished within the limit (the thread is then left behind).
template <typename F>
bool onWorker(F job, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([job = std::move(job), done]() mutable {
        job();
        *done = true;
    });
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!*done && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!*done) {
        worker.detach();
        return false;
    }
    worker.join();
    return true;
}

}  // namespace

class MainHopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsInlineOnTheGuiThread() {
        QThread* gui = QThread::currentThread();
        int depth = 0;
        // Nothing is queued, so no event loop is needed, and a body that hops again does not
        // wait for itself.
        const int result = runOnMain([&] {
            ++depth;
            return runOnMain([&] {
                ++depth;
                return QThread::currentThread() == gui ? 7 : -1;
            });
        });
        QCOMPARE(result, 7);
        QCOMPARE(depth, 2);

        QThread* ranOn = nullptr;
        int nested = 0;
        QVERIFY(onWorker([&] {
            ranOn = runOnMain([&] {
                nested = runOnMain([] { return 3; });
                return QThread::currentThread();
            });
        }));
        QCOMPARE(ranOn, gui);
        QCOMPARE(nested, 3);
    }

    void bodiesOfTwoWorkersRunOneAfterTheOther() {
        std::mutex m;
        std::vector<int> trace;
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        const auto body = [&](int who) {
            return [&, who] {
                if (inside.fetch_add(1) != 0) ++overlaps;
                {
                    std::lock_guard lock(m);
                    trace.push_back(who);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                {
                    std::lock_guard lock(m);
                    trace.push_back(who);
                }
                inside.fetch_sub(1);
                return who;
            };
        };
        std::atomic<int> started{0};
        int a = 0, b = 0;
        QVERIFY(onWorker([&] {
            std::thread other([&] {
                ++started;
                while (started < 2) std::this_thread::yield();
                b = runOnMain(body(2));
            });
            ++started;
            while (started < 2) std::this_thread::yield();
            a = runOnMain(body(1));
            other.join();
        }));
        QCOMPARE(a, 1);
        QCOMPARE(b, 2);
        QCOMPARE(overlaps.load(), 0);
        QCOMPARE(trace.size(), size_t(4));
        QCOMPARE(trace[0], trace[1]);
        QCOMPARE(trace[2], trace[3]);
    }

    void waitForReplyCarriesTheCallerTag() {
        ConnectionLog::setCurrentCaller(QStringLiteral("cli[9]"));
        QThread* here = QThread::currentThread();
        std::optional<QString> seen;
        QThread* ranOn = nullptr;
        const QByteArray reply = waitForReply([&] {
            seen = ConnectionLog::taskCaller();
            ranOn = QThread::currentThread();
            return QByteArray(R"({"ok":true})");
        });
        QCOMPARE(reply, QByteArray(R"({"ok":true})"));
        QCOMPARE(seen, std::optional<QString>(QStringLiteral("cli[9]")));
        QVERIFY(ranOn != here);
        QCOMPARE(ConnectionLog::currentCaller(), std::optional<QString>(QStringLiteral("cli[9]")));
        QCOMPARE(ConnectionLog::taskCaller(), std::optional<QString>());

        // No tag here: none in the worker, and the worker's binding is gone afterwards.
        ConnectionLog::setCurrentCaller(std::nullopt);
        QCOMPARE(waitForReply([] { return ConnectionLog::taskCaller(); }), std::optional<QString>());
        ConnectionLog::setCurrentCaller(std::nullopt);
    }

    void waitForReplyKeepsAReplyThatCameFirst() {
        // Work that is done before this thread waits: the semaphore keeps the release.
        for (int i = 0; i < 200; ++i) QCOMPARE(waitForReply([i] { return i; }), i);
        // And work that finishes long after.
        QCOMPARE(waitForReply([] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                     return QStringLiteral("late");
                 }),
                 QStringLiteral("late"));
    }

    void waitForReplyStartsWhenThePoolIsBusy() {
        // Every pool thread waits for something; a new wait still gets a worker.
        QThreadPool* pool = QThreadPool::globalInstance();
        std::atomic<bool> release{false};
        std::atomic<int> blocked{0};
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([&] {
                ++blocked;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
        while (blocked < pool->maxThreadCount()) std::this_thread::yield();
        int got = 0;
        const bool finished = onWorker([&got] { got = waitForReply([] { return 11; }); }, std::chrono::seconds(10));
        release = true;
        pool->waitForDone();
        QVERIFY(finished);
        QCOMPARE(got, 11);
    }

    void aHopQueuedBeforeQuitStillRuns() {
        struct Seen {
            std::atomic<bool> hopping{false};
            std::atomic<bool> ran{false};
            std::atomic<bool> done{false};
            QByteArray reply;
        };
        auto seen = std::make_shared<Seen>();
        std::thread worker;
        QTimer::singleShot(0, qApp, [&worker, seen] {
            worker = std::thread([seen] {
                seen->hopping = true;
                seen->reply = runOnMain([seen] {
                    seen->ran = true;
                    return QByteArray("ran");
                });
                seen->done = true;
            });
            while (!seen->hopping) std::this_thread::yield();
            // The worker has queued its hop by now; the loop ends before it takes it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            QCoreApplication::quit();
        });
        QCoreApplication::exec();
        QVERIFY(MainHop::quitting());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!seen->done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!seen->done) {
            worker.detach();
            QFAIL("the hop queued before quit never ran");
        }
        worker.join();
        QVERIFY(seen->ran);
        QCOMPARE(seen->reply, QByteArray("ran"));
    }

    void afterQuitAHopAnswersAtOnce() {
        QVERIFY(MainHop::quitting());
        // Kept on the heap: a worker stuck in a hop is left behind, not joined.
        struct Seen {
            QByteArray reply;
            int number = -1;
            QList<int> list{1};
            std::atomic<bool> ranBody{false};
            std::atomic<bool> done{false};
        };
        auto seen = std::make_shared<Seen>();
        // No event loop runs here: a queued hop would never come back.
        std::thread worker([seen] {
            seen->reply = runOnMain([seen] {
                seen->ranBody = true;
                return QByteArray("ran");
            });
            seen->number = runOnMain([] { return 5; });
            seen->list = runOnMain([] { return QList<int>{1, 2}; });
            runOnMain([seen] { seen->ranBody = true; });
            seen->done = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!seen->done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!seen->done) {
            worker.detach();
            QFAIL("a hop after quit was queued and never answered");
        }
        worker.join();
        QCOMPARE(seen->reply, QByteArray(R"({"ok":false,"error":"Orvel is quitting"})"));
        QCOMPARE(seen->number, 0);
        QVERIFY(seen->list.isEmpty());
        QVERIFY(!seen->ranBody);
        // On the GUI thread the body still runs inline.
        QCOMPARE(runOnMain([] { return 4; }), 4);
    }
};

}  // namespace main_hop_test

ORVEL_QTEST_ENTRY(automation_main_hop) {
    orveltest::isolateHome();
    QCoreApplication app(argc, argv);
    main_hop_test::MainHopTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace main_hop_test

#include "main_hop_test.moc"
