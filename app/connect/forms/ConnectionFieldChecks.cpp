#include "connect/forms/ConnectionFieldChecks.h"

#include "connect/ssh/HostAddress.h"
#include "library/records/KindFacts.h"

namespace ConnectionFieldChecks {

bool holdsAddress(const QString& text) { return readHostAddress(text).has_value(); }

QString hostProblem(ConnectionKind kind, const QString& host, Reader reader) {
    const QString sendParts = QStringLiteral(
        "This is an address, not a host name: send its host, port and database as their own fields and the login as "
        "username and password.");
    if (kindFacts(kind).reach != KindReach::host)
        return reader == Reader::verb && holdsAddress(host) ? sendParts : QString();
    if (const std::optional<HostAddress> address = readHostAddress(host)) {
        const std::optional<ConnectionKind> other = kindOfScheme(address->scheme);
        if (other && *other != kind)
            return QStringLiteral("This is the address of a %1 server, and this is a %2 connection. Type the "
                                  "server's host name, or make a %1 connection for it.")
                .arg(displayName(*other), displayName(kind));
        if (address->host.isEmpty())
            return QStringLiteral("This address could not be read. Type the server's host name.");
        if (reader == Reader::verb) return sendParts;
        return QStringLiteral("Press Return to split this address into its fields.");
    }
    for (QChar c : host)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return QStringLiteral("A host name cannot contain spaces.");
    // A direction override would show another name than the one connected to, in the sidebar and
    // in the text of any approval that names the server.
    for (QChar c : host)
        if (c.category() == QChar::Other_Format)
            return QStringLiteral("A host name cannot contain invisible characters.");
    return QString();
}

QString portProblem(std::optional<qint64> port) {
    if (!port || (*port >= 1 && *port <= 65535)) return QString();
    return QStringLiteral("The port must be a number from 1 to 65535.");
}

QString databaseProblem(const QString& database) {
    if (!holdsAddress(database)) return QString();
    return QStringLiteral("This is an address, not a database name. Type the database's name alone.");
}

nlohmann::ordered_json fieldRefusal(const char* field, const QString& problem) {
    nlohmann::ordered_json reply;
    reply["ok"] = false;
    reply["error"] = QString(QLatin1String(field) + QStringLiteral(": ") + problem).toStdString();
    reply["field"] = field;
    return reply;
}

}  // namespace ConnectionFieldChecks
