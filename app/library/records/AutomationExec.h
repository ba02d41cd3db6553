#pragma once

#include <QDateTime>
#include <QStringList>
#include <QUuid>

#include <optional>

class DefaultsSuite;

// Which connections automation may run remote commands on: the ids on the exec list in the
// app-group suite (never the cloud store), or a live temporary exec grant.
namespace AutomationExec {

// The suite key of the list: a sorted array of upper-case connection id texts, absent when empty.
inline constexpr const char* listKey = "automation.execConnections";

// The ids on the list; a missing or malformed value reads as the empty list and elements that
// are not texts are skipped.
QStringList execConnections();
QStringList execConnections(const DefaultsSuite& suite);

}  // namespace AutomationExec

// Puts the connection on the exec list or takes it off, in one atomic update of the suite, so a
// concurrent change of another connection (from this or another process) is never lost. False
// when the suite could not be written; the list is then as it was.
bool setAutomationExecAllowed(bool allowed, const QUuid& connectionId);
bool setAutomationExecAllowed(DefaultsSuite& suite, bool allowed, const QUuid& connectionId);

// True when the connection is on the list, or a temporary exec grant for it is live at `now`.
// Looking the grant up does not use it.
bool isAutomationExecAllowed(const QUuid& connectionId, const QDateTime& now);
bool isAutomationExecAllowed(const DefaultsSuite& suite, const QUuid& connectionId, const QDateTime& now);

// The end of the live temporary exec grant for the connection at `now`, or none.
std::optional<QDateTime> temporaryGrantExpiry(const QUuid& connectionId, const QDateTime& now);
