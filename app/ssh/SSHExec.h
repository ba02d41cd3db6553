#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "connect/RemoteSession.h"
#include "security/TrustChallenge.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// One-shot commands on an SSH server for automation: log in once (through the jump host when
// the connection has one), run each command in a channel of its own, check liveness, close.
// Keeps no state: everything it opens belongs to the session it returns. Every operation
// returns at once and runs its core calls on the core-call executor; nothing throws.
namespace SSHExec {

// What a command that ran left behind.
struct Output {
    // -1 when killed at the time-out or the server reported no status; 0 when the reply has none.
    int exitCode = 0;
    std::optional<QString> signal;
    QByteArray stdoutData;
    QByteArray stderrData;
    // Everything the command wrote, counting what went past the cap.
    qint64 stdoutBytes = 0;
    qint64 stderrBytes = 0;
    bool stdoutTruncated = false;
    bool stderrTruncated = false;
    bool timedOut = false;
    // The core's remark on the run (its hint).
    std::optional<QString> note;

    bool operator==(const Output&) const = default;
};

struct Result {
    enum class Kind { ran, needsTrust, failure };

    Kind kind = Kind::failure;
    Output output;
    std::optional<TrustChallenge> challenge;
    QString message;
    std::optional<QString> hint;
    // Seconds after which trying again makes sense; set only by callers that go through the
    // session pool, never here.
    std::optional<double> retryAfter;

    static Result ran(Output output);
    static Result failure(const QString& message, const std::optional<QString>& hint = std::nullopt);
};

// Who logs in where, read from a request: the host field's text after its first "@" (and the
// text before it as the user when the request names none), the port field or 22. Nothing is
// trimmed. The terminal reads its target the same way.
struct LoginTarget {
    QString user;
    QString host;
    int port = 22;
};
LoginTarget loginTarget(const ConnectorRequest& request);

// The request's password, or its key text and passphrase for an SSH-key credential; "" for
// what is absent.
struct LoginSecrets {
    QString password;
    QString keyText;
    QString passphrase;
};
LoginSecrets loginSecrets(const ConnectorRequest& request);

// The core functions used; tests put spies and stubs in their place.
struct CoreFunctions {
    std::function<char*(const char* host, const char* user, const char* password, const char* privateKey,
                        const char* passphrase, const char* pins, int32_t port, int32_t timeoutSeconds)>
        open;
    std::function<char*(int64_t handle, const char* command, const char* stdinBase64, int32_t timeoutSeconds,
                        int32_t outputLimit)>
        exec;
    std::function<int64_t(int64_t handle)> alive;
    std::function<void(int64_t handle)> close;
};

// The functions in use (the core's own unless replaced). Safe from any thread.
CoreFunctions coreFunctions();
// Replaces them; none restores the core's own.
void setCoreFunctions(std::optional<CoreFunctions> functions);

// The time-out a command runs with: brought into 1 to 600 seconds.
int clampedTimeout(qint64 seconds);

// Logs in with a request whose secrets are filled in. On any outcome but `connected` a tunnel
// it opened is already closed. Blocks: run it on the core-call executor.
RemoteConnectOutcome dialNow(const ConnectorRequest& request);

QFuture<RemoteConnectOutcome> dial(const ConnectorRequest& request);
// Runs the command as given (never assembled here) with `stdinData` as its whole standard input.
QFuture<Result> run(std::shared_ptr<RemoteSession> session, const QString& command, const QByteArray& stdinData,
                    qint64 timeoutSeconds, int maxBytes);
// False at once, without asking the core, for a session a command found lost.
QFuture<bool> isAlive(std::shared_ptr<RemoteSession> session);
// Closes the client, then its tunnel. Each session is closed exactly once, by its owner.
QFuture<void> close(std::shared_ptr<RemoteSession> session);

}  // namespace SSHExec
