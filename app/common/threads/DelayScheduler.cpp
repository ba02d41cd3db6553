#include "common/threads/DelayScheduler.h"

#include <QTimer>

namespace {

class TimerScheduler final : public DelayScheduler {
protected:
    void arm(std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) override {
        QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(fire));
    }
};

std::shared_ptr<DelayScheduler>& installed() {
    static std::shared_ptr<DelayScheduler> current;
    return current;
}

}  // namespace

DelayScheduler& DelayScheduler::shared() {
    static TimerScheduler timers;
    if (const auto& current = installed()) return *current;
    return timers;
}

void DelayScheduler::install(std::shared_ptr<DelayScheduler> scheduler) { installed() = std::move(scheduler); }

DelayHandle DelayScheduler::after(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
    auto handle = std::make_shared<DelayedAction>();
    const QPointer<QObject> guard(context);
    arm(delay, context, [handle, guard, action = std::move(action)] {
        if (handle->m_cancelled || !guard) return;
        handle->m_ran = true;
        action();
    });
    return handle;
}
