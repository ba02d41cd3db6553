#pragma once

// Usage analytics that is on and keeps every event it is sent, for tests that read them back.

#include "telemetry/analytics/AnalyticsSeam.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QString>

namespace orveltest {

class RecordingAnalytics : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        QMutexLocker hold(&mutex);
        events.append({name, parameters});
    }
    QList<AnalyticsParameters> named(const QString& name) {
        QMutexLocker hold(&mutex);
        QList<AnalyticsParameters> out;
        for (const auto& [n, p] : events)
            if (n == name) out.append(p);
        return out;
    }
    QMutex mutex;
    QList<QPair<QString, AnalyticsParameters>> events;
};

}  // namespace orveltest
