#pragma once

#include "library/records/ConnectionKind.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>

class Connection;

// What started a connection attempt; the name is the value of the events' "Trigger".
enum class ConnectTrigger { open, reappear, retry, test, automation };
QString triggerName(ConnectTrigger trigger);

// Where an attempt failed: at the SSH jump host, forwarding through it, or at the server itself
// (also when the caller cannot tell).
enum class ConnectionFailureStage { tunnel, forward, target };

// One failed attempt, as the code that tried to connect saw it.
struct ConnectionFailureDetail {
    // The message as shown to the person.
    QString message;
    // Shown with it; the classifiers do not read it.
    std::optional<QString> hint;
    // The core reply's errorKind ("forwardProhibited", "tlsVerifyFailed", ...) or one the caller
    // sets itself ("toolMissing", "notFound", "loginNotEntered").
    std::optional<QString> errorKind;
    ConnectionFailureStage stage = ConnectionFailureStage::target;
};

// Where an error code found in a message comes from.
enum class ErrorCodeFamily { mysql, sqlState, oracle, clickHouse };

struct ErrorCode {
    QString code;
    ErrorCodeFamily family = ErrorCodeFamily::mysql;
    bool operator==(const ErrorCode&) const = default;
};

// What usage analytics knows of a connection being opened: its kind and network position, never
// its name, host, address or message texts (only their classes and a masked shape leave). The
// track calls may run on any thread; building a target from a Connection reads the object, so
// it runs where the object lives.
struct ConnectionAnalyticsTarget {
    ConnectionKind kind = ConnectionKind::postgres;
    std::optional<QString> host;
    // The service endpoint of the cloud kinds.
    std::optional<QString> endpoint;
    // Goes through an SSH jump host.
    bool hasTunnel = false;
    // One of the read-only sample connections.
    bool isSample = false;
    // Absent for a connection that is not in the library.
    std::optional<QUuid> connectionID;

    ConnectionAnalyticsTarget() = default;
    explicit ConnectionAnalyticsTarget(const Connection& connection);
    static ConnectionAnalyticsTarget fromConnection(const Connection& connection);

    // "Connected" once per connection and origin (the person or automation) in a launch, and
    // "ActivationReached" at the first such connect a person makes on this machine. tls says how
    // the connection is encrypted ("verified", "encrypted", "none", "unknown").
    void trackConnected(const std::optional<QDateTime>& startedAt, ConnectTrigger trigger,
                        const std::optional<QString>& tls = std::nullopt) const;
    // "ConnectionFailed", unless the ledger holds it back (the same class again, not a retry).
    void trackFailed(const ConnectionFailureDetail& failure, const std::optional<QDateTime>& startedAt,
                     ConnectTrigger trigger) const;
    // "ConnectionTested" for the end of a connection test; no failure means it succeeded.
    void trackTested(const std::optional<ConnectionFailureDetail>& failure, const QDateTime& startedAt) const;

    // The parameters the three events share.
    AnalyticsParameters baseParameters(std::optional<double> connectSeconds, ConnectTrigger trigger) const;
    // "ssh", "file", "cloud" or the hostClass of the host (or endpoint of a cloud kind).
    QString hostKind() const;
    // One word for a host text: "none", "local", "private", "public-ip", "mdns", "public-name",
    // "bare-name".
    static QString hostClass(const QString& host);
    // "p:<id>" for the person's attempts, "a:<id>" for automation's; none without an id.
    std::optional<QString> ledgerKey(ConnectTrigger trigger) const;

    // Failure classification: pure functions, any thread.
    // One lower-case class word ("auth-failed", "timeout", ..., "other"); never empty.
    static QString errorClass(const ConnectionFailureDetail& failure);
    // The server's error code carried in a message (ORA-, MySQL, SQLSTATE, ClickHouse).
    static std::optional<ErrorCode> errorCode(const QString& message);
    // The class a known code implies.
    static std::optional<QString> errorCodeClass(const QString& code, ErrorCodeFamily family);
    // The message with every word outside a fixed vocabulary masked as "_" (at most 16 tokens and
    // 120 characters); none when nothing but masks would remain.
    static std::optional<QString> errorShape(const QString& message);

    // Keys in the app-group defaults suite. The first-launch date is kept as ISO 8601 text.
    static constexpr const char* activatedKey = "analyticsActivated";
    static constexpr const char* firstLaunchKey = "analyticsFirstLaunch";
};

// What connection analytics remembers in one launch, never persisted: the ledger keys that sent
// "Connected", and per key the failures since its last success. Any thread.
class ConnectionAnalyticsLedger {
public:
    struct Decision {
        // The attempt number since the last success; none without a key.
        std::optional<int> attempt;
        bool send = true;
        bool operator==(const Decision&) const = default;
    };

    ConnectionAnalyticsLedger() = default;
    ConnectionAnalyticsLedger(const ConnectionAnalyticsLedger&) = delete;
    ConnectionAnalyticsLedger& operator=(const ConnectionAnalyticsLedger&) = delete;

    // The one ledger of the process, made on first use.
    static ConnectionAnalyticsLedger& shared();

    // Counts the failure; a repeat of the same class is held back unless the person retried.
    Decision shouldSendFailure(const std::optional<QString>& key, const QString& errorClass, ConnectTrigger trigger);
    // Clears the key's failures and notes the success; false when the key had connected before.
    bool noteConnected(const QString& key);
    // Forgets every key's success and failures, as a new launch would; tests only.
    void forgetAll();

private:
    struct Failures {
        int count = 0;
        QString errorClass;
    };
    std::mutex m_mutex;
    QSet<QString> m_connected;
    QHash<QString, Failures> m_failures;
};
