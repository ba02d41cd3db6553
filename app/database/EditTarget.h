#pragma once

#include "database/SchemaMetadata.h"
#include "database/session/SqlEngine.h"
#include "database/session/SqlReplies.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class SQLEngineSpec;

// The table and primary-key columns through which the shown result can be edited.
struct EditTarget {
    QString schema;  // as the schema metadata spells it; empty where it has none
    QString name;
    QString table;           // schema.name, or the name alone; never quoted
    QStringList keyColumns;  // in the table's column order; never empty

    bool operator==(const EditTarget&) const = default;
};

// The WHERE condition that picks one shown row, with its "?" values in order.
struct RowKeyPredicate {
    QString condition;
    QList<std::optional<QString>> params;
};

// The table reference written after the top-level FROM of a plain single-table SELECT; none for
// any other statement (a join, a list of tables, a subquery in FROM, a set operation, grouping,
// DISTINCT, expressions or aliases in the select list). Parentheses, quotes and comments are
// looked through, never into.
std::optional<QString> singleTableName(const QString& statement);

// Two names equal ignoring letter case.
bool hasDuplicateColumnNames(const QStringList& names);

// The index of `column` among `columns` ignoring letter case; -1 when absent.
qsizetype columnIndex(const QStringList& columns, const QString& column);

// The condition for existing row `row` of the result; none when a key column is missing from
// the columns or the row is outside the rows. Values only ever travel as parameters.
std::optional<RowKeyPredicate> rowKeyPredicate(int row, const QStringList& keyColumns, const QStringList& columns,
                                               const std::vector<SQLQueryResult::Row>& rows, const SQLEngineSpec& spec);

// The identifiers of a table reference as written in SQL, quotes taken off ("a.b"."c" is two
// parts); none when a quote is left open or a part is empty.
std::optional<QStringList> writtenReferenceParts(const QString& written);

// False for the engines whose schema metadata carries no schemas (one database per session).
bool metadataHasSchemas(SQLEngine engine);

// The table a reference typed in a statement may edit. A bare name follows the metadata's name
// lookup (and must name at most one table); a qualified one must match a table's path exactly,
// or, where the metadata has no schemas, be qualified with `database` (the one the tab is on).
std::optional<SchemaMetadata::Table> editableTableForReference(const SchemaMetadata& metadata, const QString& written,
                                                               SQLEngine engine, const QString& database);

// The target of a table: its primary-key columns in table order, each present (ignoring case)
// among the result's columns; none without a key or when one is missing.
std::optional<EditTarget> editTargetOf(const SchemaMetadata::Table& table, const QStringList& resultColumns);
