/*
 * Decides whether automation may run commands on a connection, first from a lasting list of ids in
 * a defaults suite, then from a temporary grant. The overloads without a suite forward to the
 * app-group one. The list is changed under the suite's lock, while the grant table has a lock of
 * its own.
 */
#include "library/records/AutomationExec.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/text/UuidText.h"
#include "library/records/ExecGrants.h"

#include <set>

namespace {

// Tolerates any stored type: something other than a list gives no texts, and a list of "A", 7, "B"
// gives "A" and "B".
QStringList textsOf(const QVariant& stored) {
    QStringList texts;
    if (stored.typeId() != QMetaType::QVariantList) return texts;
    for (const QVariant& item : stored.toList())
        if (item.typeId() == QMetaType::QString) texts.append(item.toString());
    return texts;
}

std::optional<TemporaryGrants::Grant> liveExecGrant(const QUuid& connectionId, const QDateTime& now) {
    // Covers both the restore and the lookup, so no other holder of this lock can change the table
    // between them.
    QMutexLocker locker(&TemporaryGrants::lock());
    const auto table = TemporaryGrants::table();
    // Brings saved grants in before the lookup. This step goes by the real clock, the lookup by
    // the caller's time.
    table->restoreSaved(QDateTime::currentDateTimeUtc());
    auto grant = table->liveGrant(TemporaryGrants::Scope::exec(connectionId), now);
    locker.unlock();
    return grant;
}

}  // namespace

namespace AutomationExec {

QStringList execConnections(const DefaultsSuite& suite) {
    if (!suite.hasStoredValue(QString::fromLatin1(listKey))) return {};
    return textsOf(suite.object(QString::fromLatin1(listKey)));
}

QStringList execConnections() { return execConnections(appGroupDefaults()); }

}  // namespace AutomationExec

bool setAutomationExecAllowed(DefaultsSuite& suite, bool allowed, const QUuid& connectionId) {
    const QString id = uuidText(connectionId);
    // Read, change and write under the suite's file lock: two writers never undo each other.
    return suite.update(QString::fromLatin1(AutomationExec::listKey), [&](const QVariant& stored) -> QVariant {
        const QStringList current = textsOf(stored);
        // A set sorts the ids and drops repeats, so allowing a connection twice keeps one entry
        // and removing an absent one changes nothing.
        std::set<QString> ids(current.cbegin(), current.cend());
        if (allowed)
            ids.insert(id);
        else
            ids.erase(id);
        if (ids.empty()) return {};
        QStringList sorted;
        for (const QString& text : ids) sorted.append(text);
        return sorted;
    });
}

bool setAutomationExecAllowed(bool allowed, const QUuid& connectionId) {
    return setAutomationExecAllowed(appGroupDefaults(), allowed, connectionId);
}

bool isAutomationExecAllowed(const DefaultsSuite& suite, const QUuid& connectionId, const QDateTime& now) {
    // A listed connection is answered here, without locking the grant table.
    if (AutomationExec::execConnections(suite).contains(uuidText(connectionId))) return true;
    return liveExecGrant(connectionId, now).has_value();
}

bool isAutomationExecAllowed(const QUuid& connectionId, const QDateTime& now) {
    return isAutomationExecAllowed(appGroupDefaults(), connectionId, now);
}

std::optional<QDateTime> temporaryGrantExpiry(const QUuid& connectionId, const QDateTime& now) {
    if (auto grant = liveExecGrant(connectionId, now)) return grant->until;
    return std::nullopt;
}
