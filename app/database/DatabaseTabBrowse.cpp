/*
 * Loads, pages, sorts and refreshes the rows of the selected object, and keeps its row count. A
 * browse drops the staged edits, builds a statement, raises the browse generation and sends the
 * query; its reply is applied only if that generation is still current, so the latest request wins
 * whatever order replies arrive in. The total is fetched separately and matched by path, which
 * lets it survive page turns. A refresh takes the same route but leaves the old rows up and
 * highlights what changed.
 */
#include "connect/CoreCallExecutor.h"
#include "database/ChangedCells.h"
#include "database/DatabaseTabModel.h"
#include "database/DatabaseTabTesting.h"
#include "database/LocalSort.h"
#include "database/SchemaMetadata.h"
#include "database/SqlEngineSpec.h"
#include "database/tree/DBNode.h"

#include <QTimer>

// Both browsing and refreshing take their text from here, so an installed operation replaces the
// statement for both.
QString DatabaseTabModel::pageStatement(const QString& path) const {
    if (const auto op = DatabaseTabTesting::operations().pageStatement) return op(*this, path);
    return ownPageStatement(path);
}

void DatabaseTabModel::dropStagedEdits() {
    if (!hasStagedEdits()) return;
    edits_.setPendingCellEdits({});
    edits_.setPendingInsertRows({});
    edits_.setPendingDeleteRows({});
}

// Empty both when nothing is selected and when the node has no object path; callers then send
// nothing.
std::optional<QString> DatabaseTabModel::selectedObjectPath() const {
    if (const auto op = DatabaseTabTesting::operations().objectPath) return op(*this, selectedNode_);
    return selectedNode_ ? selectedNode_->objectPath() : std::nullopt;
}

// Needs a non-null spec(), which ownPageStatement tests before calling.
QString DatabaseTabModel::quotedObject(const QString& path) const {
    const SQLEngineSpec* engineSpec = spec();
    // Schema and name quoted apart, from the node or the catalog: a table named "a.b" is one name.
    if (selectedNode_ && selectedNode_->objectPath() == path) {
        const DBNodeContext& context = selectedNode_->context();
        return engineSpec->quoteTablePath(context.schema.value_or(QString()), context.table.value_or(QString()));
    }
    if (metadata_) {
        // The lookup is in lower case, but the quoted text uses the spelling stored in the table
        // entry.
        const auto index = metadata_->tableIndexByPath().constFind(path.toLower());
        if (index != metadata_->tableIndexByPath().constEnd() && *index >= 0 && *index < metadata_->tables().size()) {
            const SchemaMetadata::Table& table = metadata_->tables().at(*index);
            return engineSpec->quoteTablePath(table.schema, table.name);
        }
    }
    // A path the tab does not know: read as typed text.
    return engineSpec->quotePath(path);
}

QString DatabaseTabModel::ownPageStatement(const QString& path) const {
    const SQLEngineSpec* engineSpec = spec();
    if (!engineSpec) return QStringLiteral("SELECT * FROM ") + path;
    std::optional<QString> order;
    // Only the column is quoted; the direction is appended outside the quotes. Without a sort
    // column the order stays empty.
    if (sortColumn_)
        order = engineSpec->quoteIdentifier(*sortColumn_) + (sortAscending_ ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    return engineSpec->pageQueryOf(quotedObject(path), pageSize(), pageOffset_, order);
}

void DatabaseTabModel::browse(const QString& path, bool keepColumns) {
    if (const auto op = DatabaseTabTesting::operations().browse) {
        op(*this, path, keepColumns);
        return;
    }
    runBrowse(path, keepColumns);
}

// Without a session it returns before touching anything, so staged edits are kept. After that they
// are dropped first, since the rows they belong to are about to be replaced.
void DatabaseTabModel::runBrowse(const QString& path, bool keepColumns) {
    if (!session_) return;
    dropStagedEdits();
    edits_.setApplyError(std::nullopt);
    const QString statement = pageStatement(path);
    setBrowseQuery(statement);
    // The continuation keeps this number. If two quick page turns take 5 and 6, the reply for 5
    // finds 6 current and is ignored, even if it arrives last.
    const int generation = browseGeneration_ + 1;
    setBrowseGeneration(generation);
    // Keeps the column headers up while the next page loads. The rows are an empty list rather
    // than absent, so this still counts as a row set.
    if (keepColumns && result_ && result_->columns) {
        SQLSession::QueryResult placeholder;
        placeholder.ok = true;
        placeholder.columns = result_->columns;
        placeholder.columnTypes = result_->columnTypes;
        placeholder.rows = std::vector<SQLSession::QueryResult::Row>{};
        setResult(placeholder);
    }
    setRunning(true);
    CoreCallExecutor::deliver(session_->query(statement), this, [this, generation](SQLSession::QueryResult reply) {
        // A newer page, refresh or run took over.
        if (browseGeneration_ != generation) return;
        setResult(reply);
        // A run of statements still going keeps the tab busy until it ends.
        if (!runInFlight_) setRunning(false);
    });
    countRows(path);
}

// The offset is clamped: with a page size of 100, offset 50 goes to 0, not -50. On the first page
// the offset stays put and the page is simply read again.
void DatabaseTabModel::previousPage() {
    const int offset = qMax(0, pageOffset_ - pageSize());
    if (offset != pageOffset_) setPageOffset(offset);
    if (const auto path = selectedObjectPath()) browse(*path, true);
}

void DatabaseTabModel::nextPage() {
    setPageOffset(pageOffset_ + pageSize());
    if (const auto path = selectedObjectPath()) browse(*path, true);
}

void DatabaseTabModel::countRows(const QString& path) {
    if (!session_ || !engine_) return;
    // Page turns reuse a known total. If the last count came back empty, totalRows_ has no value
    // and the next call asks again.
    if (countedObject_ == path && totalRows_) return;
    setCountedObject(path);
    const QString statement = spec()->countQueryOf(quotedObject(path));
    CoreCallExecutor::deliver(session_->count(statement), this, [this, path](std::optional<qint64> count) {
        // Matched by path, not by generation: turning a page while the count runs must not throw
        // it away.
        if (countedObject_ == path) setTotalRows(count);
    });
}

// Tells whether the rows in hand are the whole object, so they can be sorted without the server.
// With no total known, only a short first page proves it: at a page size of 100, 99 rows are
// complete, while 100 may have more behind them.
bool DatabaseTabModel::resultIsComplete(qint64 rowCount) const {
    if (result_ && result_->truncated) return false;
    if (pageOffset_ != 0) return false;
    if (totalRows_) return rowCount >= *totalRows_;
    return rowCount < pageSize();
}

// Sorts in memory when every row is already here, otherwise asks the server for the first page in
// the new order. Choosing the current sort again returns early and keeps staged edits.
void DatabaseTabModel::setSort(const QString& column, bool ascending) {
    if (sortColumn_ == column && sortAscending_ == ascending) return;
    dropStagedEdits();
    edits_.setApplyError(std::nullopt);
    setSortColumn(column);
    setSortAscending(ascending);
    if (result_ && result_->rows && result_->columns) {
        const qsizetype index = result_->columns->indexOf(column);
        // A column missing from the result gives -1 and falls through to the server.
        if (index >= 0 && resultIsComplete(qint64(result_->rows->size()))) {
            sortResultRows([index, ascending](std::vector<SQLSession::QueryResult::Row>& rows) {
                LocalSort::sortRows(rows, size_t(index), ascending);
            });
            return;
        }
    }
    // The old offset means nothing in a new order. Outside content mode the sort is only stored,
    // and the next page statement picks it up.
    setPageOffset(0);
    if (mode_ != DetailMode::content) return;
    if (const auto path = selectedObjectPath()) browse(*path, false);
}

// Staged inserts follow the fetched rows, so fetched rows keep their indexes: with 3 fetched and 2
// inserted, the inserts are rows 3 and 4. Staged cell edits are not merged in.
std::vector<SQLSession::QueryResult::Row> DatabaseTabModel::displayedRows() const {
    std::vector<SQLSession::QueryResult::Row> rows;
    if (result_ && result_->rows) rows = *result_->rows;
    for (const auto& inserted : edits_.pendingInsertRows()) rows.emplace_back(inserted.begin(), inserted.end());
    return rows;
}

QSet<QString> DatabaseTabModel::primaryKeyColumnsOfSelection() const {
    if (!metadata_) return {};
    const auto path = selectedObjectPath();
    if (!path) return {};
    const QStringList keys = metadata_->primaryKeyColumns(*path);
    return QSet<QString>(keys.begin(), keys.end());
}

// Reads the current page again without marking the tab as running. Unlike a browse it gives way to
// staged edits instead of dropping them.
void DatabaseTabModel::refreshContent() {
    if (mode_ != DetailMode::content || !session_ || hasStagedEdits() || edits_.applyingEdits() || running_) return;
    const auto path = selectedObjectPath();
    if (!path) return;
    // Copied before the query goes out, because setResult replaces the rows the reply is compared
    // with.
    auto oldRows = std::make_shared<std::vector<SQLSession::QueryResult::Row>>(displayedRows());
    const QSet<QString> keys = primaryKeyColumnsOfSelection();
    const bool sorted = sortColumn_.has_value();
    const QString statement = pageStatement(*path);
    const int generation = browseGeneration_ + 1;
    setBrowseGeneration(generation);
    // Forgetting the counted path makes the countRows call in the reply ask again instead of
    // reusing the old total.
    setCountedObject(std::nullopt);
    CoreCallExecutor::deliver(
        session_->query(statement), this,
        [this, generation, oldRows, keys, sorted, path = *path](SQLSession::QueryResult reply) {
            if (browseGeneration_ == generation) {
                const QStringList columns = reply.columns.value_or(QStringList{});
                const std::vector<size_t> keyColumns = ChangedCells::keyColumns(columns, keys);
                if (!sorted && reply.rows) ChangedCells::keepOrder(*reply.rows, *oldRows, keyColumns);
                // A failed refresh leaves the shown rows as they are.
                if (reply.ok) {
                    setResult(reply);
                    // Must come after setResult, since displayedRows reads the result just set.
                    const QSet<GridCellKey> changed =
                        ChangedCells::between(*oldRows, displayedRows(), columns, keyColumns);
                    if (!changed.isEmpty()) {
                        setChangedCells(changed);
                        // Each highlight has its own number, so a timer clears only its own: if a
                        // second refresh raises 3 to 4, the timer for 3 leaves the newer highlight
                        // alone.
                        const int shown = changedCellsGeneration_ + 1;
                        setChangedCellsGeneration(shown);
                        QTimer::singleShot(changedCellsHighlightMs, Qt::PreciseTimer, this, [this, shown] {
                            if (changedCellsGeneration_ == shown) setChangedCells({});
                        });
                    }
                }
            }
            // A reply of a table no longer selected must not point the count at it.
            if (selectedObjectPath() == path) countRows(path);
        });
}
