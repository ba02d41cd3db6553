#include "automation/verbs/RequestVerbs.h"

#include "automation/approvals/AuditLog.h"
#include "automation/approvals/AuditRecorder.h"
#include "automation/approvals/AutomationRequestCenter.h"
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/library/LibraryWriteFrame.h"
#include "automation/control/MainHop.h"
#include "automation/approvals/RequestSubjects.h"
#include "common/DebugLog.h"
#include "common/LogCategory.h"
#include "common/text/UuidText.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace {

using OJson = nlohmann::ordered_json;
using Kind = AutomationRequestCenter::Kind;
using Request = AutomationRequestCenter::Request;
using Status = AutomationRequestCenter::Status;

QMutex attentionMutex;
std::function<void()> attentionSeam;

// The request object of the replies: the center's object with its id under "requestId" (while
// requests carry "requestID"), in the same place.
OJson requestObject(const Request& request) {
    const OJson dictionary = request.replyDictionary();
    OJson object;
    for (auto item = dictionary.begin(); item != dictionary.end(); ++item)
        object[item.key() == "requestID" ? std::string("requestId") : item.key()] = item.value();
    return object;
}

bool isRemote(const ControlCaller& caller) { return caller.isRemote || caller.source == AgentSource::network; }

QByteArray kindRefusal(const QString& error) {
    QStringList kinds;
    // A link is filed by the verbs that would make it, never asked for directly.
    for (const Kind k : AutomationRequestCenter::allKinds())
        if (k != Kind::linkCredential && k != Kind::linkTunnel) kinds.append(AutomationRequestCenter::rawValue(k));
    OJson reply;
    reply["ok"] = false;
    reply["error"] = error.toStdString();
    reply["hint"] =
        QString(QStringLiteral("One of: ") + kinds.join(QStringLiteral(", ")) + QLatin1Char('.')).toStdString();
    return ControlReply::encode(reply);
}

// The first key the request holds, present but empty included.
QString firstPresent(std::initializer_list<const std::optional<QString>*> keys) {
    for (const std::optional<QString>* key : keys)
        if (*key) return (*key)->trimmed();
    return QString();
}

OJson fileRequest(ModelContext* context, AutomationRequestCenter* center, Kind kind, const QString& subject,
                  const QString& workspace, const QString& reason, const ControlCaller& caller) {
    if (center == nullptr) return LibraryWriteFrame::failure(QStringLiteral("automation requests are not available"));
    const RequestSubjects::Resolution resolution = RequestSubjects::resolve(kind, subject, workspace, context);
    if (const auto* refusal = std::get_if<QString>(&resolution)) return LibraryWriteFrame::failure(*refusal);

    const int before = center->pendingCount();
    std::optional<Request> filed;
    // The caller's own earlier request is the answer; another session's is not its to see.
    for (const Request& r : center->pending())
        if (r.kind == kind && r.filedBy(caller) && LibraryWriteFrame::sameName(r.subject, subject) &&
            LibraryWriteFrame::sameName(r.workspace, workspace)) {
            filed = r;
            break;
        }
    if (!filed) {
        filed = center->makeRequest(kind, subject, workspace, reason, caller,
                                    std::get<RequestSubjects::Subject>(resolution));
        center->add(*filed);
        debugLog(LogCategory::app, [&]() -> QString {
            return QStringLiteral("automation request ") + AutomationRequestCenter::rawValue(kind) + QLatin1Char(' ') +
                   subject + QStringLiteral(" filed by ") + caller.name;
        });
        AuditLog::updateDockBadge();
    }
    const bool isNew = center->pendingCount() > before;
    if (isNew) RequestVerbs::askForAttention();
    OJson reply = requestObject(*filed);
    reply["ok"] = true;
    reply["message"] = isNew ? "filed; waiting for the person to approve or decline it in Orvel (Automation Requests). "
                               "Poll request.list with this requestID; do not assume an answer."
                             : "already pending; this is the earlier request, not a new one";
    return reply;
}

QByteArray requestCreate(ModelContext* context, AutomationRequestCenter* center, const ControlRequest& request,
                         const ControlCaller& caller) {
    const QString kindText = LibraryWriteFrame::trimmedText(request.kind);
    const std::optional<Kind> kind = AutomationRequestCenter::kindFromRaw(kindText);
    if (!kind)
        return kindRefusal(kindText.isEmpty() ? QStringLiteral("missing kind")
                                              : QStringLiteral("unknown kind '") + kindText + QLatin1Char('\''));
    const bool remote = isRemote(caller);
    // A grant of the library is always for the caller itself, whatever subject it sent.
    const QString subject = *kind == Kind::grantLibrary
                                ? caller.name
                                : firstPresent({&request.subject, &request.name, &request.connection, &request.path});
    if (subject.isEmpty())
        return ControlReply::failure(QStringLiteral("missing subject: the name of the ") +
                                     AutomationRequestCenter::subjectNoun(*kind) + QStringLiteral(" to act on"));
    const QString workspace = LibraryWriteFrame::trimmedText(request.workspace);
    const QString reason = LibraryWriteFrame::trimmedText(request.reason);

    switch (*kind) {
    case Kind::grantExec:
        if (remote)
            return ControlReply::failure(
                QStringLiteral("grant.exec asks for ssh.exec, which runs only for clients on this computer"));
        break;
    case Kind::grantPath:
        if (remote)
            return ControlReply::failure(
                QStringLiteral("grant.path is about this computer's disk, which is for clients on this computer"));
        break;
    case Kind::grantSecret:
        if (!caller.canReadSecrets)
            return ControlReply::failure(QStringLiteral(
                "this client may not read secret values at all; that is set for its device in Settings > Automation"));
        break;
    case Kind::grantLibrary:
        if (caller.source == AgentSource::localSocket)
            return ControlReply::failure(QStringLiteral("this client may already add to the library"));
        if (remote)
            return ControlReply::failure(
                QStringLiteral("a network client's library permission is set for its device in Settings > Automation"));
        if (caller.canWriteLibrary)
            return ControlReply::failure(QStringLiteral("this client may already add to the library"));
        break;
    case Kind::linkCredential:
    case Kind::linkTunnel:
        return ControlReply::failure(
            AutomationRequestCenter::rawValue(*kind) +
            QStringLiteral(
                " is filed by connection.create, connection.credential and connection.tunnel when they would send a stored "
                "login to a new server"));
    default:
        break;
    }
    return LibraryWriteFrame::encoded(
        runOnMain([&] { return fileRequest(context, center, *kind, subject, workspace, reason, caller); }));
}

OJson listRequests(AutomationRequestCenter* center, const QString& status) {
    OJson list = OJson::array();
    if (center == nullptr) return list;
    QList<Request> chosen;
    if (status == QLatin1String("pending") || status == QLatin1String("all")) chosen += center->pending();
    if (status == QLatin1String("resolved") || status == QLatin1String("all")) chosen += center->resolved();
    for (const Request& r : chosen) list.push_back(requestObject(r));
    return list;
}

QByteArray requestList(AutomationRequestCenter* center, const ControlRequest& request) {
    if (request.requestID && !request.requestID->isEmpty()) {
        const QString& text = *request.requestID;
        const std::optional<QUuid> id = uuidFromText(text);
        if (!id) return ControlReply::failure(QStringLiteral("requestID is not a UUID"));
        const std::optional<Request> found =
            runOnMain([&]() -> std::optional<Request> { return center ? center->request(*id) : std::nullopt; });
        if (!found)
            return ControlReply::failure(QStringLiteral("no request ") + text +
                                         QStringLiteral("; resolved requests are kept for 30 days"));
        OJson reply;
        reply["ok"] = true;
        reply["request"] = requestObject(*found);
        return ControlReply::encode(reply);
    }
    const QString status = request.status ? request.status->toLower() : QStringLiteral("pending");
    if (status != QLatin1String("pending") && status != QLatin1String("resolved") && status != QLatin1String("all"))
        return ControlReply::failure(QStringLiteral("status must be pending, resolved or all"));
    OJson reply;
    reply["ok"] = true;
    reply["status"] = status.toStdString();
    reply["requests"] = runOnMain([&] { return listRequests(center, status); });
    return ControlReply::encode(reply);
}

OJson cancelRequest(AutomationRequestCenter* center, const QUuid& id, const QString& text,
                    const ControlCaller& caller) {
    const std::optional<Request> found = center ? center->request(id) : std::nullopt;
    if (!found) return LibraryWriteFrame::failure(QStringLiteral("no request ") + text);
    if (found->status != Status::pending) {
        OJson reply = LibraryWriteFrame::failure(QStringLiteral("request is already ") +
                                                 AutomationRequestCenter::rawValue(found->status));
        reply["request"] = requestObject(*found);
        return reply;
    }
    // A request belongs to the session, client or name that filed it (a name alone is only a
    // label the client chose); a local-socket client may withdraw any request.
    if (!found->filedBy(caller) && caller.source != AgentSource::localSocket)
        return LibraryWriteFrame::failure(QStringLiteral("that request was filed by ") + found->requester +
                                          QStringLiteral("; only they, or the person in Orvel, can withdraw it"));
    const std::optional<Request> withdrawn = center->cancel(id);
    if (!withdrawn) return LibraryWriteFrame::failure(QStringLiteral("could not cancel request ") + text);
    AuditLog::updateDockBadge();
    OJson reply;
    reply["ok"] = true;
    reply["request"] = requestObject(*withdrawn);
    return reply;
}

QByteArray requestCancel(AutomationRequestCenter* center, const ControlRequest& request, const ControlCaller& caller) {
    const QString text = request.requestID.value_or(QString());
    const std::optional<QUuid> id = uuidFromText(text);
    if (!id) return ControlReply::failure(QStringLiteral("missing or invalid requestID"));
    return LibraryWriteFrame::encoded(runOnMain([&] { return cancelRequest(center, *id, text, caller); }));
}

}  // namespace

namespace RequestVerbs {

void registerAttention(std::function<void()> attention) {
    QMutexLocker hold(&attentionMutex);
    attentionSeam = std::move(attention);
}

void askForAttention() {
    std::function<void()> attention;
    {
        QMutexLocker hold(&attentionMutex);
        attention = attentionSeam;
    }
    if (attention) attention();
}

QByteArray requestVerbs(ModelContext* context, AutomationRequestCenter* center, const ControlRequest& request,
                        const ControlCaller& caller) {
    const QString& cmd = request.cmd;
    if (cmd == QLatin1String("request.create")) {
        QString label = request.kind.value_or(QStringLiteral("?")) + QLatin1Char(' ');
        label += request.subject ? *request.subject : request.name.value_or(QString());
        return AuditRecorder::runRecorded(context, request, caller, label,
                                          [&] { return requestCreate(context, center, request, caller); });
    }
    if (cmd == QLatin1String("request.cancel"))
        return AuditRecorder::runRecorded(context, request, caller, request.requestID.value_or(QString()),
                                          [&] { return requestCancel(center, request, caller); });
    if (cmd == QLatin1String("request.list")) return requestList(center, request);
    return ControlReply::failure(QStringLiteral("unknown request command ") + cmd);
}

void install(ControlService& service, CenterSource center) {
    ModelContext* context = service.context();
    if (!center) center = [] { return &AutomationRequestCenter::shared(); };
    service.setHandler(ControlService::Verb::requestVerbs,
                       [context, center](const ControlRequest& request, const ControlCaller& caller) {
                           AutomationRequestCenter* c = runOnMain([&] { return center(); });
                           return requestVerbs(context, c, request, caller);
                       });
}

}  // namespace RequestVerbs
