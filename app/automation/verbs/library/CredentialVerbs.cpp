// credential.create stores a reusable login whose secret and passphrase live only in the secret
// store; credential.list describes the stored ones without any secret.
#include "connect/forms/ConnectionFieldChecks.h"
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/library/LibraryVerbs.h"
#include "automation/verbs/library/LibraryWriteFrame.h"
#include "automation/control/MainHop.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/LibraryEnums.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"

#include <QCollator>

#include <algorithm>

namespace {

using OJson = nlohmann::ordered_json;
using namespace LibraryWriteFrame;
using Slot = KeychainStore::Slot;

// The first of two request keys that holds something.
QString firstGiven(const std::optional<QString>& a, const std::optional<QString>& b) {
    // An empty first value counts as not given: secret "" with password "x" yields "x". With
    // neither given the result is an empty string.
    return a && !a->isEmpty() ? *a : b.value_or(QString());
}

// The checked request as it crosses to the GUI thread. It carries only whether there is a secret,
// never the secret itself, which is stored before this is handed over.
struct NewCredential {
    QUuid id;
    QString label;
    QString identity;
    QString typeRaw;
    QString notes;
    qint64 colorIndex = 0;
    bool hasSecret = false;
};

// A label without the invisible characters that would make two labels look alike.
QString visibleLabel(const QString& label) {
    // Drops zero-width spaces and joiners, the word joiner, the byte order mark and the soft
    // hyphen, so "ad", U+200B, "min" becomes "admin". Ordinary spaces stay; callers trim them
    // afterwards.
    QString text = label;
    text.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x200b && u <= 0x200d) || u == 0x2060 || u == 0xfeff || u == 0x00ad;
    });
    return text;
}

// GUI thread step of credential.create. The secret is already stored when this runs, so each
// refusal here relies on credentialCreate to take the stored items back.
OJson insertCredential(ModelContext* context, const NewCredential& n) {
    if (context == nullptr) return failure(QStringLiteral("the library is not open"));
    const QList<Credential*> credentials = context->fetch<Credential>();
    // The pair of label and identity is tested across all records first, so that an exact
    // duplicate gets the message naming both. With "db" and "root" stored, a second db/root is
    // refused here as 'db · root', while db/admin passes this loop and is refused by the next one
    // for its label.
    for (const Credential* c : credentials) {
        if (!sameName(c->label(), n.label) || !sameName(c->identity(), n.identity)) continue;
        QString title = n.label;
        if (!n.identity.isEmpty()) title += QStringLiteral(" \u00b7 ") + n.identity;
        return failure(QStringLiteral("a credential '") + title + QStringLiteral("' already exists"));
    }
    // Another login under a label already taken would make every verb naming it ambiguous.
    for (const Credential* c : credentials)
        if (sameName(visibleLabel(c->label()), n.label))
            return failure(QStringLiteral("a credential labelled '") + c->label() +
                           QStringLiteral("' already exists; choose another label"));
    // Change tracking starts after both checks, so their early returns have nothing to undo.
    OwnChanges changes(context);
    auto* credential =
        new Credential(n.label, fromStored<CredentialType>(n.typeRaw).value_or(CredentialType::usernamePassword),
                       n.identity, n.notes, n.colorIndex);
    // The record must take the id its secret was stored under. With another id, the later lookups
    // by the record's id would not find the secret.
    credential->setId(n.id);
    context->insert(credential);
    changes.inserted(credential);
    if (auto refused = saveOrUndo(context, changes)) return *refused;

    OJson made;
    made["label"] = credential->label().toStdString();
    made["qualifiedLabel"] = credential->displayTitle().toStdString();
    made["type"] = credential->typeRaw().toStdString();
    made["identity"] = credential->identity().toStdString();
    // Taken from the request's own flag, which spares the GUI thread a question to the secret
    // store.
    made["hasSecret"] = n.hasSecret;
    OJson reply;
    reply["ok"] = true;
    reply["credential"] = std::move(made);
    return reply;
}

// A plain copy of one listed credential, made on the GUI thread.
struct Listed {
    // Used for the secret lookup in credentialList and not put in the reply.
    QUuid id;
    QString label;
    QString qualifiedLabel;
    QString type;
    QString identity;
    qint64 usedBy = 0;
};

// Without a workspace every credential is listed. With one, a credential needs at least one
// connection in that workspace, so logins that no connection uses are left out.
QList<Listed> listedCredentials(ModelContext* context, const std::optional<QString>& workspace) {
    QList<Listed> out;
    if (context == nullptr) return out;
    for (const Credential* c : context->fetch<Credential>()) {
        if (workspace) {
            const QList<Connection*> users = c->connections();
            const bool used = std::any_of(users.begin(), users.end(), [&](const Connection* u) {
                // A connection may have no workspace; it then matches no filter.
                return u->workspace() != nullptr && sameName(u->workspace()->name(), *workspace);
            });
            if (!used) continue;
        }
        // usageCount is asked without the workspace, so the filter decides which credentials
        // appear but does not narrow this number. The type is parsed and written back in its
        // stored form, not passed on as raw text.
        out.append({c->id(), c->label(), c->displayTitle(), storedForm(readCredentialType(c->typeRaw())), c->identity(),
                    c->usageCount()});
    }
    // Labels are ordered by the locale's rules without regard to case. The stable sort leaves
    // labels that compare equal in the order they were fetched.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(out.begin(), out.end(),
                     [&](const Listed& a, const Listed& b) { return collator.compare(a.label, b.label) < 0; });
    return out;
}

}  // namespace

namespace LibraryVerbs {

// The order matters: the caller's right to write, then every field check, then the secret store,
// then the library. A request refused for its fields has therefore written nothing.
QByteArray credentialCreate(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    if (auto refusal = libraryWriteRefusal(caller, QStringLiteral("credential.create"))) return *refusal;

    NewCredential n;
    // Invisible characters go before the trim, because trimming stops at them: U+200B followed by
    // " db" first becomes " db" and then "db". A label with nothing visible in it ends up empty,
    // and `name` is tried in the same way.
    n.label = visibleLabel(request.label.value_or(QString())).trimmed();
    if (n.label.isEmpty()) n.label = visibleLabel(request.name.value_or(QString())).trimmed();
    if (n.label.isEmpty()) return ControlReply::failure(QStringLiteral("missing label"));
    // Only an absent type gets the default; a blank one goes on to the check below as it is.
    n.typeRaw = request.type ? request.type->trimmed() : QStringLiteral("usernamePassword");
    const std::optional<CredentialType> type = fromStored<CredentialType>(n.typeRaw);
    if (!type)
        return ControlReply::failure(
            QStringLiteral("unknown credential type '") + n.typeRaw +
            QStringLiteral("'; expected one of: accessKeySecret, apiToken, sshKey, usernamePassword"));
    n.identity = trimmedText(request.identity);
    if (n.identity.isEmpty()) n.identity = trimmedText(request.username);
    if (const QString problem = ConnectionFieldChecks::identityProblem(n.identity); !problem.isEmpty())
        return ControlReply::encode(ConnectionFieldChecks::fieldRefusal("identity", problem));
    // When both keys hold something, `secret` wins and `password` is ignored.
    QString secret = firstGiven(request.secret, request.password);
    const QString passphrase = request.passphrase.value_or(QString());
    n.notes = request.notes.value_or(QString());
    n.colorIndex = request.colorIndex.value_or(0);

    // For an SSH key the given text is exchanged for a key file reference, and that reference is
    // what gets stored as the secret. keyFileReference can instead return a finished refusal,
    // which is passed on unchanged. For other types a passphrase is refused rather than silently
    // dropped.
    if (*type == CredentialType::sshKey) {
        auto reference = keyFileReference(secret, caller, QStringLiteral("credential.create"));
        if (auto* refusal = std::get_if<QByteArray>(&reference)) return *refusal;
        secret = std::get<QString>(reference);
    } else if (!passphrase.isEmpty()) {
        return ControlReply::failure(QStringLiteral("passphrase only applies to an sshKey credential, not ") +
                                     n.typeRaw);
    }

    // The id comes first: the items are written under it before the record exists, and taken
    // back under it whatever was written.
    n.id = QUuid::createUuid();
    // Computed after the key file step, so for an sshKey it speaks of the reference. A passphrase
    // alone does not make it true.
    n.hasSecret = !secret.isEmpty();
    // An sshKey's items stay on this device, as the stored secret only refers to a key file; other
    // types are synced.
    const KeychainStore::Scope scope =
        *type == CredentialType::sshKey ? KeychainStore::Scope::thisDevice : KeychainStore::Scope::synced;
    if (auto refusal = storeNewItems(n.id, secret, passphrase, scope)) return *refusal;
    const OJson reply = runOnMain([&] { return insertCredential(context, n); });
    // Duplicate labels are found only in the GUI thread step, after the items were written.
    // Without this, every such refusal would leave a secret behind that no record points to.
    if (!isOk(reply)) dropNewItems(n.id);
    return encoded(reply);
}

// Takes a snapshot on the GUI thread, then fills in the secret flags from the copies, so no
// library record is touched from this thread.
QByteArray credentialList(ModelContext* context, const std::optional<QString>& workspace) {
    const QList<Listed> listed = runOnMain([&] { return listedCredentials(context, workspace); });
    OJson entries = OJson::array();
    // Asked here, on the endpoint's thread: the GUI thread never waits on the secret store.
    for (const Listed& c : listed) {
        OJson entry;
        entry["label"] = c.label.toStdString();
        entry["qualifiedLabel"] = c.qualifiedLabel.toStdString();
        entry["type"] = c.type.toStdString();
        entry["identity"] = c.identity.toStdString();
        entry["usedBy"] = c.usedBy;
        // One lookup per credential, and of the secret slot only: a stored passphrase is not
        // reported.
        entry["hasSecret"] = KeychainStore::exists(c.id, Slot::secret);
        entries.push_back(std::move(entry));
    }
    OJson reply;
    reply["ok"] = true;
    reply["credentials"] = std::move(entries);
    return ControlReply::encode(reply);
}

// The context pointer is read once here and kept by the handlers, so it has to stay valid for as
// long as the service may call them.
void install(ControlService& service) {
    ModelContext* context = service.context();
    service.setHandler(ControlService::Verb::connectionCreate,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           return connectionCreate(context, request, caller);
                       });
    service.setHandler(ControlService::Verb::credentialCreate,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           return credentialCreate(context, request, caller);
                       });
    // Verbs whose functions share this exact signature need only a row here. The listings further
    // down take fewer arguments and so get handlers of their own.
    const std::pair<ControlService::Verb, QByteArray (*)(ModelContext*, const ControlRequest&, const ControlCaller&)>
        writes[] = {
            {ControlService::Verb::secretSet, &secretSet},
            {ControlService::Verb::workspaceCreate, &workspaceCreate},
            {ControlService::Verb::workspaceIcon, &workspaceIcon},
            {ControlService::Verb::connectionMove, &connectionMove},
            {ControlService::Verb::connectionCredential, &connectionCredential},
            {ControlService::Verb::tunnelCreate, &tunnelCreate},
            {ControlService::Verb::connectionTunnel, &connectionTunnel},
        };
    // `handler` is captured by value because the table is local and gone once install returns.
    for (const auto& [verb, handler] : writes)
        service.setHandler(verb, [context, handler](const ControlRequest& request, const ControlCaller& caller) {
            return handler(context, request, caller);
        });
    service.setHandler(ControlService::Verb::tunnelList,
                       [context](const ControlRequest&, const ControlCaller&) { return tunnelList(context); });
    service.setHandler(ControlService::Verb::credentialList,
                       [context](const ControlRequest& request, const ControlCaller&) {
                           return credentialList(context, request.workspace);
                       });
}

}  // namespace LibraryVerbs
