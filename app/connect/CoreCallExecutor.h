#pragma once

#include "telemetry/sessions/CallerContext.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QRunnable>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// How urgent a job is: user-initiated for connects, opens, queries, reads and cancels, utility
// for closing sessions and shells. It labels the job only: jobs start in the order they were
// submitted whatever their priority, and this system has no thread classes to map it onto.
enum class CoreCallPriority { userInitiated, utility };

// The one pool on which blocking calls into the connection core run: at most 16 at once, first
// in, first out, with no time-out and no cancellation. Every core call blocks its thread until
// the core answers, so none may run on the GUI thread, and none on Qt's global pool either
// (a long connect there would starve unrelated work).
//
// The pattern: read the caller tag where the work is asked for, submit the job, and continue
// with deliver() (or a QFutureWatcher of your own). Never wait for the future on the GUI thread.
// Work whose result nobody needs (a close, a cancel) is submitted and the future dropped; such a
// job captures the handle it needs, never the object that submitted it.
class CoreCallExecutor {
public:
    static constexpr int maxConcurrent = 16;
    static constexpr const char* name = "com.varnholt.orvel.core-calls";

    // Made once, on first use from any thread, and kept for the life of the process.
    static CoreCallExecutor& shared();

    CoreCallExecutor(const CoreCallExecutor&) = delete;
    CoreCallExecutor& operator=(const CoreCallExecutor&) = delete;

    // Queues the job and returns at once. The job runs on a pool thread with `caller` bound as
    // the task caller of the connection log for exactly its own run. Its value (or what it
    // threw) lands in the future. Safe from any thread.
    template <typename F>
    auto submit(F&& job, CoreCallPriority priority, std::optional<QString> caller)
        -> QFuture<std::invoke_result_t<std::decay_t<F>&>>;

    // The same, with the task caller bound on the calling thread right now.
    template <typename F>
    auto submit(F&& job, CoreCallPriority priority) {
        return submit(std::forward<F>(job), priority, ConnectionLog::taskCaller());
    }

    // Hands the job's value to `handler` on the thread of `context` once the job has ended;
    // nothing is delivered when `context` is destroyed first (the job still runs to its end).
    // Call it on the thread `context` lives in. Prefer it to QFuture::then(context, ...): this
    // Qt's continuation asserts when its context is gone before the future finishes. A job that
    // threw, or a future cancelled before it held a value, delivers nothing.
    template <typename T, typename H>
    static void deliver(const QFuture<T>& future, QObject* context, H&& handler);

    // The pool itself, for tests and diagnostics. Its object name is `name`.
    QThreadPool& pool() { return m_pool; }

    // True on the thread of the application object (the GUI thread), false elsewhere or
    // when there is no application object.
    static bool onGuiThread();

private:
    explicit CoreCallExecutor(int maxConcurrent);
    void enqueue(QRunnable* runnable);

    QThreadPool m_pool;
};

namespace CoreCallDetail {

template <typename F>
class Job final : public QRunnable {
public:
    using Result = std::invoke_result_t<F&>;

    Job(F&& body, std::optional<QString> caller, CoreCallPriority priority)
        : m_body(std::move(body)), m_caller(std::move(caller)), m_priority(priority) {
        setAutoDelete(true);
        m_promise.start();
    }

    QFuture<Result> future() { return m_promise.future(); }

    void run() override {
        {
            // Bound for this job alone: a pool thread runs many jobs, and the next one must not
            // inherit the tag. The scope unbinds even when the body throws.
            ConnectionLog::TaskCallerScope scope(m_caller);
            try {
                if constexpr (std::is_void_v<Result>) {
                    m_body();
                } else {
                    m_promise.addResult(m_body());
                }
            } catch (...) {
                m_promise.setException(std::current_exception());
            }
        }
        m_promise.finish();
    }

    CoreCallPriority priority() const { return m_priority; }

private:
    F m_body;
    std::optional<QString> m_caller;
    CoreCallPriority m_priority;
    QPromise<Result> m_promise;
};

}  // namespace CoreCallDetail

template <typename F>
auto CoreCallExecutor::submit(F&& job, CoreCallPriority priority, std::optional<QString> caller)
    -> QFuture<std::invoke_result_t<std::decay_t<F>&>> {
    // A QPromise-backed future cannot be taken over by a thread that waits on it, unlike a
    // QtConcurrent one, so a stray wait never moves the core call onto the waiting thread.
    auto* runnable =
        new CoreCallDetail::Job<std::decay_t<F>>(std::decay_t<F>(std::forward<F>(job)), std::move(caller), priority);
    auto future = runnable->future();
    enqueue(runnable);
    return future;
}

template <typename T, typename H>
void CoreCallExecutor::deliver(const QFuture<T>& future, QObject* context, H&& handler) {
    Q_ASSERT_X(context && context->thread() == QThread::currentThread(), "CoreCallExecutor::deliver",
               "call it on the thread the context lives in");
    // The watcher is the context's child: destroying the context destroys the watcher, which
    // detaches from the future, so a late result has nowhere to go.
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, handler = std::forward<H>(handler)]() mutable {
                         QFuture<T> done = watcher->future();
                         watcher->deleteLater();
                         // The future has finished, so neither call below waits; each rethrows
                         // what the job threw, and then there is no value to hand on.
                         if constexpr (std::is_void_v<T>) {
                             try {
                                 done.waitForFinished();
                             } catch (...) {
                                 return;
                             }
                             handler();
                         } else {
                             std::optional<T> value;
                             try {
                                 done.waitForFinished();
                                 // Cancelled before it held a value: there is nothing to read.
                                 if (done.resultCount() == 0) return;
                                 if constexpr (std::is_copy_constructible_v<T>) {
                                     value.emplace(done.result());
                                 } else {
                                     value.emplace(done.takeResult());
                                 }
                             } catch (...) {
                                 return;
                             }
                             handler(std::move(*value));
                         }
                     });
    watcher->setFuture(future);
}
