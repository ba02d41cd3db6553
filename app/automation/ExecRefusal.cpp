/*
 * Checks the connection's kind, then its access mode together with temporary grants, then its exec
 * permission, and returns the text for the first check that fails.
 */
#include "automation/ExecRefusal.h"

#include "library/AutomationExec.h"
#include "library/ExecGrants.h"

QString execRefusal(const QString& name, ConnectionKind kind, const QUuid& id, ConnectionAccessMode mode,
                    const QDateTime& now) {
    const QString quoted = QLatin1Char('\'') + name + QLatin1Char('\'');
    if (!isSSHBased(kind))
        return quoted + QStringLiteral(" is a ") + displayName(kind) +
               QStringLiteral(" connection; commands run only on SSH and SFTP connections");
    if (!TemporaryGrants::allowsWrite(id, mode, now)) {
        // This mode has its own text because a write grant can open it, while the other refusing
        // modes send the person to the connection editor.
        if (mode == ConnectionAccessMode::agentsReadOnly)
            return quoted + QStringLiteral(
                                " is agents read-only, which refuses every command from automation; ask for grant.write on it first");
        return quoted + QStringLiteral(" has Access set to ") + title(mode) +
               QStringLiteral(", which refuses every command from automation; only the person can change that, in the connection editor");
    }
    // Comes last, so an exec grant is suggested only once the kind and the access mode already let
    // commands through.
    if (!isAutomationExecAllowed(id, now))
        return QStringLiteral("automation may not run commands on ") + quoted +
               QStringLiteral("; ask the person with request.create kind grant.exec (orvel_request)");
    return {};
}
