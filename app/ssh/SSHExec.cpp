/*
 * Logs in to an SSH server and runs single commands there through four replaceable core functions.
 * dialOutcome opens the jump host's tunnel when the request has one, dials with the pinned host
 * keys and turns the reply into a session, a trust question or a failure. That session carries the
 * client and tunnel handles, which run, isAlive and close use afterwards. Replies to open and exec
 * are decoded into the same Wire, so the code after that works with typed optional fields. The
 * blocking work sits in dialOutcome and runNow; the functions that return a QFuture queue it on
 * the core-call executor.
 */
#include "ssh/SSHExec.h"

#include "common/threads/GuardedSlot.h"
#include "connect/CoreCallExecutor.h"
#include "connect/CoreReply.h"
#include "connect/CoreText.h"
#include "connect/ssh/HostKeyRules.h"
#include "connect/ssh/SSHLogin.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "qx.h"
#include "telemetry/ConnectionLog.h"

namespace SSHExec {

namespace {

// An empty slot means the core's own functions. The static is made on first use, which C++
// guarantees to happen once even when several threads arrive together.
GuardedSlot<std::optional<CoreFunctions>>& replacedExecFunctions() {
    static GuardedSlot<std::optional<CoreFunctions>> f;
    return f;
}

const QString nothingReturned = QStringLiteral("The SSH core returned nothing.");

// The keys of QXSSHClientOpen's and QXSSHClientExec's replies and their JSON types.
const CoreReply::Fields& execReplyFields() {
    using CoreReply::Type;
    static const CoreReply::Fields fields = {
        {"exitCode", Type::integer},        {"signal", Type::string},
        {"stdout", Type::string},           {"stderr", Type::string},
        {"stdoutBytes", Type::integer},     {"stderrBytes", Type::integer},
        {"stdoutTruncated", Type::boolean}, {"stderrTruncated", Type::boolean},
        {"timedOut", Type::boolean},        {"error", Type::string},
        {"errorKind", Type::string},        {"hint", Type::string},
        {"hostKey", Type::string},          {"keyType", Type::string},
        {"handle", Type::integer},          {"sessionLost", Type::boolean},
        {"remoteAddress", Type::string},
    };
    return fields;
}

// Serves both the open and the exec reply, so apart from ok each field is optional: absent stays
// distinct from zero, false or empty text until the caller picks a default.
struct Wire {
    bool ok = false;
    std::optional<qint64> exitCode, stdoutBytes, stderrBytes, handle;
    std::optional<QString> signal, stdoutText, stderrText, error, errorKind, hint, hostKey, keyType, remoteAddress;
    std::optional<bool> stdoutTruncated, stderrTruncated, timedOut, sessionLost;
};

std::optional<Wire> decodeWire(const CoreText& reply) {
    const auto j = CoreReply::read(reply, execReplyFields());
    if (!j) return std::nullopt;
    using CoreReply::boolean;
    using CoreReply::integer;
    using CoreReply::text;
    Wire w;
    // Dereferenced without a check, unlike the fields below: this counts on read giving nothing
    // for a reply that has no boolean ok.
    w.ok = *boolean(*j, "ok");
    w.exitCode = integer(*j, "exitCode");
    w.stdoutBytes = integer(*j, "stdoutBytes");
    w.stderrBytes = integer(*j, "stderrBytes");
    w.handle = integer(*j, "handle");
    w.signal = text(*j, "signal");
    w.stdoutText = text(*j, "stdout");
    w.stderrText = text(*j, "stderr");
    w.error = text(*j, "error");
    w.errorKind = text(*j, "errorKind");
    w.hint = text(*j, "hint");
    w.hostKey = text(*j, "hostKey");
    w.keyType = text(*j, "keyType");
    w.remoteAddress = text(*j, "remoteAddress");
    w.stdoutTruncated = boolean(*j, "stdoutTruncated");
    w.stderrTruncated = boolean(*j, "stderrTruncated");
    w.timedOut = boolean(*j, "timedOut");
    w.sessionLost = boolean(*j, "sessionLost");
    return w;
}

// Empty bytes for text that is absent or not valid Base64.
QByteArray decodedBytes(const std::optional<QString>& base64) {
    if (!base64) return {};
    // Without the abort option Qt skips invalid characters and decodes the rest, which would pass
    // damaged output off as what the command wrote.
    const auto decoded = QByteArray::fromBase64Encoding(base64->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

// One login: the core call and its connection-log line.
std::optional<Wire> loginAttempt(const CoreFunctions& core, const SSHLogin::Record& record,
                                 const SSHLogin::LogLine& line, const QString& pinSpec) {
    return SSHLogin::login<Wire>(record, line, [&](const SSHLogin::Record& r) {
        return decodeWire(CoreText::call(core.open, r.dialHost().toUtf8(), r.user.toUtf8(), r.password(), r.keyText(),
                                         r.keyPassphrase(), pinSpec.toUtf8(), int32_t(r.dialPort()),
                                         int32_t(r.timeoutSeconds)));
    });
}

// Blocks for the whole login. From the moment the tunnel is open this function owns it, and must
// either hand it to the session or close it.
RemoteConnectOutcome dialOutcome(const ConnectorRequest& request) {
    SSHLogin::Record record = SSHLogin::Record::from(request);
    const LoginTarget target{record.user, record.host, record.port};
    if (target.host.isEmpty()) return RemoteConnectOutcome::failure(QStringLiteral("No host set."));
    // Pins are looked up for the target, never for the local forward that is dialled through a
    // jump host. The first argument is where the terminal passes its pin override; here there is
    // none.
    const HostKeyRules::AttemptPins pins = HostKeyRules::pinsFor(
        std::nullopt, request.fields.pinnedCertSHA256.value_or(QString()), target.host, target.port);
    const std::optional<QString> caller = ConnectionLog::taskCaller();
    // Taken once, so the first attempt and the retry use the same functions even if they are
    // replaced in between.
    const CoreFunctions core = coreFunctions();

    std::optional<qint64> tunnelHandle;
    if (request.tunnel) {
        const SSHTunnelPool::Result opened = SSHTunnelPool::open(*request.tunnel, target.host, target.port,
                                                                 int(request.timeoutSeconds), std::nullopt, caller);
        // This return and the next come before tunnelHandle is set: no tunnel was opened, so there
        // is nothing to close.
        if (const auto* failure = std::get_if<SSHTunnelPool::Failure>(&opened))
            return RemoteConnectOutcome::failure(QStringLiteral("Tunnel: ") + failure->message, failure->hint);
        if (const auto* challenge = std::get_if<TrustChallenge>(&opened))
            return RemoteConnectOutcome::needsTrust(*challenge);
        const auto& forward = std::get<SSHTunnelPool::Opened>(opened);
        tunnelHandle = forward.handle;
        // With a forward on local port 50022 and a target on port 22, the core dials 50022 while
        // record.host and record.port keep naming the target.
        record.jump = SSHLogin::JumpHop{request.tunnel->host, forward.localHost, forward.localPort};
    }

    SSHLogin::LogLine line;
    line.kind = QStringLiteral("exec");
    line.connection = request.connectionName;
    line.caller = caller;
    std::optional<Wire> reply = loginAttempt(core, record, line, pins.spec);
    if (reply) {
        // At most one more login, with the pin retryPin gives. Its reply replaces the first one,
        // even when it is empty or failed, and is not retried again.
        if (const auto retry = HostKeyRules::retryPin(reply->ok, reply->errorKind, pins.fromKnownHosts, reply->hostKey,
                                                      target.host, target.port))
            reply = loginAttempt(core, record, line, *retry);
    }

    RemoteConnectOutcome outcome;
    // The order of the cases matters: a refused key is tested before the trust question, so nobody
    // is asked to accept it. A reply that is ok but has no handle does not count as connected and
    // falls through to the later cases.
    if (!reply) {
        outcome = RemoteConnectOutcome::failure(nothingReturned);
    } else if (reply->ok && reply->handle) {
        // Returns past the close below on purpose: the session now holds the tunnel handle, and
        // close gives it up later.
        return RemoteConnectOutcome::connected(std::make_shared<RemoteSession>(request, *reply->handle, tunnelHandle));
    } else if (const auto refused = HostKeyRules::refusal(reply->hostKey, target.host, target.port)) {
        outcome = RemoteConnectOutcome::failure(*refused);
    } else if (auto challenge =
                   HostKeyRules::challenge(target.host, reply->errorKind, reply->hostKey, reply->keyType, pins)) {
        // Through a jump host the client dialled the local forward; the person must see whose
        // key this is. The pin is still that of the target.
        if (request.tunnel)
            challenge->subject =
                QStringLiteral("%1:%2 via jump host %3").arg(target.host).arg(target.port).arg(request.tunnel->host);
        outcome = RemoteConnectOutcome::needsTrust(*challenge);
    } else {
        outcome =
            RemoteConnectOutcome::failure(reply->error.value_or(QStringLiteral("Could not connect")), reply->hint);
    }
    // Reached by each outcome after the tunnel opened except the connected one.
    if (tunnelHandle) CoreText::callPlain(SSHTunnelPool::coreFunctions().close, int64_t(*tunnelHandle));
    return outcome;
}

Result runNow(const std::shared_ptr<RemoteSession>& session, const QString& command, const QByteArray& stdinData,
              qint64 timeoutSeconds, int maxBytes) {
    // The core reads the command as a C string: past a NUL it would run only the text before it.
    if (command.contains(QChar(u'\0'))) return Result::failure(QStringLiteral("The command contains a NUL character"));
    const CoreFunctions core = coreFunctions();
    // Standard input travels as Base64, so unlike the command it may hold NUL bytes.
    const CoreText text = CoreText::call(core.exec, int64_t(session->handle()), command.toUtf8(), stdinData.toBase64(),
                                         int32_t(clampedTimeout(timeoutSeconds)), int32_t(maxBytes));
    const std::optional<Wire> reply = decodeWire(text);
    if (!reply) return Result::failure(nothingReturned);
    // Done before ok is looked at, so the session is marked whether or not this command succeeded,
    // and isAlive then answers false.
    if (reply->sessionLost.value_or(false)) session->markLost();
    // Only ok decides between failure and ran: a reply with ok true and exitCode 3 is a command
    // that ran.
    if (!reply->ok)
        return Result::failure(reply->error.value_or(QStringLiteral("The command could not be run")), reply->hint);
    Output out;
    out.exitCode = int(reply->exitCode.value_or(0));
    // An empty signal is treated as none, so callers need only test whether it is set.
    if (reply->signal && !reply->signal->isEmpty()) out.signal = reply->signal;
    out.stdoutData = decodedBytes(reply->stdoutText);
    out.stderrData = decodedBytes(reply->stderrText);
    // The counts come from the reply, not from the decoded data, which may be shorter when the
    // output was truncated.
    out.stdoutBytes = reply->stdoutBytes.value_or(0);
    out.stderrBytes = reply->stderrBytes.value_or(0);
    out.stdoutTruncated = reply->stdoutTruncated.value_or(false);
    out.stderrTruncated = reply->stderrTruncated.value_or(false);
    out.timedOut = reply->timedOut.value_or(false);
    out.note = reply->hint;
    return Result::ran(std::move(out));
}

}  // namespace

Result Result::ran(Output output) {
    Result r;
    r.kind = Kind::ran;
    r.output = std::move(output);
    return r;
}

Result Result::failure(const QString& message, const std::optional<QString>& hint) {
    Result r;
    r.kind = Kind::failure;
    r.message = message;
    r.hint = hint;
    return r;
}

LoginTarget loginTarget(const ConnectorRequest& request) {
    const SSHLogin::Record r = SSHLogin::Record::from(request);
    return LoginTarget{r.user, r.host, r.port};
}

LoginSecrets loginSecrets(const ConnectorRequest& request) {
    const SSHLogin::Record r = SSHLogin::Record::from(request);
    // The record has one secret field for both kinds of credential; its source tells whether that
    // text is a key or a password. A passphrase is passed on only with a key.
    if (r.secretSource == SSHLogin::SecretSource::key) return LoginSecrets{QString(), r.secret, r.passphrase};
    return LoginSecrets{r.secret, QString(), QString()};
}

CoreFunctions coreFunctions() {
    // A replacement counts as a whole set: a function left empty in it is not filled in from the
    // core.
    return replacedExecFunctions().get().value_or(
        CoreFunctions{QXSSHClientOpen, QXSSHClientExec, QXSSHClientAlive, QXSSHClientClose});
}

void setCoreFunctions(std::optional<CoreFunctions> functions) { replacedExecFunctions().set(std::move(functions)); }

// Clamped before it is narrowed to int, so a huge value cannot wrap: 0 gives 1, 90 stays 90 and
// 5000000000 gives 600.
int clampedTimeout(qint64 seconds) { return int(std::clamp<qint64>(seconds, 1, 600)); }

// For callers already on the executor, which can do other blocking work in the same job first.
RemoteConnectOutcome dialNow(const ConnectorRequest& request) { return dialOutcome(request); }

QFuture<RemoteConnectOutcome> dial(const ConnectorRequest& request) {
    // The request is captured by value, since the caller's object may be gone when the job starts.
    return CoreCallExecutor::shared().submit([request] { return dialOutcome(request); },
                                             CoreCallPriority::userInitiated);
}

QFuture<Result> run(std::shared_ptr<RemoteSession> session, const QString& command, const QByteArray& stdinData,
                    qint64 timeoutSeconds, int maxBytes) {
    // The job shares ownership of the session, because runNow reads its handle and may mark it
    // lost after the caller has let go.
    return CoreCallExecutor::shared().submit(
        [session = std::move(session), command, stdinData, timeoutSeconds, maxBytes] {
            return runNow(session, command, stdinData, timeoutSeconds, maxBytes);
        },
        CoreCallPriority::userInitiated);
}

QFuture<bool> isAlive(std::shared_ptr<RemoteSession> session) {
    if (session->isLost()) return QtFuture::makeReadyFuture(false);
    // Only the handle goes into the job, not the session. Any answer other than 1 counts as not
    // alive.
    return CoreCallExecutor::shared().submit(
        [handle = session->handle()] { return CoreText::callPlain(coreFunctions().alive, int64_t(handle)) == 1; },
        CoreCallPriority::utility);
}

QFuture<void> close(std::shared_ptr<RemoteSession> session) {
    return CoreCallExecutor::shared().submit(
        [handle = session->handle(), tunnel = session->tunnelHandle()] {
            // The client goes first because its connection may run through the tunnel; the tunnel
            // handle belongs to the pool's own close function.
            CoreText::callPlain(coreFunctions().close, int64_t(handle));
            if (tunnel) CoreText::callPlain(SSHTunnelPool::coreFunctions().close, int64_t(*tunnel));
        },
        CoreCallPriority::utility);
}

}  // namespace SSHExec
