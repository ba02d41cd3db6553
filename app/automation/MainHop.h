#pragma once

#include "telemetry/CallerContext.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>

#include <optional>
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

// Runs the body on the GUI thread and gives back its result: inline when already there (or when
// there is no application object), else by a blocking hop.
template <typename F>
auto runOnMain(F&& body) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) return body();
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(app, [&body] { body(); }, Qt::BlockingQueuedConnection);
    } else {
        ResultBox<R> box;
        QMetaObject::invokeMethod(app, [&body, &box] { box.value.emplace(body()); }, Qt::BlockingQueuedConnection);
        return std::move(*box.value);
    }
}

// Runs asynchronous work on a worker of its own with this thread's caller tag bound as the task
// caller, and blocks until the work has filled the box.
template <typename F>
auto waitForReply(F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    ResultBox<R> box;
    QSemaphore done;
    std::thread worker([&work, &box, &done, caller = ConnectionLog::currentCaller()] {
        {
            ConnectionLog::TaskCallerScope scope(caller);
            box.value.emplace(work());
        }
        done.release();
    });
    done.acquire();
    worker.join();
    return std::move(*box.value);
}
