// connection.create: one connection of any kind, with its workspace found (or the default one
// made in an empty library) and its login reused or made. The password goes to the secret
// store before anything reaches the library and is deleted again when the reply is not `ok`.
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/verbs/library/CredentialReach.h"
#include "automation/verbs/library/LibraryVerbs.h"
#include "automation/verbs/library/LibraryWriteFrame.h"
#include "automation/control/MainHop.h"
#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "connect/forms/ConnectionDetailText.h"
#include "connect/forms/ConnectionFieldChecks.h"
#include "library/LibraryRules.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/Credential.h"
#include "library/records/LibraryEnums.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"

#include <algorithm>
#include <limits>

namespace {

using OJson = nlohmann::ordered_json;
using namespace LibraryWriteFrame;

QString joinedForms(const QStringList& forms) { return forms.join(QStringLiteral(", ")); }

QString engineList() {
    QStringList names;
    for (const ConnectionKind kind : allCases<ConnectionKind>()) names.append(storedForm(kind));
    std::sort(names.begin(), names.end());
    return joinedForms(names);
}

// The wire's own spellings, matched exactly; the stored value is the same text, and prefer
// and sql are stored as no value.
const QStringList tlsModes{QStringLiteral("prefer"), QStringLiteral("disable"), QStringLiteral("require"),
                           QStringLiteral("verify-full")};
const QStringList signInModes{QStringLiteral("sql"), QStringLiteral("interactive"), QStringLiteral("deviceCode"),
                              QStringLiteral("azureCLI"), QStringLiteral("servicePrincipal")};

bool needsEntraAccount(const QString& mode) {
    return mode == QLatin1String("interactive") || mode == QLatin1String("deviceCode");
}

// The eight SQL engines and DynamoDB.
bool acceptsTLS(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::postgres:
    case ConnectionKind::mysql:
    case ConnectionKind::sqlServer:
    case ConnectionKind::sqlite:
    case ConnectionKind::oracle:
    case ConnectionKind::clickhouse:
    case ConnectionKind::athena:
    case ConnectionKind::duckdb:
    case ConnectionKind::dynamodb:
        return true;
    default:
        return false;
    }
}

std::optional<QString> nonEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// What the checked request asks for, handed to the GUI thread's step.
struct NewConnection {
    QString name;
    QString workspace;
    ConnectionKind kind = ConnectionKind::postgres;
    ConnectionFields fields;
    QString credentialText;
    std::optional<QUuid> reusedID;
    bool hasLogin = false;
    QString username;
    QUuid newCredentialID;
    bool hasPassword = false;
    // The named credential as looked up before the step: its id, and whether it holds a password.
    std::optional<QUuid> checkedID;
    bool namedHasPassword = false;
};

CredentialReach::Destination destinationOf(const NewConnection& n) {
    return CredentialReach::destinationOf(n.kind, storedForm(n.kind), n.fields, nullptr);
}

// GUI thread: the id of the credential a request names.
std::optional<QUuid> namedCredentialID(ModelContext* context, const QString& text) {
    if (context == nullptr) return std::nullopt;
    const CredentialLookup found = resolveCredential(text, context);
    if (!found.credential) return std::nullopt;
    return found.credential->id();
}

OJson storeNewConnection(ModelContext* context, const NewConnection& n, const ControlCaller& caller) {
    if (context == nullptr) return failure(QStringLiteral("the library is not open"));
    OwnChanges changes(context);
    const WorkspaceLookup place = resolveWorkspace(context, n.workspace, true, true);
    if (!place.workspace) return failure(place.error);
    if (place.created) changes.inserted(place.workspace);
    Workspace* workspace = place.workspace;

    for (const Connection* c : workspace->connections()) {
        if (!sameName(c->name(), n.name)) continue;
        changes.undo();
        return failure(QStringLiteral("a connection named '") + n.name +
                       QStringLiteral("' already exists in workspace '") + workspace->name() + QLatin1Char('\''));
    }

    Credential* credential = nullptr;
    bool reused = false;
    if (!n.credentialText.isEmpty()) {
        const CredentialLookup found = resolveCredential(n.credentialText, context);
        if (!found.credential) {
            changes.undo();
            return found.failure;
        }
        credential = found.credential;
        reused = true;
    }
    if (!credential && n.reusedID) {
        for (Credential* c : context->fetch<Credential>())
            if (c->id() == *n.reusedID) {
                credential = c;
                reused = true;
                break;
            }
    }
    if (!credential && n.hasLogin) {
        credential = new Credential(n.name, CredentialType::usernamePassword, n.username, QString(), 0);
        credential->setId(n.newCredentialID);
        context->insert(credential);
        changes.inserted(credential);
    }

    // A named credential goes only to a server the person already uses it with; anywhere else
    // the connection is made without it and linking it waits for the person. A login without a
    // stored secret still names its user and gets the secret typed later: the same rule holds.
    Credential* waiting = nullptr;
    if (credential && !n.credentialText.isEmpty() && !CredentialReach::usedAt(context, *credential, destinationOf(n))) {
        waiting = credential;
        credential = nullptr;
    }
    // A copy is never less strict than the strictest connection to the same server with the
    // same login, the one it waits for included.
    const Credential* login = waiting ? waiting : credential;
    CredentialReach::Login signIn = CredentialReach::loginOf(login);
    if (login == nullptr && n.hasLogin) signIn.identity = n.username;
    const std::optional<ConnectionAccessMode> strictest =
        CredentialReach::strictestFor(context, destinationOf(n), signIn);

    auto* connection =
        new Connection(QUuid::createUuid(), n.name, QString(), n.kind, false, QString(), workspace, credential);
    connection->setFields(n.fields);
    connection->setDetail(ConnectionDetailText::detailText(n.kind, n.fields, credential));
    if (strictest) connection->setAccessMode(*strictest);
    context->insert(connection);
    changes.inserted(connection);
    if (auto refused = saveOrUndo(context, changes)) return *refused;
    std::optional<AutomationRequestCenter::Request> request;
    if (waiting) request = CredentialReach::fileLinkRequest(*connection, *waiting, caller);

    OJson made;
    made["name"] = connection->name().toStdString();
    made["workspace"] = workspace->name().toStdString();
    made["engine"] = storedForm(n.kind).toStdString();
    made["host"] = n.fields.host.value_or(QString()).toStdString();
    made["detail"] = connection->detail().toStdString();
    made["credential"] = credential ? credential->displayTitle().toStdString() : std::string();
    const bool checked = credential && n.checkedID && *n.checkedID == credential->id();
    made["hasPassword"] = credential != nullptr && (n.hasPassword || (reused && checked && n.namedHasPassword));
    made["access"] = storedForm(connection->accessMode()).toStdString();
    OJson reply;
    reply["ok"] = true;
    reply["connection"] = std::move(made);
    reply["createdWorkspace"] = place.created;
    reply["reusedCredential"] = reused && credential != nullptr;
    if (request) {
        reply["credentialPending"] = true;
        reply["requestID"] = request->id.toString(QUuid::WithoutBraces).toUpper().toStdString();
        reply["request"] = request->replyDictionary();
        reply["message"] = CredentialReach::waitingMessage(waiting->displayTitle()).toStdString();
    }
    return reply;
}

}  // namespace

namespace LibraryVerbs {

QList<QUuid> passwordCredentialIDs(ModelContext* context, const QString& username) {
    QList<QUuid> ids;
    if (context == nullptr) return ids;
    for (const Credential* c : context->fetch<Credential>())
        if (readCredentialType(c->typeRaw()) == CredentialType::usernamePassword && c->identity() == username)
            ids.append(c->id());
    return ids;
}

QByteArray connectionCreate(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    if (auto refusal = libraryWriteRefusal(caller, QStringLiteral("connection.create"))) return *refusal;

    NewConnection n;
    // Stored as the editors store names: no controls that could make it read as another name.
    n.name = trimmedText(cleanedName(request.name.value_or(QString())));
    if (n.name.isEmpty()) return ControlReply::failure(QStringLiteral("missing name"));
    const QString engine = trimmedText(request.engine);
    if (engine.isEmpty()) return ControlReply::failure(QStringLiteral("missing engine"));
    const std::optional<ConnectionKind> kind = fromStored<ConnectionKind>(engine);
    if (!kind)
        return ControlReply::failure(QStringLiteral("unknown engine '") + engine +
                                     QStringLiteral("'; expected one of: ") + engineList());
    n.kind = *kind;

    // The editor's own field checks: an address (which may carry a password) is never stored
    // whole, and a port the server cannot have is refused rather than stored.
    const QString host = trimmedText(request.host);
    const QString database = trimmedText(request.database);
    if (const QString problem = ConnectionFieldChecks::hostProblem(n.kind, host, ConnectionFieldChecks::Reader::verb);
        !problem.isEmpty())
        return ControlReply::encode(ConnectionFieldChecks::fieldRefusal("host", problem));
    if (const QString problem = ConnectionFieldChecks::portProblem(request.port); !problem.isEmpty())
        return ControlReply::encode(ConnectionFieldChecks::fieldRefusal("port", problem));
    if (const QString problem = ConnectionFieldChecks::databaseProblem(database); !problem.isEmpty())
        return ControlReply::encode(ConnectionFieldChecks::fieldRefusal("database", problem));
    const QString path = trimmedText(request.path);
    if (const QString problem = ConnectionFieldChecks::pathProblem(path); !problem.isEmpty())
        return ControlReply::encode(ConnectionFieldChecks::fieldRefusal("path", problem));
    n.fields.host = nonEmpty(host);
    n.fields.database = nonEmpty(database);
    n.fields.path = nonEmpty(path);
    n.fields.port = request.port ? std::optional<int>(int(*request.port)) : defaultPort(n.kind);

    const QString tls = trimmedText(request.tls).toLower();
    if (!tls.isEmpty()) {
        if (!tlsModes.contains(tls) || !acceptsTLS(n.kind))
            return ControlReply::failure(QStringLiteral("tls must be one of ") + joinedForms(tlsModes) +
                                         QStringLiteral(", and only for a database engine"));
        if (tls != tlsModes.first()) n.fields.databaseTLS = tls;
    }

    const QString signIn = trimmedText(request.signIn);
    if (!signIn.isEmpty()) {
        if (!signInModes.contains(signIn) || n.kind != ConnectionKind::sqlServer)
            return ControlReply::failure(QStringLiteral("signIn must be one of ") + joinedForms(signInModes) +
                                         QStringLiteral(", and only for sqlServer"));
        const QString account = trimmedText(request.entraAccount);
        if (needsEntraAccount(signIn) && account.isEmpty())
            return ControlReply::failure(QStringLiteral("signIn ") + signIn +
                                         QStringLiteral(" needs entraAccount, the Microsoft Entra account (an email)"));
        if (signIn != signInModes.first()) {
            n.fields.sqlServerAuth = signIn;
            n.fields.entraTenant = nonEmpty(trimmedText(request.entraTenant));
        }
        if (needsEntraAccount(signIn)) n.fields.entraAccount = account;
    }

    n.username = trimmedText(request.username);
    const QString password = request.password.value_or(QString());
    n.credentialText = trimmedText(request.credential);
    if (!n.credentialText.isEmpty() && (!n.username.isEmpty() || !password.isEmpty()))
        return ControlReply::failure(QStringLiteral(
            "pass either credential (to reuse an existing one) or username/password (to make one), not both"));
    n.hasLogin = !n.username.isEmpty() || !password.isEmpty();
    n.hasPassword = !password.isEmpty();
    n.newCredentialID = QUuid::createUuid();
    n.workspace = trimmedText(request.workspace);

    // Comparing a sent password with the stored ones would let a client that may not read
    // secrets confirm guesses: only callers that may read them are matched.
    if (!n.username.isEmpty() && !password.isEmpty() && caller.canReadSecrets) {
        const QList<QUuid> candidates = runOnMain([&] { return passwordCredentialIDs(context, n.username); });
        const QByteArray sent = password.toUtf8();
        for (const QUuid& id : candidates) {
            const std::optional<QString> stored = KeychainStore::read(id, KeychainStore::Slot::secret);
            if (stored && NetworkClientAuth::constantTimeEquals(stored->toUtf8(), sent)) {
                n.reusedID = id;
                break;
            }
        }
    }

    if (!n.reusedID && !password.isEmpty() &&
        !KeychainStore::save(password, n.newCredentialID, KeychainStore::Slot::secret, KeychainStore::Scope::synced))
        return ControlReply::failure(
            QStringLiteral("the password could not be written to the keychain; nothing was created"));

    // Whether a named credential holds a password is asked here, on the endpoint's thread.
    if (!n.credentialText.isEmpty()) {
        if (const auto id = runOnMain([&] { return namedCredentialID(context, n.credentialText); })) {
            n.checkedID = *id;
            n.namedHasPassword = KeychainStore::exists(*id, KeychainStore::Slot::secret);
        }
    }

    const OJson reply = runOnMain([&] { return storeNewConnection(context, n, caller); });
    if (!isOk(reply) && !password.isEmpty()) KeychainStore::deleteItem(n.newCredentialID, KeychainStore::Slot::secret);
    return encoded(reply);
}

}  // namespace LibraryVerbs
