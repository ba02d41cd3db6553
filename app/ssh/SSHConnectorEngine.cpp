#include "ssh/SSHConnectorEngine.h"

#include "connect/CoreCallExecutor.h"
#include "connect/CoreReply.h"
#include "connect/CoreText.h"
#include "connect/HostKeyRules.h"
#include "connect/SSHTunnelPool.h"
#include "connect/SettledFuture.h"
#include "connect/TestTunnel.h"
#include "qx.h"
#include "telemetry/ConnectionLog.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>

namespace {

// The decoded reply of QXSSHShellOpen.
struct TestShellReply {
    bool ok = false;
    std::optional<qint64> handle;
    std::optional<QString> error, errorKind, hint, hostKey, keyType, remoteAddress;
};

// None for a missing reply, text that is no JSON object, a missing or non-Boolean `ok`, or a
// known key of the wrong type. A null value counts as absent.
std::optional<TestShellReply> decodeTestShell(const CoreText& text) {
    if (!text.hasReply()) return std::nullopt;
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(text.bytes().begin(), text.bytes().end(), nullptr,
                                                             /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    const auto ok = j.find("ok");
    if (ok == j.end() || !ok->is_boolean()) return std::nullopt;
    const auto handle = j.find("handle");
    if (handle != j.end() && !handle->is_null() && !handle->is_number_integer()) return std::nullopt;
    for (const char* key : {"error", "errorKind", "hint", "hostKey", "keyType", "remoteAddress"}) {
        const auto it = j.find(key);
        if (it != j.end() && !it->is_null() && !it->is_string()) return std::nullopt;
    }
    TestShellReply s;
    s.ok = ok->get<bool>();
    s.handle = CoreReply::integer(j, "handle");
    s.error = CoreReply::text(j, "error");
    s.errorKind = CoreReply::text(j, "errorKind");
    s.hint = CoreReply::text(j, "hint");
    s.hostKey = CoreReply::text(j, "hostKey");
    s.keyType = CoreReply::text(j, "keyType");
    s.remoteAddress = CoreReply::text(j, "remoteAddress");
    return s;
}

// Everything one attempt needs, copied into its job.
struct TestLogin {
    QString realHost;
    int realPort = 22;
    QString dialHost;
    int dialPort = 22;
    bool viaTunnel = false;
    QString user, password, keyText, passphrase;
    int timeout = 0;
    QString connectionName;
    std::optional<QString> caller;
};

struct TestAttempt {
    std::optional<TestShellReply> reply;
    // The pin to try once more with (first attempt only).
    std::optional<QString> retryPin;
    // The server showed a key that known_hosts revokes (read with the reply, off the GUI thread).
    std::optional<QString> refusal;
};

int32_t clampedTestInt(qint64 value) {
    return int32_t(std::clamp<qint64>(value, INT32_MIN, INT32_MAX));
}

// One shell open and its connection-log line. Blocks: runs on the executor.
std::optional<TestShellReply> openTestShell(const SSHConnectorEngine::CoreFunctions& core, const TestLogin& login,
                                    const QString& pinSpec) {
    const QDateTime at = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    const CoreText text = CoreText::call(core.open, login.dialHost.toUtf8(), login.user.toUtf8(), login.password.toUtf8(),
                                         login.keyText.toUtf8(), login.passphrase.toUtf8(), pinSpec.toUtf8(),
                                         int32_t(login.dialPort), int32_t(80), int32_t(24), int32_t(login.timeout),
                                         int32_t(0));
    const std::optional<TestShellReply> reply = decodeTestShell(text);
    const qint64 elapsed = clock.elapsed();

    ConnectionLog::Entry entry;
    entry.at = at;
    entry.event = QStringLiteral("login");
    entry.server = ConnectionLog::serverKey(login.realHost, login.realPort);
    if (!login.connectionName.isEmpty()) entry.connection = login.connectionName;
    entry.kind = QStringLiteral("terminal");
    ConnectionLog::setCaller(entry, login.caller);
    entry.ok = reply ? reply->ok : false;
    entry.durationMS = elapsed;
    const QString errorText = reply ? CoreReply::errorText(reply->error, reply->hint).value_or(QString())
                                    : QStringLiteral("the SSH core returned nothing");
    if (!login.viaTunnel && reply && reply->remoteAddress && !reply->remoteAddress->isEmpty())
        entry.address = reply->remoteAddress;
    else
        entry.address = CoreReply::addressIn(errorText);
    if (!*entry.ok) entry.error = errorText;
    entry.detail = QStringLiteral("connection test");
    ConnectionLog::append(entry);
    return reply;
}

using TestAnswer = ChainedAnswer<ConnectionTestResult>;

}  // namespace

SSHConnectorEngine::SSHConnectorEngine()
    : SSHConnectorEngine(CoreFunctions{QXSSHShellOpen, QXSSHShellClose}, &KnownHosts::pinSpec) {}

SSHConnectorEngine::SSHConnectorEngine(CoreFunctions core, PinProvider pins)
    : m_core(std::move(core)), m_pins(std::move(pins)) {}

QFuture<ConnectionTestResult> SSHConnectorEngine::test(const ConnectorRequest& request) {
    TestAnswer answer;
    try {
        QString host = request.fields.host.value_or(QString());
        QString user = request.identity.value_or(QString());
        if (const qsizetype at = host.indexOf(QLatin1Char('@')); at >= 0) {
            if (user.isEmpty()) user = host.left(at);
            host = host.mid(at + 1);
        }
        if (host.isEmpty()) {
            answer(ConnectionTestResult::failed(QStringLiteral("No host set.")));
            return answer.future();
        }
        TestLogin login;
        login.realHost = host;
        login.realPort = request.fields.port.value_or(22);
        login.dialHost = host;
        login.dialPort = login.realPort;
        login.user = user;
        const bool usesKey = request.credentialType == CredentialType::sshKey;
        login.password = usesKey ? QString() : request.secret.value_or(QString());
        login.keyText = usesKey ? request.secret.value_or(QString()) : QString();
        login.passphrase = usesKey ? request.keyPassphrase.value_or(QString()) : QString();
        login.timeout = clampedTestInt(request.timeoutSeconds);
        login.connectionName = request.connectionName;
        // Jobs carry no caller of their own: the tag is read here, on the test's thread.
        login.caller = ConnectionLog::taskCaller();

        const CoreFunctions core = m_core;
        const PinProvider pinProvider = m_pins;
        const std::optional<QString> storedPin = request.fields.pinnedCertSHA256;

        // The attempts, the shell's close and the answer, once the host to dial is known.
        auto attemptLogins = [answer, core, pinProvider, storedPin](TestLogin dial, std::optional<qint64> tunnel) {
            auto first = CoreCallExecutor::shared().submit(
                [core, pinProvider, storedPin, dial] {
                    // Pins are those of the real host and port, also through a tunnel.
                    const KnownHosts::Pins pins = pinProvider(storedPin, dial.realHost, dial.realPort);
                    TestAttempt a;
                    a.reply = openTestShell(core, dial, pins.spec);
                    if (a.reply) {
                        a.retryPin = HostKeyRules::retryPin(a.reply->ok, a.reply->errorKind,
                                                            pins.origin == KnownHosts::PinOrigin::knownHosts,
                                                            a.reply->hostKey, dial.realHost, dial.realPort);
                        if (!a.reply->ok) a.refusal = HostKeyRules::refusal(a.reply->hostKey, dial.realHost, dial.realPort);
                    }
                    return std::make_pair(a, pins);
                },
                CoreCallPriority::userInitiated);

            // The outcome of the last attempt; `pins` are those of the first.
            auto decide = [answer, core, dial, tunnel](const std::optional<TestShellReply>& reply,
                                                       const KnownHosts::Pins& pins) {
                if (!reply)
                    return answerAfterTunnelClose(tunnel, answer,
                                                  ConnectionTestResult::failed(QStringLiteral("The SSH core returned nothing.")));
                if (reply->ok && reply->handle) {
                    const auto close = core.close;
                    const qint64 handle = *reply->handle;
                    const ConnectionTestResult success = ConnectionTestResult::succeeded(
                        QStringLiteral("Connected to ") + dial.dialHost + QStringLiteral(" as ") + dial.user);
                    whenSettled(CoreCallExecutor::shared().submit(
                                    [close, handle] { CoreText::callPlain(close, int64_t(handle)); },
                                    CoreCallPriority::utility),
                                [answer, tunnel, success] { answerAfterTunnelClose(tunnel, answer, success); });
                    return;
                }
                const HostKeyRules::AttemptPins attemptPins{pins.spec, pins.previousPin,
                                                            pins.origin == KnownHosts::PinOrigin::knownHosts};
                // The person trusts the server they meant, not the tunnel's loopback end.
                if (auto challenge = HostKeyRules::challenge(dial.realHost, reply->errorKind, reply->hostKey,
                                                             reply->keyType, attemptPins)) {
                    ConnectionTestResult r;
                    r.message = reply->errorKind == HostKeyRules::certificateChanged
                                    ? QStringLiteral("This host's key has changed since it was trusted.")
                                    : QStringLiteral("This host's key isn\u2019t trusted yet.");
                    r.trustChallenge = *challenge;
                    return answerAfterTunnelClose(tunnel, answer, r);
                }
                answerAfterTunnelClose(
                    tunnel, answer,
                    ConnectionTestResult::failed(reply->error.value_or(QStringLiteral("Connection failed")), reply->hint));
            };

            whenSettled(first, [answer, core, dial, tunnel, decide](
                                   std::optional<std::pair<TestAttempt, KnownHosts::Pins>> done) {
                if (!done)
                    return answerAfterTunnelClose(tunnel, answer,
                                                  ConnectionTestResult::failed(QStringLiteral("The SSH core returned nothing.")));
                const auto& [attempt, pins] = *done;
                // The retry is only for a listed, unrevoked key, so the first reply tells it all.
                if (attempt.refusal)
                    return answerAfterTunnelClose(tunnel, answer, ConnectionTestResult::failed(*attempt.refusal));
                if (!attempt.retryPin) return decide(attempt.reply, pins);
                // known_hosts lists the key the server showed: one more attempt pinned to it alone.
                const QString retry = *attempt.retryPin;
                whenSettled(CoreCallExecutor::shared().submit([core, dial, retry] { return openTestShell(core, dial, retry); },
                                                              CoreCallPriority::userInitiated),
                            [decide, pins](std::optional<std::optional<TestShellReply>> second) {
                                decide(second ? *second : std::nullopt, pins);
                            });
            });
        };

        if (!request.tunnel) {
            attemptLogins(login, std::nullopt);
            return answer.future();
        }
        openTestTunnel(
            *request.tunnel, login.realHost, login.realPort, login.timeout, answer,
            [](const TrustChallenge& challenge) {
                ConnectionTestResult r;
                r.message = QStringLiteral("The bastion's host key needs review.");
                r.hint = QStringLiteral("Open the connection to review it, then test again.");
                r.trustChallenge = challenge;
                return r;
            },
            [login, attemptLogins](const SSHTunnelPool::Opened& tunnel) {
                TestLogin dial = login;
                dial.dialHost = tunnel.localHost;
                dial.dialPort = tunnel.localPort;
                dial.viaTunnel = true;
                attemptLogins(dial, tunnel.handle);
            });
    } catch (...) {
        answer(ConnectionTestResult::failed(QStringLiteral("Connection failed")));
    }
    return answer.future();
}

void SSHConnectorEngine::registerEngine() {
    ConnectorEngines::registerFactory(ConnectionKind::ssh, [](ConnectionKind) -> std::shared_ptr<ConnectorEngine> {
        return std::make_shared<SSHConnectorEngine>();
    });
}
