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

QString curly(const QString& s) { return QStringLiteral("\u201C") + s + QStringLiteral("\u201D"); }

int rank(ConnectionAccessMode mode) {
    switch (mode) {
    case ConnectionAccessMode::readWrite:
        return 0;
    case ConnectionAccessMode::agentsReadOnly:
        return 1;
    case ConnectionAccessMode::readOnly:
        return 2;
    }
    return 2;
}

// Some servers take a login name in any letter case: for strictness, one name is one login.
bool sameLogin(const Login& a, const Login& b) {
    if (a.credential && b.credential && *a.credential == *b.credential) return true;
    if (!a.identity.isEmpty() || !b.identity.isEmpty())
        return QString::compare(a.identity, b.identity, Qt::CaseInsensitive) == 0;
    return !a.credential && !b.credential;
}

// The host as strictness compares it: one name for every spelling of this computer's loopback,
// no brackets around an IPv6 address and no final dot. Only ever widening what counts as the
// same server, it is never used to decide where a secret may go.
QString looseHost(const QString& host) {
    QString h = host;
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
    while (h.endsWith(QLatin1Char('.'))) h.chop(1);
    if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost")) ||
        h == QLatin1String("localhost.localdomain") || h == QLatin1String("ip6-localhost") || h.isEmpty())
        return QStringLiteral("loopback");
    QHostAddress address;
    if (address.setAddress(h)) {
        if (address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv4) ||
            address == QHostAddress(QHostAddress::AnyIPv6))
            return QStringLiteral("loopback");
        return address.toString();
    }
    return h;
}

bool looselySame(Destination a, Destination b) {
    a.host = looseHost(a.host);
    b.host = looseHost(b.host);
    return a == b;
}

}  // namespace

Destination destinationOf(ConnectionKind kind, const QString& kindRaw, const ConnectionFields& fields,
                          const SSHTunnel* tunnel) {
    Destination d;
    d.kind = kindRaw;
    switch (kindFacts(kind).reach) {
    case KindReach::host:
        d.host = fields.host.value_or(QString()).trimmed().toLower();
        d.port = fields.portOrDefault(kind);
        break;
    case KindReach::localFiles: {
        const QString file = fields.path.value_or(fields.database.value_or(QString())).trimmed();
        d.file = file.isEmpty() ? QString() : QDir::cleanPath(file);
        break;
    }
    case KindReach::cloudService:
        d.host = fields.host.value_or(QString()).trimmed().toLower();
        d.port = fields.port;
        d.endpoint = fields.endpoint.value_or(QString()).trimmed().toLower();
        d.region = fields.region.value_or(QString()).trimmed().toLower();
        break;
    }
    if (tunnel) d.tunnel = tunnel->id();
    return d;
}

Destination destinationOf(const Connection& connection) {
    return destinationOf(connection.kind(), connection.kindRaw(), connection.fields(), connection.tunnel());
}

QString serverText(const Connection& connection) { return serverText(connection, connection.tunnel()); }

QString serverText(const Connection& connection, const SSHTunnel* through) {
    const Destination d = destinationOf(connection.kind(), connection.kindRaw(), connection.fields(), through);
    QString text = d.kind;
    if (!d.file.isEmpty()) {
        text += QStringLiteral(" file ") + d.file;
    } else if (!d.endpoint.isEmpty()) {
        text += QStringLiteral(" endpoint ") + d.endpoint;
    } else if (!d.host.isEmpty()) {
        text += QStringLiteral(" server ") + d.host;
        if (d.port) text += QLatin1Char(':') + QString::number(*d.port);
    } else {
        text += QStringLiteral(" service");
        if (!d.region.isEmpty()) text += QStringLiteral(" in ") + d.region;
    }
    if (through) text += QStringLiteral(" through the jump host ") + curly(through->name());
    return text;
}

bool usedAt(ModelContext* context, const Credential& credential, const Destination& destination,
            const Connection* except) {
    if (context == nullptr) return false;
    for (const Connection* c : credential.connections())
        if (c != except && destinationOf(*c) == destination) return true;
    return false;
}

Login loginOf(const Credential* credential) {
    if (credential == nullptr) return {};
    return {credential->id(), credential->identity()};
}

ConnectionAccessMode stricter(ConnectionAccessMode a, ConnectionAccessMode b) { return rank(a) >= rank(b) ? a : b; }

std::optional<ConnectionAccessMode> strictestFor(ModelContext* context, const Destination& destination,
                                                 const Login& login, const Connection* except) {
    if (context == nullptr) return std::nullopt;
    std::optional<ConnectionAccessMode> strictest;
    for (const Connection* c : context->fetch<Connection>()) {
        if (c == except || !sameLogin(loginOf(c->credential()), login) || !looselySame(destinationOf(*c), destination))
            continue;
        strictest = strictest ? stricter(*strictest, c->accessMode()) : c->accessMode();
    }
    return strictest;
}

std::optional<ConnectionAccessMode> tighten(ModelContext* context, Connection& connection) {
    const std::optional<ConnectionAccessMode> peers =
        strictestFor(context, destinationOf(connection), loginOf(connection.credential()), &connection);
    const ConnectionAccessMode old = connection.accessMode();
    if (!peers || stricter(old, *peers) == old) return std::nullopt;
    connection.setAccessMode(*peers);
    return old;
}

namespace {

AutomationRequestCenter::Request fileRequest(AutomationRequestCenter::Kind kind, Connection& connection,
                                             Credential& credential, SSHTunnel* tunnel, const QString& linkedID,
                                             const QString& reason, const ControlCaller& caller) {
    using Center = AutomationRequestCenter;
    Center& center = Center::shared();
    const QString connectionID = connection.id().toString(QUuid::WithoutBraces).toUpper();
    for (const Center::Request& r : center.pending())
        if (r.kind == kind && r.subjectID == connectionID && r.linkedID == linkedID) return r;

    RequestSubjects::Subject subject;
    subject.kind = kind;
    subject.connection = &connection;
    subject.credential = &credential;
    subject.tunnel = tunnel;
    const QString workspace = connection.workspace() ? connection.workspace()->name() : QString();
    Center::Request request = center.makeRequest(kind, connection.name(), workspace, reason, caller, subject);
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
