// host.trust and host.trust_request: a library connection's server identity, trusted only on the
// person's word and only when the server really presents that key.
#include "automation/verbs/HostTrustVerbs.h"

#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/library/LibraryWriteFrame.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/RequestVerbs.h"
#include "automation/approvals/TrustRefusal.h"
#include "automation/approvals/TrustRequestCenter.h"
#include "common/DebugLog.h"
#include "common/LogCategory.h"
#include "common/text/UuidText.h"
#include "connect/engines/ConnectorEngine.h"
#include "connect/engines/ConnectorRequest.h"
#include "connect/SettledFuture.h"
#include "library/records/Connection.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "security/KnownHosts.h"

#include <QElapsedTimer>
#include <QStringList>

#include <semaphore>
#include <variant>

namespace HostTrustVerbs {
namespace {

using OJson = nlohmann::ordered_json;

// A copy of what the verbs need from the connection, taken on the main thread. The long probe then
// runs elsewhere without touching the library object, which may change or vanish meanwhile. Saving
// therefore goes by connectionID and looks the record up again.
struct TrustTarget {
    QUuid connectionID;
    QString name;
    QString workspace;
    ConnectionKind kind = ConnectionKind::postgres;
    ConnectorRequest request;
    QString storedPin;
};

using ResolvedTrustTarget = std::variant<TrustTarget, QString>;

// hint is left out when empty, so a client can take its presence as advice.
OJson refusal(const QString& error, const QString& hint = QString()) {
    OJson reply;
    reply["ok"] = false;
    reply["error"] = error.toStdString();
    if (!hint.isEmpty()) reply["hint"] = hint.toStdString();
    return reply;
}

// Main thread.
ResolvedTrustTarget resolveTrustTarget(ModelContext* context, const QString& connection,
                                       const std::optional<QString>& workspace) {
    const QList<Connection*> found = LibraryWriteFrame::connectionsNamed(context, connection, workspace);
    if (found.isEmpty()) return QStringLiteral("no connection named ") + connection;
    // Two workspaces may each hold a connection of this name. Picking one would risk a pin on the
    // wrong server, so the client has to name the workspace.
    if (found.size() > 1) return connection + QStringLiteral(" is ambiguous; pass a workspace");
    const Connection& c = *found.first();
    TrustTarget target;
    target.connectionID = c.id();
    target.name = c.name();
    target.workspace = c.workspace() ? c.workspace()->name() : QString();
    target.kind = c.kind();
    target.request = ConnectorRequest::fromConnection(c);
    // No pin and an empty pin become the same empty text, which pinConfirmedKey reads as nothing
    // pinned yet.
    target.storedPin = c.fields().pinnedCertSHA256.value_or(QString());
    return target;
}

// The connection test of the request, its secrets filled on the core-call executor. Runs on a
// worker with the caller tag bound; the test's own time-out bounds the wait.
ConnectionTestResult probeServerIdentity(const std::shared_ptr<ConnectorEngine>& engine,
                                         const ConnectorRequest& request) {
    // Two asynchronous steps are run one after the other, first the secrets and then the test,
    // each turned into a blocking wait by a semaphore. This thread must not be the one that has to
    // deliver the callbacks, or the wait would not end.
    return waitForReply([&] {
        // Owned jointly by the waiter and the callback, so the semaphore still exists while
        // release is returning, even if the waiter has already woken and left.
        struct Shared {
            std::optional<ConnectionTestResult> result;
            std::binary_semaphore done{0};
        };
        auto shared = std::make_shared<Shared>();
        std::optional<ConnectorRequest> filled;
        {
            auto secrets = std::make_shared<Shared>();
            // filled is a local held by reference. That works because acquire below does not
            // return before the callback has written it. A callback that runs at once is fine too,
            // since the semaphore keeps the release.
            whenSettled(request.withSecrets(), [&filled, secrets](std::optional<ConnectorRequest> value) {
                filled = std::move(value);
                secrets->done.release();
            });
            secrets->done.acquire();
        }
        // Without the secrets no test is started; the callers get an ordinary failed result and
        // report its message.
        if (!filled) return ConnectionTestResult::failed(QStringLiteral("The connection's secrets could not be read."));
        whenSettled(engine->test(*filled), [shared](std::optional<ConnectionTestResult> value) {
            shared->result = std::move(value);
            shared->done.release();
        });
        shared->done.acquire();
        // A test that settles without a value counts as failed, so the callers have a result to
        // look at in every case.
        return shared->result.value_or(ConnectionTestResult::failed(QStringLiteral("Connection failed")));
    });
}

QString untestableText(const TrustTarget& target) {
    return target.name + QStringLiteral(" is a ") + displayName(target.kind) +
           QStringLiteral(" connection, which cannot be tested from here");
}

// A jump host's key is not the connection's identity: it is never pinned on the connection.
bool meetsTargetChallenge(const ConnectionTestResult& result) {
    // When this is false the callers give their general failure reply: nothing is pinned and no
    // request is filed, even if a jump host did raise a challenge.
    return result.trustChallenge.has_value() && !result.forTunnel;
}

// Main thread. The pin alone is saved; a failed save puts the old fields back and keeps the
// pending requests, so nothing reports trust that was not stored.
std::optional<QString> storeConfirmedPin(ModelContext* context, TrustRequestCenter* center, const QUuid& id,
                                         const QString& hex) {
    // Looked up again by id because the probe ran off the main thread and took time; the
    // connection may have been deleted since it was resolved.
    Connection* connection = nullptr;
    if (context != nullptr)
        for (Connection* c : context->fetch<Connection>())
            if (c->id() == id) {
                connection = c;
                break;
            }
    if (connection == nullptr) {
        // With the connection gone there is nothing left to decide, so its waiting requests go as
        // well.
        if (center) center->removeRequests(id);
        return QStringLiteral("could not save: the connection no longer exists");
    }
    const std::optional<StoreError> error = context->saveChange([&] {
        // Starts from the fields as they are now, not from the copy taken before the probe, so
        // edits made in the meantime survive.
        ConnectionFields fields = connection->fields();
        fields.pinnedCertSHA256 = hex;
        connection->setFields(fields);
    });
    if (error) return QStringLiteral("could not save: ") + error->description();
    // Only after the save has succeeded, since this closes the prompt.
    if (center) center->removeRequests(id);
    return std::nullopt;
}

// Serves a request just filed and one that was already waiting alike, so a client may repeat the
// call and gets the same requestID while the request waits.
OJson pendingTrustReply(const TrustRequestCenter::Request& request) {
    OJson reply;
    reply["ok"] = true;
    reply["status"] = "pending";
    reply["requestID"] = uuidText(request.id).toStdString();
    reply["connection"] = request.connectionName.toStdString();
    reply["hostKey"] = request.challenge.automationSummary();
    reply["hint"] =
        "Orvel is showing the user this fingerprint. They can accept it there; or, if they confirm it to you, call "
        "host.trust (orvel_host_trust) with it, which pins the key and closes the prompt. Then retry the original "
        "operation.";
    return reply;
}

// Main thread.
TrustRequestCenter::Request fileTrustRequest(TrustRequestCenter& center, const TrustTarget& target,
                                             const TrustChallenge& challenge, const ControlCaller& caller) {
    // requestHostTrust has already looked for a waiting request, but the probe ran in between and
    // another client may have filed one. Looking again in the same main-thread step that files
    // keeps it to one request per connection.
    if (std::optional<TrustRequestCenter::Request> existing = center.request(target.connectionID)) {
        RequestVerbs::askForAttention();
        return *existing;
    }
    // The queue refreshes the badge as it appends.
    const TrustRequestCenter::Request filed =
        center.file(target.connectionID, target.name, target.workspace, challenge, caller.name, caller.source);
    debugLog(LogCategory::trust, [&]() -> QString {
        return QStringLiteral("trust request for ") + target.name + QStringLiteral(" from ") + caller.name +
               (challenge.kind == TrustSubject::sshHostKey ? QStringLiteral(" sshHostKey")
                                                           : QStringLiteral(" certificate")) +
               QStringLiteral(" sha256=") + challenge.fingerprintSHA256;
    });
    RequestVerbs::askForAttention();
    return filed;
}

// Goes through the stored pin, then known_hosts, then a test of the server with the confirmed key,
// and saves only after that test succeeds. The local checks come first because they can refuse
// without a network connection.
OJson pinConfirmedKey(ModelContext* context, TrustRequestCenter* center, const TrustTarget& target, const QString& hex,
                      const QString& callerName) {
    const QString shown = KnownHosts::displayFingerprint(hex);
    // Answered from the stored pin alone, without contacting the server. Requests still waiting
    // for this connection are cleared, as the key is settled.
    if (target.storedPin == hex) {
        runOnMain([&] {
            if (center) center->removeRequests(target.connectionID);
        });
        OJson reply;
        reply["ok"] = true;
        reply["trusted"] = true;
        reply["alreadyTrusted"] = true;
        reply["connection"] = target.name.toStdString();
        reply["fingerprint"] = shown.toStdString();
        reply["sha256"] = hex.toStdString();
        return reply;
    }
    // A different stored pin ends the call here, before the probe, so this path cannot replace one
    // key by another even if the server presents the new one.
    if (!target.storedPin.isEmpty())
        return refusal(
            target.name + QStringLiteral(" already trusts a different key (") +
                KnownHosts::displayFingerprint(target.storedPin) +
                QStringLiteral("); a changed key is reviewed in Orvel's window, not re-pinned by automation"),
            QStringLiteral("Call host.trust_request to put the old and new fingerprints in front of the user."));

    const QString host = target.request.fields.host.value_or(QString());
    // The connection's own port goes first, then the default of its kind, then 22. The port
    // matters because known_hosts lists a server on another port separately, as [host]:2222 for
    // example.
    const int port = target.request.fields.port.value_or(defaultPort(target.kind).value_or(22));
    // Without a host there is nothing to look up in known_hosts, and the test of the server
    // decides alone.
    if (!host.isEmpty()) {
        // Has to come before the loop, which skips revoked entries: for a host with no other
        // entry, listed would stay empty and a revoked key would go on to the test.
        if (KnownHosts::isRevoked(hex, host, port))
            return refusal(shown + QStringLiteral(" is marked @revoked for ") + host +
                               QStringLiteral(" in ~/.ssh/known_hosts; nothing was trusted"),
                           QStringLiteral("A revoked key is never re-trusted by automation. If the server really has "
                                          "this key again, the user removes the @revoked line themselves."));
        // listed collects the keys for the message, and matches tells whether the confirmed key is
        // one of them. With an ed25519 key A and an RSA key B listed, B passes and C is refused;
        // with no entry at all, any key goes on to the test.
        QStringList listed;
        bool matches = false;
        for (const KnownHosts::Entry& e : KnownHosts::entries(KnownHosts::readFile(), host, port)) {
            if (e.revoked) continue;
            listed.append(KnownHosts::displayFingerprint(e.sha256Hex) + QStringLiteral(" (") + e.keyType +
                          QLatin1Char(')'));
            // Both sides are lowered because hex digits may come in either case. One matching
            // entry is enough.
            matches |= e.sha256Hex.toLower() == hex.toLower();
        }
        if (!listed.isEmpty() && !matches)
            return refusal(
                QStringLiteral("ssh already trusts ") + listed.join(QStringLiteral(", ")) + QStringLiteral(" for ") +
                    host + QStringLiteral(", and ") + shown +
                    QStringLiteral(" is not among them; a key that differs from what ssh trusts is reviewed in Orvel's "
                                   "window, not pinned by automation"),
                QStringLiteral("If the server presented a different key type than the one in known_hosts, that is a "
                               "Orvel limitation being fixed, not a changed server; call host.trust_request so the "
                               "user can compare the fingerprints. Never retry with the presented value on your own."));
    }

    const std::shared_ptr<ConnectorEngine> engine = connectorEngine(target.kind);
    if (!engine) return refusal(untestableText(target));
    // The confirmed key goes into a copy of the request, so the test runs against it while the
    // library still holds no pin.
    ConnectorRequest pinned = target.request;
    pinned.fields.pinnedCertSHA256 = hex;
    const ConnectionTestResult result = probeServerIdentity(engine, pinned);

    if (result.success) {
        // The test succeeded, so the key may be stored. The hop is needed because the store is
        // changed on the main thread.
        const std::optional<QString> failed =
            runOnMain([&] { return storeConfirmedPin(context, center, target.connectionID, hex); });
        // A failed save is reported as a refusal; the client must not hear trusted for a pin that
        // the next connection would not find.
        if (failed) return refusal(*failed);
        debugLog(LogCategory::trust, [&]() -> QString {
            return QStringLiteral("pin ") + target.name + QStringLiteral(" via ") + callerName +
                   QStringLiteral(" sha256=") + hex;
        });
        OJson reply;
        reply["ok"] = true;
        reply["trusted"] = true;
        reply["connection"] = target.name.toStdString();
        reply["host"] = host.toStdString();
        reply["fingerprint"] = shown.toStdString();
        reply["sha256"] = hex.toStdString();
        return reply;
    }
    // The server answered with another key than the confirmed one. The reply names both, so that
    // the person can see which key was compared.
    if (meetsTargetChallenge(result)) {
        const TrustChallenge& challenge = *result.trustChallenge;
        // Starts from the usual trust refusal, which describes the challenge, and then replaces
        // error and hint, because here a confirmed key did not match.
        OJson reply = trustRefusalReply(challenge);
        const QString error = QStringLiteral("the server presented ") +
                              KnownHosts::displayFingerprint(challenge.fingerprintSHA256) + QStringLiteral(" (") +
                              challenge.issuer + QStringLiteral("), not ") + shown +
                              QStringLiteral("; nothing was trusted");
        reply["error"] = error.toStdString();
        reply["hint"] =
            "The fingerprint the user confirmed is not what this server presents. Either they compared a different "
            "key (a host usually has several: ed25519, ECDSA, RSA) or this is not the server they think it is. Do not "
            "retry with the presented value unless the user confirms that one.";
        return reply;
    }
    // The remaining failures, such as a wrong password or a server out of reach, say nothing about
    // the key, so it stays unpinned.
    return refusal(QStringLiteral("the host key was not the problem; the connection failed for another reason: ") +
                       result.message,
                   result.hint.value_or(QStringLiteral(
                       "Nothing was pinned. Fix the connection (credentials, reachability) and retry; if the key were "
                       "untrusted or wrong this refusal would carry the fingerprint the server presented.")));
}

// A request that is already waiting is answered without a new probe. Otherwise the server is
// tested, and only a challenge about its own key files a request.
OJson requestHostTrust(TrustRequestCenter* center, const TrustTarget& target, const ControlCaller& caller) {
    // Without a queue nobody could be asked, so the server is not contacted either.
    // pinConfirmedKey, by contrast, works without one and only skips the clearing of requests.
    if (center == nullptr) return refusal(QStringLiteral("trust requests are not available"));
    const std::optional<TrustRequestCenter::Request> waiting =
        runOnMain([&] { return center->request(target.connectionID); });
    if (waiting) return pendingTrustReply(*waiting);

    const std::shared_ptr<ConnectorEngine> engine = connectorEngine(target.kind);
    if (!engine) return refusal(untestableText(target));
    // The request goes as stored, without a candidate key, unlike in pinConfirmedKey.
    const ConnectionTestResult result = probeServerIdentity(engine, target.request);
    // Success means that the connection already works without a decision, so the person is not
    // disturbed.
    if (result.success) {
        OJson reply;
        reply["ok"] = true;
        reply["status"] = "trusted";
        reply["connection"] = target.name.toStdString();
        reply["message"] = "nothing to trust: the server's identity is already trusted (pinned in Orvel, or listed in "
                           "~/.ssh/known_hosts)";
        return reply;
    }
    if (meetsTargetChallenge(result)) {
        // The request returned may be one that another client filed during the probe; the reply
        // describes that one then.
        const TrustRequestCenter::Request filed =
            runOnMain([&] { return fileTrustRequest(*center, target, *result.trustChallenge, caller); });
        return pendingTrustReply(filed);
    }
    return refusal(
        QStringLiteral("nothing to trust: the host key did not refuse, the connection failed for another reason: ") +
            result.message,
        result.hint.value_or(QStringLiteral("Fix the connection (credentials, reachability) and retry the original "
                                            "operation; there is no trust decision pending.")));
}

}  // namespace

QByteArray hostTrust(ModelContext* context, TrustRequestCenter* center, const ControlRequest& request,
                     const ControlCaller& caller) {
    // Started first, so the audited duration covers the probe and its waiting time.
    QElapsedTimer timer;
    timer.start();
    const QString& command = request.cmd;
    // One handler serves both verbs. Whatever is not host.trust takes the path that asks the
    // person, never the one that pins.
    const bool pins = command == QLatin1String("host.trust");
    // Stands before the name lookup, so a network client learns nothing about which connections
    // exist. This refusal leaves a debug line but no audit entry.
    if (caller.source == AgentSource::network || caller.isRemote) {
        debugLog(LogCategory::app, [&]() -> QString {
            return QStringLiteral("control ") + command + QStringLiteral(" refused for ") + caller.name +
                   QStringLiteral(": network caller");
        });
        return ControlReply::failure(command +
                                     QStringLiteral(" is not available over the network; trust decisions for this "
                                                    "library are made on this computer"));
    }
    if (!request.connection || request.connection->isEmpty())
        return ControlReply::failure(QStringLiteral("missing connection"));
    QString hex;
    // The fingerprint is checked before the connection is resolved, so a malformed one costs no
    // lookup. Requests that only ask for trust need none, and hex stays empty for them.
    if (pins) {
        if (LibraryWriteFrame::trimmedText(request.fingerprint).isEmpty())
            return LibraryWriteFrame::encoded(refusal(
                QStringLiteral("missing fingerprint: host.trust pins a key the user has confirmed, so it needs the "
                               "fingerprint they confirmed"),
                QStringLiteral("Pass it as ssh prints it (SHA256:...) or as 64 hex digits. To ask the user inside "
                               "Orvel instead, call host.trust_request.")));
        const std::optional<QString> normalized = KnownHosts::normalizedFingerprintHex(*request.fingerprint);
        if (!normalized)
            return LibraryWriteFrame::encoded(refusal(
                QStringLiteral("fingerprint is not a SHA-256 fingerprint"),
                QStringLiteral("Expected the form ssh prints (SHA256:<43 base64 characters>) or 64 hex digits, colons "
                               "and spaces allowed. MD5 fingerprints (16 colon-separated bytes) are not accepted.")));
        // From here on the key has one form, whether the client sent SHA256: with base64 or hex
        // digits with colons, and so can be compared with the stored pin.
        hex = *normalized;
    }
    const ResolvedTrustTarget resolved =
        runOnMain([&] { return resolveTrustTarget(context, *request.connection, request.workspace); });
    if (const auto* failure = std::get_if<QString>(&resolved)) return ControlReply::failure(*failure);
    // A reference into resolved, which must outlive the work below.
    const TrustTarget& target = std::get<TrustTarget>(resolved);

    const QByteArray reply = LibraryWriteFrame::encoded(
        pins ? pinConfirmedKey(context, center, target, hex, caller.name) : requestHostTrust(center, target, caller));
    // Read back from the encoded reply, so the audit entry agrees with what the client is told.
    const QString outcome = ControlReply::outcome(reply);
    // The fingerprint the client sent, even when the server presented another one; a request for
    // trust has none to show.
    const QString path = pins ? KnownHosts::displayFingerprint(hex) : QString();
    const qint64 ms = timer.elapsed();
    runOnMain([&] {
        AuditRecorder::recordAudit(context, caller.source, caller.name, command, target.name, target.workspace, path, 0,
                                   0, ms, outcome == QLatin1String("ok"), outcome);
    });
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("control ") + command + QLatin1Char(' ') + target.name + QLatin1Char(':') + path +
               QStringLiteral(" -> ") + outcome + QStringLiteral(" (") + QString::number(ms) + QStringLiteral("ms)");
    });
    return reply;
}

void install(ControlService& service, CenterSource center) {
    ModelContext* context = service.context();
    // An empty function would throw when called, so the default is put in before the handler
    // copies it.
    if (!center) center = [] { return &TrustRequestCenter::shared(); };
    service.setHandler(ControlService::Verb::hostTrust,
                       [context, center](const ControlRequest& request, const ControlCaller& caller) {
                           // The queue is asked for on each request, not at install, and on the
                           // main thread. The result may be null, which both paths allow for.
                           TrustRequestCenter* c = runOnMain([&] { return center(); });
                           return hostTrust(context, c, request, caller);
                       });
}

}  // namespace HostTrustVerbs
