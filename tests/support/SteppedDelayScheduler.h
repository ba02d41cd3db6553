#pragma once

#include "common/threads/DelayScheduler.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace orveltest {

// A delay scheduler whose clock only moves when the test steps it. Installed for the life of the
// object; actions run in the order they fall due (equal times in the order they were armed).
class SteppedDelayScheduler final : public DelayScheduler {
public:
    static std::shared_ptr<SteppedDelayScheduler> install() {
        auto scheduler = std::make_shared<SteppedDelayScheduler>();
        DelayScheduler::install(scheduler);
        return scheduler;
    }
    ~SteppedDelayScheduler() override = default;

    std::chrono::milliseconds now() const { return m_now; }
    // Moves the clock by `step`, running everything that falls due on the way (also what those
    // actions arm inside the step).
    void advance(std::chrono::milliseconds step) {
        const std::chrono::milliseconds end = m_now + step;
        for (;;) {
            auto next = std::min_element(m_pending.begin(), m_pending.end(), [](const Pending& a, const Pending& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
            if (next == m_pending.end() || next->due > end) break;
            Pending due = std::move(*next);
            m_pending.erase(next);
            m_now = due.due;
            if (due.context) due.fire();
        }
        m_now = end;
    }
    size_t pendingCount() const { return m_pending.size(); }

protected:
    void arm(std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) override {
        m_pending.push_back({m_now + delay, m_order++, QPointer<QObject>(context), std::move(fire)});
    }

private:
    struct Pending {
        std::chrono::milliseconds due;
        quint64 order;
        QPointer<QObject> context;
        std::function<void()> fire;
    };
    std::chrono::milliseconds m_now{0};
    quint64 m_order = 0;
    std::vector<Pending> m_pending;
};

}  // namespace orveltest
