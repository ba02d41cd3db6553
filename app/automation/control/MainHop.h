#pragma once

#include "telemetry/sessions/CallerContext.h"
#include "common/threads/QueuedCall.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>
#include <type_traits>
#include <utility>

// How control verbs reach the GUI thread and wait for asynchronous work. Neither has a deadline:
// some verbs wait for the person.

// One value carried from the code that fills it to the thread that waits for it.
template <typename T>
struct ResultBox {
    std::optional<T> value;
};

namespace MainHop {

// True once the application has announced that it quits: its event loop runs no more hops.
bool quitting();

// What a hop answers when the GUI thread will not run it: a failed reply ("Orvel is quitting")
// for reply bytes, an empty result for any other type.
QByteArray quittingReply();
template <typename R>
R quittingAnswer() {
    if constexpr (std::is_same_v<R, QByteArray>)
        return quittingReply();
    else if constexpr (!std::is_void_v<R>)
        return R{};
}

}  // namespace MainHop

// Runs the body on the GUI thread and gives back its result: inline when already there (or when
// there is no application object), else by a blocking hop. Verbs elsewhere call the same step
// mainSync. A body never waits on another thread, so hops cannot deadlock one another.
template <typename F>
auto runOnMain(F&& body) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) return body();
    // Checked before queueing: a hop queued after the loop has ended would never run.
    if (MainHop::quitting()) return MainHop::quittingAnswer<R>();
    if constexpr (std::is_void_v<R>) {
        blockingCall(app, [&body] { body(); });
    } else {
        ResultBox<R> box;
        blockingCall(app, [&body, &box] { box.value.emplace(body()); });
        // Empty when the application went away with the hop still queued.
        if (!box.value) return MainHop::quittingAnswer<R>();
        return std::move(*box.value);
    }
}

// Runs asynchronous work on a pool worker of its own (never the core-call executor, which the
// work may wait on itself) with this thread's caller tag bound as the task caller, and blocks
// until the work has filled the box.
template <typename F>
auto waitForReply(F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    struct Shared {
        ResultBox<R> box;
        std::binary_semaphore done{0};
    };
    // The worker holds its own reference, so it may still be inside release() when we return.
    auto shared = std::make_shared<Shared>();
    std::function<void()> job = [&work, shared, caller = ConnectionLog::currentCaller()] {
        {
            ConnectionLog::TaskCallerScope scope(caller);
            shared->box.value.emplace(work());
        }
        shared->done.release();
    };
    // When every pool thread is taken (some wait for the person), the work gets a thread of its
    // own instead of a place in the queue behind them.
    if (QThreadPool::globalInstance()->tryStart(job)) {
        shared->done.acquire();
    } else {
        std::thread own(job);
        shared->done.acquire();
        own.join();
    }
    return std::move(*shared->box.value);
}
