/*
 * Builds the replies that list connections and workspaces, and registers them as handlers with the
 * control service. A handler hops to the main thread, where the records are fetched, sorted by
 * name and turned into JSON values; only those values leave the hop, and the reply is encoded
 * afterwards. Without a model context the list is empty and the reply still says ok.
 */
#include "automation/verbs/library/LibraryListings.h"

#include "automation/control/ControlReply.h"
#include "automation/control/ControlService.h"
#include "automation/exec/ExecRefusal.h"
#include "automation/control/MainHop.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/ExecGrants.h"
#include "library/LibraryOrder.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"

namespace {

// The sign-in a SQL Server connection uses, in the core's words; every other kind has none.
QString signInText(ConnectionKind kind, const ConnectionFields& fields) {
    if (kind != ConnectionKind::sqlServer) return {};
    // A missing value and one that fromStored can't match both end up as the SQL login, so the
    // answer for SQL Server is never empty.
    const std::optional<SQLServerAuth> auth =
        fields.sqlServerAuth ? fromStored<SQLServerAuth>(*fields.sqlServerAuth) : std::nullopt;
    switch (auth.value_or(SQLServerAuth::sqlLogin)) {
    case SQLServerAuth::sqlLogin:
        return QStringLiteral("sql");
    case SQLServerAuth::entraInteractive:
        return QStringLiteral("interactive");
    case SQLServerAuth::entraDeviceCode:
        return QStringLiteral("deviceCode");
    case SQLServerAuth::entraAzureCLI:
        return QStringLiteral("azureCLI");
    case SQLServerAuth::entraServicePrincipal:
        return QStringLiteral("servicePrincipal");
    }
    return QStringLiteral("sql");
}

}  // namespace

namespace LibraryListings {

// Reads live records, so it has to run where they may be touched; connectionList calls it inside
// the main-thread hop. The caller supplies now, which decides whether temporary grants still
// count.
nlohmann::ordered_json connectionRecord(const Connection& connection, const QDateTime& now) {
    const ConnectionKind kind = connection.kind();
    const ConnectionFields fields = connection.fields();
    // A stored mode that names none reads as read-only, so damaged data never widens automation.
    const ConnectionAccessMode mode = connection.accessMode();
    const Workspace* workspace = connection.workspace();
    nlohmann::ordered_json record;
    record["name"] = connection.name().toStdString();
    // A connection without a workspace keeps the key with an empty string, so the records all have
    // the same shape.
    record["workspace"] = workspace ? workspace->name().toStdString() : std::string();
    record["engine"] = storedForm(kind).toStdString();
    record["host"] = fields.host.value_or(QString()).toStdString();
    record["access"] = storedForm(mode).toStdString();
    record["automationCanWrite"] = TemporaryGrants::allowsWrite(connection.id(), mode, now);
    record["signIn"] = signInText(kind, fields).toStdString();
    // True only when no credential is attached and the stored flag is set; a flag that was never
    // stored counts as false.
    record["asksForLogin"] = connection.credential() == nullptr && fields.asksForLogin.value_or(false);
    // execRefusal answers with the reason for a refusal, so an empty text means that execution is
    // allowed.
    record["automationCanExec"] = execRefusal(connection.name(), kind, connection.id(), mode, now).isEmpty();
    return record;
}

nlohmann::ordered_json workspaceRecord(const Workspace& workspace) {
    nlohmann::ordered_json record;
    record["name"] = workspace.name().toStdString();
    record["isDefault"] = workspace.isDefault();
    record["connections"] = qint64(workspace.connections().size());
    record["secrets"] = qint64(workspace.secrets().size());
    return record;
}

QByteArray connectionList(ModelContext* context, const std::optional<QString>& workspace) {
    const nlohmann::ordered_json records = runOnMain([&] {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        if (context == nullptr) return out;
        QList<Connection*> kept;
        for (Connection* connection : context->fetch<Connection>()) {
            // Only an absent value means no filter. The whole name has to match, ignoring case, so
            // "prod" finds Prod but not Production, and connections without a workspace drop out
            // as soon as a filter is given.
            if (workspace) {
                const Workspace* own = connection->workspace();
                if (own == nullptr || QString::compare(own->name(), *workspace, Qt::CaseInsensitive) != 0) continue;
            }
            kept.append(connection);
        }
        LibraryOrder::sort(kept, [](const Connection* c) { return c->name(); });
        // Taken once, so a grant that runs out during the loop is judged at the same moment for
        // each connection.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const Connection* connection : std::as_const(kept)) out.push_back(connectionRecord(*connection, now));
        return out;
    });
    nlohmann::ordered_json reply;
    reply["ok"] = true;
    reply["connections"] = records;
    return ControlReply::encode(reply);
}

QByteArray workspaceList(ModelContext* context) {
    const nlohmann::ordered_json records = runOnMain([&] {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        if (context == nullptr) return out;
        // The fetched list is a local copy of pointers, so sorting it does not reorder the stored
        // records.
        QList<Workspace*> workspaces = context->fetch<Workspace>();
        LibraryOrder::sort(workspaces, [](const Workspace* w) { return w->name(); });
        for (const Workspace* workspace : std::as_const(workspaces)) out.push_back(workspaceRecord(*workspace));
        return out;
    });
    nlohmann::ordered_json reply;
    reply["ok"] = true;
    reply["workspaces"] = records;
    return ControlReply::encode(reply);
}

void install(ControlService& service) {
    // The handlers capture this pointer by value, so the context has to outlive them, and a
    // context set on the service later would not reach them.
    ModelContext* context = service.context();
    service.setHandler(ControlService::Verb::connectionList,
                       [context](const ControlRequest& request, const ControlCaller&) {
                           return connectionList(context, request.workspace);
                       });
    service.setHandler(ControlService::Verb::workspaceList,
                       [context](const ControlRequest&, const ControlCaller&) { return workspaceList(context); });
}

}  // namespace LibraryListings
