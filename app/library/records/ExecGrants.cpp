/*
 * Holds the process-wide grant table behind one mutex and answers whether a scope has a live
 * grant. Checks take the mutex, fetch the table, let it restore saved grants and then look the
 * scope up, so a restored grant is visible to the first check. MemoryTable is the unsaved
 * implementation and also serves as the empty default.
 */
#include "library/records/ExecGrants.h"

#include <QLocale>
#include <QTimeZone>

namespace TemporaryGrants {

namespace {
std::shared_ptr<Table>& registered() {
    static std::shared_ptr<Table> table;
    return table;
}

// Never handed out for writing, so it stays empty.
std::shared_ptr<Table> emptyDefault() {
    static const std::shared_ptr<Table> none = std::make_shared<MemoryTable>();
    return none;
}
}  // namespace

QDateTime distantFuture() {
    // The same instant the grants are stored with everywhere: year 4001, UTC.
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QMutex& lock() {
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<Table> table() {
    if (registered()) return registered();
    return emptyDefault();
}

// The previous table's reference is dropped while the mutex is held, so a table's destructor must
// not take lock().
void registerTable(std::shared_ptr<Table> table) {
    QMutexLocker locker(&lock());
    registered() = std::move(table);
}

bool allowsWrite(const QUuid& connection, ConnectionAccessMode mode, const QDateTime& now) {
    switch (mode) {
    case ConnectionAccessMode::readWrite:
        return true;
    case ConnectionAccessMode::readOnly:
        return false;
    case ConnectionAccessMode::agentsReadOnly:
        break;
    }
    QMutexLocker locker(&lock());
    const auto grants = table();
    grants->restoreSaved(now);
    return grants->liveGrant(Scope::write(connection), now).has_value();
}

void end(const Scope& scope) {
    QMutexLocker locker(&lock());
    table()->end(scope);
}

bool use(const Scope& scope, const QDateTime& now) {
    QMutexLocker locker(&lock());
    const auto grants = table();
    grants->restoreSaved(now);
    const std::optional<Grant> grant = grants->liveGrant(scope, now);
    if (!grant) return false;
    // Calls the table's own end, because the free end() would lock the non-recursive mutex again
    // and deadlock.
    if (grant->once) grants->end(scope);
    return true;
}

QString untilText(const QDateTime& end, const QDateTime& now) {
    if (end == distantFuture()) return QStringLiteral("until Orvel quits");
    const QLocale locale;
    const QDateTime local = end.toLocalTime();
    QString text = QStringLiteral("until ");
    // Compares local calendar days, not elapsed time: at 23:50 an end at 00:30 is only 40 minutes
    // away but still gets its date.
    if (local.date() != now.toLocalTime().date())
        text += locale.toString(local.date(), QStringLiteral("ddd, MMM d")) + QStringLiteral(" at ");
    return text + locale.toString(local.time(), QLocale::ShortFormat);
}

void MemoryTable::restoreSaved(const QDateTime&) {
    // Nothing of this table is ever saved; the flag keeps the once-per-process contract.
    m_restored = true;
}

std::optional<Grant> MemoryTable::liveGrant(const Scope& scope, const QDateTime& now) {
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (!(m_entries.at(i).scope == scope)) continue;
        const Grant grant = m_entries.at(i).grant;
        // The end itself is excluded: a grant ending exactly at now is dropped, as is one with an
        // invalid date.
        if (grant.until.isValid() && grant.until > now) return grant;
        m_entries.removeAt(i);
        return std::nullopt;
    }
    return std::nullopt;
}

void MemoryTable::put(const Scope& scope, const Grant& grant) {
    // Removing first keeps one entry per scope, which lets liveGrant stop at its first match.
    remove(scope);
    m_entries.append({scope, grant});
}

void MemoryTable::remove(const Scope& scope) {
    m_entries.removeIf([&](const Entry& e) { return e.scope == scope; });
}

bool MemoryTable::contains(const Scope& scope) const {
    for (const Entry& e : m_entries)
        if (e.scope == scope) return true;
    return false;
}

}  // namespace TemporaryGrants
