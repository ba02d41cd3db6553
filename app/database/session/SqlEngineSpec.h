#pragma once

#include "database/session/SqlEngine.h"
#include "database/session/SqlSession.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The column an edit asks for; a default that is absent or empty means none.
struct SQLColumnChange {
    QString name;
    QString type;
    bool nullable = true;
    std::optional<QString> defaultValue;
};

// What one engine's SQL looks like: quoting, the page, count and matching-rows statements, the
// catalog statements and the schemas to hide. Descriptions hold no state (SQLEngine::spec()
// hands out one shared immutable value per engine) and never touch a server. A member an
// engine has no statement for answers none; callers leave that feature out.
class SQLEngineSpec {
public:
    virtual ~SQLEngineSpec() = default;

    virtual SQLEngine engine() const = 0;

    // The name in the engine's identifier quotes, the closing quote doubled inside.
    virtual QString quoteIdentifier(const QString& name) const;
    // Typed text: split at every dot (empty parts kept), each part quoted.
    QString quotePath(const QString& path) const;
    // A table the program names itself: schema and name quoted whole (dots and all), the
    // schema left out when empty.
    QString quoteTablePath(const QString& schema, const QString& name) const;
    // A string literal: single quotes doubled; on engines that read backslash escapes in
    // literals, backslashes doubled too.
    virtual QString quoteLiteral(const QString& value) const;
    // A value of a column of that type (the server's own name for it; empty when unknown) as a
    // literal the column takes: a string literal, unless the engine wants numbers bare.
    virtual QString typedLiteral(const QString& value, const QString& columnType) const {
        Q_UNUSED(columnType);
        return quoteLiteral(value);
    }
    // Bytes as the engine's binary literal; the SQL standard's X'…' unless the engine has its own.
    virtual QString binaryLiteral(const QByteArray& bytes) const;

    // order: a clause the caller built (a quoted column and a direction), copied in as it is.
    // The table comes quoted (quoteTablePath), so a name with a dot stays one name.
    virtual QString pageQueryOf(const QString& quotedTable, qint64 limit, qint64 offset,
                                const std::optional<QString>& order) const;
    QString countQueryOf(const QString& quotedTable) const;
    // condition: a complete boolean expression the caller built.
    virtual QString matchingRowsQueryOf(const QString& quotedTable, const QString& condition, qint64 limit) const;

    virtual std::optional<QString> currentDatabaseQuery() const { return std::nullopt; }
    virtual std::optional<QString> databasesQuery() const { return std::nullopt; }
    virtual std::optional<QString> tablesQuery() const { return std::nullopt; }
    virtual std::optional<QString> viewsQuery() const { return std::nullopt; }
    virtual std::optional<QString> proceduresQuery() const { return std::nullopt; }
    virtual std::optional<QString> functionsQuery() const { return std::nullopt; }
    // Six columns per column: name, type, nullable, key, default, extra.
    virtual QString columnsQuery(const QString& schema, const QString& table) const = 0;
    // Compared exactly (case included).
    virtual QSet<QString> hiddenSchemas() const { return {}; }
    // Six columns: schema, table, column, type, nullable, key.
    virtual std::optional<QString> allColumnsQuery() const { return std::nullopt; }
    // Seven columns, one row per column pair: constraint, schema, table, column, and the
    // referenced schema, table and column.
    virtual std::optional<QString> allForeignKeysQuery() const { return std::nullopt; }
    virtual std::optional<QString> indexesQuery(const QString& schema, const QString& table) const {
        return std::nullopt;
    }
    virtual std::optional<QString> foreignKeysQuery(const QString& schema, const QString& table) const {
        return std::nullopt;
    }
    virtual std::optional<QString> triggersQuery(const QString& schema, const QString& table) const {
        return std::nullopt;
    }

    // Structure changes. The table comes as schema and name (schema empty for none) and is never
    // split at dots; types and defaults are the person's text, copied in. None: the engine cannot
    // make that change. Objects found by name alone are qualified with the table's schema, so a
    // same-named object elsewhere on the search path is never the one changed.
    virtual std::optional<QString> addColumnStatement(const QString& schema, const QString& table,
                                                      const QString& column, const QString& type, bool nullable,
                                                      const std::optional<QString>& defaultValue) const;
    QString dropColumnStatement(const QString& schema, const QString& table, const QString& column) const;
    // The statements in running order; empty: nothing changes.
    virtual std::optional<QStringList> alterColumnStatements(const QString& schema, const QString& table,
                                                             const SQLColumn& present,
                                                             const SQLColumnChange& wanted) const {
        return std::nullopt;
    }
    virtual std::optional<QString> createIndexStatement(const QString& schema, const QString& table,
                                                        const QString& index, const QStringList& columns,
                                                        bool unique) const;
    virtual std::optional<QString> dropIndexStatement(const QString& schema, const QString& table,
                                                      const QString& index) const;
    // referencedPath: the table as the person typed it (split at its dots).
    virtual std::optional<QString> addForeignKeyStatement(const QString& schema, const QString& table,
                                                          const QString& constraint, const QStringList& columns,
                                                          const QString& referencedPath,
                                                          const QStringList& referencedColumns) const;
    virtual std::optional<QString> dropForeignKeyStatement(const QString& schema, const QString& table,
                                                           const QString& constraint) const;
    virtual std::optional<QString> dropTriggerStatement(const QString& schema, const QString& table,
                                                        const QString& trigger) const;

protected:
    QString quotedList(const QStringList& names) const;
    // "ALTER TABLE" path + add + the column, " NOT NULL" when not nullable, then the default.
    QString addColumnText(const QString& add, const QString& schema, const QString& table, const QString& column,
                          const QString& type, bool nullable, const std::optional<QString>& defaultValue) const;
    // The default as the statement compares it: absent counts as empty.
    static bool defaultChanges(const SQLColumn& present, const SQLColumnChange& wanted);
    // The ALTER COLUMN … TYPE / NOT NULL / DEFAULT then RENAME COLUMN form (PostgreSQL, DuckDB).
    QStringList alterColumnSteps(const QString& schema, const QString& table, const SQLColumn& present,
                                 const SQLColumnChange& wanted) const;
    QString renameColumnStatement(const QString& schema, const QString& table, const QString& from,
                                  const QString& to) const;

    // The LIMIT shapes shared by most engines.
    static QString limitPageQuery(const QString& quotedPath, qint64 limit, qint64 offset,
                                  const std::optional<QString>& order, bool offsetFirst);
};

// A connection's own description. Some servers of an engine read SQL differently (a MariaDB
// session whose sql_mode takes backslashes as plain text, a ClickHouse whose system.columns lacks
// columns newer ones have); the session asks once, right after it connects.
namespace ServerDialect {
// The statement whose answer picks the description; none where every server reads the same.
std::optional<QString> query(SQLEngine engine);
// The description for that answer. Without a usable answer: the engine's plain one, whose
// literals are safe on every server of the engine.
const SQLEngineSpec& spec(SQLEngine engine, const std::optional<SQLQueryResult>& answer);
}  // namespace ServerDialect
