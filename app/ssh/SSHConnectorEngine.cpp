/*
 * Tests an SSH connection by opening a shell through the core, closing it and turning the outcome
 * into one result. The work is a chain behind the returned future: a tunnel if the request has
 * one, a first login, perhaps a second one pinned to a key from known_hosts, then the verdict.
 * Core calls block, so they run as executor jobs, and the continuations pass copied values along.
 * The tunnel's handle travels with the chain, because the endings after a login close the tunnel
 * before they answer.
 */
#include "ssh/SSHConnectorEngine.h"

#include "connect/CoreCallExecutor.h"
#include "connect/CoreReply.h"
#include "connect/CoreText.h"
#include "connect/ssh/HostKeyRules.h"
#include "connect/ssh/SSHLogin.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "connect/SettledFuture.h"
#include "connect/ssh/TestTunnel.h"
#include "qx.h"
#include "telemetry/ConnectionLog.h"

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
    // With exceptions off, malformed text gives a discarded value, which is no object and so is
    // turned away by the next check.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(text.bytes().begin(), text.bytes().end(), nullptr,
                                                             /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    const auto ok = j.find("ok");
    if (ok == j.end() || !ok->is_boolean()) return std::nullopt;
    // The types of the known keys are checked before any value is read, so a partly decoded reply
    // is never returned. A reply with `ok` true and `handle` 7 passes, one with `handle` "7" gives
    // none, and one with `handle` null passes without a handle.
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
    SSHLogin::Record record;
    QString connectionName;
    std::optional<QString> caller;
};

struct TestAttempt {
    // None when the core gave nothing that could be decoded; the two fields below then stay none
    // as well.
    std::optional<TestShellReply> reply;
    // The pin to try once more with (first attempt only).
    std::optional<QString> retryPin;
    // The server showed a key that known_hosts revokes (read with the reply, off the GUI thread).
    std::optional<QString> refusal;
};

// The core takes 32-bit seconds. Clamping before the cast keeps a large value large: 3000000000
// becomes 2147483647, where a bare cast would give a negative number.
int32_t clampedTestInt(qint64 value) { return int32_t(std::clamp<qint64>(value, INT32_MIN, INT32_MAX)); }

// One shell open and its connection-log line. Blocks: runs on the executor.
std::optional<TestShellReply> openTestShell(const SSHConnectorEngine::CoreFunctions& core, const TestLogin& login,
                                            const QString& pinSpec) {
    SSHLogin::LogLine line;
    line.kind = QStringLiteral("terminal");
    line.connection = login.connectionName;
    line.caller = login.caller;
    line.detail = QStringLiteral("connection test");
    line.unnamedFailure = QString();
    // The call uses the record that SSHLogin::login passes in, not the captured one. It dials
    // `dialHost` and `dialPort`, which can differ from the real host and port behind a jump host,
    // while the pins arrive ready-made. 80 and 24 are the columns and rows, and the last 0 fills
    // the parameter declared as unused.
    return SSHLogin::login<TestShellReply>(login.record, line, [&](const SSHLogin::Record& r) {
        return decodeTestShell(CoreText::call(core.open, r.dialHost().toUtf8(), r.user.toUtf8(), r.password(),
                                              r.keyText(), r.keyPassphrase(), pinSpec.toUtf8(), int32_t(r.dialPort()),
                                              int32_t(80), int32_t(24), int32_t(r.timeoutSeconds), int32_t(0)));
    });
}

using TestAnswer = ChainedAnswer<ConnectionTestResult>;

}  // namespace

SSHConnectorEngine::SSHConnectorEngine()
    : SSHConnectorEngine(CoreFunctions{QXSSHShellOpen, QXSSHShellClose}, &KnownHosts::pinSpec) {}

SSHConnectorEngine::SSHConnectorEngine(CoreFunctions core, PinProvider pins)
    : m_core(std::move(core)), m_pins(std::move(pins)) {}

QFuture<ConnectionTestResult> SSHConnectorEngine::test(const ConnectorRequest& request) {
    // Copies of this object go into the continuations, and whichever of them answers settles the
    // one future returned below.
    TestAnswer answer;
    // Whatever throws while the chain is being set up becomes a failed result, so the caller gets
    // a future rather than an exception.
    try {
        TestLogin login;
        login.record = SSHLogin::Record::from(request);
        // Checked before a tunnel or a job is started: without a host there is no login attempt
        // and no log line.
        if (login.record.host.isEmpty()) {
            answer(ConnectionTestResult::failed(QStringLiteral("No host set.")));
            return answer.future();
        }
        login.record.timeoutSeconds = clampedTestInt(request.timeoutSeconds);
        login.connectionName = request.connectionName;
        // Jobs carry no caller of their own: the tag is read here, on the test's thread.
        login.caller = ConnectionLog::taskCaller();

        // Copied out of the members, so the jobs and continuations don't need the engine to live
        // until the test ends.
        const CoreFunctions core = m_core;
        const PinProvider pinProvider = m_pins;
        const std::optional<QString> storedPin = request.fields.pinnedCertSHA256;

        // The attempts, the shell's close and the answer, once the host to dial is known.
        auto attemptLogins = [answer, core, pinProvider, storedPin](TestLogin dial, std::optional<qint64> tunnel) {
            // Looking up the pins, logging in and judging the shown key share one job, which keeps
            // the blocking work off the calling thread. The pins are returned with the attempt
            // because the verdict needs their origin and the previous pin.
            auto first = CoreCallExecutor::shared().submit(
                [core, pinProvider, storedPin, dial] {
                    // Pins are those of the real host and port, also through a tunnel.
                    const KnownHosts::Pins pins = pinProvider(storedPin, dial.record.host, dial.record.port);
                    TestAttempt a;
                    a.reply = openTestShell(core, dial, pins.spec);
                    if (a.reply) {
                        a.retryPin = HostKeyRules::retryPin(a.reply->ok, a.reply->errorKind,
                                                            pins.origin == KnownHosts::PinOrigin::knownHosts,
                                                            a.reply->hostKey, dial.record.host, dial.record.port);
                        if (!a.reply->ok)
                            a.refusal = HostKeyRules::refusal(a.reply->hostKey, dial.record.host, dial.record.port);
                    }
                    return std::make_pair(a, pins);
                },
                CoreCallPriority::userInitiated);

            // The outcome of the last attempt; `pins` are those of the first.
            auto decide = [answer, core, dial, tunnel](const std::optional<TestShellReply>& reply,
                                                       const KnownHosts::Pins& pins) {
                // Reached with none when a reply couldn't be decoded or when the second job gave
                // no value.
                if (!reply)
                    return answerAfterTunnelClose(
                        tunnel, answer, ConnectionTestResult::failed(QStringLiteral("The SSH core returned nothing.")));
                // Success takes `ok` and a handle together, since the handle is what gets closed.
                // An `ok` without one goes on to the failure handling below.
                if (reply->ok && reply->handle) {
                    const auto close = core.close;
                    const qint64 handle = *reply->handle;
                    const ConnectionTestResult success =
                        ConnectionTestResult::succeeded(QStringLiteral("Connected to ") + dial.record.dialHost() +
                                                        QStringLiteral(" as ") + dial.record.user);
                    // The shell may run through the tunnel, so the tunnel is closed only after
                    // this job has settled. How the close went isn't looked at: the login has
                    // already succeeded, and that is what the test reports.
                    whenSettled(CoreCallExecutor::shared().submit(
                                    [close, handle] { CoreText::callPlain(close, int64_t(handle)); },
                                    CoreCallPriority::utility),
                                [answer, tunnel, success] { answerAfterTunnelClose(tunnel, answer, success); });
                    return;
                }
                // These are the first attempt's pins, also after a retry. The challenge is thus
                // judged against what was trusted before the test, not against the single key the
                // retry was pinned to.
                const HostKeyRules::AttemptPins attemptPins{pins.spec, pins.previousPin,
                                                            pins.origin == KnownHosts::PinOrigin::knownHosts};
                // The person trusts the server they meant, not the tunnel's loopback end.
                if (auto challenge = HostKeyRules::challenge(dial.record.host, reply->errorKind, reply->hostKey,
                                                             reply->keyType, attemptPins)) {
                    // Carries the challenge besides the message, so the caller can offer the key
                    // for a decision instead of only showing a failure.
                    ConnectionTestResult r;
                    r.message = reply->errorKind == HostKeyRules::certificateChanged
                                    ? QStringLiteral("This host's key has changed since it was trusted.")
                                    : QStringLiteral("This host's key isn\u2019t trusted yet.");
                    r.trustChallenge = *challenge;
                    return answerAfterTunnelClose(tunnel, answer, r);
                }
                // A refused login reads "Sign in failed" with what to check; the server's text follows.
                const SSHLogin::ShownFailure shown =
                    SSHLogin::shownFailure(reply->error.value_or(QStringLiteral("Connection failed")), reply->hint);
                // The server's text goes on a line of its own below the advice. Without such text
                // the hint stays as it is, be it none.
                std::optional<QString> hint = shown.hint;
                if (shown.detail) hint = hint.value_or(QString()) + QStringLiteral("\n") + *shown.detail;
                answerAfterTunnelClose(tunnel, answer, ConnectionTestResult::failed(shown.message, hint));
            };

            whenSettled(first, [answer, core, dial, tunnel,
                                decide](std::optional<std::pair<TestAttempt, KnownHosts::Pins>> done) {
                // An empty `done` means that the job itself gave no value. A job that ran but got
                // an undecodable reply comes through as an attempt without a reply, and decide()
                // gives it the same message.
                if (!done)
                    return answerAfterTunnelClose(
                        tunnel, answer, ConnectionTestResult::failed(QStringLiteral("The SSH core returned nothing.")));
                const auto& [attempt, pins] = *done;
                // The retry is only for a listed, unrevoked key, so the first reply tells it all.
                if (attempt.refusal)
                    return answerAfterTunnelClose(tunnel, answer, ConnectionTestResult::failed(*attempt.refusal));
                // Without a retry pin the first reply is final, whether it is a success or a
                // failure.
                if (!attempt.retryPin) return decide(attempt.reply, pins);
                // known_hosts lists the key the server showed: one more attempt pinned to it alone.
                const QString retry = *attempt.retryPin;
                // The retry pin replaces the whole pin list for this login. Its outcome goes
                // straight to decide(), which starts no further login, so a test makes two
                // attempts at most.
                whenSettled(
                    CoreCallExecutor::shared().submit([core, dial, retry] { return openTestShell(core, dial, retry); },
                                                      CoreCallPriority::userInitiated),
                    [decide, pins](std::optional<std::optional<TestShellReply>> second) {
                        // The value is optional twice over: the outer one is empty when the job
                        // gave no value, the inner one when the reply couldn't be decoded. Both
                        // are passed on as none.
                        decide(second ? *second : std::nullopt, pins);
                    });
            });
        };

        // A direct connection has no tunnel handle, so the same endings serve it with no tunnel to
        // close.
        if (!request.tunnel) {
            attemptLogins(login, std::nullopt);
            return answer.future();
        }
        // The tunnel leads to the real host and port. The first callback words the result for a
        // bastion whose key is in question, and no login to the server is made then; the second
        // goes on to the logins once the tunnel is open.
        openTestTunnel(
            *request.tunnel, login.record.host, login.record.port, int(login.record.timeoutSeconds), answer,
            [](const TrustChallenge& challenge) {
                ConnectionTestResult r;
                r.message = QStringLiteral("The bastion's host key needs review.");
                r.hint = QStringLiteral("Open the connection to review it, then test again.");
                r.trustChallenge = challenge;
                return r;
            },
            [login, jumpHost = request.tunnel->host, attemptLogins](const SSHTunnelPool::Opened& tunnel) {
                // Only the copy's jump hop is set; its host and port remain those of the real
                // server. With the server on port 22 and the tunnel's local end on 50022, the
                // login goes to 50022 while pins and challenges still concern port 22. Overwriting
                // host and port instead would look up keys for the loopback end.
                TestLogin dial = login;
                dial.record.jump = SSHLogin::JumpHop{jumpHost, tunnel.localHost, tunnel.localPort};
                attemptLogins(dial, tunnel.handle);
            });
    } catch (...) {
        answer(ConnectionTestResult::failed(QStringLiteral("Connection failed")));
    }
    return answer.future();
}

void SSHConnectorEngine::registerEngine() {
    // Each call of the factory makes a separate engine on the real core functions. The kind passed
    // in is ignored, as the factory is registered for ssh alone.
    ConnectorEngines::registerFactory(ConnectionKind::ssh, [](ConnectionKind) -> std::shared_ptr<ConnectorEngine> {
        return std::make_shared<SSHConnectorEngine>();
    });
}
