#pragma once

#include "connect/CoreCallExecutor.h"

#include <QFuture>
#include <QThreadPool>

#include <type_traits>
#include <utility>

// Where svn runs wait: threads of their own, never the core-call pool's, so runs held by a
// server that answers nothing stop no other background work. Results come back as from the
// core-call pool (CoreCallExecutor::deliver).
class SVNRuns {
public:
    // At most this many runs at once; more wait their turn.
    static constexpr int maxConcurrent = 64;

    static QThreadPool& pool();

    template <typename F>
    static auto submit(F&& job) -> QFuture<std::invoke_result_t<std::decay_t<F>&>> {
        auto* runnable = new CoreCallDetail::Job<std::decay_t<F>>(
            std::decay_t<F>(std::forward<F>(job)), ConnectionLog::taskCaller(), CoreCallPriority::userInitiated);
        auto future = runnable->future();
        pool().start(runnable);
        return future;
    }
};
