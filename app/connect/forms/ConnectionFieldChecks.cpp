/*
 * Judges field texts and answers with the message to show, or an empty text when nothing is wrong.
 * Two detectors carry the work: holdsAddress, which asks readHostAddress, and holdsPassword, which
 * matches two patterns. An address can also match as a password, so the address test runs first
 * and decides the message. refusedFields runs the same checks over a whole record.
 */
#include "connect/forms/ConnectionFieldChecks.h"

#include "connect/ssh/HostAddress.h"
#include "library/records/KindFacts.h"

#include <QRegularExpression>

namespace ConnectionFieldChecks {

bool holdsAddress(const QString& text) { return readHostAddress(text).has_value(); }

// The login pattern is anchored at the start: "acc:pw@host" matches, "x/acc:pw@host" does not, as
// a slash comes before the colon. The setting pattern needs a keyword that starts its own word, so
// ";pwd =x" matches and "bypass=1" does not.
bool holdsPassword(const QString& text) {
    // "user:secret@host": a colon before an at sign, with no slash between them.
    static const QRegularExpression login(QStringLiteral("^[^/@\\s]*:[^/]*@"));
    // A keyword setting of libpq, ODBC or a URL query: "password=", "pwd =", "&passwd=".
    static const QRegularExpression setting(QStringLiteral("(?:^|[^a-z0-9_])(?:password|passwd|pwd|pass)\\s*="),
                                            QRegularExpression::CaseInsensitiveOption);
    return login.match(text).hasMatch() || setting.match(text).hasMatch();
}

namespace {

const QString& passwordText() {
    static const QString text = QStringLiteral(
        "This holds a password. Type the name alone, and keep the login in a credential with its password.");
    return text;
}

}  // namespace

QString hostProblem(ConnectionKind kind, const QString& host, Reader reader) {
    const QString sendParts = QStringLiteral(
        "This is an address, not a host name: send its host, port and database as their own fields and the login as "
        "username and password.");
    // The host is not what these kinds connect to, so its spelling is not checked; a password in
    // it is still refused.
    if (kindFacts(kind).reach != KindReach::host) {
        if (reader == Reader::verb && holdsAddress(host)) return sendParts;
        return holdsPassword(host) ? passwordText() : QString();
    }
    if (const std::optional<HostAddress> address = readHostAddress(host)) {
        // A scheme that belongs to no kind gives no value here and is not treated as a mismatch.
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
    if (holdsPassword(host)) return passwordText();
    // Tabs, line breaks and other control characters get the same message as a space. An empty
    // host passes both loops.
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
    // An unset port is fine. The 64-bit type lets a huge number reach this test unnarrowed: 0, -1
    // and 70000 are all refused.
    if (!port || (*port >= 1 && *port <= 65535)) return QString();
    return QStringLiteral("The port must be a number from 1 to 65535.");
}

QString databaseProblem(const QString& database) {
    if (holdsAddress(database))
        return QStringLiteral("This is an address, not a database name. Type the database's name alone.");
    if (holdsPassword(database)) return passwordText();
    return QString();
}

QString pathProblem(const QString& path) { return holdsPassword(path) ? passwordText() : QString(); }

QString identityProblem(const QString& identity) {
    if (holdsAddress(identity)) return QStringLiteral("This is an address, not a user name. Type the user name alone.");
    if (holdsPassword(identity)) return passwordText();
    return QString();
}

QStringList refusedFields(ConnectionKind kind, const ConnectionFields& fields) {
    QStringList refused;
    // Trimmed first, so blanks at the ends are not refused while blanks inside are.
    if (fields.host && !hostProblem(kind, fields.host->trimmed(), Reader::verb).isEmpty())
        refused << QStringLiteral("host");
    if (fields.port && !portProblem(*fields.port).isEmpty()) refused << QStringLiteral("port");
    if (fields.database && !databaseProblem(*fields.database).isEmpty()) refused << QStringLiteral("database");
    if (fields.path && !pathProblem(*fields.path).isEmpty()) refused << QStringLiteral("path");
    // An endpoint may rightly be an address, so only a password in it is refused.
    if (fields.endpoint && holdsPassword(*fields.endpoint)) refused << QStringLiteral("endpoint");
    return refused;
}

// ordered_json keeps the keys in the order they are set here.
nlohmann::ordered_json fieldRefusal(const char* field, const QString& problem) {
    nlohmann::ordered_json reply;
    reply["ok"] = false;
    reply["error"] = QString(QLatin1String(field) + QStringLiteral(": ") + problem).toStdString();
    reply["field"] = field;
    return reply;
}

}  // namespace ConnectionFieldChecks
