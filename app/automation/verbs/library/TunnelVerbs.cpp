// tunnel.list, tunnel.create and connection.tunnel: the library's SSH jump hosts. A fingerprint
// sent with tunnel.create is pinned only when the bastion, reached once by a short probe,
// presents exactly that key; the secret and passphrase go only to the secret store.
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/library/CredentialReach.h"
#include "automation/verbs/library/LibraryVerbs.h"
#include "automation/verbs/library/LibraryVerbsTesting.h"
#include "automation/verbs/library/LibraryWriteFrame.h"
#include "automation/control/MainHop.h"
#include "connect/forms/ConnectionFieldChecks.h"
#include "connect/CoreCallExecutor.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "security/KnownHosts.h"
#include "security/SSHKeyField.h"
#include "telemetry/sessions/CallerContext.h"

#include <QCollator>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace {

using OJson = nlohmann::ordered_json;
using namespace LibraryWriteFrame;
using Slot = KeychainStore::Slot;

// Guards openerOverride, which setTunnelOpener can replace while a request on another thread is
// about to open a tunnel.
QMutex openerMutex;
LibraryVerbsTesting::TunnelOpener openerOverride;

// Copies the override under the lock and calls the copy after the lock is released. A slow probe
// then does not hold up setTunnelOpener, and an opener that itself calls setTunnelOpener does not
// deadlock on this non-recursive mutex.
SSHTunnelPool::Result openTunnel(const SSHTunnelPool::Config& config, const std::optional<QString>& caller) {
    LibraryVerbsTesting::TunnelOpener opener;
    {
        QMutexLocker hold(&openerMutex);
        opener = openerOverride;
    }
    if (opener) return opener(config, caller);
    return SSHTunnelPool::open(config, QString(), 0, 15, std::nullopt, caller);
}

// Reads a live record, so it belongs on the main thread. It leaves out hasSecret, since that needs
// the secret store; tunnelList adds it later.
OJson entryOf(const SSHTunnel& tunnel) {
    OJson entry;
    entry["name"] = tunnel.name().toStdString();
    entry["endpoint"] = tunnel.displayAddress().toStdString();
    entry["host"] = tunnel.host().toStdString();
    entry["port"] = tunnel.port();
    entry["username"] = tunnel.username().toStdString();
    // A stored value other than privateKey is shown as password, so the reply keeps to the two
    // words tunnel.create accepts.
    entry["auth"] = tunnel.authRaw() == QLatin1String("privateKey") ? "privateKey" : "password";
    entry["pinned"] = !tunnel.pinnedHostKeySHA256().isEmpty();
    entry["usedBy"] = tunnel.usageCount();
    return entry;
}

// Pairs the id with the entry so that tunnelList can ask the secret store by id after leaving the
// main thread, while the id itself stays out of the reply.
QList<std::pair<QUuid, OJson>> listTunnels(ModelContext* context) {
    QList<std::pair<QUuid, OJson>> out;
    if (context == nullptr) return out;
    QList<SSHTunnel*> tunnels = context->fetch<SSHTunnel>();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The sort is stable, so tunnels whose names compare equal, such as two that differ only in
    // letter case, keep the store's order.
    std::stable_sort(tunnels.begin(), tunnels.end(), [&](const SSHTunnel* a, const SSHTunnel* b) {
        return collator.compare(a->name(), b->name()) < 0;
    });
    for (const SSHTunnel* t : tunnels) out.append({t->id(), entryOf(*t)});
    return out;
}

// The checked input of tunnel.create, filled on the endpoint's thread and read on the main thread.
// It carries the fact that there is a secret but not its text, so the insert has no secret to put
// into a record or a reply.
struct NewTunnel {
    QUuid id;
    QString name;
    QString host;
    int port = 22;
    QString username;
    QString auth;
    // The normalised hex fingerprint, set only after the probe has confirmed it; empty means the
    // tunnel is made without a pin.
    QString pin;
    bool hasSecret = false;
    std::optional<qint64> colorIndex;
};

// Expects the secret items to be stored under n.id already; on a refusal the caller takes them
// away again. The name check and the insert share one visit to the main thread, so no other work
// there can add the same name in between.
OJson insertTunnel(ModelContext* context, const NewTunnel& n) {
    if (context == nullptr) return failure(QStringLiteral("the library is not open"));
    const QList<SSHTunnel*> existing = context->fetch<SSHTunnel>();
    for (const SSHTunnel* t : existing)
        if (sameName(t->name(), n.name))
            return failure(QStringLiteral("a tunnel named '") + n.name + QStringLiteral("' already exists"));
    OwnChanges changes(context);
    // Without a requested colour, the number of tunnels before the insert becomes the index: with
    // three in the library, the new one gets 3.
    auto* tunnel =
        new SSHTunnel(n.name, n.host, n.port, n.username,
                      n.auth == QLatin1String("privateKey") ? SSHTunnelAuth::privateKey : SSHTunnelAuth::password,
                      n.colorIndex.value_or(existing.size()));
    // The id must be the one tunnelCreate chose, because the secret is already filed under it.
    // With another id the tunnel would not find its secret.
    tunnel->setId(n.id);
    tunnel->setPinnedHostKeySHA256(n.pin);
    context->insert(tunnel);
    // Registered before the save, so that a refused save can take the record out again.
    changes.inserted(tunnel);
    if (auto refused = saveOrUndo(context, changes)) return *refused;
    OJson made;
    made["name"] = tunnel->name().toStdString();
    made["endpoint"] = tunnel->displayAddress().toStdString();
    made["auth"] = n.auth.toStdString();
    made["hasSecret"] = n.hasSecret;
    made["pinned"] = !n.pin.isEmpty();
    OJson reply;
    reply["ok"] = true;
    reply["tunnel"] = std::move(made);
    return reply;
}

// The bastion, reached once: none when it presented exactly `given`, else the refusal.
std::optional<QByteArray> probeBastion(const NewTunnel& n, const QString& secret, const QString& passphrase,
                                       const QString& given) {
    SSHTunnelPool::Config config;
    config.host = n.host;
    config.port = n.port;
    config.username = n.username;
    config.usesKey = n.auth == QLatin1String("privateKey");
    // For key auth the secret may be a reference, so it is resolved to the key text for this
    // probe. One that can't be resolved becomes an empty secret, and the probe's outcome decides.
    config.secret = config.usesKey ? SSHKeyField::resolveKeyText(secret).value_or(QString()) : secret;
    config.passphrase = passphrase;
    std::optional<QString> caller = ConnectionLog::taskCaller();
    if (!caller) caller = ConnectionLog::currentCaller();

    // The result is an open tunnel, a failure or a trust challenge. An open tunnel and a challenge
    // can both supply a key to compare; a failure ends the probe with its own message.
    const SSHTunnelPool::Result result = openTunnel(config, caller);
    QString presented;
    if (const auto* opened = std::get_if<SSHTunnelPool::Opened>(&result)) {
        const qint64 handle = opened->handle;
        // The tunnel was opened just to see the host key, so it is closed before the key is looked
        // at. Waiting for the close means no return below leaves it open behind the reply.
        CoreCallExecutor::shared()
            .submit([handle] { SSHTunnelPool::coreFunctions().close(handle); }, CoreCallPriority::utility)
            .waitForFinished();
        // An open that names no key never showed this key: nothing may be pinned on its word.
        if (!opened->hostKey || opened->hostKey->isEmpty())
            return ControlReply::failure(
                QStringLiteral("tunnel: the bastion did not report its host key; nothing was created"));
        presented = *opened->hostKey;
    } else if (const auto* failed = std::get_if<SSHTunnelPool::Failure>(&result)) {
        QString text = QStringLiteral("tunnel: ") + failed->message;
        if (failed->hint) text += QStringLiteral(" (") + *failed->hint + QLatin1Char(')');
        return ControlReply::failure(text);
    } else {
        // The other two outcomes are handled above, so the challenge is what remains. A further
        // alternative in the variant would make std::get throw here and needs its own branch.
        presented = std::get<TrustChallenge>(result).fingerprintSHA256;
    }
    // Both sides are lower-cased, so "AB12" and "ab12" count as the same digits. The caller passes
    // `given` as normalised hex, so text in the SHA256: form must not be passed in directly.
    if (presented.toLower() == given.toLower()) return std::nullopt;
    const QString shown = KnownHosts::displayFingerprint(presented);
    OJson reply;
    reply["ok"] = false;
    const QString text = QStringLiteral("the bastion presented ") + shown + QStringLiteral(", not ") +
                         KnownHosts::displayFingerprint(given) + QStringLiteral("; nothing was created");
    reply["error"] = text.toStdString();
    // The key is also sent as a field of its own, so a client can show it without picking it out
    // of the error text.
    reply["presented"] = shown.toStdString();
    return ControlReply::encode(reply);
}

// Sets or removes the jump host of one connection, all on the main thread, since it works with
// live records from lookup to save. It ends in one of four ways: a refusal, no change, a request
// left waiting for the person, or a saved route.
OJson routeConnection(ModelContext* context, const QString& name, const QString& workspace, const QString& tunnelName,
                      const ControlCaller& caller) {
    if (context == nullptr) return failure(QStringLiteral("the library is not open"));
    const ConnectionLookup found = resolveConnection(context, name, workspace);
    if (!found.connection) return failure(found.error);
    SSHTunnel* target = nullptr;
    // An empty name or the word "none" leaves target null, which means no jump host. The word is
    // tested before the tunnel names, so it is reserved.
    if (!tunnelName.isEmpty() && !sameName(tunnelName, QStringLiteral("none"))) {
        for (SSHTunnel* t : context->fetch<SSHTunnel>())
            if (sameName(t->name(), tunnelName)) {
                target = t;
                break;
            }
        if (!target)
            return failure(QStringLiteral("no tunnel named '") + tunnelName + QStringLiteral("'; see tunnel.list"));
    }
    Connection* connection = found.connection;
    SSHTunnel* previous = connection->tunnel();
    OJson reply;
    reply["ok"] = true;
    reply["connection"] = connection->name().toStdString();
    // Asking for the route already in place is a success that saves nothing and files no request.
    // Examples are "none" for a connection without a tunnel, or the name of the tunnel it already
    // uses.
    if ((!previous && !target) || (previous && target && previous->id() == target->id())) {
        reply["tunnel"] = target ? target->name().toStdString() : std::string();
        reply["changed"] = false;
        return reply;
    }
    reply["workspace"] = connection->workspace() ? connection->workspace()->name().toStdString() : std::string();
    // Through a jump host the login reaches another server: only one the person already sends it
    // to, else the route waits for them.
    Credential* credential = connection->credential();
    // The destination is worked out with `target` and not with the tunnel now set, so the question
    // is where the login would go after the change. A connection without a credential has no login
    // to redirect and skips this.
    if (target && credential &&
        !CredentialReach::usedAt(
            context, *credential,
            CredentialReach::destinationOf(connection->kind(), connection->kindRaw(), connection->fields(), target),
            connection)) {
        // From here the connection is left as it was. The reply still has ok true, so a client
        // must look at changed or tunnelPending to learn that the route is not in place yet.
        const AutomationRequestCenter::Request request =
            CredentialReach::fileRouteRequest(*connection, *credential, *target, caller);
        // Names the tunnel still in force, not the one asked for.
        reply["tunnel"] = previous ? previous->name().toStdString() : std::string();
        reply["changed"] = false;
        reply["tunnelPending"] = true;
        reply["requestID"] = request.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
        reply["request"] = request.replyDictionary();
        reply["message"] = CredentialReach::waitingMessage(credential->displayTitle()).toStdString();
        return reply;
    }
    OwnChanges changes(context);
    // The undo step is registered before the first change, and its captures take the old tunnel
    // and access mode at this moment. Both are put back, because tighten below works on the same
    // connection and may change the mode.
    changes.changed([connection, previous, mode = connection->accessModeRaw()] {
        connection->setTunnel(previous);
        connection->setAccessModeRaw(mode);
    });
    connection->setTunnel(target);
    // Runs after setTunnel so that it judges the connection with its new route, and before the
    // save so that both changes are stored or undone together.
    CredentialReach::tighten(context, *connection);
    if (auto refused = saveOrUndo(context, changes)) return *refused;
    reply["tunnel"] = target ? target->name().toStdString() : std::string();
    reply["previousTunnel"] = previous ? previous->name().toStdString() : std::string();
    reply["changed"] = true;
    return reply;
}

}  // namespace

namespace LibraryVerbsTesting {

// Replaces the opener for later probes; an empty one brings back the real tunnel pool. A probe
// already under way keeps the copy it took.
void setTunnelOpener(TunnelOpener opener) {
    QMutexLocker hold(&openerMutex);
    openerOverride = std::move(opener);
}

}  // namespace LibraryVerbsTesting

namespace LibraryVerbs {

QByteArray tunnelList(ModelContext* context) {
    // The records are turned into plain entries on the main thread, so the loop below touches no
    // live record. A null context gives an empty list and still an ok reply.
    const QList<std::pair<QUuid, OJson>> listed = runOnMain([&] { return listTunnels(context); });
    OJson tunnels = OJson::array();
    // Asked here: the GUI thread never waits on the secret store.
    for (const auto& [id, entry] : listed) {
        OJson withSecret = entry;
        withSecret["hasSecret"] = KeychainStore::exists(id, Slot::secret);
        tunnels.push_back(std::move(withSecret));
    }
    OJson reply;
    reply["ok"] = true;
    reply["tunnels"] = std::move(tunnels);
    return ControlReply::encode(reply);
}

// The order matters: rights, field checks and the probe come first because they leave nothing
// behind in the library. Then the secret is stored, and last the record is inserted. A tunnel
// therefore does not appear in the library before its secret is in place.
QByteArray tunnelCreate(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    if (auto refusal = libraryWriteRefusal(caller, QStringLiteral("tunnel.create"))) return *refusal;
    NewTunnel n;
    n.name = trimmedText(request.name);
    if (n.name.isEmpty()) return ControlReply::failure(QStringLiteral("missing name"));
    n.host = trimmedText(request.host);
    if (n.host.isEmpty()) return ControlReply::failure(QStringLiteral("missing host"));
    // The editor's own checks: an address (which may carry a password) is never stored whole.
    if (const QString problem =
            ConnectionFieldChecks::hostProblem(ConnectionKind::ssh, n.host, ConnectionFieldChecks::Reader::verb);
        !problem.isEmpty())
        return ControlReply::encode(ConnectionFieldChecks::fieldRefusal("host", problem));
    // Kept at 64 bits until the range check has passed. Narrowed to a 32-bit int first, 4294967318
    // would turn into 22 and be accepted.
    const qint64 port = request.port.value_or(22);
    if (!ConnectionFieldChecks::portProblem(port).isEmpty())
        return ControlReply::failure(QStringLiteral("port must be 1-65535"));
    n.port = int(port);
    // A missing auth means password, but an empty one is refused, as is another spelling such as
    // "PrivateKey", since the comparison below is exact.
    n.auth = request.auth ? request.auth->trimmed() : QStringLiteral("password");
    if (n.auth != QLatin1String("password") && n.auth != QLatin1String("privateKey"))
        return ControlReply::failure(QStringLiteral("unknown auth '") + n.auth +
                                     QStringLiteral("'; expected one of: password, privateKey"));
    n.username = trimmedText(request.username);
    if (n.username.isEmpty()) n.username = trimmedText(request.identity);
    // An empty secret counts as not sent: with secret "" and password "x", "x" is used. With
    // neither, the text stays empty and the tunnel is made with hasSecret false.
    QString secret =
        request.secret && !request.secret->isEmpty() ? *request.secret : request.password.value_or(QString());
    const QString passphrase = request.passphrase.value_or(QString());
    const bool usesKey = n.auth == QLatin1String("privateKey");
    if (usesKey) {
        // Gives either a finished refusal or the text that takes the place of the secret. That
        // text is what gets stored, and the probe resolves it to the key.
        auto reference = keyFileReference(secret, caller, QStringLiteral("tunnel.create"));
        if (auto* refusal = std::get_if<QByteArray>(&reference)) return *refusal;
        secret = std::get<QString>(reference);
    } else if (!passphrase.isEmpty()) {
        // Refused and not dropped, so the client learns that the passphrase would have had no
        // effect.
        return ControlReply::failure(QStringLiteral("passphrase only applies to privateKey auth, not password"));
    }

    const QString fingerprint = trimmedText(request.fingerprint);
    // Without a fingerprint the bastion is not contacted at all, and the tunnel is created
    // unpinned.
    if (!fingerprint.isEmpty()) {
        const std::optional<QString> given = KnownHosts::normalizedFingerprintHex(fingerprint);
        if (!given) {
            OJson reply;
            reply["ok"] = false;
            reply["error"] = "fingerprint is not a SHA-256 fingerprint";
            reply["hint"] = "Expected the form ssh prints (SHA256:<43 base64 characters>) or 64 hex digits.";
            return ControlReply::encode(reply);
        }
        // Must stay ahead of the storing below: a mismatch or a failed probe can then return at
        // once, with nothing to clean up.
        if (auto refused = probeBastion(n, secret, passphrase, *given)) return *refused;
        n.pin = *given;
    }

    // The id is made here and not by the record, because the secret items need it before the
    // record exists.
    n.id = QUuid::createUuid();
    n.hasSecret = !secret.isEmpty();
    n.colorIndex = request.colorIndex;
    // A private key and its passphrase are kept to this device, while a password goes into the
    // synced scope.
    const KeychainStore::Scope scope = usesKey ? KeychainStore::Scope::thisDevice : KeychainStore::Scope::synced;
    if (auto refusal = storeNewItems(n.id, secret, passphrase, scope)) return *refusal;
    const OJson reply = runOnMain([&] { return insertTunnel(context, n); });
    // Undoes the storing when the insert was refused, for example over a duplicate name; otherwise
    // the items would stay in the secret store with no tunnel to use them.
    if (!isOk(reply)) dropNewItems(n.id);
    return encoded(reply);
}

QByteArray connectionTunnel(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    if (auto refusal = libraryWriteRefusal(caller, QStringLiteral("connection.tunnel"))) return *refusal;
    QString name = trimmedText(request.connection);
    if (name.isEmpty()) name = trimmedText(request.name);
    if (name.isEmpty()) return ControlReply::failure(QStringLiteral("missing connection"));
    // A missing tunnel and an empty one both end up as empty text, which routeConnection takes as
    // no jump host. Leaving the field out therefore removes the route.
    const QString tunnel = trimmedText(request.tunnel);
    const QString workspace = trimmedText(request.workspace);
    return encoded(runOnMain([&] { return routeConnection(context, name, workspace, tunnel, caller); }));
}

}  // namespace LibraryVerbs
