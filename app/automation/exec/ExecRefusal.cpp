/*
 * Answers whether automation may run a command on a connection, and takes the grants that let it
 * through. execRefusal only looks and words the answer; useExecGrants does the taking. Its result
 * has to be checked even after an empty refusal, because a one-time grant seen by the first call
 * can be gone by the second.
 */
#include "automation/exec/ExecRefusal.h"

#include "library/records/AutomationExec.h"
#include "library/records/ExecGrants.h"

namespace {

bool onExecList(const QUuid& id) {
    return AutomationExec::execConnections().contains(id.toString(QUuid::WithoutBraces).toUpper());
}

}  // namespace

QString execRefusal(const QString& name, ConnectionKind kind, const QUuid& id, ConnectionAccessMode mode,
                    const QDateTime& now) {
    if (!isSSHBased(kind))
        return name + QStringLiteral(" is a ") + displayName(kind) +
               QStringLiteral(" connection; commands run only on SSH and SFTP connections");
    if (!isAutomationExecAllowed(id, now))
        return name +
               QStringLiteral(" does not allow automation to run commands on this computer. Ask the person with "
                              "request.create kind grant.exec (orvel_request) and a reason, then poll request.list for "
                              "their answer; they can also turn on \"Allow automation to run commands\" in the "
                              "connection editor. Do not look for another way in.");
    if (TemporaryGrants::allowsWrite(id, mode, now)) return {};
    return accessModeExplanation(name, mode, true);
}

bool useExecGrants(const QUuid& id, ConnectionAccessMode mode, const QDateTime& now) {
    // The exec list is tested first, so for a listed connection the exec grant is not touched.
    if (!onExecList(id) && !TemporaryGrants::use(TemporaryGrants::Scope::exec(id), now)) return false;
    if (mode == ConnectionAccessMode::agentsReadOnly && !TemporaryGrants::use(TemporaryGrants::Scope::write(id), now))
        return false;
    return true;
}
