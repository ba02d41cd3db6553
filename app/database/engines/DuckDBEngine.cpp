/*
 * Builds DuckDB's SQL text from two sources: information_schema for tables, views and columns, and
 * the duckdb_constraints() and duckdb_indexes() functions for keys and indexes. The schema
 * argument is not used by the catalog queries, which select by table name. Column changes go
 * through the inherited alterColumnSteps, and foreign keys can be listed but not added or dropped.
 */
#include "database/engines/EngineDescriptions.h"

QString DuckDBSpec::baseTablesQuery() {
    return QStringLiteral(
        "SELECT table_name FROM information_schema.tables WHERE table_type='BASE TABLE' ORDER BY table_name");
}

QString DuckDBSpec::viewTablesQuery() {
    return QStringLiteral(
        "SELECT table_name FROM information_schema.tables WHERE table_type='VIEW' ORDER BY table_name");
}

QString DuckDBSpec::binaryLiteral(const QByteArray& bytes) const {
    QString out = QStringLiteral("'");
    // Each byte is written as an escape, printable ones too, so a quote or backslash in the data
    // cannot end the literal. The bytes 27 41 become '\x27\x41'::BLOB. Hexing a one-byte array
    // keeps the leading zero of small values.
    for (const char c : bytes) out += QStringLiteral("\\x") + QString::fromLatin1(QByteArray(1, c).toHex().toUpper());
    return out + QStringLiteral("'::BLOB");
}

std::optional<QString> DuckDBSpec::tablesQuery() const { return baseTablesQuery(); }

std::optional<QString> DuckDBSpec::viewsQuery() const { return viewTablesQuery(); }

QString DuckDBSpec::columnsQuery(const QString&, const QString& table) const {
    // The key mark comes from EXISTS, so a column yields one row however many constraints its
    // table has. list_contains finds the column inside a key of several columns, and COALESCE
    // turns a missing default into empty text.
    return QStringLiteral("SELECT c.column_name, c.data_type, c.is_nullable, CASE WHEN EXISTS (SELECT 1 FROM "
                          "duckdb_constraints() k WHERE k.table_name = c.table_name AND k.constraint_type = 'PRIMARY "
                          "KEY' AND list_contains(k.constraint_column_names, c.column_name)) THEN 'PRI' ELSE '' END, "
                          "COALESCE(c.column_default,''), '' FROM information_schema.columns c WHERE c.table_name=") +
           quoteLiteral(table) + QStringLiteral(" ORDER BY c.ordinal_position");
}

std::optional<QString> DuckDBSpec::allColumnsQuery() const {
    // The same key test as in columnsQuery, for all tables in one query. Rows begin with an empty
    // field and the table name, and leave out the default and extra fields.
    return QStringLiteral("SELECT '', c.table_name, c.column_name, c.data_type, c.is_nullable, CASE WHEN EXISTS "
                          "(SELECT 1 FROM duckdb_constraints() k WHERE k.table_name = c.table_name AND "
                          "k.constraint_type = 'PRIMARY KEY' AND list_contains(k.constraint_column_names, "
                          "c.column_name)) THEN 'PRI' ELSE '' END FROM information_schema.columns c ORDER BY "
                          "c.table_name, c.ordinal_position");
}

std::optional<QString> DuckDBSpec::allForeignKeysQuery() const {
    // The two unnest calls advance together, giving one row for each column pair. A key on orders
    // (a, b) to items (x, y) with constraint_index 3 gives two rows named orders.fk3, one for a
    // and x, one for b and y.
    return QStringLiteral("SELECT table_name || '.fk' || constraint_index, '', table_name, "
                          "unnest(constraint_column_names), '', referenced_table, unnest(referenced_column_names) "
                          "FROM duckdb_constraints() WHERE constraint_type = 'FOREIGN KEY'");
}

std::optional<QString> DuckDBSpec::indexesQuery(const QString&, const QString& table) const {
    return QStringLiteral("SELECT index_name AS Name, CASE WHEN is_unique THEN 'YES' ELSE 'NO' END AS \"Unique\", "
                          "sql AS Definition FROM duckdb_indexes() WHERE table_name = ") +
           quoteLiteral(table) + QStringLiteral(" ORDER BY index_name");
}

std::optional<QString> DuckDBSpec::foreignKeysQuery(const QString&, const QString& table) const {
    // Here a key stays on one row, with its column lists joined into text: "a, b" under Name and
    // "items(x, y)" under References.
    return QStringLiteral("SELECT array_to_string(constraint_column_names, ', ') AS Name, referenced_table || '(' || "
                          "array_to_string(referenced_column_names, ', ') || ')' AS \"References\", constraint_name "
                          "AS Constraint FROM duckdb_constraints() WHERE constraint_type = 'FOREIGN KEY' AND "
                          "table_name = ") +
           quoteLiteral(table) + QStringLiteral(" ORDER BY constraint_index");
}

std::optional<QStringList> DuckDBSpec::alterColumnStatements(const QString& schema, const QString& table,
                                                             const SQLColumn& present,
                                                             const SQLColumnChange& wanted) const {
    return alterColumnSteps(schema, table, present, wanted);
}

// DuckDB takes foreign keys in CREATE TABLE and not through ALTER TABLE, so this and
// dropForeignKeyStatement answer std::nullopt for all arguments.
std::optional<QString> DuckDBSpec::addForeignKeyStatement(const QString&, const QString&, const QString&,
                                                          const QStringList&, const QString&,
                                                          const QStringList&) const {
    return std::nullopt;
}

std::optional<QString> DuckDBSpec::dropForeignKeyStatement(const QString&, const QString&, const QString&) const {
    return std::nullopt;
}
