#pragma once

#include <QString>

#include <optional>
#include <utility>

// Who the current code works for: the name of the automation client whose request caused it,
// or nothing for work the person started in the window. Connection-log writers put it into
// `caller` and choose `origin` by it.
namespace ConnectionLog {

// The per-thread tag the control service sets on the thread that handles a request.
inline constexpr const char* kCurrentCallerKey = "orvel.connectionLog.caller";

// The thread's tag, or nothing when none is set.
std::optional<QString> currentCaller();
// Stores the thread's tag; nothing removes it.
void setCurrentCaller(const std::optional<QString>& caller);

// The tag bound to the running piece of asynchronous work (see TaskCallerScope), or nothing.
std::optional<QString> taskCaller();

// Binds the task caller for the lifetime of the scope and restores the previous value after,
// so scopes nest. The binding belongs to the thread that made the scope: work handed to another
// thread does not see it unless it is carried over (carryTaskCaller).
class TaskCallerScope {
public:
    explicit TaskCallerScope(std::optional<QString> caller);
    ~TaskCallerScope();
    TaskCallerScope(const TaskCallerScope&) = delete;
    TaskCallerScope& operator=(const TaskCallerScope&) = delete;

private:
    std::optional<QString> previous_;
};

// Wraps a job so that it runs with the task caller that is bound now, on whatever thread it ends
// up. Executors that move automation work to another thread wrap each job with this.
template <typename F>
auto carryTaskCaller(F&& job) {
    return [caller = taskCaller(), job = std::forward<F>(job)]() mutable {
        TaskCallerScope scope(caller);
        return job();
    };
}

}  // namespace ConnectionLog
