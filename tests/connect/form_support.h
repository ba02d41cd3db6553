#pragma once

// A library store file of its own for each connection-form test, and an analytics seam that
// records what it is sent.

#include "../library/store_support.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "support/TestEnv.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPair>

#include <memory>

namespace formtest {

inline QString freshStorePath() {
    static int counter = 0;
    return QString::fromStdString(orveltest::testHome()) + QStringLiteral("/connection-form-%1.store").arg(++counter);
}

// The whole store schema, as the application assembles it at start-up.
inline std::unique_ptr<ModelContainer> openLibrary(const QString& path, int busyTimeoutMs = 2000) {
    return storetest::open(path, busyTimeoutMs);
}

class RecordingAnalytics : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        events.append({name, parameters});
    }
    QList<QPair<QString, AnalyticsParameters>> events;
};

}  // namespace formtest
