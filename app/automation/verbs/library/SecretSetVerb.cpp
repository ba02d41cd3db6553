// secret.set: a workspace secret's value into the secret store, the secret made when its
// workspace has none of that name and its value replaced in place otherwise. Only a new secret
// can be marked readable by automation; that stays the person's decision afterwards.
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/verbs/library/LibraryVerbs.h"
#include "automation/verbs/library/LibraryWriteFrame.h"
#include "automation/control/MainHop.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"

namespace {

using OJson = nlohmann::ordered_json;
using namespace LibraryWriteFrame;
using Slot = KeychainStore::Slot;

// Where the value goes: an existing secret of the name, or a new one under a fresh id.
struct Target {
    QUuid id = QUuid::createUuid();
    bool isNew = false;
    QString workspaceName;
    std::optional<QString> error;
};

QString readabilityRefusal(const QString& name) {
    return QLatin1Char('\'') + name +
           QStringLiteral(
               "' already exists, and readability cannot be changed by a command; tick it on the secret in Orvel");
}

WorkspaceSecret* secretNamed(const Workspace& workspace, const QString& name) {
    for (WorkspaceSecret* s : workspace.secrets())
        if (sameName(s->name(), name)) return s;
    return nullptr;
}

// The readability rule is checked here, before the secret store is touched, so a refused call
// never replaces the person's value.
Target resolveSecretTarget(ModelContext* context, const QString& workspace, const QString& name,
                           std::optional<bool> readable) {
    Target target;
    const WorkspaceLookup place = resolveWorkspace(context, workspace, true, false);
    if (!place.workspace) {
        target.error = place.error;
        return target;
    }
    target.workspaceName = place.workspace->name();
    if (const WorkspaceSecret* existing = secretNamed(*place.workspace, name)) {
        if (readable && *readable != existing->isAgentReadable()) target.error = readabilityRefusal(name);
        target.id = existing->id();
        return target;
    }
    target.isNew = true;
    return target;
}

struct Stored {
    OJson reply;
    // A secret of the name made by another call since the lookup: the value belongs there.
    std::optional<Target> existing;
};

Stored storeSecret(ModelContext* context, const Target& target, const QString& name, const ControlRequest& request) {
    Stored out;
    Workspace* workspace = nullptr;
    if (context)
        for (Workspace* w : context->fetch<Workspace>())
            if (sameName(w->name(), target.workspaceName)) {
                workspace = w;
                break;
            }
    if (!workspace) {
        out.reply = failure(QStringLiteral("the workspace disappeared while storing the secret"));
        return out;
    }
    OwnChanges changes(context);
    WorkspaceSecret* secret = nullptr;
    if (target.isNew) {
        if (const WorkspaceSecret* raced = secretNamed(*workspace, name)) {
            if (request.readable && *request.readable != raced->isAgentReadable()) {
                out.reply = failure(readabilityRefusal(name));
            } else {
                out.existing = Target{raced->id(), false, workspace->name(), std::nullopt};
                out.reply = failure(QStringLiteral("the secret was made by another request meanwhile"));
            }
            return out;
        }
        secret = new WorkspaceSecret(name, QString(), QString(), workspace);
        secret->setId(target.id);
        secret->setEnvVar(secret->suggestedEnvVarName());
        secret->setIsAgentReadable(request.readable.value_or(false));
        context->insert(secret);
        changes.inserted(secret);
    } else {
        for (WorkspaceSecret* s : workspace->secrets())
            if (s->id() == target.id) secret = s;
        if (!secret) {
            out.reply = failure(QStringLiteral("the secret disappeared while storing its value"));
            return out;
        }
        if (request.readable && *request.readable != secret->isAgentReadable()) {
            out.reply = failure(readabilityRefusal(name));
            return out;
        }
        changes.changed([secret, service = secret->service(), envVar = secret->envVar()] {
            secret->setService(service);
            secret->setEnvVar(envVar);
        });
    }
    const QString service = trimmedText(request.service);
    const QString envVar = trimmedText(request.envVar);
    if (!service.isEmpty()) secret->setService(service);
    if (!envVar.isEmpty()) secret->setEnvVar(envVar);
    if (auto refused = saveOrUndo(context, changes)) {
        out.reply = *refused;
        return out;
    }

    OJson made;
    made["name"] = secret->name().toStdString();
    made["workspace"] = workspace->name().toStdString();
    made["service"] = secret->service().toStdString();
    made["envVar"] = secret->envVar().toStdString();
    made["readable"] = secret->isAgentReadable();
    out.reply["ok"] = true;
    out.reply["secret"] = std::move(made);
    out.reply["created"] = target.isNew;
    return out;
}

void dropItems(const QUuid& id) {
    KeychainStore::deleteItem(id, Slot::secret);
    KeychainStore::deleteItem(id, Slot::passphrase);
}

}  // namespace

namespace LibraryVerbs {

QByteArray secretSet(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    if (auto refusal = libraryWriteRefusal(caller, QStringLiteral("secret.set"))) return *refusal;
    const QString name = trimmedText(request.name);
    if (name.isEmpty()) return ControlReply::failure(QStringLiteral("missing name"));
    const QString value = request.secret ? *request.secret : request.password.value_or(QString());
    if (value.isEmpty())
        return ControlReply::failure(QStringLiteral("missing secret value (to remove a secret, delete it in the app)"));
    const QString workspace = trimmedText(request.workspace);

    Target target = runOnMain([&] { return resolveSecretTarget(context, workspace, name, request.readable); });
    if (target.error) return ControlReply::failure(*target.error);
    for (int round = 0;; ++round) {
        if (!KeychainStore::save(value, target.id, Slot::secret, KeychainStore::Scope::synced)) {
            if (target.isNew) dropItems(target.id);
            return ControlReply::failure(
                QStringLiteral("the value could not be written to the keychain; nothing was stored"));
        }
        const Stored stored = runOnMain([&] { return storeSecret(context, target, name, request); });
        if (!isOk(stored.reply) && target.isNew) dropItems(target.id);
        // Two calls made the same new name at once: the later one updates the earlier's secret.
        if (stored.existing && round == 0) {
            target = *stored.existing;
            continue;
        }
        return encoded(stored.reply);
    }
}

}  // namespace LibraryVerbs
