#include "automation/control/ControlService.h"

#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlReply.h"
#include "ControlVerbs.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "common/DefaultsSuite.h"
#include "telemetry/CallerContext.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>

#include <unistd.h>

#include <initializer_list>

namespace {

using Label = std::optional<QString> ControlRequest::*;

// One row of the table after ping and mcp.token: the verbs it takes and, for a recorded row, the
// request key whose text is the audit label.
struct Row {
    std::initializer_list<const char*> verbs;
    ControlService::Verb verb;
    Label label = nullptr;
};

using V = ControlService::Verb;

const Row rows[] = {
    {{"secret.list"}, V::secretList},
    {{"secret.get"}, V::secretGet, &ControlRequest::name},
    {{"query"}, V::query},
    {{"connection.list"}, V::connectionList},
    {{"connection.create"}, V::connectionCreate, &ControlRequest::name},
    {{"workspace.list"}, V::workspaceList},
    {{"credential.list"}, V::credentialList},
    {{"tunnel.list"}, V::tunnelList},
    {{"connection.log"}, V::connectionLog},
    {{"activity.list"}, V::activityList},
    {{"workspace.create"}, V::workspaceCreate, &ControlRequest::name},
    {{"credential.create"}, V::credentialCreate, &ControlRequest::label},
    {{"connection.move"}, V::connectionMove, &ControlRequest::toWorkspace},
    {{"connection.credential"}, V::connectionCredential, &ControlRequest::credential},
    {{"tunnel.create"}, V::tunnelCreate, &ControlRequest::name},
    {{"connection.tunnel"}, V::connectionTunnel, &ControlRequest::tunnel},
    {{"workspace.icon"}, V::workspaceIcon, &ControlRequest::name},
    {{"secret.set"}, V::secretSet, &ControlRequest::name},
    {{"request.create", "request.list", "request.cancel"}, V::requestVerbs},
    {{"host.trust", "host.trust_request"}, V::hostTrust},
    {{"fs.diff"}, V::fsDiff},
    {{"stage.create", "stage.put", "stage.list", "stage.delete"}, V::stageVerbs},
    {{"fs.list", "fs.stat", "fs.get", "fs.put", "fs.mkdir", "fs.rm", "fs.sync"}, V::fileVerbs},
    {{"note.list", "note.get", "note.set"}, V::noteVerbs},
    {{"ssh.exec"}, V::sshExec},
};

const QStringList& windowVerbs() {
    static const QStringList verbs = [] {
        QStringList out;
        for (const char* v : ControlVerbs::windowVerbs) out.append(QString::fromLatin1(v));
        return out;
    }();
    return verbs;
}

// Puts the thread's connection-log tag back on every way out.
class RestoreCallerTag {
public:
    explicit RestoreCallerTag(std::optional<QString> previous) : previous_(std::move(previous)) {}
    ~RestoreCallerTag() { ConnectionLog::setCurrentCaller(previous_); }
    RestoreCallerTag(const RestoreCallerTag&) = delete;
    RestoreCallerTag& operator=(const RestoreCallerTag&) = delete;

private:
    std::optional<QString> previous_;
};

}  // namespace

ControlService::ControlService(ModelContext* context) : context_(context) {}

QStringList ControlService::socketVerbNames() {
    QStringList names{QStringLiteral("ping"), QStringLiteral("mcp.token")};
    for (const Row& row : rows)
        for (const char* verb : row.verbs) names.append(QString::fromLatin1(verb));
    return names;
}

void ControlService::setHandler(Verb verb, Handler handler) {
    handlers_.insert(static_cast<int>(verb), std::move(handler));
}

QByteArray ControlService::handle(const QByteArray& bytes, const std::optional<ControlCaller>& caller,
                                  const std::optional<QString>& clientName) {
    const std::optional<ControlRequest> request = ControlRequest::decode(bytes);
    if (!request) return ControlReply::failure(QStringLiteral("malformed request"));

    const bool named = caller.has_value() || clientName.has_value();
    const ControlCaller effective = caller          ? *caller
                                    : clientName    ? makeLocalSocketCaller(*clientName)
                                                    : ControlCaller::unnamedLocal();
    RestoreCallerTag restore(ConnectionLog::currentCaller());
    ConnectionLog::setCurrentCaller(effective.name);
    return dispatch(*request, effective, named);
}

QByteArray ControlService::dispatch(const ControlRequest& request, const ControlCaller& caller, bool named) {
    const QString& cmd = request.cmd;
    if (cmd == QLatin1String("ping")) {
        nlohmann::ordered_json reply;
        reply["ok"] = true;
        reply["app"] = "Orvel";
        reply["bundlePath"] = QCoreApplication::applicationFilePath().toStdString();
        reply["pid"] = static_cast<qint32>(getpid());
        return ControlReply::encode(reply);
    }
    if (cmd == QLatin1String("mcp.token")) return mcpToken(caller, named);

    for (const Row& row : rows) {
        for (const char* verb : row.verbs) {
            if (cmd != QLatin1String(verb)) continue;
            if (row.verb == V::query && !request.sql)
                return ControlReply::failure(QStringLiteral("missing sql"));
            if (row.label == nullptr) return run(row.verb, request, caller);
            const QString label = (request.*row.label).value_or(QString());
            return AuditRecorder::runRecorded(context_, request, caller, label,
                                              [&] { return run(row.verb, request, caller); });
        }
    }
    if (webVerbNames().contains(cmd)) return run(V::webVerbs, request, caller);
    if (windowVerbs().contains(cmd)) return run(V::uiDispatch, request, caller);
    return ControlReply::failure(QStringLiteral("unknown command: ") + cmd);
}

QByteArray ControlService::run(Verb verb, const ControlRequest& request, const ControlCaller& caller) {
    const auto found = handlers_.constFind(static_cast<int>(verb));
    if (found == handlers_.constEnd() || !*found)
        return ControlReply::failure(request.cmd + QStringLiteral(" is not available in this build yet"));
    return (*found)(request, caller);
}

QByteArray ControlService::mcpToken(const ControlCaller& caller, bool named) {
    // The token opens the MCP server to whoever holds it: only a client an endpoint named on
    // the local socket gets it.
    if (!named || caller.source != AgentSource::localSocket)
        return ControlReply::failure(QStringLiteral("mcp.token is only available on the local socket"));

    const DefaultsSuite& suite = appGroupDefaults();
    const std::string url = MCPSettings::endpointURLFromDefaults(suite).toStdString();
    nlohmann::ordered_json reply;
    if (!suite.boolValue(QStringLiteral("mcp.enabled"))) {
        reply["ok"] = false;
        reply["enabled"] = false;
        reply["url"] = url;
        reply["error"] = "the MCP server is off; enable it in Settings > Automation";
        return ControlReply::encode(reply);
    }
    const std::optional<QString> token = MCPSettings::loadOrCreateToken();
    reply["ok"] = token.has_value();
    reply["enabled"] = true;
    reply["url"] = url;
    if (token) reply["token"] = token->toStdString();
    else reply["error"] = "the MCP access token could not be read from the keychain";
    return ControlReply::encode(reply);
}
