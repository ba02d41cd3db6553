/*
 * Turns a cell of the shown result into a further query: one that opens the row a foreign key
 * points to, or one that reads the cell's full value again from the server. Foreign keys come from
 * the metadata cache and the identity of a row from the edit target's key columns, so without them
 * these methods return nothing or do nothing. Statements are put together with the engine's own
 * quoting. Value reads are asynchronous and pass through a CellReads ledger, which drops answers
 * that were overtaken.
 */
#include "common/text/ImageFormat.h"
#include "connect/CoreCallExecutor.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/analytics/FeatureAnalytics.h"

QHash<QString, QString> DatabaseTabModel::foreignKeyTargets() const {
    QHash<QString, QString> out;
    // The node's schema and name apart: a name may hold dots of its own.
    const std::optional<DatabaseStructureModel::StructureTable> table = structure_.structureTable();
    // The cache is absent before the first successful connect, so an empty result can also mean
    // that keys are not known yet.
    if (!table || !connectionState_.metadata()) return out;
    for (const SchemaMetadata::ForeignKey& key :
         connectionState_.metadata()->foreignKeysOf(table->schema, table->name)) {
        const QString base = key.toSchema.isEmpty() ? key.toTable : key.toSchema + u'.' + key.toTable;
        for (qsizetype j = 0; j < key.fromColumns.size(); ++j) {
            // A key may leave its target columns out. With columns a and b pointing to shop.orders
            // and only "id" named, a maps to "shop.orders.id" and b to "shop.orders".
            const bool named = j < key.toColumns.size() && !key.toColumns.at(j).isEmpty();
            // insert replaces an existing entry, so a column that is part of several keys ends up
            // with the last one's target.
            out.insert(key.fromColumns.at(j), named ? base + u'.' + key.toColumns.at(j) : base);
        }
    }
    return out;
}

void DatabaseTabModel::followForeignKey(const QString& column, const std::optional<QString>& value) {
    // A NULL refers to no row, so there is nothing to follow.
    if (!value) return;
    const std::optional<DatabaseStructureModel::StructureTable> table = structure_.structureTable();
    const SQLEngineSpec* s = spec();
    if (!table || !s || !connectionState_.metadata()) return;
    std::optional<SchemaMetadata::ForeignKey> key;
    for (const SchemaMetadata::ForeignKey& k : connectionState_.metadata()->foreignKeysOf(table->schema, table->name))
        if (!key && columnIndex(k.fromColumns, column) >= 0) key = k;
    if (!key) return;
    // The column's place in the key picks its partner on the other side. Only this pair goes into
    // the WHERE, so a key of several columns may bring up more than one row.
    const qsizetype position = qMax<qsizetype>(0, columnIndex(key->fromColumns, column));
    QString referenced = position < key->toColumns.size() ? key->toColumns.at(position) : QString();
    // A key without a named target column refers to the target's primary key. It is looked up by
    // exact schema and name first, then by path, and the first column is taken.
    if (referenced.isEmpty()) {
        QStringList primary;
        if (const auto target = connectionState_.metadata()->exactTable(key->toSchema, key->toTable)) {
            for (const SchemaMetadata::Column& c : target->columns)
                if (c.isPrimaryKey) primary << c.name;
        } else {
            primary = connectionState_.metadata()->primaryKeyColumns(key->toPath());
        }
        if (!primary.isEmpty()) referenced = primary.first();
    }
    // With no column to compare, no statement is built and the tab stays as it is.
    if (referenced.isEmpty()) return;
    // The engine's own literal: on engines that read backslash escapes a value cannot end it early.
    const QString statement = QStringLiteral("SELECT * FROM ") + s->quoteTablePath(key->toSchema, key->toTable) +
                              QStringLiteral(" WHERE ") + s->quoteIdentifier(referenced) + QStringLiteral(" = ") +
                              s->quoteLiteral(*value);
    if (mode_ != DetailMode::query) setMode(DetailMode::query);
    // Puts the statement in the query editor too, so the user sees what was run and can change it.
    queryMode_.setQuery(statement);
    // Handed to the run as the one statement it is: splitting it again could cut a literal
    // where the splitter reads the engine's escapes differently from the server.
    queryMode_.runStatements({SQLStatementSplitter::Statement{statement, 1}});
}

// Builds the SELECT that reads one cell again, or nothing if its row cannot be identified. With
// key column id holding 7, column photo gives SELECT photo FROM the table WHERE id = 7, each part
// quoted by the engine.
std::optional<QString> DatabaseTabModel::cellValueQuery(int row, const QString& column) const {
    const SQLEngineSpec* s = spec();
    if (!s) return std::nullopt;
    const std::optional<EditTarget> target = edits_.editTarget();
    if (!target || !result_ || !result_->columns || !result_->rows) return std::nullopt;
    // The negative test comes first, since converting -1 to size_t would give a huge number.
    if (row < 0 || size_t(row) >= result_->rows->size()) return std::nullopt;
    const QStringList& columns = *result_->columns;
    if (columnIndex(columns, column) < 0) return std::nullopt;
    const SQLSession::QueryResult::Row& cells = (*result_->rows)[size_t(row)];
    QStringList parts;
    for (const QString& key : target->keyColumns) {
        const qsizetype index = columnIndex(columns, key);
        // Each key column must be in the result with a value. A NULL key cannot be matched with
        // "=", and leaving it out could select other rows.
        if (index < 0 || size_t(index) >= cells.size() || !cells[size_t(index)]) return std::nullopt;
        parts.append(s->quoteIdentifier(key) + QStringLiteral(" = ") + s->quoteLiteral(*cells[size_t(index)]));
    }
    return QStringLiteral("SELECT ") + s->quoteIdentifier(column) + QStringLiteral(" FROM ") +
           s->quoteTablePath(target->schema, target->name) + QStringLiteral(" WHERE ") +
           parts.join(QStringLiteral(" AND "));
}

QString DatabaseTabModel::cellLabel(int row, const QString& column) const {
    const std::optional<EditTarget> target = edits_.editTarget();
    if (!target || !result_ || !result_->columns || !result_->rows || row < 0 || size_t(row) >= result_->rows->size())
        return column;
    const SQLSession::QueryResult::Row& cells = (*result_->rows)[size_t(row)];
    QStringList parts;
    for (const QString& key : target->keyColumns) {
        const qsizetype index = columnIndex(*result_->columns, key);
        // Unlike cellValueQuery, a missing or NULL key cell is merely skipped, because this is
        // only a label. A full one reads "users.photo (id 7)".
        if (index < 0 || size_t(index) >= cells.size() || !cells[size_t(index)]) continue;
        parts.append(key + u' ' + *cells[size_t(index)]);
    }
    QString label = target->table + u'.' + column;
    if (!parts.isEmpty()) label += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + u')';
    return label;
}

void DatabaseTabModel::fetchCellValue(int row, const QString& column,
                                      std::function<void(std::optional<QByteArray>)> done) {
    // The statement itself serves as the ledger key, so readings of different cells are kept
    // apart. If there is none, the key is empty, but the call below returns before using it.
    fetchCellValue(row, column, cellReads_, cellValueQuery(row, column).value_or(QString()), std::move(done));
}

void DatabaseTabModel::fetchCellValue(int row, const QString& column, CellReads& reads, const QString& key,
                                      std::function<void(std::optional<QByteArray>)> done) {
    const std::optional<QString> statement = cellValueQuery(row, column);
    if (!connectionState_.session() || !statement || !engine_) {
        // Answered at once, before a ticket is drawn, so the ledger holds no entry for a read that
        // never started.
        if (done) done(std::nullopt);
        return;
    }
    const QString engineRaw = engine_->rawValue();
    // Drawn before the request goes out; the delivery hands it back to end(), which tells whether
    // this reading is still the awaited one. For an overtaken reading done is not called at all,
    // so callers must not count on an answer.
    const quint64 ticket = reads.begin(key);
    CoreCallExecutor::deliver(
        connectionState_.session()->valueBytes(*statement), this,
        [this, engineRaw, ledger = QPointer<CellReads>(&reads), key, ticket,
         done = std::move(done)](const SQLSession::ValueFetch& fetch) {
            // An earlier reading landing after a later click would bring back what that click
            // replaced, or a message about a read nobody waits for.
            if (!ledger || !ledger->end(key, ticket)) return;
            switch (fetch.kind) {
            case SQLSession::ValueFetch::Kind::bytes: {
                edits_.setCellReadMessage(std::nullopt);
                // The format decides only which usage event is sent; done gets the same bytes
                // either way.
                const std::optional<ImageFormat> format = ImageFormat::sniff(fetch.data);
                const AnalyticsParameters properties =
                    format ? featureAnalyticsProperties(QStringLiteral("image-preview"), engineRaw,
                                                        {{QStringLiteral("Format"), imageFormatName(*format)}})
                           : featureAnalyticsProperties(QStringLiteral("cell-view"), engineRaw,
                                                        {{QStringLiteral("Editable"), QStringLiteral("false")}});
                AnalyticsSeam::shared()->send(QStringLiteral("FeatureUsed"), properties);
                if (done) done(fetch.data);
                return;
            }
            case SQLSession::ValueFetch::Kind::failure:
                edits_.setCellReadMessage(fetch.message);
                AnalyticsSeam::shared()->send(
                    QStringLiteral("FeatureFailed"),
                    featureAnalyticsProperties(QStringLiteral("cell-view"), engineRaw, {}, fetch.message));
                if (done) done(std::nullopt);
                return;
            case SQLSession::ValueFetch::Kind::null:
                // NULL is an answer and not a failure: the user gets a message, but no failure
                // event is sent.
                edits_.setCellReadMessage(QStringLiteral("That value is NULL, so there is nothing to open."));
                if (done) done(std::nullopt);
                return;
            }
        });
}
