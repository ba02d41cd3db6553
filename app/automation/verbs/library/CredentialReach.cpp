/*
 * Turns a change that has to wait for the person, a credential to link or a jump host to route
 * through, into an entry in the shared request center. Both public filers go through one helper
 * and differ in the kind, the linked id and the reason they pass. The helper hands back a matching
 * pending request if there is one; otherwise it builds, adds and logs a new one and calls for
 * attention.
 */
#include "automation/verbs/library/CredentialReach.h"

#include "automation/approvals/AuditLog.h"
#include "automation/control/ControlCaller.h"
#include "automation/approvals/RequestSubjects.h"
#include "automation/verbs/RequestVerbs.h"
#include "common/DebugLog.h"
#include "common/LogCategory.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/KindFacts.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"

#include <QDir>
#include <QHostAddress>

namespace CredentialReach {

namespace {

// Asking again is harmless: a caller that repeats itself gets the request it already has pending,
// with the same id to poll, and no second log line or call for attention.
AutomationRequestCenter::Request fileRequest(AutomationRequestCenter::Kind kind, Connection& connection,
                                             Credential& credential, SSHTunnel* tunnel, const QString& linkedID,
                                             const QString& reason, const ControlCaller& caller) {
    using Center = AutomationRequestCenter;
    Center& center = Center::shared();
    // Ids are compared as text, so linkedID must come in this same form, upper case without
    // braces, on every call. Another spelling would miss the pending request and file a second
    // one.
    const QString connectionID = connection.id().toString(QUuid::WithoutBraces).toUpper();
    for (const Center::Request& r : center.pending())
        if (r.kind == kind && r.filedBy(caller) && r.subjectID == connectionID && r.linkedID == linkedID) return r;

    // `tunnel` is null for a plain credential link; the connection and the credential are set for
    // both kinds.
    RequestSubjects::Subject subject;
    subject.kind = kind;
    subject.connection = &connection;
    subject.credential = &credential;
    subject.tunnel = tunnel;
    const QString workspace = connection.workspace() ? connection.workspace()->name() : QString();
    Center::Request request = center.makeRequest(kind, connection.name(), workspace, reason, caller, subject);
    // Must be set before the request is added, since the search above recognises a pending request
    // by it.
    request.linkedID = linkedID;
    center.add(request);
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("automation request ") + Center::rawValue(kind) + QLatin1Char(' ') + connection.name() +
               QStringLiteral(" filed by ") + caller.name;
    });
    AuditLog::updateDockBadge();
    RequestVerbs::askForAttention();
    return request;
}

}  // namespace

AutomationRequestCenter::Request fileLinkRequest(Connection& connection, Credential& credential,
                                                 const ControlCaller& caller) {
    return fileRequest(AutomationRequestCenter::Kind::linkCredential, connection, credential, nullptr,
                       credential.id().toString(QUuid::WithoutBraces).toUpper(),
                       QStringLiteral("sign in with ") + credential.displayTitle(), caller);
}

AutomationRequestCenter::Request fileRouteRequest(Connection& connection, Credential& credential, SSHTunnel& tunnel,
                                                  const ControlCaller& caller) {
    // The linked id is the tunnel's here, so requests for two different tunnels on one connection
    // stay apart.
    return fileRequest(AutomationRequestCenter::Kind::linkTunnel, connection, credential, &tunnel,
                       tunnel.id().toString(QUuid::WithoutBraces).toUpper(),
                       QStringLiteral("route through ") + tunnel.name(), caller);
}

QString waitingMessage(const QString& credentialTitle) {
    return QStringLiteral("no connection of the person's uses '") + credentialTitle +
           QStringLiteral("' with this server, so it is not linked until they approve it in Orvel (Automation "
                          "Requests). Poll request.list with this requestID; do not assume an answer.");
}

}  // namespace CredentialReach
