#pragma once

#include <QFuture>
#include <QPromise>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

// Calls handler exactly once with the future's value, or with none when the future ended with
// an exception or was cancelled. It runs on the thread that finishes the future (at once, on the
// calling thread, when it has finished already), so nothing here waits. Connection tests chain
// their steps with it: a step that blocks goes to CoreCallExecutor, never into the handler.
template <typename T, typename H>
void whenSettled(QFuture<T> future, H handler) {
    auto once = std::make_shared<std::atomic_bool>(false);
    auto call = [once, handler = std::move(handler)](std::optional<T> value) mutable {
        if (once->exchange(true)) return;
        handler(std::move(value));
    };
    future
        .then([call](QFuture<T> done) mutable {
            std::optional<T> value;
            try {
                if (done.resultCount() > 0) value = done.result();
            } catch (...) {
                value.reset();
            }
            call(std::move(value));
        })
        .onCanceled([call]() mutable { call(std::nullopt); });
}

// The same for a future without a value: handler() once it has ended, however it ended.
template <typename H>
void whenSettled(QFuture<void> future, H handler) {
    auto once = std::make_shared<std::atomic_bool>(false);
    auto call = [once, handler = std::move(handler)]() mutable {
        if (once->exchange(true)) return;
        handler();
    };
    future
        .then([call](QFuture<void> done) mutable {
            try {
                done.waitForFinished();
            } catch (...) {
            }
            call();
        })
        .onCanceled([call]() mutable { call(); });
}

// The answer of a chain of steps: copies share one promise, and the first value given ends it.
template <typename T>
class ChainedAnswer {
public:
    ChainedAnswer() : promise_(std::make_shared<QPromise<T>>()), done_(std::make_shared<std::atomic_bool>(false)) {
        promise_->start();
    }
    QFuture<T> future() const { return promise_->future(); }
    void operator()(const T& value) const {
        if (done_->exchange(true)) return;
        promise_->addResult(value);
        promise_->finish();
    }

private:
    std::shared_ptr<QPromise<T>> promise_;
    std::shared_ptr<std::atomic_bool> done_;
};
