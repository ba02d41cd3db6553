#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "telemetry/ConnectionLog.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <list>
#include <optional>

// The admission rules of the automation session pool: logins to one host spaced apart, a host
// that stopped answering paused for longer each time, and a credential a server refused held
// back. The pool owns one PoolAdmission and calls it only from its own queue; the key functions
// and texts are free of state.
namespace AutomationSessionPool {

// "db-01|2222": the host as typed, blanks around it and anything up to the last "@" dropped,
// lower-cased, then the port (22 when none).
QString hostKey(const ConnectorRequest& request);
// Everything of a request that decides which session it may share, secrets left out.
QString signature(const ConnectorRequest& request);
// The key of a credential hold: host key, U+001F, signature.
QString fuseKey(const ConnectorRequest& request);

struct AdmissionConfig {
    double minDialGap = 1.5;
    double cooldownBase = 60;
    double cooldownMax = 900;
    double authFuse = 600;
    double refusedMeansBlockedWithin = 1800;
    // Host records kept; the least recently used goes first. A dropped record only loses its
    // pacing and cooldown history.
    int maxHosts = 1000;
};

struct HostState {
    QDateTime nextDialAt;  // invalid: the distant past
    int failures = 0;
    QDateTime cooldownUntil;  // invalid: the distant past
    QDateTime lastSuccess;    // invalid: never
};

struct Fuse {
    QString digest;
    QDateTime until;
};

// What an acquire answers instead of a session.
struct AdmissionFailure {
    QString message;
    std::optional<QString> hint;
    std::optional<double> retryAfter;
    bool operator==(const AdmissionFailure&) const = default;
};

inline constexpr char16_t cooldownHint[] =
    u"Orvel pauses new logins to a host that just stopped answering, so a rate limit can expire instead of being extended.";
inline constexpr char16_t credentialHint[] =
    u"Fix the credential in Orvel and the next call signs in straight away. Retrying the same one is how this "
    u"computer\u2019s address gets banned.";

// Messages; `host` in them is the request's host as stored, or "the server".
QString cooldownFailure(const ConnectorRequest& request, const QDateTime& now, double remaining);
QString credentialHoldFailure(const ConnectorRequest& request, const QDateTime& now, double remaining);
QString credentialHoldNotice(const QDateTime& now, double holdLength);
QString hostPauseNotice(const QDateTime& now, double cooldown);

// A pool log line with the fields every one of them has: server, connection, kind ("sftp" or
// "exec") and the caller of the running task.
ConnectionLog::Entry commonLine(const ConnectorRequest& request, const QDateTime& at, ConnectionLog::Event event);

class PoolAdmission {
public:
    using Clock = std::function<QDateTime()>;
    using LogSink = std::function<void(const ConnectionLog::Entry&)>;

    // Defaults: the system clock and the connection log.
    explicit PoolAdmission(AdmissionConfig config = {}, Clock clock = {}, LogSink log = {});

    const AdmissionConfig& config() const { return config_; }
    QDateTime now() const { return clock_(); }

    // Seconds the caller waits before dialing; the slot is taken before it waits.
    double reserveDialSlot(const QString& host);
    std::optional<double> cooldownRemaining(const QString& host);
    // The length of the cooldown just started.
    double startCooldown(const QString& host);
    // A login through the pool worked: failures back to 0; the dates ahead stay.
    void noteSuccess(const QString& host);

    // Before dialing: the failure (and its "heldOff" line) of a host in cooldown.
    std::optional<AdmissionFailure> checkCooldown(const ConnectorRequest& request);

    // The hold under the request's fuse key, when there is one. Expired holds of other keys are
    // removed on the way (silently); the request's own expired hold is lifted with its line.
    std::optional<Fuse> fuse(const ConnectorRequest& request);
    // With the digest of the credential about to be tried: the failure (and its "heldOff" line)
    // while the same credential is held, else none, lifting the hold ("expired" or
    // "credential changed") when there was one.
    std::optional<AdmissionFailure> checkHold(const ConnectorRequest& request, const QString& digest);

    // What a failed login means, by the first rule that applies. `digest` is asked for only when
    // the sign-in was refused (the caller fills the secrets in), to hold that credential.
    enum class Verdict { credentialHeld, cooldown, passedOn };
    struct Outcome {
        Verdict verdict;
        AdmissionFailure failure;
    };
    bool isRefusal(const QString& message, const std::optional<QString>& hint) const;
    Outcome failedLogin(const ConnectorRequest& request, const QString& message, const std::optional<QString>& hint,
                        const std::function<QString()>& digest);

    // For tests and diagnostics.
    std::optional<HostState> host(const QString& key) const;
    qsizetype hostCount() const { return hosts_.size(); }
    qsizetype fuseCount() const { return fuses_.size(); }

private:
    HostState& touch(const QString& key);
    void pruneExpiredFuses(const QString& keep);
    void log(const ConnectorRequest& request, ConnectionLog::Event event, std::optional<double> seconds,
             std::optional<QString> error, std::optional<QString> detail);

    AdmissionConfig config_;
    Clock clock_;
    LogSink log_;
    // Most recently used first.
    std::list<std::pair<QString, HostState>> order_;
    QHash<QString, std::list<std::pair<QString, HostState>>::iterator> hosts_;
    QHash<QString, Fuse> fuses_;
};

}  // namespace AutomationSessionPool
