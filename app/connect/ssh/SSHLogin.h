#pragma once

#include "connect/engines/ConnectorRequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <optional>

// The one login to an SSH server from the app: the core call that opens the session (a shell,
// a client, a tunnel, an SFTP session) and the "login" line it leaves in the connection log.
// Blocks for the core call: run it on the core-call executor.
namespace SSHLogin {

// A failed SSH sign-in as a person reads it: every refusal of the login (whatever the library
// said) is "Sign in failed" with what to check, and the server's own text is kept as detail.
// Other failures pass as they are. Classifiers and the connection log read the raw text, not this.
struct ShownFailure {
    QString message;
    std::optional<QString> hint;
    std::optional<QString> detail;

    bool operator==(const ShownFailure&) const = default;
    // The message, the hint after a dash, and the detail on a line of its own.
    QString text() const;
};
inline constexpr const char* signInFailedMessage = "Sign in failed";
inline constexpr const char* signInFailedHint = "Check the username, password, or SSH key on the credential.";
ShownFailure shownFailure(const QString& error, const std::optional<QString>& hint);

// Which of the secrets the core is handed.
enum class SecretSource { password, key };

// The loopback end of a jump host's forward, which the core dials in place of the server.
struct JumpHop {
    QString jumpHost;  // named in the log line
    QString localHost;
    int localPort = 0;
};

// Who logs in where, and with what.
struct Record {
    // The server logged into: the log's server key, and the one whose key is pinned.
    QString host;
    int port = 22;
    QString user;
    SecretSource secretSource = SecretSource::password;
    // The password, or the private key's text.
    QString secret;
    QString passphrase;
    std::optional<JumpHop> jump;
    qint64 timeoutSeconds = 0;

    // The host field's text after its first "@" (and the text before it as the user when the
    // request names none), the port field or 22, the request's secret by its credential type.
    // Nothing is trimmed.
    static Record from(const ConnectorRequest& request);

    // What the core dials: the jump host's forward, or the server itself.
    QString dialHost() const { return jump ? jump->localHost : host; }
    int dialPort() const { return jump ? jump->localPort : port; }
    // The three secret arguments of the core's open calls; "" for the ones not in use.
    QByteArray password() const;
    QByteArray keyText() const;
    QByteArray keyPassphrase() const;
};

// What the log line says beside the record.
struct LogLine {
    QString kind;  // "terminal", "exec", "tunnel", "sftp"
    std::optional<QString> connection;
    std::optional<QString> caller;
    // "via jump host <name>" when the record has a jump host and this is not set.
    std::optional<QString> detail;
    // The error written for a failure that names none.
    std::optional<QString> unnamedFailure;
};

// The part of a reply the log line reads.
struct Answer {
    bool ok = false;
    std::optional<QString> error, hint, remoteAddress;
};

// Writes the line of one login that began at `at` and took `durationMS`; `answer` is none when
// the core returned nothing usable.
void writeLogLine(const Record& record, const LogLine& line, const QDateTime& at, qint64 durationMS,
                  const std::optional<Answer>& answer);

// One login: `call` makes the core call for the record and decodes its reply (none when the
// core returned nothing usable); the reply is logged and returned as it came. Reply has the
// members ok, error, hint and remoteAddress of the core's open replies.
template <typename Reply, typename Call>
std::optional<Reply> login(const Record& record, const LogLine& line, Call&& call) {
    const QDateTime at = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    std::optional<Reply> reply = call(record);
    const qint64 took = clock.elapsed();
    std::optional<Answer> answer;
    if (reply) answer = Answer{bool(reply->ok), reply->error, reply->hint, reply->remoteAddress};
    writeLogLine(record, line, at, took, answer);
    return reply;
}

}  // namespace SSHLogin
