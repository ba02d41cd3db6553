/*
 * Decides whether a request to let automation run commands on a connection can be put to the
 * person, and words the reason when it cannot. The checks go from the kind, which no grant
 * changes, over the access mode to permission that already exists, and the first that applies
 * gives the sentence. Grants are looked up with liveGrant here, not taken with use.
 */
#include "automation/exec/ExecGrantCheck.h"

#include "common/prefs/DefaultsSuite.h"
#include "library/records/AutomationExec.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "library/records/ExecGrants.h"
#include "library/records/LibraryEnums.h"

namespace {

// The saved grants are restored and searched under one hold of the lock, so nobody else who takes
// it can change the table between the two steps.
std::optional<TemporaryGrants::Grant> liveGrantOf(const TemporaryGrants::Scope& scope, const QDateTime& now) {
    QMutexLocker locker(&TemporaryGrants::lock());
    const auto table = TemporaryGrants::table();
    table->restoreSaved(now);
    return table->liveGrant(scope, now);
}

}  // namespace

QString execGrantProblem(const Connection& connection, const DefaultsSuite& suite, const QDateTime& now) {
    const QString quoted = QLatin1Char('\'') + connection.name() + QLatin1Char('\'');
    const ConnectionKind kind = connection.kind();
    if (!isSSHBased(kind))
        return quoted + QStringLiteral(" is a ") + displayName(kind) +
               QStringLiteral(" connection; commands run only on SSH and SFTP connections");

    // A stored mode that names none reads as read-only (Connection::accessMode logs it).
    const ConnectionAccessMode mode = connection.accessMode();
    // The grant table is consulted only for an agents read-only connection: read-write needs no
    // write grant, and in the other modes a grant would not help.
    const bool writable = mode == ConnectionAccessMode::readWrite ||
                          (mode == ConnectionAccessMode::agentsReadOnly &&
                           liveGrantOf(TemporaryGrants::Scope::write(connection.id()), now).has_value());
    if (!writable) {
        if (mode == ConnectionAccessMode::agentsReadOnly)
            return quoted +
                   QStringLiteral(
                       " is agents read-only, which refuses every command from automation; ask for grant.write on it first");
        return quoted + QStringLiteral(" has Access set to ") + title(mode) +
               QStringLiteral(
                   ", which refuses every command from automation; only the person can change that, in the connection editor");
    }

    // The list is searched by text, and QUuid::toString gives lower-case hex digits, so the id has
    // to be upper-cased and stripped of braces to match.
    const QString idText = connection.id().toString(QUuid::WithoutBraces).toUpper();
    if (AutomationExec::execConnections(suite).contains(idText))
        return QStringLiteral("automation may already run commands on ") + quoted;
    if (const auto grant = liveGrantOf(TemporaryGrants::Scope::exec(connection.id()), now))
        return QStringLiteral("automation may already run commands on ") + quoted + QLatin1Char(' ') +
               TemporaryGrants::untilText(grant->until, now);
    return {};
}

QString execGrantProblem(const Connection& connection) {
    return execGrantProblem(connection, appGroupDefaults(), QDateTime::currentDateTime());
}
