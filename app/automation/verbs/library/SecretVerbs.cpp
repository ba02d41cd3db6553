/*
 * Answers two requests about workspace secrets: a listing that carries no values, and a read of
 * one value. Both start from findSecrets, which copies the matching records into plain structs on
 * the main thread, so the keychain calls that follow work from copies and hold no record pointer.
 * The listing turns the copies into JSON. The read takes its copy through the permission, name,
 * uniqueness and grant checks before it asks the keychain for the value. install has to run first,
 * as it binds both handlers to the service and its context.
 */
#include "automation/verbs/library/SecretVerbs.h"

#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/control/ControlService.h"
#include "automation/approvals/GrantTable.h"
#include "automation/control/MainHop.h"
#include "common/DebugLog.h"
#include "connect/credentials/SecretGate.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"

namespace {

// Folds letter case and nothing else: "Api" matches "API", but "API " with a trailing space does
// not.
bool sameText(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) == 0; }

// Uses the caller's grant for the secret (a one-time grant is used up); none for anyone else.
bool useGrant(const QUuid& secret, const ControlCaller& caller) {
    // With no table registered there is no grant to use, so the answer is no and an unreadable
    // secret stays refused.
    const auto table = GrantTable::registered();
    if (!table) return false;
    // This changes state and is not a plain question: a second call for the same read could find a
    // one-time grant already spent.
    return table->use(TemporaryGrants::Scope::secret(secret), caller.grantHolder(), QDateTime::currentDateTimeUtc());
}

}  // namespace

namespace SecretVerbs {

QList<SecretInfo> findSecrets(ModelContext* context, const std::optional<QString>& name,
                              const std::optional<QString>& workspace) {
    // The lambda captures by reference, which holds because runOnMain gives back its result and so
    // has finished before this function returns.
    return runOnMain([&] {
        QList<SecretInfo> found;
        // Without a context the list is empty, so secretList answers ok with no entries and
        // secretGet says there is no secret of that name.
        if (context == nullptr) return found;
        for (const WorkspaceSecret* secret : context->fetch<WorkspaceSecret>()) {
            // An absent name lets the secret through; a present but empty one matches only a
            // secret whose own name is empty.
            if (name && !sameText(secret->name(), *name)) continue;
            const Workspace* own = secret->workspace();
            if (workspace && (own == nullptr || !sameText(own->name(), *workspace))) continue;
            // The values must follow the field order of SecretInfo. Four of them in a row are
            // strings, so a swap among those would still compile. Ownership is worked out here
            // because it needs the live record.
            found.append({secret->id(), secret->name(), secret->service(), secret->envVar(),
                          own ? own->name() : QString(), secret->isAgentReadable(),
                          SecretGate::ownsItems(*secret, secret->id())});
        }
        return found;
    });
}

nlohmann::ordered_json secretRecord(const SecretInfo& secret) {
    nlohmann::ordered_json record;
    record["name"] = secret.name.toStdString();
    record["service"] = secret.service.toStdString();
    record["envVar"] = secret.envVar.toStdString();
    record["workspace"] = secret.workspace.toStdString();
    record["hasValue"] = KeychainStore::exists(secret.id, KeychainStore::Slot::secret);
    record["readable"] = secret.readable;
    return record;
}

QByteArray secretList(ModelContext* context, const std::optional<QString>& workspace) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    // The keychain is asked once per secret, after findSecrets has come back from the main thread,
    // so a long listing does not block the GUI on those lookups.
    for (const SecretInfo& secret : findSecrets(context, std::nullopt, workspace))
        records.push_back(secretRecord(secret));
    nlohmann::ordered_json reply;
    reply["ok"] = true;
    reply["secrets"] = std::move(records);
    return ControlReply::encode(reply);
}

QByteArray secretGet(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    // Refusing before the lookup keeps the reply the same whether or not the name exists, so a
    // client without the right can't find out names here.
    if (!caller.canReadSecrets) {
        debugLog(LogCategory::app, [&]() -> QString {
            return QStringLiteral("control secret.get refused for ") + caller.name + QStringLiteral(": not permitted");
        });
        return ControlReply::failure(QStringLiteral("this client is not allowed to read secret values"));
    }
    if (!request.name) return ControlReply::failure(QStringLiteral("missing name"));
    const QString& name = *request.name;
    const QList<SecretInfo> found = findSecrets(context, name, request.workspace);
    if (found.isEmpty()) return ControlReply::failure(QStringLiteral("no secret named ") + name);
    // Names need not be unique. With "TOKEN" in one workspace and "token" in another, a request
    // without a workspace finds two and is refused; naming either workspace leaves one.
    if (found.size() > 1) return ControlReply::failure(name + QStringLiteral(" is ambiguous; pass a workspace"));
    const SecretInfo& secret = found.first();
    // A grant is asked (and a one-time one used up) only for a secret not marked readable.
    if (!secret.readable && !useGrant(secret.id, caller)) {
        debugLog(LogCategory::app, [&]() -> QString {
            return QStringLiteral("control secret.get refused: ") + name +
                   QStringLiteral(" is not readable by automation");
        });
        return ControlReply::failure(
            QLatin1Char('\'') + name +
            QStringLiteral(
                "' is not marked readable by automation. Ask the person with request.create kind grant.secret "
                "(orvel_request) and a reason, then poll request.list for their answer; they can also tick it "
                "readable on the secret in Orvel."));
    }
    // An item whose id is shared with a record of another kind may hold that record's value, so it
    // is not read and the reply is the same as for a secret with nothing stored.
    const std::optional<QString> value =
        secret.ownsItem ? KeychainStore::read(secret.id, KeychainStore::Slot::secret) : std::nullopt;
    if (!value) return ControlReply::failure(name + QStringLiteral(" has no stored value"));
    // The log gets the workspace and the name, with "?" when there is no workspace, but not the
    // value.
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("control secret.get ") +
               (secret.workspace.isEmpty() ? QStringLiteral("?") : secret.workspace) + QLatin1Char(':') + name;
    });
    nlohmann::ordered_json reply;
    reply["ok"] = true;
    reply["value"] = value->toStdString();
    return ControlReply::encode(reply);
}

void install(ControlService& service) {
    // The handlers outlive this call, so they capture the pointer by value; the context must stay
    // alive as long as the service may call them.
    ModelContext* context = service.context();
    service.setHandler(ControlService::Verb::secretList,
                       [context](const ControlRequest& request, const ControlCaller&) {
                           return secretList(context, request.workspace);
                       });
    service.setHandler(ControlService::Verb::secretGet,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           return secretGet(context, request, caller);
                       });
}

}  // namespace SecretVerbs
