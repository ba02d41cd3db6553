/*
 * Turns an SSH tunnel report into text parameters and sends one analytics event per opened or
 * failed tunnel, with a separate cap for each outcome. Both counters sit behind one mutex, which
 * is released before the send so that a slow send does not hold up other callers.
 */
#include "telemetry/SSHAnalyticsLedger.h"

AnalyticsParameters SSHTunnelReport::parameters() const {
    AnalyticsParameters p;
    // A field without a value leaves its key out, so a missing key stays distinct from an empty
    // text.
    auto put = [&p](const char* name, const std::optional<QString>& value) {
        if (value) p.insert(QString::fromLatin1(name), *value);
    };
    p.insert(QStringLiteral("ok"), ok ? QStringLiteral("true") : QStringLiteral("false"));
    put("serverVersion", serverVersion);
    p.insert(QStringLiteral("kexStarted"), kexStarted ? QStringLiteral("true") : QStringLiteral("false"));
    put("auth", auth);
    put("kex", kex);
    put("hostKeyAlgorithm", hostKeyAlgorithm);
    put("cipher", cipher);
    put("stage", stage);
    put("reason", reason);
    put("message", message);
    put("errorType", errorType);
    put("disconnect", disconnect);
    p.insert(QStringLiteral("port"), QString::number(port));
    return p;
}

SSHAnalyticsLedger& SSHAnalyticsLedger::shared() {
    static SSHAnalyticsLedger ledger;
    return ledger;
}

void SSHAnalyticsLedger::tunnelOpened(const SSHTunnelReport& report) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Checked and counted under one lock, so concurrent callers cannot pass the cap together.
        // Reports beyond it are dropped until resetCounts().
        if (m_opened >= openedCap) return;
        ++m_opened;
    }
    AnalyticsSeam::shared()->send(QStringLiteral("SSHTunnelOpened"), report.parameters());
}

void SSHAnalyticsLedger::tunnelFailed(const SSHTunnelReport& report) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_failed >= failedCap) return;
        ++m_failed;
    }
    AnalyticsSeam::shared()->send(QStringLiteral("SSHTunnelFailed"), report.parameters());
}

void SSHAnalyticsLedger::resetCounts() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_opened = 0;
    m_failed = 0;
}
