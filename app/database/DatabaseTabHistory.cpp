/*
 * Keeps the tab's query history in step with a store keyed by connection id, and picks the tip to
 * show. Loading and recording both end with the store handing back a list that replaces the tab's
 * own, so entries are never merged here. The filter is applied on reading and leaves the full list
 * untouched.
 */
#include "database/DatabaseTabModel.h"
#include "library/Connection.h"
#include "telemetry/FeatureAnalytics.h"

#include <QLocale>

namespace {

const QStringList& generalTips() {
    static const QStringList tips{
        QStringLiteral("Tip: type a table name followed by . for column suggestions"),
        QStringLiteral("Tip: separate statements with semicolons to get one result set each"),
        QStringLiteral("Tip: right-click a foreign-key value to follow it to the referenced row"),
        QStringLiteral("Tip: the Messages tab shows timing and row counts for every statement"),
        QStringLiteral("Tip: click a row to read it a column at a time in the panel beside the results"),
        QStringLiteral("Tip: foreign-key values are links; the key column is marked in its header"),
    };
    return tips;
}

// Kept apart from the general tips because currentTip leaves them out on a read-only connection.
const QStringList& editingTips() {
    static const QStringList tips{
        QStringLiteral("Tip: double-click a cell to edit it, then Apply your pending changes"),
        QStringLiteral("Tip: right-click a row to discard it; Apply runs the DELETE"),
    };
    return tips;
}

// Blanks and tabs only: a line break in the filter is meant.
QString trimBlanksAndTabs(const QString& text) {
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // `end` is exclusive. Text of blanks alone stops with start equal to end and gives an empty
    // string.
    qsizetype start = 0, end = text.size();
    while (start < end && isBlank(text.at(start))) ++start;
    while (end > start && isBlank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

}  // namespace

void DatabaseTabModel::loadHistory() {
    const QUuid id = connectionId();
    historyStore().entries(id, this, [this](const QList<QueryHistoryEntry>& list) { setHistory(list); });
}

// A blank filter returns the whole history. Otherwise an entry matches when its SQL contains the
// trimmed text in any case; spaces inside the filter still count.
QList<QueryHistoryEntry> DatabaseTabModel::filteredHistory() const {
    const QString needle = trimBlanksAndTabs(historyFilter_);
    if (needle.isEmpty()) return history_;
    // One locale lowers both sides, as lower case can differ between languages and a mismatch
    // would lose hits.
    const QLocale locale;
    const QString lowered = locale.toLower(needle);
    QList<QueryHistoryEntry> out;
    for (const QueryHistoryEntry& e : history_)
        if (locale.toLower(e.sql).contains(lowered)) out.append(e);
    return out;
}

// Replaces the editor's text and switches to it, but does not run the statement. The usage event
// carries the engine and the action, not the SQL.
void DatabaseTabModel::loadIntoEditor(const QueryHistoryEntry& entry) {
    setQuery(entry.sql);
    setMode(DetailMode::query);
    std::optional<QString> databaseType;
    if (engine_) databaseType = engine_->rawValue();
    AnalyticsSeam::shared()->send(QStringLiteral("FeatureUsed"),
                                  featureAnalyticsProperties(QStringLiteral("history"), databaseType,
                                                             {{QStringLiteral("Action"), QStringLiteral("reused")}}));
}

void DatabaseTabModel::clearHistory() {
    const QUuid id = connectionId();
    // The shown list empties at once, without waiting for the store.
    setHistory({});
    historyStore().clear(id);
}

// Takes only statements that have a result: when a failure ends a run, the statements after it
// leave no entry.
void DatabaseTabModel::recordHistory(const QList<StatementResult>& results, SQLEngine engine) {
    const QUuid id = connectionId();
    // One time serves the whole batch. Recorded at 12:00:10, statements of 2 s and 0.5 s are dated
    // 12:00:08 and 12:00:09.5.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QueryHistoryEntry> entries;
    for (const StatementResult& r : results) {
        QueryHistoryEntry e;
        e.id = QUuid::createUuid();
        e.sql = r.sql;
        // Only the last statement's start is exact: each is dated back from the recording.
        e.startedAt = now.addMSecs(-qint64(r.elapsed * 1000.0));
        e.elapsed = r.elapsed;
        // A row set counts the rows received; a statement without one uses its affected rows,
        // which may be empty.
        if (r.result.rows)
            e.rowCount = static_cast<qint64>(r.result.rows->size());
        else
            e.rowCount = r.result.rowsAffected;
        e.error = r.result.error;
        e.engine = engine.rawValue();
        e.runCount = 1;
        entries.append(e);
    }
    historyStore().record(entries, id, this, [this](const QList<QueryHistoryEntry>& list) { setHistory(list); });
}

QString DatabaseTabModel::currentTip() const {
    // A copy, so appending below does not grow the shared static list.
    QStringList tips = generalTips();
    const bool readOnly = connection_ && connection_->accessMode() == ConnectionAccessMode::readOnly;
    if (!readOnly) tips += editingTips();
    // The seed wraps round the list in use: seed 9 gives index 1 of all 8 tips, but index 3 of the
    // 6 left when read-only. The general tips keep the divisor above zero.
    return tips.at(tipSeed_ % tips.size());
}
