/*
 * Helps tests watch what the tunnel code reports and open tunnels through a plain blocking call.
 * recordAnalytics() installs a new recording seam and zeroes the shared ledger, so it must run
 * before the opens whose events are to be read. openOffGui() then sends the pool's open() through
 * the shared executor and returns its result.
 */
#pragma once

#include "connect/CoreCallExecutor.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "support/ConnectionLogLines.h"
#include "telemetry/ConnectionLog.h"
#include "telemetry/analytics/SSHAnalyticsLedger.h"

#include <QDateTime>
#include <QList>
#include <QPair>

#include <memory>
#include <mutex>

namespace tunneltest {

// An active analytics seam that keeps what it was sent.
class RecordingSeam : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        std::lock_guard<std::mutex> hold(mutex);
        events.append({name, parameters});
    }
    QStringList names() {
        std::lock_guard<std::mutex> hold(mutex);
        QStringList out;
        for (const auto& e : events) out.append(e.first);
        return out;
    }
    // Guards `events`; code that reads the list directly, without names(), has to take this lock
    // itself.
    std::mutex mutex;
    QList<QPair<QString, AnalyticsParameters>> events;
};

// Installs a fresh recording seam and zeroes the shared ledger for one test.
inline std::shared_ptr<RecordingSeam> recordAnalytics() {
    auto seam = std::make_shared<RecordingSeam>();
    AnalyticsSeam::install(seam);
    SSHAnalyticsLedger::shared().resetCounts();
    return seam;
}

// open() on the executor, as callers run it.
inline SSHTunnelPool::Result openOffGui(const SSHTunnelPool::Config& config, const QString& remoteHost, int remotePort,
                                        int timeout, const std::optional<QString>& pin = std::nullopt,
                                        const std::optional<QString>& caller = std::nullopt) {
    auto future = CoreCallExecutor::shared().submit(
        [=] { return SSHTunnelPool::open(config, remoteHost, remotePort, timeout, pin, caller); },
        CoreCallPriority::userInitiated);
    // Blocks without running the caller's event loop: its timers and queued slots wait until
    // open() has returned.
    future.waitForFinished();
    return future.result();
}

}  // namespace tunneltest
