/*
 * Declares one SQLEngineSpec subclass for each database engine, each turning names, values and
 * column changes into that engine's SQL text. An override marks a point where an engine answers
 * for itself; a method a class leaves out falls back to the base class. The methods are const and
 * return text, so a spec can be asked in any order. Two classes carry state, given at
 * construction: the MySQL backslash mode and the set of system columns a ClickHouse server has. A
 * std::nullopt from a statement method means that no such statement is offered.
 */
#pragma once

// The eight engine descriptions; callers reach them through SQLEngine::spec().

#include "database/session/SqlEngineSpec.h"

// Names go in backquotes, and literals depend on the session's backslash mode, so a spec has to
// match the session its text is sent to. The catalog queries read the session's current database
// through DATABASE() and do not use the schema argument.
class MySQLSpec : public SQLEngineSpec {
public:
    // noBackslashEscapes: the session's sql_mode holds NO_BACKSLASH_ESCAPES, so a backslash in a
    // literal is a plain character and doubling it would change the value.
    explicit MySQLSpec(bool noBackslashEscapes = false) : noBackslashEscapes_(noBackslashEscapes) {}
    SQLEngine engine() const override { return SQLEngine::mysql; }
    // Reads back the mode given at construction. There is no setter, so a session whose sql_mode
    // changes needs a newly built spec.
    bool noBackslashEscapes() const { return noBackslashEscapes_; }
    QString quoteIdentifier(const QString& name) const override;
    // Gives a quoted string in both modes, except that a NUL in a NO_BACKSLASH_ESCAPES session
    // turns the result into a CONCAT(…) call. Callers should treat the result as an expression,
    // not as text that begins and ends with a quote.
    QString quoteLiteral(const QString& value) const override;
    QString binaryLiteral(const QByteArray& bytes) const override;
    std::optional<QString> currentDatabaseQuery() const override;
    std::optional<QString> databasesQuery() const override;
    std::optional<QString> tablesQuery() const override;
    std::optional<QString> viewsQuery() const override;
    std::optional<QString> proceduresQuery() const override;
    std::optional<QString> functionsQuery() const override;
    // Returns a plain QString, not an optional, so an engine has to have an answer. The MySQL,
    // DuckDB and ClickHouse queries give six fields in the same order: name, type, nullability,
    // key, default, extra. Most of these fields carry no alias, so their order is what has to be
    // kept.
    QString columnsQuery(const QString& schema, const QString& table) const override;
    // Names of the server's own databases. MySQL and ClickHouse are the two classes here that
    // override it.
    QSet<QString> hiddenSchemas() const override;
    // Covers all tables at once, where columnsQuery takes one. Its fields are an empty text,
    // table, column, type, nullability and key mark, so the two results cannot be read by the same
    // positions.
    std::optional<QString> allColumnsQuery() const override;
    // Seven fields for each column pair: constraint, an empty text, table, column, an empty text,
    // referenced table, referenced column. A key over two columns takes two rows with the same
    // constraint name.
    std::optional<QString> allForeignKeysQuery() const override;
    std::optional<QString> indexesQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> triggersQuery(const QString& schema, const QString& table) const override;
    // Compares the column as it is with the column as wanted and returns the statements in the
    // order they must run. An empty list means that nothing differs, which is not the same as
    // std::nullopt.
    std::optional<QStringList> alterColumnStatements(const QString& schema, const QString& table,
                                                     const SQLColumn& present,
                                                     const SQLColumnChange& wanted) const override;
    // MySQL index names belong to their table, so the table is part of the statement and cannot be
    // left out.
    std::optional<QString> dropIndexStatement(const QString& schema, const QString& table,
                                              const QString& index) const override;
    std::optional<QString> dropForeignKeyStatement(const QString& schema, const QString& table,
                                                   const QString& constraint) const override;

private:
    // Decides how quoteLiteral treats a backslash: with false, a\b is written 'a\\b'; with true
    // the backslash is left single. The wrong setting would store a different value.
    bool noBackslashEscapes_;
};

// Identifier quoting, row paging, and adding columns, indexes and foreign keys come from the base
// class. Literals, catalog queries, column changes and the dropping of triggers are PostgreSQL's
// own.
class PostgresSpec : public SQLEngineSpec {
public:
    SQLEngine engine() const override { return SQLEngine::postgres; }
    QString quoteLiteral(const QString& value) const override;
    QString binaryLiteral(const QByteArray& bytes) const override;
    std::optional<QString> currentDatabaseQuery() const override;
    std::optional<QString> databasesQuery() const override;
    std::optional<QString> tablesQuery() const override;
    std::optional<QString> viewsQuery() const override;
    std::optional<QString> proceduresQuery() const override;
    std::optional<QString> functionsQuery() const override;
    QString columnsQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> allColumnsQuery() const override;
    std::optional<QString> allForeignKeysQuery() const override;
    std::optional<QString> indexesQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> triggersQuery(const QString& schema, const QString& table) const override;

    std::optional<QStringList> alterColumnStatements(const QString& schema, const QString& table,
                                                     const SQLColumn& present,
                                                     const SQLColumnChange& wanted) const override;
    // A PostgreSQL trigger name is unique within its table, not its schema, so DROP TRIGGER has to
    // name the table as well.
    std::optional<QString> dropTriggerStatement(const QString& schema, const QString& table,
                                                const QString& trigger) const override;

private:
    QString schemaExpression(const QString& schema) const;
};

// Overrides both row-limiting queries, because SQL Server has no LIMIT clause. Foreign key and
// trigger statements are left to the base class.
class SQLServerSpec : public SQLEngineSpec {
public:
    SQLEngine engine() const override { return SQLEngine::sqlserver; }
    QString quoteIdentifier(const QString& name) const override;
    QString quoteLiteral(const QString& value) const override;
    QString binaryLiteral(const QByteArray& bytes) const override;
    // In SQL Server, OFFSET … FETCH is part of the ORDER BY clause, so a page without a given
    // order needs care of its own. The order is optional here, and std::nullopt is a case to keep
    // working.
    QString pageQueryOf(const QString& quotedTable, qint64 limit, qint64 offset,
                        const std::optional<QString>& order) const override;
    QString matchingRowsQueryOf(const QString& quotedTable, const QString& condition, qint64 limit) const override;
    std::optional<QString> currentDatabaseQuery() const override;
    std::optional<QString> databasesQuery() const override;
    std::optional<QString> tablesQuery() const override;
    std::optional<QString> viewsQuery() const override;
    std::optional<QString> proceduresQuery() const override;
    std::optional<QString> functionsQuery() const override;
    QString columnsQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> allColumnsQuery() const override;
    std::optional<QString> allForeignKeysQuery() const override;
    std::optional<QString> indexesQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> triggersQuery(const QString& schema, const QString& table) const override;

    // SQL Server's ALTER TABLE takes ADD without the word COLUMN, which it rejects.
    std::optional<QString> addColumnStatement(const QString& schema, const QString& table, const QString& column,
                                              const QString& type, bool nullable,
                                              const std::optional<QString>& defaultValue) const override;
    // A default in SQL Server is a constraint of its own, not part of the column definition, so
    // ALTER COLUMN alone cannot change one along with the type.
    std::optional<QStringList> alterColumnStatements(const QString& schema, const QString& table,
                                                     const SQLColumn& present,
                                                     const SQLColumnChange& wanted) const override;
    // SQL Server index names are unique within a table, so the table is needed here too.
    std::optional<QString> dropIndexStatement(const QString& schema, const QString& table,
                                              const QString& index) const override;

private:
    QString objectLiteral(const QString& schema, const QString& table) const;
};

// Has no override for databasesQuery, so the base class answers that one. Both row-limiting
// queries are overridden, as Oracle has no LIMIT clause.
class OracleSpec : public SQLEngineSpec {
public:
    SQLEngine engine() const override { return SQLEngine::oracle; }
    QString binaryLiteral(const QByteArray& bytes) const override;
    QString pageQueryOf(const QString& quotedTable, qint64 limit, qint64 offset,
                        const std::optional<QString>& order) const override;
    QString matchingRowsQueryOf(const QString& quotedTable, const QString& condition, qint64 limit) const override;
    std::optional<QString> currentDatabaseQuery() const override;
    std::optional<QString> tablesQuery() const override;
    std::optional<QString> viewsQuery() const override;
    std::optional<QString> proceduresQuery() const override;
    std::optional<QString> functionsQuery() const override;
    QString columnsQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> allColumnsQuery() const override;
    std::optional<QString> allForeignKeysQuery() const override;
    std::optional<QString> indexesQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> triggersQuery(const QString& schema, const QString& table) const override;

    // Oracle, too, writes ADD without COLUMN, and in a column definition it wants DEFAULT ahead of
    // NOT NULL.
    std::optional<QString> addColumnStatement(const QString& schema, const QString& table, const QString& column,
                                              const QString& type, bool nullable,
                                              const std::optional<QString>& defaultValue) const override;
    // The present state matters as much as the wanted one: Oracle refuses to set NOT NULL on a
    // column that already has it, or NULL on one that is already nullable.
    std::optional<QStringList> alterColumnStatements(const QString& schema, const QString& table,
                                                     const SQLColumn& present,
                                                     const SQLColumnChange& wanted) const override;
    // prefix + "owner NOT IN (…24 owners…) AND " + prefix + "owner NOT LIKE 'APEX%'"; the
    // unprefixed form is built once.
    static QString systemSchemaFilter(const QString& prefix);

private:
    QString ownerCondition(const QString& schema, const QString& table) const;
};

// Current database, database list, procedures and functions have no override and stay with the
// base class. Foreign keys are listed for one table by foreignKeysQuery and for all tables by
// allForeignKeysQuery.
class SQLiteSpec : public SQLEngineSpec {
public:
    SQLEngine engine() const override { return SQLEngine::sqlite; }
    QString quoteLiteral(const QString& value) const override;
    std::optional<QString> tablesQuery() const override;
    std::optional<QString> viewsQuery() const override;
    QString columnsQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> allColumnsQuery() const override;
    std::optional<QString> allForeignKeysQuery() const override;
    std::optional<QString> indexesQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> foreignKeysQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> triggersQuery(const QString& schema, const QString& table) const override;
    // SQLite's ALTER TABLE can rename a column but has no clause for changing its type or default.
    std::optional<QStringList> alterColumnStatements(const QString& schema, const QString& table,
                                                     const SQLColumn& present,
                                                     const SQLColumnChange& wanted) const override;
    // SQLite takes foreign keys as part of the table definition; its ALTER TABLE cannot add one to
    // an existing table.
    std::optional<QString> addForeignKeyStatement(const QString& schema, const QString& table,
                                                  const QString& constraint, const QStringList& columns,
                                                  const QString& referencedPath,
                                                  const QStringList& referencedColumns) const override;
    std::optional<QString> dropForeignKeyStatement(const QString& schema, const QString& table,
                                                   const QString& constraint) const override;
};

// Quoting of names and text values is inherited, while binary values have their own literal. The
// table and view queries are static so that they can be used without a DuckDBSpec object.
class DuckDBSpec : public SQLEngineSpec {
public:
    SQLEngine engine() const override { return SQLEngine::duckdb; }
    QString binaryLiteral(const QByteArray& bytes) const override;
    std::optional<QString> tablesQuery() const override;
    std::optional<QString> viewsQuery() const override;
    QString columnsQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> allColumnsQuery() const override;
    std::optional<QString> allForeignKeysQuery() const override;
    std::optional<QString> indexesQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> foreignKeysQuery(const QString& schema, const QString& table) const override;

    std::optional<QStringList> alterColumnStatements(const QString& schema, const QString& table,
                                                     const SQLColumn& present,
                                                     const SQLColumnChange& wanted) const override;
    // Takes the full key description because the base signature asks for it; DuckDB's version
    // reads none of it and answers std::nullopt.
    std::optional<QString> addForeignKeyStatement(const QString& schema, const QString& table,
                                                  const QString& constraint, const QStringList& columns,
                                                  const QString& referencedPath,
                                                  const QStringList& referencedColumns) const override;
    std::optional<QString> dropForeignKeyStatement(const QString& schema, const QString& table,
                                                   const QString& constraint) const override;
    // Shared with Athena, whose information_schema answers the same two statements.
    static QString baseTablesQuery();
    static QString viewTablesQuery();
};

// Which columns a ClickHouse server's system.columns has: older servers have no `position`
// (columns come in the table's own order) and may have no `is_in_primary_key` (the key is read
// from system.tables instead).
struct ClickHouseSystemColumns {
    // When false, columnsQuery and allColumnsQuery add no ORDER BY, since naming a missing column
    // would make the whole query fail.
    bool position = true;
    // When false, the key mark comes from the primary_key text in system.tables: by a subquery for
    // one table, by a join for all of them. The flags are independent, so all four combinations
    // must give working SQL.
    bool primaryKeyFlag = true;
};

// Carries the server's set of system columns, so one spec suits one server's catalog. Built
// without arguments, it assumes that both columns are there; an older server has to be described
// when the spec is made.
class ClickHouseSpec : public SQLEngineSpec {
public:
    using Columns = ClickHouseSystemColumns;
    explicit ClickHouseSpec(Columns columns = {}) : columns_(columns) {}
    SQLEngine engine() const override { return SQLEngine::clickhouse; }
    QString binaryLiteral(const QByteArray& bytes) const override;
    // Returns a copy of the flags, so changing the result does not affect the spec.
    Columns systemColumns() const { return columns_; }
    // Differs from backquotedIdentifier: backslashes are escaped as well, and a backquote gets a
    // backslash instead of being doubled.
    QString quoteIdentifier(const QString& name) const override;
    QString quoteLiteral(const QString& value) const override;
    // Numbers bare for integer and float columns: a quoted '1' is a String, which the server
    // refuses for a UInt32 column in VALUES.
    QString typedLiteral(const QString& value, const QString& columnType) const override;
    std::optional<QString> currentDatabaseQuery() const override;
    std::optional<QString> databasesQuery() const override;
    std::optional<QString> tablesQuery() const override;
    std::optional<QString> viewsQuery() const override;
    std::optional<QString> functionsQuery() const override;
    QString columnsQuery(const QString& schema, const QString& table) const override;
    QSet<QString> hiddenSchemas() const override;
    std::optional<QString> allColumnsQuery() const override;
    std::optional<QString> indexesQuery(const QString& schema, const QString& table) const override;
    std::optional<QStringList> alterColumnStatements(const QString& schema, const QString& table,
                                                     const SQLColumn& present,
                                                     const SQLColumnChange& wanted) const override;
    // Answers std::nullopt, as does dropIndexStatement, although indexesQuery does list the
    // data-skipping indexes a table has.
    std::optional<QString> createIndexStatement(const QString& schema, const QString& table, const QString& index,
                                                const QStringList& columns, bool unique) const override;
    std::optional<QString> dropIndexStatement(const QString& schema, const QString& table,
                                              const QString& index) const override;

private:
    // Read when the column queries are built and changed by no method, so the same call gives the
    // same text throughout the spec's life.
    Columns columns_;
};

// Athena queries files through table definitions and has no indexes or triggers, which is what
// several of the overridden statement methods are about. Literals and identifier quoting come from
// the base class.
class AthenaSpec : public SQLEngineSpec {
public:
    SQLEngine engine() const override { return SQLEngine::athena; }
    // Athena wants OFFSET ahead of LIMIT, the reverse of the order that MySQL and SQLite use.
    QString pageQueryOf(const QString& quotedTable, qint64 limit, qint64 offset,
                        const std::optional<QString>& order) const override;
    std::optional<QString> tablesQuery() const override;
    std::optional<QString> viewsQuery() const override;
    QString columnsQuery(const QString& schema, const QString& table) const override;
    std::optional<QString> allColumnsQuery() const override;
    std::optional<QString> createIndexStatement(const QString& schema, const QString& table, const QString& index,
                                                const QStringList& columns, bool unique) const override;
    std::optional<QString> dropIndexStatement(const QString& schema, const QString& table,
                                              const QString& index) const override;
    std::optional<QString> addForeignKeyStatement(const QString& schema, const QString& table,
                                                  const QString& constraint, const QStringList& columns,
                                                  const QString& referencedPath,
                                                  const QStringList& referencedColumns) const override;
    std::optional<QString> dropForeignKeyStatement(const QString& schema, const QString& table,
                                                   const QString& constraint) const override;
    std::optional<QString> dropTriggerStatement(const QString& schema, const QString& table,
                                                const QString& trigger) const override;
};

// Backquoted identifiers and backslash-aware literals (MySQL and ClickHouse read "\'" inside a
// literal as a quote, so a value's own backslashes are doubled too).
QString backquotedIdentifier(const QString& name);
// Right only where the server reads a backslash as an escape. For MySQL, go through
// MySQLSpec::quoteLiteral, which checks the session's mode first; called directly, this would
// double backslashes that a NO_BACKSLASH_ESCAPES session takes as they are.
QString backslashDoubledLiteral(const QString& value);
