// connection.move and connection.credential change where a connection belongs and which login it
// uses, keeping its id, fields and secret-store items.
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/verbs/library/CredentialReach.h"
#include "automation/verbs/library/LibraryVerbs.h"
#include "automation/verbs/library/LibraryWriteFrame.h"
#include "automation/control/MainHop.h"
#include "connect/forms/ConnectionDetailText.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/LibraryEnums.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"

namespace {

using OJson = nlohmann::ordered_json;
using namespace LibraryWriteFrame;

QString connectionName(const ControlRequest& request) {
    const QString named = trimmedText(request.connection);
    return named.isEmpty() ? trimmedText(request.name) : named;
}

OJson moveConnection(ModelContext* context, const QString& name, const QString& destination, const QString& workspace) {
    if (context == nullptr) return failure(QStringLiteral("the library is not open"));
    const WorkspaceLookup to = resolveWorkspace(context, destination, false, false);
    if (!to.workspace) return failure(to.error);
    const ConnectionLookup found = resolveConnection(context, name, workspace);
    if (!found.connection) return failure(found.error);
    Connection* connection = found.connection;
    Workspace* from = connection->workspace();
    const QString fromName = from ? from->name() : QString();

    OJson reply;
    reply["ok"] = true;
    if (from && sameName(fromName, to.workspace->name())) {
        reply["connection"] = name.toStdString();
        reply["from"] = fromName.toStdString();
        reply["workspace"] = to.workspace->name().toStdString();
        reply["moved"] = false;
        return reply;
    }
    for (const Connection* c : to.workspace->connections())
        if (sameName(c->name(), name))
            return failure(QLatin1Char('\'') + to.workspace->name() +
                           QStringLiteral("' already has a connection named '") + name + QLatin1Char('\''));
    OwnChanges changes(context);
    changes.changed([connection, from] { connection->setWorkspace(from); });
    connection->setWorkspace(to.workspace);
    if (auto refused = saveOrUndo(context, changes)) return *refused;
    reply["connection"] = connection->name().toStdString();
    reply["from"] = fromName.toStdString();
    reply["workspace"] = to.workspace->name().toStdString();
    reply["moved"] = true;
    return reply;
}

OJson relinkCredential(ModelContext* context, const QString& name, const QString& credentialText,
                       const QString& workspace, const ControlCaller& caller) {
    if (context == nullptr) return failure(QStringLiteral("the library is not open"));
    const ConnectionLookup found = resolveConnection(context, name, workspace);
    if (!found.connection) return failure(found.error);
    const CredentialLookup named = resolveCredential(credentialText, context);
    if (!named.credential) return named.failure;
    Connection* connection = found.connection;
    Credential* old = connection->credential();

    OJson reply;
    reply["ok"] = true;
    reply["connection"] = connection->name().toStdString();
    if (old && old->id() == named.credential->id()) {
        reply["credential"] = named.credential->displayTitle().toStdString();
        reply["changed"] = false;
        return reply;
    }
    reply["workspace"] = connection->workspace() ? connection->workspace()->name().toStdString() : std::string();
    // A stored secret goes only to a server the person already uses it with.
    if (!CredentialReach::usedAt(context, *named.credential, CredentialReach::destinationOf(*connection), connection)) {
        const AutomationRequestCenter::Request request =
            CredentialReach::fileLinkRequest(*connection, *named.credential, caller);
        reply["credential"] = old ? old->displayTitle().toStdString() : std::string();
        reply["changed"] = false;
        reply["credentialPending"] = true;
        reply["requestID"] = request.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
        reply["request"] = request.replyDictionary();
        reply["message"] = CredentialReach::waitingMessage(named.credential->displayTitle()).toStdString();
        return reply;
    }
    OwnChanges changes(context);
    changes.changed([connection, old, detail = connection->detail(), mode = connection->accessModeRaw()] {
        connection->setCredential(old);
        connection->setDetail(detail);
        connection->setAccessModeRaw(mode);
    });
    connection->setCredential(named.credential);
    connection->setDetail(ConnectionDetailText::detailText(connection->kind(), connection->fields(), named.credential));
    // Signing in as its peers do, it is as strict as the strictest of them.
    CredentialReach::tighten(context, *connection);
    if (auto refused = saveOrUndo(context, changes)) return *refused;
    reply["access"] = storedForm(connection->accessMode()).toStdString();
    reply["credential"] = named.credential->displayTitle().toStdString();
    reply["previousCredential"] = old ? old->displayTitle().toStdString() : std::string();
    reply["changed"] = true;
    return reply;
}

}  // namespace

namespace LibraryVerbs {

QByteArray connectionMove(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    if (auto refusal = libraryWriteRefusal(caller, QStringLiteral("connection.move"))) return *refusal;
    const QString name = connectionName(request);
    if (name.isEmpty()) return ControlReply::failure(QStringLiteral("missing connection"));
    const QString destination = trimmedText(request.toWorkspace);
    if (destination.isEmpty()) return ControlReply::failure(QStringLiteral("missing toWorkspace"));
    const QString workspace = trimmedText(request.workspace);
    return encoded(runOnMain([&] { return moveConnection(context, name, destination, workspace); }));
}

QByteArray connectionCredential(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    if (auto refusal = libraryWriteRefusal(caller, QStringLiteral("connection.credential"))) return *refusal;
    const QString name = connectionName(request);
    if (name.isEmpty()) return ControlReply::failure(QStringLiteral("missing connection"));
    const QString credential = trimmedText(request.credential);
    if (credential.isEmpty())
        return ControlReply::failure(QStringLiteral("missing credential; name one from credential.list"));
    const QString workspace = trimmedText(request.workspace);
    // A login without a stored secret still names its user, and gets the secret the person types
    // or saves later: it is held to the same rule.
    return encoded(runOnMain([&] { return relinkCredential(context, name, credential, workspace, caller); }));
}

}  // namespace LibraryVerbs
