/*
 * Builds the SQL for one page of the selected table or view, runs it on the tab's session and
 * hands the reply back to the tab. Paging and sorting first update the offset or sort held here,
 * then browse, which reads them to make the statement. A refresh queries quietly and marks the
 * cells that differ. Both bump one generation counter, and a page reply is used only if the
 * counter has not moved since. Row totals come from a separate query.
 */
#include "database/tab/DatabaseBrowseModel.h"

#include "common/prefs/OrvelPreferences.h"
#include "connect/CoreCallExecutor.h"
#include "database/ChangedCells.h"

#include "database/tab/DatabaseConnectionState.h"
#include "database/tab/DatabaseEditsModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/LocalSort.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/tree/DBNode.h"

#include <QLocale>
#include <QTimer>

namespace {

QString pagerCount(qint64 n) { return QLocale().toString(n); }

}  // namespace

DatabaseBrowseModel::DatabaseBrowseModel(Tab& tab) : tab_(tab) {}

QString DatabaseBrowseModel::pageStatement(const QString& path) const {
    if (const auto statement = DatabaseTabTesting::pageStatementStandIn(tab_, path)) return *statement;
    return ownPageStatement(path);
}

// Needs a non-null spec: ownPageStatement returns before reaching this when there is none, and
// countRows checks that the tab has an engine.
QString DatabaseBrowseModel::quotedObject(const QString& path) const {
    const SQLEngineSpec* engineSpec = tab_.spec();
    // Schema and name quoted apart, from the node or the catalog: a table named "a.b" is one name.
    if (tab_.selectedNode() && tab_.selectedNode()->objectPath() == path) {
        const DBNodeContext& context = tab_.selectedNode()->context();
        return engineSpec->quoteTablePath(context.schema.value_or(QString()), context.table.value_or(QString()));
    }
    if (tab_.connectionState().metadata()) {
        // Looked up in lower case, so Public.Users and public.users find the same entry. The value
        // is a position in tables(), checked at both ends because at() must not get a bad index.
        const auto index = tab_.connectionState().metadata()->tableIndexByPath().constFind(path.toLower());
        if (index != tab_.connectionState().metadata()->tableIndexByPath().constEnd() && *index >= 0 &&
            *index < tab_.connectionState().metadata()->tables().size()) {
            const SchemaMetadata::Table& table = tab_.connectionState().metadata()->tables().at(*index);
            return engineSpec->quoteTablePath(table.schema, table.name);
        }
    }
    // A path the tab does not know: read as typed text.
    return engineSpec->quotePath(path);
}

QString DatabaseBrowseModel::ownPageStatement(const QString& path) const {
    const SQLEngineSpec* engineSpec = tab_.spec();
    if (!engineSpec) return QStringLiteral("SELECT * FROM ") + path;
    std::optional<QString> order;
    if (sortColumn_)
        order = engineSpec->quoteIdentifier(*sortColumn_) +
                (sortAscending_ ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    return engineSpec->pageQueryOf(quotedObject(path), pageSize(), pageOffset_, order);
}

void DatabaseBrowseModel::browse(const QString& path, bool keepColumns) {
    if (DatabaseTabTesting::browseStandIn(tab_, path, keepColumns)) return;
    runBrowse(path, keepColumns);
}

// Staged edits and the last apply error belong to the rows being replaced, so they go first.
// Without a session it returns before dropping anything.
void DatabaseBrowseModel::runBrowse(const QString& path, bool keepColumns) {
    if (!tab_.connectionState().session()) return;
    tab_.dropStagedEdits();
    tab_.edits().setApplyError(std::nullopt);
    const QString statement = pageStatement(path);
    setBrowseQuery(statement);
    // Raised before the query goes out, so earlier requests no longer match. Two quick page turns
    // make generations 5 and 6; the reply for 5 is dropped even if it lands last.
    const int generation = browseGeneration_ + 1;
    setBrowseGeneration(generation);
    // An empty result with the old columns keeps the headers while new rows load. Paging asks for
    // this; setSort does not, and the old result then stays until the reply.
    if (keepColumns && tab_.result() && tab_.result()->columns) {
        SQLSession::QueryResult placeholder;
        placeholder.ok = true;
        placeholder.columns = tab_.result()->columns;
        placeholder.columnTypes = tab_.result()->columnTypes;
        placeholder.rows = std::vector<SQLSession::QueryResult::Row>{};
        tab_.setResult(placeholder);
    }
    tab_.setRunning(true);
    CoreCallExecutor::deliver(tab_.connectionState().session()->query(statement), this,
                              [this, generation](SQLSession::QueryResult reply) {
                                  // A newer page, refresh or run took over.
                                  if (browseGeneration_ != generation) return;
                                  tab_.setResult(reply);
                                  // A run of statements still going keeps the tab busy until it ends.
                                  if (!tab_.runInFlight()) tab_.setRunning(false);
                              });
    countRows(path);
}

void DatabaseBrowseModel::previousPage() {
    // Clamped at the first row: offset 30 with pages of 100 gives 0, not -70. At offset 0 it still
    // browses, which reloads the first page.
    const int offset = qMax(0, pageOffset_ - pageSize());
    if (offset != pageOffset_) setPageOffset(offset);
    if (const auto path = tab_.selectedObjectPath()) browse(*path, true);
}

void DatabaseBrowseModel::nextPage() {
    setPageOffset(pageOffset_ + pageSize());
    if (const auto path = tab_.selectedObjectPath()) browse(*path, true);
}

void DatabaseBrowseModel::countRows(const QString& path) {
    if (!tab_.connectionState().session() || !tab_.engine()) return;
    // A known total for the same object is reused, so turning pages does not count again. While
    // the total is unset, each call asks anew.
    if (countedObject_ == path && totalRows_) return;
    setCountedObject(path);
    const QString statement = tab_.spec()->countQueryOf(quotedObject(path));
    CoreCallExecutor::deliver(tab_.connectionState().session()->count(statement), this,
                              [this, path](std::optional<qint64> count) {
                                  if (countedObject_ == path) setTotalRows(count);
                              });
}

// Tells whether the rows at hand are the entire table, so setSort can order them without a query.
// With no total known, 40 rows on a page of 100 show the end was reached; exactly 100 do not.
bool DatabaseBrowseModel::resultIsComplete(qint64 rowCount) const {
    if (tab_.result() && tab_.result()->truncated) return false;
    if (pageOffset_ != 0) return false;
    if (totalRows_) return rowCount >= *totalRows_;
    return rowCount < pageSize();
}

// Sorts in memory when the result holds the whole table, else fetches again. The new sort is
// stored before either, because pageStatement reads it for later pages and refreshes.
void DatabaseBrowseModel::setSort(const QString& column, bool ascending) {
    if (sortColumn_ == column && sortAscending_ == ascending) return;
    tab_.dropStagedEdits();
    tab_.edits().setApplyError(std::nullopt);
    setSortColumn(column);
    setSortAscending(ascending);
    if (tab_.result() && tab_.result()->rows && tab_.result()->columns) {
        const qsizetype index = tab_.result()->columns->indexOf(column);
        if (index >= 0 && resultIsComplete(qint64(tab_.result()->rows->size()))) {
            tab_.sortResultRows([index, ascending](std::vector<SQLSession::QueryResult::Row>& rows) {
                LocalSort::sortRows(rows, size_t(index), ascending);
            });
            return;
        }
    }
    // An offset into the old order means nothing in the new one. Outside content mode only the
    // stored sort and offset change, with no query.
    setPageOffset(0);
    if (tab_.mode() != DatabaseTab::DetailMode::content) return;
    if (const auto path = tab_.selectedObjectPath()) browse(*path, false);
}

std::vector<SQLSession::QueryResult::Row> DatabaseBrowseModel::displayedRows() const {
    std::vector<SQLSession::QueryResult::Row> rows;
    if (tab_.result() && tab_.result()->rows) rows = *tab_.result()->rows;
    for (const auto& inserted : tab_.edits().pendingInsertRows()) rows.emplace_back(inserted.begin(), inserted.end());
    return rows;
}

QSet<QString> DatabaseBrowseModel::primaryKeyColumnsOfSelection() const {
    if (!tab_.connectionState().metadata()) return {};
    const auto path = tab_.selectedObjectPath();
    if (!path) return {};
    const QStringList keys = tab_.connectionState().metadata()->primaryKeyColumns(*path);
    return QSet<QString>(keys.begin(), keys.end());
}

// Reloads the page without setting running or clearing the grid. It gives way to staged edits, an
// apply in progress or another load, since new rows would disturb that work.
void DatabaseBrowseModel::refreshContent() {
    if (tab_.mode() != DatabaseTab::DetailMode::content || !tab_.connectionState().session() || tab_.hasStagedEdits() ||
        tab_.edits().applyingEdits() || tab_.running())
        return;
    const auto path = tab_.selectedObjectPath();
    if (!path) return;
    // Taken before the query, so the reply can be compared with what was on show. Sharing it keeps
    // copies of the callback cheap.
    auto oldRows = std::make_shared<std::vector<SQLSession::QueryResult::Row>>(displayedRows());
    const QSet<QString> keys = primaryKeyColumnsOfSelection();
    const bool sorted = sortColumn_.has_value();
    const QString statement = pageStatement(*path);
    const int generation = browseGeneration_ + 1;
    setBrowseGeneration(generation);
    // Forgets which object was counted, so countRows asks again even when a total is known; rows
    // may have come or gone.
    setCountedObject(std::nullopt);
    CoreCallExecutor::deliver(tab_.connectionState().session()->query(statement), this,
                              [this, generation, oldRows, keys, sorted, path = *path](SQLSession::QueryResult reply) {
                                  if (browseGeneration_ == generation) {
                                      const QStringList columns = reply.columns.value_or(QStringList{});
                                      const std::vector<size_t> keyColumns = ChangedCells::keyColumns(columns, keys);
                                      // Without a sort the server may return rows in a different
                                      // order each time, so they are lined up with the old ones.
                                      // With a sort, the reply's order is the one asked for.
                                      if (!sorted && reply.rows)
                                          ChangedCells::keepOrder(*reply.rows, *oldRows, keyColumns);
                                      if (reply.ok) {
                                          tab_.setResult(reply);
                                          // Must follow setResult, as displayedRows reads the new
                                          // result from the tab. A failed reply skips this and
                                          // leaves the old rows.
                                          const QSet<GridCellKey> changed =
                                              ChangedCells::between(*oldRows, displayedRows(), columns, keyColumns);
                                          if (!changed.isEmpty()) {
                                              setChangedCells(changed);
                                              const int shown = changedCellsGeneration_ + 1;
                                              setChangedCellsGeneration(shown);
                                              QTimer::singleShot(changedCellsHighlightMs, Qt::PreciseTimer, this,
                                                                 [this, shown] {
                                                                     // A newer highlight outlives this timer: with
                                                                     // highlights at 0 and 1000 ms, the first timer fires
                                                                     // at 2500, finds a newer number and leaves the cells
                                                                     // until 3500.
                                                                     if (changedCellsGeneration_ == shown)
                                                                         setChangedCells({});
                                                                 });
                                          }
                                      }
                                  }
                                  // A reply of a table no longer selected must not point the count at it.
                                  if (tab_.selectedObjectPath() == path) countRows(path);
                              });
}

int DatabaseBrowseModel::pageSize() const { return static_cast<int>(OrvelPreferences::shared().dataBrowserPageSize()); }

// At offset 200 with 100 rows and a total of 1234, this reads "Rows 201 - 300 of 1,234" in US
// English. Offset 0 with 40 rows, pages of 100 and no total reads "40 rows".
std::optional<QString> DatabaseBrowseModel::pageLabel() const {
    if (!tab_.result() || !tab_.result()->rows) return std::nullopt;
    const auto n = static_cast<qint64>(tab_.result()->rows->size());
    if (tab_.result()->truncated)
        return QStringLiteral("First ") + pagerCount(n) + QStringLiteral(" rows") +
               (totalRows_ ? QStringLiteral(" of ") + pagerCount(*totalRows_) : QStringLiteral("; more exist"));
    const bool wholeTable = totalRows_ ? n >= *totalRows_ : n < pageSize();
    // The pager's count never takes the singular.
    if (pageOffset_ == 0 && wholeTable) return pagerCount(n) + QStringLiteral(" rows");
    const qint64 first = n == 0 ? 0 : qint64(pageOffset_) + 1;
    const qint64 last = qint64(pageOffset_) + n;
    QString label = QStringLiteral("Rows ") + pagerCount(first) + QStringLiteral(" - ") + pagerCount(last);
    if (totalRows_) label += QStringLiteral(" of ") + pagerCount(*totalRows_);
    return label;
}

// Without a total a full page suggests more: 100 rows of 100 allow a next page, which may turn out
// empty. With a total of 300, offset 200 plus 100 rows stops there.
bool DatabaseBrowseModel::canPageForward() const {
    if (tab_.running() || !tab_.result() || !tab_.result()->rows) return false;
    const auto n = static_cast<qint64>(tab_.result()->rows->size());
    if (!totalRows_) return n == pageSize();
    return qint64(pageOffset_) + n < *totalRows_;
}

void DatabaseBrowseModel::setPageSize(int size) {
    if (size < 1 || size == pageSize()) return;
    OrvelPreferences::shared().setInteger(size, QStringLiteral("dataBrowserPageSize"));
    // The old offset was a multiple of the old size, so paging restarts at the first row.
    setPageOffset(0);
    if (tab_.mode() != DatabaseTab::DetailMode::content) return;
    if (const auto path = tab_.selectedObjectPath()) browse(*path, true);
}

// Like the setters after it, this returns early on an equal value, so a slot writing the same
// value back starts no loop.
void DatabaseBrowseModel::setBrowseQuery(const QString& value) {
    if (browseQuery_ == value) return;
    browseQuery_ = value;
    Q_EMIT browseQueryChanged();
}

void DatabaseBrowseModel::setPageOffset(int value) {
    if (pageOffset_ == value) return;
    pageOffset_ = value;
    Q_EMIT pageOffsetChanged();
}

// Unset and 0 are different values here: unset means not known, 0 is a table counted as empty.
void DatabaseBrowseModel::setTotalRows(const std::optional<qint64>& value) {
    if (totalRows_ == value) return;
    totalRows_ = value;
    Q_EMIT totalRowsChanged();
}

void DatabaseBrowseModel::setBrowseGeneration(int value) {
    if (browseGeneration_ == value) return;
    browseGeneration_ = value;
    Q_EMIT browseGenerationChanged();
}

void DatabaseBrowseModel::setCountedObject(const std::optional<QString>& value) {
    if (countedObject_ == value) return;
    countedObject_ = value;
    Q_EMIT countedObjectChanged();
}

void DatabaseBrowseModel::setSortColumn(const std::optional<QString>& value) {
    if (sortColumn_ == value) return;
    sortColumn_ = value;
    Q_EMIT sortColumnChanged();
}

void DatabaseBrowseModel::setSortAscending(bool value) {
    if (sortAscending_ == value) return;
    sortAscending_ = value;
    Q_EMIT sortAscendingChanged();
}

void DatabaseBrowseModel::setChangedCells(const QSet<GridCellKey>& value) {
    if (changedCells_ == value) return;
    changedCells_ = value;
    Q_EMIT changedCellsChanged();
}

void DatabaseBrowseModel::setChangedCellsGeneration(int value) {
    if (changedCellsGeneration_ == value) return;
    changedCellsGeneration_ = value;
    Q_EMIT changedCellsGenerationChanged();
}

#include "moc_DatabaseBrowseModel.cpp"
