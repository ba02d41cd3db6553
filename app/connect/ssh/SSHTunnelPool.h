#pragma once

#include "connect/ssh/SSHTunnelConfig.h"
#include "security/TrustChallenge.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace SSHTunnelPool {

// An open loopback forward; its owner closes it exactly once with QXSSHTunnelClose.
struct Opened {
    qint64 handle = 0;
    QString localHost = QStringLiteral("127.0.0.1");
    int localPort = 0;
    std::optional<QString> hostKey;

    bool operator==(const Opened&) const = default;
};

struct Failure {
    QString message;
    std::optional<QString> hint;

    bool operator==(const Failure&) const = default;
};

// success, failure, or a key the person has to trust first.
using Result = std::variant<Opened, Failure, TrustChallenge>;

// The core functions the pool calls; tests put stubs in their place (a stub without a status
// function reports every tunnel as open).
struct CoreFunctions {
    std::function<char*(const char* host, const char* user, const char* password, const char* privateKey,
                        const char* passphrase, const char* pinSpec, const char* remoteHost, int32_t port,
                        int32_t remotePort, int32_t timeoutSeconds)>
        open;
    std::function<void(int64_t handle)> close;
    std::function<char*(int64_t handle)> status = {};
};

// The functions in use (the core's own unless replaced). Safe from any thread.
CoreFunctions coreFunctions();
// Replaces them; none restores the core's own.
void setCoreFunctions(std::optional<CoreFunctions> functions);

// Logs into the jump host, checks its key and opens a forward from 127.0.0.1 to remoteHost and
// remotePort (an empty remoteHost checks the login only; the tunnel still has to be closed).
// Writes one connection-log line per login and retries once when known_hosts misjudged the key.
// `pin` replaces every other pin; `caller` is the automation caller it runs for. Blocks for the
// whole login: run it on the core-call executor, never on the GUI thread.
Result open(const Config& config, const QString& remoteHost, int remotePort, int timeout,
            const std::optional<QString>& pin = std::nullopt, const std::optional<QString>& caller = std::nullopt);

// Why an open tunnel can no longer carry connections (its SSH session died and its listener
// closed); none while it can, and for a handle the core does not know. A quick core call, but a
// core call: not on the GUI thread.
std::optional<QString> lostReason(qint64 handle);

}  // namespace SSHTunnelPool
