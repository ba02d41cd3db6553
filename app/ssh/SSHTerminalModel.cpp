#include "ssh/SSHTerminalModel.h"

#include "common/threads/GuardedSlot.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/ssh/AskedLogin.h"
#include "connect/CoreCallExecutor.h"
#include "connect/CoreReply.h"
#include "connect/CoreText.h"
#include "connect/ssh/HostKeyRules.h"
#include "connect/ssh/SSHLogin.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "library/records/Connection.h"
#include "library/store/ModelContext.h"
#include "qx.h"
#include "security/OnceTrustedKeys.h"
#include "security/PendingTrustRequests.h"
#include "ssh/SSHExec.h"
#include "telemetry/ConnectionLog.h"

#include <QPromise>
#include <QTimer>

#include <mutex>
#include <vector>

namespace SSHTerminalDetail {

// What an attempt's jobs opened and the model has not taken yet. A job hands its handles over
// under the lock only while the attempt is current and the model alive; otherwise it closes
// them itself. A newer attempt, a disconnect or the model's end closes what is left here, so no
// shell or tunnel outlives the model's reference to it.
struct AttemptGuard {
    std::mutex lock;
    bool gone = false;
    quint64 generation = 0;
    std::vector<qint64> shells;
    std::vector<qint64> tunnels;

    // Keeps the handle for the model; false when the job must close it itself.
    bool keep(quint64 attempt, qint64 handle, bool tunnel) {
        std::lock_guard<std::mutex> hold(lock);
        if (gone || attempt != generation) return false;
        (tunnel ? tunnels : shells).push_back(handle);
        return true;
    }
    // The model takes what the current attempt handed over.
    void take() {
        std::lock_guard<std::mutex> hold(lock);
        shells.clear();
        tunnels.clear();
    }
    // A new generation (or the end, with `end`): whatever was handed over and not taken is
    // closed on the executor.
    quint64 advance(bool end = false) {
        std::vector<qint64> orphanShells, orphanTunnels;
        quint64 next = 0;
        {
            std::lock_guard<std::mutex> hold(lock);
            next = ++generation;
            if (end) gone = true;
            orphanShells.swap(shells);
            orphanTunnels.swap(tunnels);
        }
        if (!orphanShells.empty() || !orphanTunnels.empty()) {
            CoreCallExecutor::shared().submit(
                [orphanShells, orphanTunnels, closeShell = SSHTerminalModel::coreFunctions().close,
                 closeTunnel = SSHTunnelPool::coreFunctions().close] {
                    for (qint64 h : orphanShells) CoreText::callPlain(closeShell, int64_t(h));
                    for (qint64 h : orphanTunnels) CoreText::callPlain(closeTunnel, int64_t(h));
                },
                CoreCallPriority::utility);
        }
        return next;
    }
};

struct AttemptInput {
    ConnectorRequest request;
    SSHExec::LoginTarget target;
    std::optional<QString> pinOverride;
    SSHTerminalModel::Size size;
    qint64 keepalive = 0;
    qint64 jumpTimeout = 10;
    QString connectionName;
};

// The decoded reply of the shell functions.
struct ShellReply {
    bool ok = false;
    std::optional<qint64> handle;
    std::optional<QString> data, error, errorKind, hint, hostKey, keyType, remoteAddress;
    std::optional<bool> closed;
};

struct AttemptOutput {
    enum class Kind { jumpNeedsTrust, jumpFailed, shell, stale };
    Kind kind = Kind::stale;
    std::optional<qint64> tunnel;
    QString jumpMessage;
    std::optional<QString> jumpHint;
    std::optional<ShellReply> reply;
    HostKeyRules::AttemptPins pins;
    QString dialledHost;
    // The server showed a key that known_hosts revokes.
    std::optional<QString> refusal;
};

}  // namespace SSHTerminalDetail

using namespace SSHTerminalDetail;

namespace {

GuardedSlot<std::optional<SSHTerminalModel::CoreFunctions>>& replacedShellFunctions() {
    static GuardedSlot<std::optional<SSHTerminalModel::CoreFunctions>> f;
    return f;
}

std::optional<ShellReply> decodeShell(const CoreText& text) {
    using CoreReply::Type;
    const auto j = CoreReply::read(text, {{"handle", Type::integer},
                                          {"data", Type::string},
                                          {"closed", Type::boolean},
                                          {"error", Type::string},
                                          {"errorKind", Type::string},
                                          {"hint", Type::string},
                                          {"hostKey", Type::string},
                                          {"keyType", Type::string},
                                          {"remoteAddress", Type::string}});
    if (!j) return std::nullopt;
    ShellReply r;
    r.ok = *CoreReply::boolean(*j, "ok");
    r.handle = CoreReply::integer(*j, "handle");
    r.data = CoreReply::text(*j, "data");
    r.closed = CoreReply::boolean(*j, "closed");
    r.error = CoreReply::text(*j, "error");
    r.errorKind = CoreReply::text(*j, "errorKind");
    r.hint = CoreReply::text(*j, "hint");
    r.hostKey = CoreReply::text(*j, "hostKey");
    r.keyType = CoreReply::text(*j, "keyType");
    r.remoteAddress = CoreReply::text(*j, "remoteAddress");
    return r;
}

// One read: the reply and the bytes the core copied.
struct ShellOutput {
    std::optional<ShellReply> reply;
    QByteArray bytes;
};

// One shell open: the core call and its connection-log line. `host` and `port` are what the core
// dials: the target, or a jump host's forward.
std::optional<ShellReply> shellAttempt(const SSHTerminalModel::CoreFunctions& core, const AttemptInput& in,
                                       const QString& host, int port, const QString& pinSpec) {
    SSHLogin::Record record = SSHLogin::Record::from(in.request);
    record.user = in.target.user;
    record.host = in.target.host;
    record.port = in.target.port;
    record.timeoutSeconds = SSHTerminalModel::dialTimeoutSeconds;
    if (in.request.tunnel) record.jump = SSHLogin::JumpHop{in.request.tunnel->host, host, port};
    SSHLogin::LogLine line;
    line.kind = QStringLiteral("terminal");
    line.connection = in.connectionName;
    line.caller = ConnectionLog::taskCaller();
    return SSHLogin::login<ShellReply>(record, line, [&](const SSHLogin::Record& r) {
        return decodeShell(CoreText::call(core.open, r.dialHost().toUtf8(), r.user.toUtf8(), r.password(), r.keyText(),
                                          r.keyPassphrase(), pinSpec.toUtf8(), int32_t(r.dialPort()),
                                          int32_t(in.size.cols), int32_t(in.size.rows), int32_t(r.timeoutSeconds),
                                          int32_t(in.keepalive)));
    });
}

// The attempt's blocking part, on the executor: the jump host, the shell and the one retry.
AttemptOutput runAttempt(const AttemptInput& in, const std::shared_ptr<AttemptGuard>& guard, quint64 generation) {
    const SSHTerminalModel::CoreFunctions core = SSHTerminalModel::coreFunctions();
    AttemptOutput out;
    QString host = in.target.host;
    int port = in.target.port;
    if (in.request.tunnel) {
        const SSHTunnelPool::Result opened =
            SSHTunnelPool::open(*in.request.tunnel, in.target.host, in.target.port, int(in.jumpTimeout));
        if (std::holds_alternative<TrustChallenge>(opened)) {
            out.kind = AttemptOutput::Kind::jumpNeedsTrust;
            return out;
        }
        if (const auto* failure = std::get_if<SSHTunnelPool::Failure>(&opened)) {
            out.kind = AttemptOutput::Kind::jumpFailed;
            out.jumpMessage = failure->message;
            out.jumpHint = failure->hint;
            return out;
        }
        const auto& forward = std::get<SSHTunnelPool::Opened>(opened);
        if (!guard->keep(generation, forward.handle, true)) {
            CoreText::callPlain(SSHTunnelPool::coreFunctions().close, int64_t(forward.handle));
            return out;
        }
        out.tunnel = forward.handle;
        host = forward.localHost;
        port = forward.localPort;
    }
    out.dialledHost = host;
    out.pins = HostKeyRules::pinsFor(in.pinOverride, in.request.fields.pinnedCertSHA256.value_or(QString()),
                                     in.target.host, in.target.port);
    std::optional<ShellReply> reply = shellAttempt(core, in, host, port, out.pins.spec);
    if (reply) {
        if (const auto retry = HostKeyRules::retryPin(reply->ok, reply->errorKind, out.pins.fromKnownHosts,
                                                      reply->hostKey, in.target.host, in.target.port))
            reply = shellAttempt(core, in, host, port, *retry);
    }
    if (reply && reply->ok && reply->handle && !guard->keep(generation, *reply->handle, false)) {
        CoreText::callPlain(core.close, int64_t(*reply->handle));
        return out;
    }
    if (reply && !reply->ok) out.refusal = HostKeyRules::refusal(reply->hostKey, in.target.host, in.target.port);
    out.kind = AttemptOutput::Kind::shell;
    out.reply = reply;
    return out;
}

QString targetText(const SSHExec::LoginTarget& t) {
    QString text = t.user.isEmpty() ? t.host : t.user + u'@' + t.host;
    if (t.port != 22) text += u':' + QString::number(t.port);
    return text;
}

}  // namespace

struct SSHTerminalModel::Attempt {
    quint64 generation = 0;
    ConnectTrigger trigger = ConnectTrigger::open;
    QDateTime started;
    ConnectionAnalyticsTarget analytics;
    std::shared_ptr<QPromise<void>> done = std::make_shared<QPromise<void>>();
    ConnectorRequest request;
};

SSHTerminalModel::CoreFunctions SSHTerminalModel::coreFunctions() {
    return replacedShellFunctions().get().value_or(
        CoreFunctions{QXSSHShellOpen, QXSSHShellReadInto, QXSSHShellWrite, QXSSHShellResize, QXSSHShellClose});
}

void SSHTerminalModel::setCoreFunctions(std::optional<CoreFunctions> functions) {
    replacedShellFunctions().set(std::move(functions));
}

SSHTerminalModel::SSHTerminalModel(Connection* connection, QObject* parent)
    : TabModel(parent),
      connection_(connection),
      writes_(std::make_shared<TerminalWriteQueue>()),
      guard_(std::make_shared<AttemptGuard>()) {}

SSHTerminalModel::~SSHTerminalModel() {
    guard_->advance(true);
    finishAttempt();
    disconnect();
    if (connection_ && phase_.kind == PhaseKind::ready) {
        connection_->setStatusRaw(QStringLiteral("idle"));
        connection_->setStatusDetail(QString());
    }
}

void SSHTerminalModel::setPhase(const Phase& phase) {
    if (phase_ == phase) return;
    const bool wasReady = phase_.kind == PhaseKind::ready;
    phase_ = phase;
    // A live shell counts as connected in the library's list, as other tabs' sessions do.
    if (connection_ && phase.kind == PhaseKind::ready) {
        connection_->setStatusRaw(QStringLiteral("connected"));
        connection_->setStatusDetail(QStringLiteral("Connected"));
    } else if (connection_ && wasReady) {
        connection_->setStatusRaw(QStringLiteral("idle"));
        connection_->setStatusDetail(QString());
    }
    Q_EMIT phaseChanged();
}

void SSHTerminalModel::setTarget(const QString& target) {
    if (target_ == target) return;
    target_ = target;
    Q_EMIT targetChanged();
}

void SSHTerminalModel::setTrustChallenge(const std::optional<TrustChallenge>& challenge) {
    if (trustChallenge_ == challenge) return;
    trustChallenge_ = challenge;
    Q_EMIT trustChallengeChanged();
}

void SSHTerminalModel::setPinOverride(const std::optional<QString>& pin) {
    if (pinOverride_ == pin) return;
    pinOverride_ = pin;
    Q_EMIT pinOverrideChanged();
}

void SSHTerminalModel::setHandle(const std::optional<qint64>& handle) {
    if (handle_ == handle) return;
    handle_ = handle;
    // Keystrokes queued for the old shell never reach another one.
    writes_->shellChanged();
    Q_EMIT handleChanged();
}

void SSHTerminalModel::setTunnelHandle(const std::optional<qint64>& handle) {
    if (tunnelHandle_ == handle) return;
    tunnelHandle_ = handle;
    Q_EMIT tunnelHandleChanged();
}

void SSHTerminalModel::setDidRunStartup(bool ran) {
    if (didRunStartup_ == ran) return;
    didRunStartup_ = ran;
    Q_EMIT didRunStartupChanged();
}

QFuture<void> SSHTerminalModel::startIfNeeded() {
    if (attempt_) return attempt_->done->future();
    if (handle_ || (phase_.kind != PhaseKind::idle && phase_.kind != PhaseKind::connecting))
        return QtFuture::makeReadyFuture();
    return connect(ConnectTrigger::open);
}

QFuture<void> SSHTerminalModel::connect(ConnectTrigger trigger) {
    const quint64 generation = guard_->advance();
    finishAttempt();
    // A shell still open would be overwritten by the new one and never closed.
    ++readGeneration_;
    closeShell();
    closeTunnel();
    attempt_ = std::make_unique<Attempt>();
    attempt_->generation = generation;
    attempt_->trigger = trigger;
    attempt_->started = QDateTime::currentDateTimeUtc();
    QFuture<void> done = attempt_->done->future();

    setPhase({PhaseKind::connecting, std::nullopt});
    setDidRunStartup(false);
    // A question of the last shell is asked again once this one is open.
    if (startupCommandToApprove_) {
        startupCommandToApprove_.reset();
        Q_EMIT startupCommandToApproveChanged();
    }
    if (!connection_) {
        endAttempt(QStringLiteral("Connection failed"));
        return done;
    }
    attempt_->analytics = ConnectionAnalyticsTarget(*connection_);
    attempt_->request = ConnectorRequest::fromConnection(*connection_);
    CoreCallExecutor::deliver(attempt_->request.withSecrets(), this,
                              [this, generation](ConnectorRequest filled) { afterSecrets(generation, filled); });
    return done;
}

void SSHTerminalModel::afterSecrets(quint64 generation, const ConnectorRequest& request) {
    if (!attempt_ || attempt_->generation != generation) return;
    attempt_->request = request;
    if (request.askedLoginProblem) {
        reportFailed(*request.askedLoginProblem, std::nullopt, QStringLiteral("loginNotEntered"),
                     ConnectionFailureStage::target);
        endAttempt(*request.askedLoginProblem);
        return;
    }
    AttemptInput in;
    in.request = request;
    in.target = SSHExec::loginTarget(request);
    setTarget(targetText(in.target));
    in.pinOverride = pinOverride_;
    in.size = lastSize_;
    in.keepalive = OrvelPreferences::shared().sshKeepaliveSeconds();
    in.jumpTimeout = OrvelPreferences::shared().readInteger(QStringLiteral("testConnectionTimeout"), false);
    in.connectionName = connection_ ? connection_->name() : request.connectionName;
    auto future = CoreCallExecutor::shared().submit(
        [in, guard = guard_, generation] { return runAttempt(in, guard, generation); },
        CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(future, this, [this, generation](AttemptOutput out) { afterAttempt(generation, out); });
}

void SSHTerminalModel::afterAttempt(quint64 generation, const AttemptOutput& out) {
    if (!attempt_ || attempt_->generation != generation || out.kind == AttemptOutput::Kind::stale) return;
    guard_->take();
    if (out.tunnel) setTunnelHandle(out.tunnel);
    // A login that failed through the jump host leaves nothing to keep its forward open for.
    const auto fail = [&](const std::optional<QString>& message) {
        if (out.tunnel) closeTunnel();
        endAttempt(message);
    };
    switch (out.kind) {
    case AttemptOutput::Kind::jumpNeedsTrust:
        // The terminal shows no prompt for a jump host and reports nothing.
        fail(QStringLiteral("Bastion host key needs review (test the jump host under SSH Tunnels to trust it)"));
        return;
    case AttemptOutput::Kind::jumpFailed: {
        reportFailed(out.jumpMessage, out.jumpHint, std::nullopt, ConnectionFailureStage::tunnel);
        QString message = out.jumpMessage;
        if (out.jumpHint) message += QStringLiteral(" \u2014 ") + *out.jumpHint;
        fail(message);
        return;
    }
    case AttemptOutput::Kind::shell:
    case AttemptOutput::Kind::stale:
        break;
    }

    if (!out.reply) {
        reportFailed(QStringLiteral("internal: no result"), std::nullopt, std::nullopt, ConnectionFailureStage::target);
        fail(QStringLiteral("SSH core returned invalid data"));
        return;
    }
    const ShellReply& reply = *out.reply;
    if (reply.ok && reply.handle) {
        setHandle(*reply.handle);
        setPhase({PhaseKind::ready, std::nullopt});
        attempt_->analytics.trackConnected(attempt_->started, attempt_->trigger);
        startReadLoop(*reply.handle);
        runStartupCommand();
        finishAttempt();
        return;
    }
    if (out.refusal) {
        // Nothing to trust: no prompt, and no analytics, as for any host-key answer.
        fail(*out.refusal);
        return;
    }
    const SSHExec::LoginTarget target = SSHExec::loginTarget(attempt_->request);
    // The person must see whose key it is: the target, and through a jump host which one (the
    // client dialled the local forward). The pins stay the target's.
    if (auto challenge =
            HostKeyRules::challenge(target.host, reply.errorKind, reply.hostKey, reply.keyType, out.pins)) {
        if (attempt_->request.tunnel)
            challenge->subject = QStringLiteral("%1:%2 via jump host %3")
                                     .arg(target.host)
                                     .arg(target.port)
                                     .arg(attempt_->request.tunnel->host);
        setTrustChallenge(challenge);
        fail(reply.errorKind == HostKeyRules::certificateChanged ? QStringLiteral("Host key has changed")
                                                                 : QStringLiteral("Host key not trusted"));
        return;
    }
    if (attempt_->request.asksForLogin)
        AskedLogin::forgetIfRejected(attempt_->request.connectionID, reply.error.value_or(QString()), reply.hint);
    reportFailed(reply.error.value_or(QString()), reply.hint, reply.errorKind, ConnectionFailureStage::target);
    if (!reply.error) {
        fail(QStringLiteral("Connection failed"));
        return;
    }
    // A refused login reads as the other sign-in failures do, the server's text below it.
    const SSHLogin::ShownFailure shown = SSHLogin::shownFailure(*reply.error, reply.hint);
    fail(shown.detail ? shown.text() : *reply.error);
}

void SSHTerminalModel::endAttempt(const std::optional<QString>& message) {
    setPhase(Phase::ended(message));
    finishAttempt();
}

void SSHTerminalModel::finishAttempt() {
    if (!attempt_) return;
    std::unique_ptr<Attempt> ended = std::move(attempt_);
    ended->done->finish();
}

void SSHTerminalModel::reportFailed(const QString& message, const std::optional<QString>& hint,
                                    const std::optional<QString>& errorKind, ConnectionFailureStage stage) {
    if (!attempt_) return;
    attempt_->analytics.trackFailed(ConnectionFailureDetail{message, hint, errorKind, stage}, attempt_->started,
                                    attempt_->trigger);
}

void SSHTerminalModel::startReadLoop(qint64 handle) { readPass(++readGeneration_, handle); }

void SSHTerminalModel::readPass(quint64 generation, qint64 handle) {
    // No more than outputAhead past what the view has drawn, a whole slice at a time: the rest
    // stays in the core, whose full buffer holds the server back.
    if (outputAhead - undrawn_ < outputSlice) {
        heldRead_ = {generation, handle};
        return;
    }
    constexpr qint64 room = outputSlice;
    // The output comes as raw bytes straight into the array handed to the view.
    auto future = CoreCallExecutor::shared().submit(
        [handle, read = coreFunctions().read] {
            ShellOutput out;
            out.bytes = QByteArray(room, Qt::Uninitialized);
            int64_t length = 0;
            out.reply = decodeShell(CoreText::call(read, int64_t(handle), out.bytes.data(), int64_t(room), &length));
            // A count the buffer cannot hold is no output. A short read keeps no slice's worth
            // of memory while it waits to be drawn.
            out.bytes.truncate(length >= 0 && length <= room ? qsizetype(length) : 0);
            if (out.bytes.size() < room / 4) out.bytes.squeeze();
            return out;
        },
        CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(future, this, [this, generation, handle](ShellOutput out) {
        if (generation != readGeneration_) return;
        const std::optional<ShellReply>& reply = out.reply;
        if (!reply) {
            endSession();
            return;
        }
        const qint64 taken = out.bytes.size();
        if (!out.bytes.isEmpty() && onOutput) {
            if (outputPaced) undrawn_ += taken;
            onOutput(out.bytes);
        }
        if (generation != readGeneration_) return;
        if (reply->closed.value_or(false) || !reply->ok) {
            endSession();
            return;
        }
        // A full read leaves more behind: the next one goes at once (the event loop runs in
        // between); otherwise the shell is polled again shortly.
        if (taken >= room) {
            readPass(generation, handle);
            return;
        }
        QTimer::singleShot(pollIntervalMs, this, [this, generation, handle] {
            if (generation == readGeneration_) readPass(generation, handle);
        });
    });
}

void SSHTerminalModel::outputDrawn(qint64 bytes) {
    undrawn_ = std::max<qint64>(0, undrawn_ - bytes);
    if (!heldRead_ || outputAhead - undrawn_ < outputSlice) return;
    const auto [generation, handle] = *heldRead_;
    heldRead_.reset();
    if (generation == readGeneration_) readPass(generation, handle);
}

void SSHTerminalModel::endSession() {
    ++readGeneration_;
    closeShell();
    closeTunnel();
    setPhase(Phase::ended());
}

void SSHTerminalModel::runStartupCommand() {
    if (didRunStartup_ || !connection_) return;
    const ConnectionFields fields = connection_->fields();
    const QString command = fields.startupCommand.value_or(QString()).trimmed();
    if (command.isEmpty()) return;
    if (fields.startupCommandImported.value_or(false)) {
        // From an imported file: typed into the person's server only once they accept it.
        if (startupCommandToApprove_ != command) {
            startupCommandToApprove_ = command;
            Q_EMIT startupCommandToApproveChanged();
        }
        return;
    }
    setDidRunStartup(true);
    send(command.toUtf8() + '\n');
}

void SSHTerminalModel::acceptStartupCommand() {
    if (!startupCommandToApprove_ || !connection_) return;
    const QString command = *std::exchange(startupCommandToApprove_, std::nullopt);
    Q_EMIT startupCommandToApproveChanged();
    // The acceptance is the command's: an edit since the question was asked asks again.
    if (connection_->fields().startupCommand.value_or(QString()).trimmed() != command) {
        runStartupCommand();
        return;
    }
    if (ModelContext* context = connection_->modelContext()) {
        const std::optional<StoreError> error = context->saveChange([&] {
            ConnectionFields fields = connection_->fields();
            fields.startupCommandImported.reset();
            connection_->setFields(fields);
        });
        // Not saved: it runs this once, and the next connect asks again.
        (void)error;
    }
    setDidRunStartup(true);
    send(command.toUtf8() + '\n');
}

void SSHTerminalModel::declineStartupCommand() {
    if (!startupCommandToApprove_) return;
    startupCommandToApprove_.reset();
    Q_EMIT startupCommandToApproveChanged();
    setDidRunStartup(true);
}

void SSHTerminalModel::reconnect() {
    disconnect();
    setPhase({PhaseKind::idle, std::nullopt});
    // Started at once (the attempt itself never blocks): a reconnect queued for later could
    // still open a shell after a disconnect that came in between.
    connect(ConnectTrigger::retry);
}

void SSHTerminalModel::disconnect() {
    ++readGeneration_;
    // An attempt still running is over: what it opens from now on is closed.
    if (attempt_) {
        guard_->advance();
        finishAttempt();
    }
    closeShell();
    closeTunnel();
}

void SSHTerminalModel::closeShell() {
    if (!handle_) return;
    CoreCallExecutor::shared().submit(
        [h = *handle_, close = coreFunctions().close] { CoreText::callPlain(close, int64_t(h)); },
        CoreCallPriority::utility);
    setHandle(std::nullopt);
}

void SSHTerminalModel::closeTunnel() {
    if (!tunnelHandle_) return;
    // Never on the GUI thread: a dead network would freeze the window until the close gives up.
    CoreCallExecutor::shared().submit(
        [h = *tunnelHandle_, close = SSHTunnelPool::coreFunctions().close] { CoreText::callPlain(close, int64_t(h)); },
        CoreCallPriority::utility);
    setTunnelHandle(std::nullopt);
}

void SSHTerminalModel::trustOnce() {
    if (!trustChallenge_) return;
    const QString pin = trustChallenge_->fingerprintSHA256;
    setPinOverride(pin);
    if (connection_) OnceTrustedKeys::shared().setPin(pin, connection_->id());
    setTrustChallenge(std::nullopt);
    reconnect();
}

void SSHTerminalModel::trustAlways() {
    if (!trustChallenge_) return;
    const QString pin = trustChallenge_->fingerprintSHA256;
    setTrustChallenge(std::nullopt);
    const QString failed = QStringLiteral("The trusted host key could not be saved: ");
    ModelContext* context = connection_ ? connection_->modelContext() : nullptr;
    if (!context) {
        setPhase(Phase::ended(failed + QStringLiteral("the connection is not in the library")));
        return;
    }
    // Only the pin is saved, and rolled back when the save fails.
    const std::optional<StoreError> error = context->saveChange([&] {
        ConnectionFields fields = connection_->fields();
        fields.pinnedCertSHA256 = pin;
        connection_->setFields(fields);
    });
    if (error) {
        setPhase(Phase::ended(failed + error->description()));
        return;
    }
    PendingTrustRequests::removeRequests(connection_->id());
    reconnect();
}

void SSHTerminalModel::send(const QByteArray& bytes) {
    if (writes_->enqueue(bytes)) drainWrites();
}

void SSHTerminalModel::drainWrites() {
    if (!handle_) {
        writes_->discard();
        return;
    }
    auto drained = CoreCallExecutor::shared().submit(
        [queue = writes_, generation = writes_->shellGeneration(), h = *handle_, write = coreFunctions().write,
         resizeShell = coreFunctions().resize] {
            return queue->drain(
                generation,
                [&](const QByteArray& batch) {
                    // The reply is not read: a failed write shows as a closed shell in the read loop.
                    CoreText::call(write, int64_t(h), batch.toBase64());
                },
                [&](int cols, int rows) {
                    CoreText::callPlain(resizeShell, int64_t(h), int32_t(cols), int32_t(rows));
                });
        },
        CoreCallPriority::userInitiated);
    // The shell changed under the drain and keys for the new one wait: a drain for it takes over.
    CoreCallExecutor::deliver(drained, this, [this](bool handOver) {
        if (handOver) drainWrites();
    });
}

void SSHTerminalModel::resize(int cols, int rows) {
    lastSize_ = {cols, rows};
    Q_EMIT lastSizeChanged();
    if (!handle_) return;
    // In line with the keystrokes: what is typed after a resize reaches a shell of the new size.
    if (writes_->enqueueResize(cols, rows)) drainWrites();
}

#include "moc_SSHTerminalModel.cpp"
