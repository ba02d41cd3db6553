/*
 * Turns request bytes into one JSON reply: handle decodes them and settles who is calling, and
 * dispatch finds the verb in the catalogue. It answers ping and mcp.token itself and passes the
 * rest to run, which calls the handler of the verb's family. A verb whose entry has an audit label
 * goes through AuditRecorder on the way. The handler table is read without a lock, so setHandler
 * calls must be finished before endpoints call handle from several threads.
 */
#include "automation/control/ControlService.h"

#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlReply.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "common/prefs/DefaultsSuite.h"
#include "telemetry/sessions/CallerContext.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>

#include <unistd.h>

#include <string_view>
#include <utility>

namespace {

using Label = std::optional<QString> ControlRequest::*;
using VerbCatalogue::Family;

// The request keys the catalogue names as audit labels.
Label labelField(const char* key) {
    // Null marks an entry without a label; it is answered here because comparing a string_view
    // with a null pointer is undefined.
    if (key == nullptr) return nullptr;
    // Each key is paired with a member pointer, which dispatch applies to the request at hand. A
    // label used in the catalogue needs a row here, otherwise the lookup gives null and dispatch
    // runs the verb without the recorder.
    static const std::pair<std::string_view, Label> fields[] = {
        {"name", &ControlRequest::name},
        {"label", &ControlRequest::label},
        {"toWorkspace", &ControlRequest::toWorkspace},
        {"credential", &ControlRequest::credential},
        {"tunnel", &ControlRequest::tunnel},
    };
    for (const auto& [name, field] : fields)
        if (name == key) return field;
    return nullptr;
}

// Puts the thread's connection-log tag back on every way out.
class RestoreCallerTag {
public:
    explicit RestoreCallerTag(std::optional<QString> previous) : previous_(std::move(previous)) {}
    ~RestoreCallerTag() { ConnectionLog::setCurrentCaller(previous_); }
    // A copy would put the old tag back a second time when it dies, perhaps over a newer one.
    RestoreCallerTag(const RestoreCallerTag&) = delete;
    RestoreCallerTag& operator=(const RestoreCallerTag&) = delete;

private:
    std::optional<QString> previous_;
};

}  // namespace

ControlService::ControlService(ModelContext* context) : context_(context) {}

QStringList ControlService::socketVerbNames() {
    QStringList names;
    for (const char* verb : VerbCatalogue::namesOf<VerbCatalogue::Surface::socket>())
        names.append(QString::fromLatin1(verb));
    return names;
}

const QSet<QString>& ControlService::webVerbNames() {
    // Built once on the first call, which C++ guards against concurrent callers; later calls share
    // the same set.
    static const QSet<QString> names = [] {
        QSet<QString> out;
        for (const char* verb : VerbCatalogue::namesOf<VerbCatalogue::Surface::web>())
            out.insert(QString::fromLatin1(verb));
        return out;
    }();
    return names;
}

bool ControlService::readsAuditLabel(const char* key) { return labelField(key) != nullptr; }

bool ControlService::hasHandler(Verb verb) const {
    const auto found = handlers_.constFind(static_cast<int>(verb));
    // An entry may hold an empty std::function, which throws when called, so being in the table is
    // not enough; run makes the same test.
    return found != handlers_.constEnd() && *found;
}

void ControlService::setHandler(Verb verb, Handler handler) {
    // A second handler for a family replaces the first. Verbs that share a family reach the same
    // handler, which can tell them apart by request.cmd.
    handlers_.insert(static_cast<int>(verb), std::move(handler));
}

QByteArray ControlService::handle(const QByteArray& bytes, const std::optional<ControlCaller>& caller,
                                  const std::optional<QString>& clientName) {
    const std::optional<ControlRequest> request = ControlRequest::decode(bytes);
    if (!request) return ControlReply::failure(QStringLiteral("malformed request"));

    // Kept apart from the caller, because the fallback below also yields a usable one. With
    // neither argument the request runs as unnamedLocal and mcp.token is refused; with only a
    // client name it counts as named. A caller built by the endpoint wins over the client name.
    const bool named = caller.has_value() || clientName.has_value();
    const ControlCaller effective = caller       ? *caller
                                    : clientName ? makeLocalSocketCaller(*clientName)
                                                 : ControlCaller::unnamedLocal();
    // Must come before the next line, which overwrites the tag being saved. The destructor runs
    // after dispatch has returned, so the whole verb runs under the caller's name.
    RestoreCallerTag restore(ConnectionLog::currentCaller());
    ConnectionLog::setCurrentCaller(effective.name);
    return dispatch(*request, effective, named);
}

QByteArray ControlService::dispatch(const ControlRequest& request, const ControlCaller& caller, bool named) {
    const QString& cmd = request.cmd;
    // Verbs are ASCII, and a character outside Latin-1 turns into "?", which no verb holds.
    const QByteArray name = cmd.toLatin1();
    // The length is passed explicitly, so a NUL inside the text counts as a character and "ping"
    // followed by NUL matches no verb.
    const VerbCatalogue::Entry* entry =
        VerbCatalogue::find(std::string_view(name.constData(), std::size_t(name.size())));
    if (entry == nullptr) return ControlReply::failure(QStringLiteral("unknown command: ") + cmd);
    if (entry->family == Family::ping) {
        nlohmann::ordered_json reply;
        reply["ok"] = true;
        reply["app"] = "Orvel";
        reply["bundlePath"] = QCoreApplication::applicationFilePath().toStdString();
        reply["pid"] = static_cast<qint32>(getpid());
        return ControlReply::encode(reply);
    }
    if (entry->family == Family::mcpToken) return mcpToken(caller, named);
    // Refused before any handler is looked up. Only a missing or null key counts: an empty sql
    // text goes on to the handler.
    if (entry->family == Family::query && !request.sql) return ControlReply::failure(QStringLiteral("missing sql"));
    const Label label = labelField(entry->auditLabel);
    if (label == nullptr) return run(entry->family, request, caller);
    // A request without the label's key still runs, with an empty label: connection.move without
    // toWorkspace is left to its handler to judge.
    const QString labelText = (request.*label).value_or(QString());
    // The lambda borrows this call's locals, so it must run before runRecorded returns.
    return AuditRecorder::runRecorded(context_, request, caller, labelText,
                                      [&] { return run(entry->family, request, caller); });
}

QByteArray ControlService::run(Verb verb, const ControlRequest& request, const ControlCaller& caller) {
    // Unlike operator[], constFind neither inserts a default entry nor detaches the hash, so
    // concurrent calls only read it.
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
    // Tested before the token is loaded, so a request made while the server is off does not create
    // one.
    if (!suite.boolValue(QStringLiteral("mcp.enabled"))) {
        reply["ok"] = false;
        reply["enabled"] = false;
        reply["url"] = url;
        reply["error"] = "the MCP server is off; enable it in Settings > Automation";
        return ControlReply::encode(reply);
    }
    const std::optional<QString> token = MCPSettings::loadOrCreateToken();
    // A failed load answers ok false with enabled true, which a client can tell from the server
    // being off, where both are false.
    reply["ok"] = token.has_value();
    reply["enabled"] = true;
    reply["url"] = url;
    if (token)
        reply["token"] = token->toStdString();
    else
        reply["error"] = "the MCP access token could not be read from the keychain";
    return ControlReply::encode(reply);
}
