/*
 * Checks the shared executor that runs blocking core calls on its own pool of 16 threads, and the
 * wrapper that takes over the texts those calls return. A job goes in through submit(), which
 * gives back a future; deliver() then hands the result to a context object through that object's
 * event loop, so the tests have to pump events while they wait. Most executor tests hold jobs on a
 * semaphore to fix who runs and who queues. All of them share one pool, so a test has to release
 * its held jobs, or the next one starts with fewer free threads.
 */
#include "connect/CoreCallExecutor.h"
#include "connect/CoreText.h"
#include "qx.h"
#include "support/TestEnv.h"
#include "support/ThreadState.h"
#include "telemetry/ConnectionLog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace executor_test {

namespace {

// Runs the GUI thread's events until the condition holds; false after the time-out, which is
// generous because a loaded machine can take long to start pool threads.
template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs = 30000) {
    // The condition is tested before the clock, so one that already holds returns true without
    // processing any event. Pumping events matters because deliveries arrive through this thread's
    // event loop; a plain sleep would never let them in.
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Lets the GUI thread run for a while, so that anything queued to it would arrive.
void settle(int ms) {
    // Used before checking that something did not happen. There is no condition to wait for in
    // that case, so the full time is always spent.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

CoreCallExecutor& executor() { return CoreCallExecutor::shared(); }

}  // namespace

// First test of this executable, so the eight threads really make the first call.
TEST(CoreCallExecutor, FirstUseFromEightThreadsMakesOneInstance) {
    constexpr int threads = 8;
    // Holds each thread until the eighth has arrived, so that the calls to shared() fall as close
    // together as possible.
    std::latch start(threads);
    // Sized up front: each thread writes only its own element, and the joins below come before the
    // first read, so no lock is needed.
    std::vector<CoreCallExecutor*> seen(threads, nullptr);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = &CoreCallExecutor::shared();
        });
    }
    for (auto& w : workers) w.join();
    for (CoreCallExecutor* e : seen) EXPECT_EQ(e, seen.front());
    EXPECT_EQ(seen.front()->pool().objectName(), QStringLiteral("com.varnholt.orvel.core-calls"));
    EXPECT_EQ(seen.front()->pool().maxThreadCount(), 16);
    // A pool of its own keeps unrelated work on Qt's global pool from using up the 16 slots.
    EXPECT_NE(&seen.front()->pool(), QThreadPool::globalInstance());
}

TEST(CoreCallExecutor, RunsAtMostSixteenAndTheSeventeenthWhenOneIsReleased) {
    // One more than the pool has threads.
    constexpr int jobs = 17;
    QSemaphore gate;
    std::atomic<int> running{0}, maxRunning{0};
    // Atomics cannot be moved, so the vector gets its final size here and must not grow.
    std::vector<std::atomic<bool>> started(jobs);
    std::vector<QFuture<int>> futures;
    for (int i = 0; i < jobs; ++i) {
        futures.push_back(executor().submit(
            [&, i] {
                started[i] = true;
                const int now = ++running;
                int seen = maxRunning.load();
                // Raises the maximum without losing a higher value from another thread. Say the
                // maximum is 4 and this job counts 5 while another stores 6: the exchange fails,
                // reloads seen as 6, and the loop ends with 6 kept.
                while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
                }
                // Blocks the pool thread itself, which is what keeps the slot occupied. The count
                // is lowered before the job returns, so the job that takes over the slot counts 16
                // again and not 17.
                gate.acquire();
                --running;
                return i;
            },
            CoreCallPriority::userInitiated));
    }
    const auto startedCount = [&] {
        int n = 0;
        for (const auto& s : started) n += s.load() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return startedCount() == 16; }));
    // Sixteen started jobs do not yet show that the seventeenth stays back; this gives it time to
    // start wrongly.
    settle(300);
    EXPECT_EQ(startedCount(), 16);
    EXPECT_EQ(running.load(), 16);
    EXPECT_FALSE(started[16].load()) << "first in, first out: the last one waits";

    // One permit lets one job end and so frees one slot. With the 16 permits below that makes 17,
    // one for each job.
    gate.release(1);
    EXPECT_TRUE(waitUntil([&] { return started[16].load(); }));
    gate.release(16);
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& f : futures)
            if (!f.isFinished()) return false;
        return true;
    }));
    EXPECT_EQ(maxRunning.load(), 16);
    for (int i = 0; i < jobs; ++i) EXPECT_EQ(futures[i].result(), i);
}

// A thread that waits on the future of a job still queued does not take the job over: the job
// waits for a pool thread, so the waiting thread never runs a core call and the limit holds.
TEST(CoreCallExecutor, WaitingOnAQueuedJobNeverRunsItOnTheWaitingThread) {
    constexpr int blockers = 16;
    QSemaphore gate;
    std::atomic<int> running{0}, maxRunning{0};
    std::vector<QFuture<int>> held;
    for (int i = 0; i < blockers; ++i) {
        held.push_back(executor().submit(
            [&] {
                const int now = ++running;
                int seen = maxRunning.load();
                while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
                }
                gate.acquire();
                --running;
                return 0;
            },
            CoreCallPriority::utility));
    }
    // Every slot must be taken before the next submit, or the job would start at once and never be
    // queued.
    ASSERT_TRUE(waitUntil([&] { return running.load() == blockers; }));
    // Starts as null so that a job that never ran can be told from one that ran on another thread.
    std::atomic<QThread*> ranOn{nullptr};
    QFuture<int> queued = executor().submit(
        [&] {
            ranOn = QThread::currentThread();
            return 17;
        },
        CoreCallPriority::userInitiated);
    // The pool is freed only once this thread sleeps in its wait for the queued job.
    const pid_t waiting = orveltest::kernelThreadId();
    // The release needs a thread of its own, as this one is about to block. The kernel thread id
    // was taken beforehand because the releaser would only get its own.
    std::thread releaser([&] {
        EXPECT_TRUE(orveltest::waitUntilAsleep(waiting));
        gate.release(blockers);
    });
    // Qt can run a job that has not started on the thread that waits for its future, if the future
    // knows the job. That shortcut must not happen here.
    queued.waitForFinished();
    releaser.join();
    EXPECT_EQ(queued.result(), 17);
    EXPECT_NE(ranOn.load(), nullptr);
    EXPECT_NE(ranOn.load(), QThread::currentThread()) << "the waiting thread ran the queued job";
    EXPECT_LE(maxRunning.load(), blockers);
    // The held jobs use the semaphore and counters on this stack, so they have to end before the
    // test returns.
    for (auto& f : held) f.waitForFinished();
}

// The priority labels a job; it never lets a later job overtake an earlier one.
TEST(CoreCallExecutor, QueuedJobsStartInSubmissionOrderWhateverTheirPriority) {
    QSemaphore blockers;
    std::atomic<int> blocked{0};
    for (int i = 0; i < 16; ++i) {
        // The future is dropped on purpose: that neither cancels the job nor waits for it. The
        // counter and the pool's thread count stand in for it below.
        executor().submit(
            [&] {
                ++blocked;
                blockers.acquire();
            },
            CoreCallPriority::userInitiated);
    }
    ASSERT_TRUE(waitUntil([&] { return blocked.load() == 16; }));

    std::mutex orderLock;
    std::vector<int> order;
    std::vector<QFuture<void>> queued;
    for (int i = 0; i < 8; ++i) {
        // Even jobs get utility and odd ones userInitiated. A pool that sorted by priority would
        // give 1, 3, 5, 7, 0, 2, 4, 6 instead of the submission order.
        const auto priority = i % 2 ? CoreCallPriority::userInitiated : CoreCallPriority::utility;
        queued.push_back(executor().submit(
            [&, i] {
                const std::lock_guard<std::mutex> guard(orderLock);
                order.push_back(i);
            },
            priority));
    }
    // One slot frees up; the queued jobs pass through it one after the other.
    blockers.release(1);
    // The other 15 blockers stay until the last queued job is done. Freed earlier, they would let
    // several queued jobs run side by side, and the recorded order would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return queued.back().isFinished(); }));
    blockers.release(15);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The blockers refer to locals of this test and left no futures to wait on, so an idle pool is
    // the sign that they are gone.
    ASSERT_TRUE(waitUntil([&] { return executor().pool().activeThreadCount() == 0; }));
}

// The requester goes away while the job is held at the gate, first by a direct delete, then by a
// deferred one. In both rounds the job has to finish and the callback must stay silent.
TEST(CoreCallExecutor, DeletedRequesterGetsNothingWhileItsJobRunsToItsEnd) {
    QSemaphore gate;
    std::atomic<bool> ranToEnd{false};
    bool delivered = false;
    auto* requester = new QObject;
    const QFuture<int> future = executor().submit(
        [&] {
            gate.acquire();
            ranToEnd = true;
            return 42;
        },
        CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(future, requester, [&](int) { delivered = true; });
    // Deleted before the gate opens, so the result is certain to come after its receiver is gone.
    delete requester;
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }));
    // A finished future says nothing about a delivery still queued to this thread, so events run a
    // little longer.
    settle(100);
    EXPECT_TRUE(ranToEnd.load());
    EXPECT_FALSE(delivered);
    EXPECT_EQ(future.result(), 42) << "the result is kept for whoever still holds the future";

    // Destroyed later, through the event loop, while the job still runs: the same.
    auto* second = new QObject;
    std::atomic<bool> secondRan{false};
    const QFuture<void> f2 = executor().submit(
        [&] {
            gate.acquire();
            secondRan = true;
        },
        CoreCallPriority::userInitiated);
    // For a future without a value the callback takes no argument.
    CoreCallExecutor::deliver(f2, second, [&] { delivered = true; });
    const QPointer<QObject> watch(second);
    second->deleteLater();
    // processEvents() leaves deferred deletes alone outside a running loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Makes sure the deferred delete really took place before the job is let go; otherwise this
    // round would test a living receiver.
    ASSERT_TRUE(watch.isNull());
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return f2.isFinished(); }));
    settle(100);
    EXPECT_TRUE(secondRan.load());
    EXPECT_FALSE(delivered);
}

namespace {

// A session-like owner whose close is submitted and not awaited. The job takes the handle only.
class FakeSession : public QObject {
public:
    // The list and its lock are shared pointers because the job outlives both the session and the
    // call that submitted it.
    FakeSession(qint64 handle, std::shared_ptr<std::vector<qint64>> closed, std::shared_ptr<std::mutex> lock)
        : m_handle(handle), m_closed(std::move(closed)), m_lock(std::move(lock)) {}
    void close() {
        // Copies the members into the job instead of capturing this, which would dangle once the
        // session is deleted.
        executor().submit(
            [handle = m_handle, closed = m_closed, lock = m_lock] {
                // Delays the write so that the owner is normally gone by the time it happens.
                QThread::msleep(100);
                const std::lock_guard<std::mutex> guard(*lock);
                closed->push_back(handle);
            },
            CoreCallPriority::utility);
    }

private:
    qint64 m_handle;
    std::shared_ptr<std::vector<qint64>> m_closed;
    std::shared_ptr<std::mutex> m_lock;
};

}  // namespace

TEST(CoreCallExecutor, CloseSubmittedWithoutAwaitingRunsAfterItsOwnerIsGone) {
    auto closed = std::make_shared<std::vector<qint64>>();
    auto lock = std::make_shared<std::mutex>();
    auto* session = new FakeSession(7, closed, lock);
    session->close();
    delete session;
    // Reads under the same lock the job writes with, since the list is filled on a pool thread.
    EXPECT_TRUE(waitUntil([&] {
        const std::lock_guard<std::mutex> guard(*lock);
        return *closed == std::vector<qint64>{7};
    }));
}

TEST(CoreCallExecutor, DeliversOnTheContextThread) {
    QObject context;
    // Plain variables are enough: the job writes jobThread before it finishes, and the delivery
    // that sets value comes after that. The other two are written on this thread.
    QThread* jobThread = nullptr;
    QThread* deliveredOn = nullptr;
    std::optional<QString> value;
    const auto future = executor().submit(
        [&] {
            jobThread = QThread::currentThread();
            return QStringLiteral("done");
        },
        CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(future, &context, [&](const QString& v) {
        deliveredOn = QThread::currentThread();
        value = v;
    });
    ASSERT_TRUE(waitUntil([&] { return value.has_value(); }));
    EXPECT_EQ(*value, QStringLiteral("done"));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
    EXPECT_NE(jobThread, QThread::currentThread());
}

namespace {

// Takes the caller tag of the thread it runs on, so it must be called inside the job whose tag is
// to be logged.
ConnectionLog::Entry logEntry(const char* event) {
    ConnectionLog::Entry e;
    e.at = QDateTime::currentDateTimeUtc();
    e.event = QString::fromLatin1(event);
    e.server = ConnectionLog::serverKey(QStringLiteral("127.0.0.1"), 5432);
    e.kind = QStringLiteral("postgres");
    ConnectionLog::setCaller(e, ConnectionLog::taskCaller());
    return e;
}

}  // namespace

// The tag is bound for one job's run only: a pool thread that later runs untagged work must
// not carry it over, also not after a job that threw.
TEST(CoreCallExecutor, CallerTagIsBoundForItsJobAloneAndReachesTheConnectionLog) {
    const QString logFolder = ConnectionLog::directory();
    // Checked before the first append, so that the test never writes to a log outside the test
    // home.
    ASSERT_TRUE(logFolder.startsWith(QString::fromStdString(orveltest::testHome()))) << logFolder.toStdString();

    QFuture<QThread*> tagged;
    QFuture<void> throwing;
    std::atomic<QThread*> throwingThread{nullptr};
    {
        // The tag belongs to the submitting thread for the length of this block. The jobs may well
        // run after the block has ended, so submit() has to take the tag along.
        ConnectionLog::TaskCallerScope scope(QStringLiteral("agent-1"));
        tagged = executor().submit(
            [] {
                ConnectionLog::append(logEntry("login"));
                return QThread::currentThread();
            },
            CoreCallPriority::userInitiated);
        throwing = executor().submit(
            [&] {
                throwingThread = QThread::currentThread();
                throw std::runtime_error("job failed");
            },
            CoreCallPriority::utility);
    }
    ASSERT_TRUE(waitUntil([&] { return tagged.isFinished() && throwing.isFinished(); }));
    // Waiting on the future rethrows what the job threw, with its original type.
    EXPECT_THROW(throwing.waitForFinished(), std::runtime_error);
    QThread* const taggedThread = tagged.result();

    // Untagged jobs until they have landed on the threads that ran the tagged and the throwing
    // one; each of them writes a line and reports the tag it saw.
    bool onTaggedThread = false, onThrowingThread = false;
    // A test cannot choose the pool thread, so it keeps submitting, at most 256 times, until both
    // threads have been seen. If the tagged and the throwing job shared a thread, a single hit
    // sets both flags.
    for (int i = 0; i < 256 && !(onTaggedThread && onThrowingThread); ++i) {
        const auto untagged = executor().submit(
            [] {
                const auto seen = ConnectionLog::taskCaller();
                ConnectionLog::append(logEntry("closed"));
                return std::make_pair(QThread::currentThread(), seen);
            },
            CoreCallPriority::utility);
        ASSERT_TRUE(waitUntil([&] { return untagged.isFinished(); }));
        const auto [thread, seen] = untagged.result();
        EXPECT_FALSE(seen.has_value()) << seen.value_or(QString()).toStdString();
        onTaggedThread = onTaggedThread || thread == taggedThread;
        onThrowingThread = onThrowingThread || thread == throwingThread.load();
    }
    EXPECT_TRUE(onTaggedThread) << "no untagged job ran on the tagged job's thread";
    EXPECT_TRUE(onThrowingThread) << "no untagged job ran on the throwing job's thread";
    EXPECT_FALSE(ConnectionLog::taskCaller().has_value()) << "the submitting thread's scope has ended";

    ConnectionLog::ReadResult read;
    // The read runs on the log's own queue, and sync() returns only after it, so filling a local
    // by reference works.
    ConnectionLog::queue().sync([&] { read = ConnectionLog::read(logFolder, ConnectionLog::Query{}); });
    // One login line and at least one closed line; how many closed lines there are depends on how
    // long the loop above took.
    ASSERT_GE(read.entries.size(), 2);
    // The oldest line is the tagged job's only as long as no earlier test in this process has
    // written to the log.
    const ConnectionLog::Entry& first = read.entries.back();  // newest first
    EXPECT_EQ(first.event, QStringLiteral("login"));
    EXPECT_EQ(first.caller, std::optional<QString>(QStringLiteral("agent-1")));
    EXPECT_EQ(first.origin, QStringLiteral("automation"));
    // Stops one short of the end, where the login line sits: with four entries it checks 0, 1 and
    // 2.
    for (qsizetype i = 0; i + 1 < read.entries.size(); ++i) {
        EXPECT_EQ(read.entries[i].event, QStringLiteral("closed"));
        EXPECT_FALSE(read.entries[i].caller.has_value());
        EXPECT_EQ(read.entries[i].origin, QStringLiteral("app"));
    }
}

TEST(CoreCallExecutor, ExplicitCallerTagWinsOverTheSubmittingThreadsScope) {
    ConnectionLog::TaskCallerScope scope(QStringLiteral("agent-1"));
    // Three cases exist: no tag argument takes the scope's tag, as in the test above, a given tag
    // replaces it, and an explicit nullopt means no tag at all and not a fallback to the scope.
    const auto explicitTag = executor().submit([] { return ConnectionLog::taskCaller(); },
                                               CoreCallPriority::userInitiated, QStringLiteral("agent-2"));
    const auto noTag =
        executor().submit([] { return ConnectionLog::taskCaller(); }, CoreCallPriority::userInitiated, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return explicitTag.isFinished() && noTag.isFinished(); }));
    EXPECT_EQ(explicitTag.result(), std::optional<QString>(QStringLiteral("agent-2")));
    EXPECT_EQ(noTag.result(), std::nullopt);
}

TEST(CoreCallExecutor, JobThatThrowsDeliversNothing) {
    QObject context;
    bool delivered = false;
    // The return type is spelled out because a body that only throws would be deduced as void, and
    // the future would not be a QFuture<int>.
    const QFuture<int> future =
        executor().submit([]() -> int { throw std::runtime_error("no"); }, CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(future, &context, [&](int) { delivered = true; });
    // A job that threw still counts as finished, so the wait ends and a wrong delivery would have
    // its chance in settle().
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }));
    settle(50);
    EXPECT_FALSE(delivered);
}

// A future cancelled before it held a value (a promise given up) delivers nothing and never
// reads its empty result.
TEST(CoreCallExecutor, FutureCancelledWithoutAValueDeliversNothing) {
    QObject context;
    bool delivered = false;
    QPromise<int> promise;
    promise.start();
    CoreCallExecutor::deliver(promise.future(), &context, [&](int) { delivered = true; });
    // Cancelled after start() and before any result was added, so the future finishes with nothing
    // in it to read.
    promise.future().cancel();
    promise.finish();
    // The watcher is gone once its finished handler has run.
    ASSERT_TRUE(waitUntil([&] {
        // The events run by waitUntil() leave deferred deletes alone, so the watcher, a child of
        // the context, would otherwise stay and the wait would time out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return context.findChildren<QFutureWatcherBase*>().isEmpty();
    }));
    EXPECT_FALSE(delivered);
}

TEST(CoreText, TakesOverTheCoreText) {
    // Null means that no reply came, which differs from an empty reply: both have empty bytes, and
    // only hasReply() tells them apart.
    const CoreText none(nullptr);
    EXPECT_FALSE(none.hasReply());
    EXPECT_TRUE(none.bytes().isEmpty());

    // The text has to come from malloc, as strdup's does, because the wrapper takes it over; a
    // string literal must not be passed.
    const CoreText empty(strdup(""));
    EXPECT_TRUE(empty.hasReply());
    EXPECT_TRUE(empty.bytes().isEmpty());

    // The two-byte sequences c3 bc and c3 9f have to come back as one character each, which shows
    // that text() decodes UTF-8.
    const CoreText text(strdup("{\"ok\":true,\"name\":\"gr\xc3\xbc\xc3\x9f\"}"));
    EXPECT_TRUE(text.hasReply());
    EXPECT_EQ(text.text(), QString::fromUtf8("{\"ok\":true,\"name\":\"gr\u00fc\u00df\"}"));
}

namespace {

// Shaped like a core function: copies its arguments into a malloc'ed text the caller frees.
char* echo(int64_t handle, const char* path, int mode) {
    const std::string out = std::to_string(handle) + "|" + path + "|" + std::to_string(mode);
    // The local string dies on return, so the caller gets a malloc'ed copy.
    return strdup(out.c_str());
}

// Atomic because a pool thread writes it and the test's thread reads it.
std::atomic<int64_t> closedHandle{0};
void closeHandle(int64_t handle) { closedHandle = handle; }

}  // namespace

// On a pool thread: the core's own plain-text driver list, and a core-shaped function that
// shows how numbers and UTF-8 texts go in.
TEST(CoreText, CallsTheCoreOnAPoolThread) {
    const auto future = executor().submit(
        [] {
            const CoreText drivers = CoreText::call(QXSQLDrivers);
            // The temporary UTF-8 array lives until the end of this statement, long enough because
            // echo copies the path before it returns. The expected 987654|/täst|2 shows that all
            // three arguments arrive in order and unharmed.
            const CoreText echoed = CoreText::call(echo, qint64(987654), QStringLiteral("/t\u00e4st").toUtf8(), 2);
            // For core functions that return no text, so there is nothing to take over.
            CoreText::callPlain(closeHandle, qint64(41));
            return std::make_pair(drivers, echoed);
        },
        CoreCallPriority::userInitiated);
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }));
    const auto [drivers, echoed] = future.result();
    EXPECT_TRUE(drivers.hasReply());
    EXPECT_FALSE(drivers.text().contains(QLatin1Char('{')))
        << "a plain list, not JSON: " << drivers.bytes().toStdString();
    EXPECT_EQ(echoed.text(), QStringLiteral("987654|/t\u00e4st|2"));
    EXPECT_EQ(closedHandle.load(), 41);
}

TEST(CoreTextDeathTest, RefusesTheGuiThreadInDebugBuilds) {
#ifdef QT_NO_DEBUG
    GTEST_SKIP() << "the check is an assertion, compiled out of this build";
#else
    // This style starts the program anew for the child. A bare fork would copy only the calling
    // thread, while the pool threads of earlier tests may still exist in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The test body runs on the GUI thread, so the call has to abort, with these words in its
    // error output.
    EXPECT_DEATH(CoreText::call(QXSQLDrivers), "GUI thread");
#endif
}

}  // namespace executor_test
