/*
 * Keeps the changes staged on a tab's shown result and turns them into one batch of UPDATE, DELETE
 * and INSERT statements. The staging methods first ask editTarget() whether the result can be
 * traced to a table, then store cell edits, new rows and discard marks through setters that emit
 * on change. applyEdits() builds the batch and hands it to the session; the reply comes back later
 * through CoreCallExecutor. A failure leaves the staged changes in place with an error, while
 * success goes to finishApply(), which patches the shown rows or has them read again. The
 * applyingEdits_ flag holds off staging and a second apply in between.
 */
#include "database/tab/DatabaseEditsModel.h"

#include "connect/CoreCallExecutor.h"
#include "database/tab/DatabaseBrowseModel.h"
#include "database/tab/DatabaseConnectionState.h"

#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/statements/SqlReadOnlyGuard.h"
#include "database/tab/DatabaseQueryModel.h"
#include "database/tree/DBNode.h"
#include "database/tree/DatabaseTree.h"
#include "library/records/Connection.h"
#include "telemetry/activity/ActivityCategory.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/analytics/FeatureAnalytics.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QMap>

#include <algorithm>

namespace {

using EditRow = SQLSession::QueryResult::Row;

// Adds a plain "s" for every count but 1, so the noun must form its plural that way: 1 gives "1
// edit", 0 gives "0 edits". The number is written by the default locale, so 1200 may carry a group
// separator.
QString countedPart(qsizetype count, const char* noun) {
    QString part = QLocale().toString(qint64(count)) + u' ' + QLatin1String(noun);
    if (count != 1) part += u's';
    return part;
}

}  // namespace

DatabaseEditsModel::DatabaseEditsModel(Tab& tab) : tab_(tab) {}

std::optional<QString> DatabaseEditsModel::readOnlyReason() const {
    // ClickHouse refuses UPDATE and DELETE: it changes rows through mutations, which run later
    // and report no rows, so an apply could neither be one batch nor say what it changed.
    if (tab_.engine() && tab_.engine()->value() == SQLEngine::clickhouse)
        return QStringLiteral("ClickHouse results are read-only here: ClickHouse changes rows only through "
                              "asynchronous mutations (ALTER TABLE \u2026 UPDATE or DELETE), which cannot be applied "
                              "and checked as one batch of edits.");
    return std::nullopt;
}

// Works the answer out afresh on each call, because the access mode, the running state and the
// result can change between two edits. A returned target implies that the result, its columns and
// its rows are present, which is why the staging methods dereference them without checks of their
// own.
std::optional<EditTarget> DatabaseEditsModel::editTarget() const {
    if (!tab_.connection() || tab_.connection()->accessMode() == ConnectionAccessMode::readOnly) return std::nullopt;
    if (readOnlyReason()) return std::nullopt;
    if (tab_.running()) return std::nullopt;
    if (!tab_.connectionState().metadata() || !tab_.connectionState().metadata()->isLoaded()) return std::nullopt;
    if (!tab_.result() || !tab_.result()->columns || !tab_.result()->rows) return std::nullopt;

    std::optional<SchemaMetadata::Table> table;
    switch (tab_.mode()) {
    case DetailMode::content: {
        if (!tab_.objectPathOf(tab_.selectedNode())) return std::nullopt;
        // The node names its schema and table apart: the browsed table itself, never a namesake.
        const DBNodeContext& context = tab_.selectedNode()->context();
        if (!context.table) return std::nullopt;
        table = tab_.connectionState().metadata()->exactTable(context.schema.value_or(QString()), *context.table);
        break;
    }
    case DetailMode::query: {
        // The index is checked against the list before it is used below, since having results does
        // not mean that one of them is selected.
        if (tab_.queryMode().queryResultsMode() != QueryResultsMode::results ||
            tab_.queryMode().statementResults().isEmpty())
            return std::nullopt;
        if (tab_.queryMode().selectedResultIndex() < 0 ||
            tab_.queryMode().selectedResultIndex() >= tab_.queryMode().statementResults().size())
            return std::nullopt;
        if (!tab_.engine()) return std::nullopt;
        // A query result carries no table of its own here, so the table is looked up from the text
        // of the statement that produced it. Without a single table name in that text there is
        // nowhere to write an edit back to.
        const std::optional<QString> reference =
            singleTableName(tab_.queryMode().statementResults().at(tab_.queryMode().selectedResultIndex()).sql);
        if (!reference) return std::nullopt;
        // The reference is resolved with the engine and the current database name; without a tree
        // the database name is passed as an empty string.
        table = editableTableForReference(*tab_.connectionState().metadata(), *reference, *tab_.engine(),
                                          tab_.connectionState().dbTree() ? tab_.connectionState().dbTree()->database()
                                                                          : QString());
        break;
    }
    case DetailMode::structure:
    case DetailMode::history:
        return std::nullopt;
    }
    if (!table) return std::nullopt;
    // Staged edits are keyed by row and column name, so two result columns of the same name could
    // not be told apart.
    if (hasDuplicateColumnNames(*tab_.result()->columns)) return std::nullopt;
    return editTargetOf(*table, *tab_.result()->columns);
}

// Kinds with nothing staged are left out: two edits and one new row read "2 edits · 1 new row",
// and with nothing staged the text is empty.
QString DatabaseEditsModel::stagedChangesSummary() const {
    QStringList parts;
    if (!pendingCellEdits_.isEmpty()) parts.append(countedPart(pendingCellEdits_.size(), "edit"));
    if (!pendingInsertRows_.isEmpty()) parts.append(countedPart(pendingInsertRows_.size(), "new row"));
    if (!pendingDeleteRows_.isEmpty()) parts.append(countedPart(pendingDeleteRows_.size(), "discarded row"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

// The staging operations wait while an apply is under way: its outcome is meant for the changes
// it sent, and a change made meanwhile would be cleared as if it had been applied.

void DatabaseEditsModel::addNewRow() {
    if (applyingEdits_ || !editTarget()) return;
    setApplyError(std::nullopt);
    QList<QList<std::optional<QString>>> rows = pendingInsertRows_;
    // The new row starts with one NULL per result column, so its positions line up with the
    // columns when cells are staged into it and when the INSERT is built.
    rows.append(QList<std::optional<QString>>(tab_.result()->columns->size()));
    setPendingInsertRows(rows);
}

// Marks or unmarks an existing row, but removes a staged new row outright, since the server has
// nothing to delete for it. Later new rows then move up by one grid row.
void DatabaseEditsModel::toggleDiscard(int row) {
    if (applyingEdits_ || row < 0 || !editTarget()) return;
    setApplyError(std::nullopt);
    const int n = int(tab_.result()->rows->size());
    if (row < n) {
        QSet<int> marked = pendingDeleteRows_;
        // remove() reports whether the row was marked, so this one call both tests the mark and
        // takes it off. The cell edits dropped when the row was marked do not come back.
        if (marked.remove(row)) {
            setPendingDeleteRows(marked);
            return;
        }
        marked.insert(row);
        QHash<GridCellKey, std::optional<QString>> edits = pendingCellEdits_;
        // A discarded row gives up its cell edits, otherwise the batch would hold an UPDATE and a
        // DELETE for the same row.
        edits.removeIf([row](const auto& entry) { return entry.key().row == row; });
        setPendingDeleteRows(marked);
        setPendingCellEdits(edits);
        return;
    }
    // New rows are numbered after the existing ones: with 10 result rows, grid row 12 is index 2
    // in the staged new rows.
    const int i = row - n;
    if (i >= pendingInsertRows_.size()) return;
    QList<QList<std::optional<QString>>> rows = pendingInsertRows_;
    rows.removeAt(i);
    setPendingInsertRows(rows);
}

// Stages a value for an existing cell or writes it straight into a staged new row, depending on
// where the row number falls. An unknown column or a row past the last new row changes nothing; a
// null value means SQL NULL, which differs from an empty string.
void DatabaseEditsModel::stageCellEdit(int row, const QString& column, const std::optional<QString>& value) {
    if (applyingEdits_ || row < 0 || !editTarget()) return;
    const QStringList& columns = *tab_.result()->columns;
    const qsizetype index = columnIndex(columns, column);
    if (index < 0) return;
    setApplyError(std::nullopt);
    const int n = int(tab_.result()->rows->size());
    if (row >= n) {
        const int i = row - n;
        if (i >= pendingInsertRows_.size() || index >= pendingInsertRows_.at(i).size()) return;
        QList<QList<std::optional<QString>>> rows = pendingInsertRows_;
        rows[i][index] = value;
        setPendingInsertRows(rows);
        return;
    }
    const EditRow& cells = (*tab_.result()->rows)[size_t(row)];
    // A row shorter than the column list counts as holding NULL in the missing cells, which also
    // keeps the index inside the row.
    const std::optional<QString> original = size_t(index) < cells.size() ? cells[size_t(index)] : std::nullopt;
    // The key takes the name from the result's own column list, not the caller's argument, so one
    // cell has one key.
    const GridCellKey key{row, columns.at(index)};
    QHash<GridCellKey, std::optional<QString>> edits = pendingCellEdits_;
    // Typing the loaded value back unstages the cell: changing "a" to "b" and then to "a" leaves
    // no edit and no needless UPDATE.
    if (value == original)
        edits.remove(key);
    else
        edits.insert(key, value);
    setPendingCellEdits(edits);
}

// Checks everything and builds the whole batch before raising applyingEdits_, so each early return
// leaves the staged changes as they were and the model open to further staging.
void DatabaseEditsModel::applyEdits() {
    if (applyingEdits_ || !tab_.hasStagedEdits()) return;
    // The target is worked out again rather than kept from staging time, because the connection
    // may have become read-only or a run may have started since.
    const std::optional<EditTarget> target = editTarget();
    if (!target || !tab_.connectionState().session()) return;
    const SQLEngineSpec* s = tab_.spec();
    if (!s || !tab_.result() || !tab_.result()->columns || !tab_.result()->rows) return;

    const QStringList columns = *tab_.result()->columns;
    // Columns and rows are copied because the reply arrives later, when the tab may already show
    // another result. The copies serve both the key predicates here and the patching afterwards.
    const std::vector<EditRow> rows = *tab_.result()->rows;
    const int n = int(rows.size());
    const QString table = s->quoteTablePath(target->schema, target->name);

    // PostgreSQL text ends at NUL: a value holding one would be cut short and reported as saved.
    if (tab_.engine() && tab_.engine()->value() == SQLEngine::postgres) {
        // Returns true once it has set the error, and the caller then gives up the whole apply.
        // Columns the tab reports as binary are exempt, since the limit concerns text.
        const auto refuseNul = [&](const QString& column, const std::optional<QString>& value) {
            if (!value || !value->contains(QChar(u'\0')) || tab_.isBinaryColumn(column)) return false;
            setApplyError(QStringLiteral("PostgreSQL text cannot hold a NUL character (column \u201C%1\u201D); "
                                         "nothing was applied.")
                              .arg(column));
            return true;
        };
        for (auto it = pendingCellEdits_.cbegin(); it != pendingCellEdits_.cend(); ++it)
            if (refuseNul(it.key().column, it.value())) return;
        for (const QList<std::optional<QString>>& newRow : std::as_const(pendingInsertRows_))
            for (qsizetype i = 0; i < newRow.size() && i < columns.size(); ++i)
                if (refuseNul(columns.at(i), newRow.at(i))) return;
    }

    // Updates: rows ascending, columns by name within a row.
    QMap<int, QMap<QString, std::optional<QString>>> byRow;
    // Edits are gathered so that each row gets one UPDATE: edits to (4, b), (1, a) and (4, a)
    // become one statement for row 1 and one for row 4 that sets a and b together.
    for (auto it = pendingCellEdits_.cbegin(); it != pendingCellEdits_.cend(); ++it)
        byRow[it.key().row].insert(it.key().column, it.value());
    QList<SQLSession::BatchStatement> updates;
    for (auto group = byRow.cbegin(); group != byRow.cend(); ++group) {
        if (group.key() >= n) continue;
        // The predicate is built from the loaded rows, not the staged values, so a row whose key
        // column was edited is still looked up by the key it had when it was read.
        const auto predicate = rowKeyPredicate(group.key(), target->keyColumns, columns, rows, *s);
        if (!predicate) continue;
        QStringList sets;
        SQLSession::BatchStatement st;
        for (auto cell = group->cbegin(); cell != group->cend(); ++cell) {
            sets.append(s->quoteIdentifier(cell.key()) + QStringLiteral(" = ?"));
            st.params.append(cell.value());
        }
        st.sql = QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + sets.join(QStringLiteral(", ")) +
                 QStringLiteral(" WHERE ") + predicate->condition;
        // Placeholders are filled by position, so the key values must follow the SET values, just
        // as WHERE follows SET in the text.
        st.params.append(predicate->params);
        // One statement stands for one grid row, so exactly one changed row is expected.
        st.expect = 1;
        updates.append(st);
    }

    QList<int> marked(pendingDeleteRows_.cbegin(), pendingDeleteRows_.cend());
    // A QSet has no defined order; sorting makes the DELETE statements run in row order, the same
    // way each time.
    std::sort(marked.begin(), marked.end());
    QList<SQLSession::BatchStatement> deletes;
    for (int row : std::as_const(marked)) {
        if (row >= n) continue;
        const auto predicate = rowKeyPredicate(row, target->keyColumns, columns, rows, *s);
        if (!predicate) continue;
        deletes.append({QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE ") + predicate->condition,
                        predicate->params, 1});
    }

    QList<SQLSession::BatchStatement> inserts;
    for (const QList<std::optional<QString>>& newRow : std::as_const(pendingInsertRows_)) {
        QStringList names, marks;
        QList<std::optional<QString>> values;
        // Names, marks and values grow together, so they stay aligned. With columns id, name and
        // note and the values NULL, "Ann" and NULL, only name is listed, with one placeholder and
        // one parameter.
        for (qsizetype i = 0; i < newRow.size() && i < columns.size(); ++i) {
            // NULL entries stay out of the statement, so the column's default applies.
            if (!newRow.at(i)) continue;
            names.append(s->quoteIdentifier(columns.at(i)));
            marks.append(QStringLiteral("?"));
            values.append(newRow.at(i));
        }
        // A row of NULLs alone would give an INSERT with empty column and value lists. It stops
        // the whole apply, and as the batch has not been handed over yet, the updates and deletes
        // built above are not sent either.
        if (names.isEmpty()) {
            setApplyError(QStringLiteral("A new row has no values; fill in at least one column or discard it."));
            return;
        }
        inserts.append({QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") +
                            names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                            marks.join(QStringLiteral(", ")) + u')',
                        values, 1});
    }

    // Deletes come before inserts so that a new row can take the key of a row discarded in the
    // same batch.
    const QList<SQLSession::BatchStatement> batch = updates + deletes + inserts;
    if (batch.isEmpty()) return;

    // Adding or discarding rows changes which rows the result holds, so finishApply() must read it
    // again; cell edits alone can be patched in.
    const bool rowsChanged = !pendingInsertRows_.isEmpty() || !pendingDeleteRows_.isEmpty();
    setApplyingEdits(true);
    // These figures count grid rows, not cells: three edited cells in one row add one to the
    // updated figure.
    const qint64 updated = byRow.size(), inserted = pendingInsertRows_.size(), deleted = pendingDeleteRows_.size();
    const QString summary = target->table + QStringLiteral(": ") + QString::number(updated) +
                            QStringLiteral(" updated, ") + QString::number(inserted) + QStringLiteral(" inserted, ") +
                            QString::number(deleted) + QStringLiteral(" deleted");
    const QString connectionName = tab_.connection() ? tab_.connection()->name() : QString();
    const AnalyticsParameters extras = applyWithoutPreviewProperties(updated, inserted, deleted);
    const QString engineRaw = tab_.engine()->rawValue();
    // Remembered so that finishApply() can tell whether the shown result is still the one the
    // edits were made on.
    const quint64 generation = tab_.resultGeneration();
    const qint64 count = batch.size();
    // Stays empty when a browsed table is edited. In query mode it pins the statement result by
    // id, because the selected index can point to another result by the time the reply arrives.
    std::optional<QUuid> resultId;
    if (tab_.mode() == DetailMode::query && tab_.queryMode().selectedResultIndex() >= 0 &&
        tab_.queryMode().selectedResultIndex() < tab_.queryMode().statementResults().size())
        resultId = tab_.queryMode().statementResults().at(tab_.queryMode().selectedResultIndex()).id;

    // Rows and columns travel with the callback by value, but the staged edits do not:
    // finishApply() reads them from the members, which relies on the staging methods being blocked
    // until then.
    CoreCallExecutor::deliver(
        tab_.connectionState().session()->execBatch(batch), this,
        [this, rowsChanged, summary, connectionName, extras, engineRaw, generation, count, rows, columns,
         resultId](const SQLSession::BatchResult& reply) {
            // A reply that says it failed is a failure even when it names no reason.
            const bool failed = reply.error.has_value() || !reply.ok;
            const std::optional<QString> error =
                failed ? std::optional<QString>(reply.error.value_or(QStringLiteral("unknown"))) : std::nullopt;
            const bool reportsError = error && !error->isEmpty();
            AnalyticsSeam::shared()->send(reportsError ? QStringLiteral("FeatureFailed")
                                                       : QStringLiteral("FeatureUsed"),
                                          featureAnalyticsProperties(QStringLiteral("edit-data"), engineRaw, extras,
                                                                     reportsError ? error : std::nullopt));
            ActivityEvent::record(ActivityCategory::query, QStringLiteral("Applied edits"), summary, connectionName,
                                  count, 0, !failed, failed ? error : std::nullopt);
            if (failed) {
                // The staged changes are kept on failure, so they can be corrected and applied
                // again.
                setApplyError(error);
                setApplyingEdits(false);
                if (reply.inTransaction) tab_.connectionState().setInTransaction(*reply.inTransaction);
                // Handled after the reported transaction state so that a reset has the last word:
                // a new session has no open transaction.
                if (reply.sessionReset) tab_.connectionState().setInTransaction(false);
                return;
            }
            if (reply.inTransaction) tab_.connectionState().setInTransaction(*reply.inTransaction);
            finishApply(rowsChanged, rows, columns, generation, resultId);
        });
}

void DatabaseEditsModel::finishApply(bool rowsChanged, const std::vector<SQLSession::QueryResult::Row>& rows,
                                     const QStringList& columns, quint64 generation,
                                     const std::optional<QUuid>& resultId) {
    // Lowered before anything else, so that staging is open again on every path out of this
    // method.
    setApplyingEdits(false);
    if (!rowsChanged) {
        // Rows are patched only into the result the apply started from; one that replaced it
        // meanwhile (a page, a run, a sort) came from the server or a reorder and is left alone.
        if (generation == tab_.resultGeneration() && tab_.result()) {
            // Starts from the rows the apply was built on and writes each staged value into its
            // cell. Edits whose column or row cannot be found there are skipped, so no index runs
            // out of range.
            std::vector<EditRow> patched = rows;
            for (auto it = pendingCellEdits_.cbegin(); it != pendingCellEdits_.cend(); ++it) {
                const qsizetype index = columnIndex(columns, it.key().column);
                if (index < 0 || it.key().row < 0 || size_t(it.key().row) >= patched.size()) continue;
                EditRow& row = patched[size_t(it.key().row)];
                if (size_t(index) < row.size()) row[size_t(index)] = it.value();
            }
            if (tab_.mode() == DetailMode::query && tab_.queryMode().selectedResultIndex() >= 0 &&
                tab_.queryMode().selectedResultIndex() < tab_.queryMode().statementResults().size()) {
                QList<StatementResult> results = tab_.queryMode().statementResults();
                // The query model holds its own copy of each statement's result, so the patched
                // rows go there as well as into the tab. This copy must come first, because the
                // rows are moved away below.
                results[tab_.queryMode().selectedResultIndex()].result.rows = patched;
                tab_.queryMode().setStatementResults(results);
            }
            tab_.patchResultRows(std::move(patched));
        }
        // Cleared even when the result was replaced and nothing was patched, since the server has
        // already taken these edits.
        setPendingCellEdits({});
        return;
    }
    if (tab_.mode() == DetailMode::content) {
        if (const std::optional<QString> path = tab_.objectPathOf(tab_.selectedNode())) {
            tab_.browser().browse(*path, false);
            return;
        }
    }
    // Only the result the rows were applied to is read again; another one selected meanwhile
    // may be any statement of the script, a write included.
    if (!resultId || tab_.queryMode().selectedResultIndex() < 0 ||
        tab_.queryMode().selectedResultIndex() >= tab_.queryMode().statementResults().size() ||
        tab_.queryMode().statementResults().at(tab_.queryMode().selectedResultIndex()).id != *resultId)
        return;
    // The rerun drops the staged changes itself and puts the fresh rows in the place of the old
    // result. It does nothing while the tab is running or when the statement is not a read.
    tab_.queryMode().rerunSelectedStatement();
}

// A cell read tells its outcome in the staged-edits bar, but a failed Apply's error there is
// the one that matters while its edits stay staged: a read never clears or replaces it.
void DatabaseEditsModel::setCellReadMessage(const std::optional<QString>& message) {
    if (applyError_ && !applyErrorFromCellRead_) return;
    setApplyError(message);
    // Set after setApplyError(), which lowers the flag on every call. A null message therefore
    // clears the text and leaves the flag down.
    applyErrorFromCellRead_ = message.has_value();
}

// Like the setters below, it returns early on an equal value, so listeners hear only of real
// changes, and it stores the value before emitting, so a slot that reads it back sees the new one.
void DatabaseEditsModel::setPendingCellEdits(const QHash<GridCellKey, std::optional<QString>>& value) {
    if (pendingCellEdits_ == value) return;
    pendingCellEdits_ = value;
    Q_EMIT pendingCellEditsChanged();
}

void DatabaseEditsModel::setPendingInsertRows(const QList<QList<std::optional<QString>>>& value) {
    if (pendingInsertRows_ == value) return;
    pendingInsertRows_ = value;
    Q_EMIT pendingInsertRowsChanged();
}

void DatabaseEditsModel::setPendingDeleteRows(const QSet<int>& value) {
    if (pendingDeleteRows_ == value) return;
    pendingDeleteRows_ = value;
    Q_EMIT pendingDeleteRowsChanged();
}

void DatabaseEditsModel::setApplyingEdits(bool value) {
    if (applyingEdits_ == value) return;
    applyingEdits_ = value;
    Q_EMIT applyingEditsChanged();
}

void DatabaseEditsModel::setApplyError(const std::optional<QString>& value) {
    // Lowered before the equality check: if an apply fails with the same text a cell read left
    // behind, nothing is emitted, yet the error now belongs to the apply and later reads leave it
    // alone.
    applyErrorFromCellRead_ = false;
    if (applyError_ == value) return;
    applyError_ = value;
    Q_EMIT applyErrorChanged();
}

#include "moc_DatabaseEditsModel.cpp"
