#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

// A delayed action's handle. Cancelling it before the delay has passed keeps the action from
// running; after that it changes nothing.
class DelayedAction {
public:
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }
    bool hasRun() const { return m_ran; }
    // Neither run nor cancelled yet.
    bool isPending() const { return !m_cancelled && !m_ran; }

private:
    friend class DelayScheduler;
    bool m_cancelled = false;
    bool m_ran = false;
};

using DelayHandle = std::shared_ptr<DelayedAction>;

// "Wait this long on the monotonic clock, then act unless cancelled", on the GUI thread. The
// process has one scheduler, real timers unless a test installed one whose clock it steps.
class DelayScheduler {
public:
    virtual ~DelayScheduler() = default;

    static DelayScheduler& shared();
    // None puts the real timers back. GUI thread only.
    static void install(std::shared_ptr<DelayScheduler> scheduler);

    // Runs `action` in `context`'s thread once `delay` has passed, unless the handle was cancelled
    // or `context` is gone by then.
    DelayHandle after(std::chrono::milliseconds delay, QObject* context, std::function<void()> action);

protected:
    // Calls `fire` once after `delay`, in `context`'s thread.
    virtual void arm(std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) = 0;
};
