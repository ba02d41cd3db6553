#pragma once

#include "telemetry/analytics/AnalyticsSeam.h"

#include <QString>

#include <mutex>
#include <optional>

// The analytics description of one tunnel attempt.
struct SSHTunnelReport {
    bool ok = false;
    std::optional<QString> serverVersion;
    bool kexStarted = false;
    std::optional<QString> auth;
    std::optional<QString> kex;
    std::optional<QString> hostKeyAlgorithm;
    std::optional<QString> cipher;
    std::optional<QString> stage;
    std::optional<QString> reason;
    std::optional<QString> message;
    std::optional<QString> errorType;
    std::optional<QString> disconnect;
    int port = 0;

    bool operator==(const SSHTunnelReport&) const = default;

    // The events' parameters: every value mapped onto a closed list or checked against a strict
    // character set, so no banner text, host, user or message leaves.
    AnalyticsParameters openedParameters() const;
    AnalyticsParameters failedParameters() const;

    // The software family named by an SSH identification line ("OpenSSH", "dropbear", ...),
    // "none" without one, "other" for any other.
    static QString serverFamily(const std::optional<QString>& serverVersion);
    // An algorithm name of at most 64 of [A-Za-z0-9-@._]; "none" when absent, else "other".
    static QString algorithmName(const std::optional<QString>& name);
    // An error type name of at most 64 of [A-Za-z0-9*._]; "other" for anything else.
    static QString errorTypeName(const QString& name);
};

// Caps the tunnel events one process sends, so a flapping jump host cannot flood analytics:
// three "SSHTunnelOpened" and five "SSHTunnelFailed". Callable from any thread.
class SSHAnalyticsLedger {
public:
    static constexpr int openedCap = 3;
    static constexpr int failedCap = 5;

    SSHAnalyticsLedger() = default;
    SSHAnalyticsLedger(const SSHAnalyticsLedger&) = delete;
    SSHAnalyticsLedger& operator=(const SSHAnalyticsLedger&) = delete;

    // The one ledger of the process, made on first use.
    static SSHAnalyticsLedger& shared();

    void tunnelOpened(const SSHTunnelReport& report);
    void tunnelFailed(const SSHTunnelReport& report);

    // Sets both counters back to zero; tests only.
    void resetCounts();

private:
    std::mutex m_mutex;
    int m_opened = 0;
    int m_failed = 0;
};
