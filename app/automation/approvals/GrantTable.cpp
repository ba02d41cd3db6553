/*
 * Keeps permissions with an end time in memory, one per scope, and mirrors the day and week ones
 * to the suite. grant, lookup, use and active take the TemporaryGrants lock, let restoreSaved load
 * the stored rows once, and then work on m_entries. A change to a persisting grant rebuilds the
 * whole row list and hands it to a serial queue, so callers do not wait for the write. No timer
 * runs: an ended grant is removed when a call comes across it.
 */
#include "automation/approvals/GrantTable.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/threads/SerialQueue.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <QVariantMap>

#include <algorithm>

namespace {

// These words are the stored form of a scope's kind. scopeFromRow compares against this same
// function, so changing a word makes rows saved earlier match nothing, and restoreSaved skips
// them.
QString kindText(TemporaryGrants::Scope::Kind kind) {
    using Kind = TemporaryGrants::Scope::Kind;
    switch (kind) {
    case Kind::exec:
        return QStringLiteral("exec");
    case Kind::write:
        return QStringLiteral("write");
    case Kind::path:
        return QStringLiteral("path");
    case Kind::secret:
        return QStringLiteral("secret");
    case Kind::library:
        return QStringLiteral("library");
    }
    return {};
}

// Tells saveRows and scopeFromRow which member of a scope holds its value: id for these kinds,
// text for path and library. Both must agree, or a saved row would not come back as the same
// scope.
bool carriesUuid(TemporaryGrants::Scope::Kind kind) {
    using Kind = TemporaryGrants::Scope::Kind;
    return kind == Kind::exec || kind == Kind::write || kind == Kind::secret;
}

std::optional<TemporaryGrants::Scope> scopeFromRow(const QVariantMap& row) {
    using Kind = TemporaryGrants::Scope::Kind;
    const QVariant kind = row.value(QStringLiteral("kind"));
    const QVariant value = row.value(QStringLiteral("value"));
    if (kind.typeId() != QMetaType::QString || value.typeId() != QMetaType::QString) return std::nullopt;
    for (const Kind candidate : {Kind::exec, Kind::write, Kind::path, Kind::secret, Kind::library}) {
        if (kind.toString() != kindText(candidate)) continue;
        TemporaryGrants::Scope scope{candidate, {}, {}};
        if (carriesUuid(candidate)) {
            // Malformed text parses to the null UUID, so the check below drops the row instead of
            // restoring a grant for a null id.
            scope.id = QUuid::fromString(value.toString());
            if (scope.id.isNull()) return std::nullopt;
        } else {
            scope.text = value.toString();
        }
        return scope;
    }
    return std::nullopt;
}

}  // namespace

GrantTable::GrantTable(DefaultsSuite& suite, Clock clock)
    : m_suite(suite),
      m_clock(std::move(clock)),
      m_saveQueue(std::make_unique<SerialQueue>(QStringLiteral("orvel.grants.save"))) {}

GrantTable::~GrantTable() {
    // Queued saves hold a plain pointer to the suite, so they are waited for here; the suite has
    // to outlive the table.
    m_saveQueue->sync([] {});
}

QDateTime GrantTable::now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }

// At most one entry can match, since grant and restoreSaved both remove the old entry of a scope
// before they append.
qsizetype GrantTable::indexOf(const Scope& scope) const {
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).scope == scope) return i;
    return -1;
}

void GrantTable::restoreSaved(const QDateTime& now) {
    if (m_restored) return;
    // Set before the rows are read, so a malformed list is tried once and not parsed again on
    // every call.
    m_restored = true;
    const QVariant stored = m_suite.object(savedKey);
    if (stored.typeId() != QMetaType::QVariantList) return;
    // One element that is not a map discards the whole list before anything is appended. A map
    // with a bad field costs only its own row in the second loop.
    const QVariantList rows = stored.toList();
    for (const QVariant& row : rows)
        if (row.typeId() != QMetaType::QVariantMap) return;
    for (const QVariant& item : rows) {
        const QVariantMap row = item.toMap();
        const auto scope = scopeFromRow(row);
        const QVariant until = row.value(QStringLiteral("until"));
        const QVariant label = row.value(QStringLiteral("label"));
        bool isNumber = false;
        const double seconds = until.toDouble(&isNumber);
        if (!scope || !isNumber || until.typeId() == QMetaType::QString || label.typeId() != QMetaType::QString)
            continue;
        // Rows hold seconds since the epoch with a fraction: 1700000000.25 becomes 1700000000250
        // milliseconds.
        const QDateTime end = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), QTimeZone::utc());
        // The stored copy of an ended row goes at the next saveRows, which writes only what is in
        // m_entries.
        if (end <= now) continue;
        // A secret grant was approved for one agent; a row that does not say which one is given
        // to nobody.
        const QVariant holder = row.value(QStringLiteral("holder"));
        if (scope->kind == Scope::Kind::secret &&
            (holder.typeId() != QMetaType::QString || holder.toString().isEmpty()))
            continue;
        Grant grant;
        grant.until = end;
        grant.label = label.toString();
        grant.persists = true;
        if (scope->kind == Scope::Kind::secret) grant.holder = holder.toString();
        // Of two rows for one scope the later one wins, which keeps the one-entry rule.
        if (const qsizetype at = indexOf(*scope); at >= 0) m_entries.removeAt(at);
        m_entries.append({*scope, grant});
    }
}

// Needs the lock, since it reads m_entries. The rows are captured by value, so the queued task
// never touches the entries. Each save replaces the complete list.
void GrantTable::saveRows() {
    QVariantList rows;
    for (const Entry& entry : std::as_const(m_entries)) {
        if (!entry.grant.persists) continue;
        QVariantMap row;
        row.insert(QStringLiteral("kind"), kindText(entry.scope.kind));
        row.insert(QStringLiteral("value"), carriesUuid(entry.scope.kind)
                                                ? entry.scope.id.toString(QUuid::WithoutBraces).toUpper()
                                                : entry.scope.text);
        row.insert(QStringLiteral("until"), double(entry.grant.until.toMSecsSinceEpoch()) / 1000.0);
        row.insert(QStringLiteral("label"), entry.grant.label);
        if (entry.scope.kind == Scope::Kind::secret) row.insert(QStringLiteral("holder"), entry.grant.holder);
        rows.append(row);
    }
    DefaultsSuite* suite = &m_suite;
    m_saveQueue->async([suite, rows] {
        if (rows.isEmpty())
            suite->remove(savedKey);
        else
            suite->setObject(savedKey, rows);
    });
}

// The end is exclusive: a grant until 11:00:00 is live at 10:59:59 and gone at 11:00:00. An
// invalid end counts as ended.
std::optional<TemporaryGrants::Grant> GrantTable::liveGrant(const Scope& scope, const QDateTime& now) {
    const qsizetype at = indexOf(scope);
    if (at < 0) return std::nullopt;
    // A copy, because removeAt below would leave a reference dangling.
    const Grant grant = m_entries.at(at).grant;
    if (grant.until.isValid() && grant.until > now) return grant;
    m_entries.removeAt(at);
    if (grant.persists) saveRows();
    return std::nullopt;
}

void GrantTable::end(const Scope& scope) {
    const qsizetype at = indexOf(scope);
    if (at < 0) return;
    const bool persisted = m_entries.at(at).grant.persists;
    m_entries.removeAt(at);
    if (persisted) saveRows();
}

void GrantTable::grant(const Scope& scope, GrantSpan span, const QString& label, const QString& holder) {
    QMutexLocker locker(&TemporaryGrants::lock());
    const QDateTime start = now();
    // Must run first: saveRows writes only m_entries, so rows not yet loaded would be lost.
    restoreSaved(start);
    Grant grant;
    switch (span) {
    case GrantSpan::oneHour:
        grant.until = start.addSecs(3600);
        break;
    case GrantSpan::oneDay:
        grant.until = start.addSecs(86400);
        break;
    case GrantSpan::oneWeek:
        grant.until = start.addSecs(604800);
        break;
    case GrantSpan::once:
    case GrantSpan::untilQuit:
    case GrantSpan::always:
        grant.until = TemporaryGrants::distantFuture();
        break;
    }
    grant.once = span == GrantSpan::once;
    grant.persists = span == GrantSpan::oneDay || span == GrantSpan::oneWeek;
    grant.label = label;
    if (scope.kind == Scope::Kind::secret) grant.holder = holder;
    if (const qsizetype at = indexOf(scope); at >= 0) m_entries.removeAt(at);
    m_entries.append({scope, grant});
    // Runs even for a grant that does not persist, since it may have replaced one that did, whose
    // row must go.
    saveRows();
}

// Only looks: a one-time grant stays for a later use. Restoring goes by the table's own clock,
// while `at` decides whether the grant is live.
std::optional<TemporaryGrants::Grant> GrantTable::lookup(const Scope& scope, const QDateTime& at) {
    QMutexLocker locker(&TemporaryGrants::lock());
    restoreSaved(now());
    return liveGrant(scope, at);
}

bool GrantTable::use(const Scope& scope, const QString& holder, const QDateTime& at) {
    QMutexLocker locker(&TemporaryGrants::lock());
    restoreSaved(now());
    const auto grant = liveGrant(scope, at);
    if (!grant) return false;
    // A secret approved for one agent is not there for another caller.
    if (scope.kind == Scope::Kind::secret && grant->holder != holder) return false;
    // Comes after the holder check, so a wrong caller does not use up another agent's one-time
    // grant. No save is needed, as one-time grants do not persist.
    if (grant->once) m_entries.removeAt(indexOf(scope));
    return true;
}

QList<GrantTable::Entry> GrantTable::active(const QDateTime& at) {
    QMutexLocker locker(&TemporaryGrants::lock());
    restoreSaved(now());
    bool persistedEnded = false;
    m_entries.removeIf([&](const Entry& entry) {
        if (entry.grant.until.isValid() && entry.grant.until > at) return false;
        persistedEnded = persistedEnded || entry.grant.persists;
        return true;
    });
    if (persistedEnded) saveRows();
    // The copy is sorted, not the table; equal ends, such as distantFuture, keep the order in
    // which they were added.
    QList<Entry> live = m_entries;
    std::stable_sort(live.begin(), live.end(),
                     [](const Entry& a, const Entry& b) { return a.grant.until < b.grant.until; });
    return live;
}

QStringList GrantTable::activePathGrants(const QDateTime& at) {
    QStringList folders;
    for (const Entry& entry : active(at))
        if (entry.scope.kind == Scope::Kind::path) folders << entry.scope.text;
    return folders;
}

bool GrantTable::allowsWrite(const QUuid& connection, ConnectionAccessMode mode, const QDateTime& at) {
    switch (mode) {
    case ConnectionAccessMode::readWrite:
        return true;
    case ConnectionAccessMode::readOnly:
        return false;
    case ConnectionAccessMode::agentsReadOnly:
        return lookup(Scope::write(connection), at).has_value();
    }
    return false;
}

void GrantTable::registerAtStartUp() {
    if (registered()) return;
    TemporaryGrants::registerTable(std::make_shared<GrantTable>(appGroupDefaults()));
    // Dropped while the application still exists, so its save queue ends after the last save.
    qAddPostRoutine([] { TemporaryGrants::registerTable(nullptr); });
}

std::shared_ptr<GrantTable> GrantTable::registered() {
    QMutexLocker locker(&TemporaryGrants::lock());
    // Null as well when the registered table is of another type.
    return std::dynamic_pointer_cast<GrantTable>(TemporaryGrants::table());
}

void GrantTable::waitForSaves() {
    m_saveQueue->sync([] {});
}
