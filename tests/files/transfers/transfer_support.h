#pragma once

#include "files/transfers/TransferCenter.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPromise>
#include <QThread>

#include <memory>
#include <mutex>

namespace transfertest {

// Work the test completes by hand; counts how often it was started.
struct HandWork {
    std::shared_ptr<QPromise<std::optional<QString>>> promise = std::make_shared<QPromise<std::optional<QString>>>();
    std::shared_ptr<int> starts = std::make_shared<int>(0);

    HandWork() { promise->start(); }
    TransferCenter::Work work() const {
        return [p = promise, s = starts] {
            ++*s;
            return p->future();
        };
    }
    void complete(const std::optional<QString>& result) const {
        promise->addResult(result);
        promise->finish();
    }
};

// A byte reader the test answers by hand; counts the reads asked for.
struct HandSource {
    std::shared_ptr<QList<std::shared_ptr<QPromise<qint64>>>> asked =
        std::make_shared<QList<std::shared_ptr<QPromise<qint64>>>>();

    TransferCenter::ProgressSource source() const {
        return [asked = asked] {
            auto p = std::make_shared<QPromise<qint64>>();
            p->start();
            asked->append(p);
            return p->future();
        };
    }
    void answer(int index, qint64 bytes) const {
        asked->at(index)->addResult(bytes);
        asked->at(index)->finish();
    }
};

// Turns the event loop until the condition holds (results come back through queued calls).
template <typename F>
bool settle(F condition, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (condition()) return true;
        if (t.elapsed() > ms) return false;
        QThread::msleep(2);
    }
}

// Turns the event loop for a while, for checks that nothing happens.
inline void drain(int ms = 100) {
    settle([] { return false; }, ms);
}

class RecordingSeam : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        std::lock_guard hold(mutex);
        events.append({name, parameters});
    }
    QList<QPair<QString, AnalyticsParameters>> sent() {
        std::lock_guard hold(mutex);
        return events;
    }
    std::mutex mutex;
    QList<QPair<QString, AnalyticsParameters>> events;
};

}  // namespace transfertest
