/*
 * Builds the default SQL text that engine descriptions inherit, and picks the description that
 * fits a connected server. Statement builders pass names through the virtual quoteIdentifier, so
 * an engine that overrides the quoting changes the inherited statements with it. Types, defaults,
 * conditions and order clauses are copied in as they come. Nothing is run here: each method
 * returns text, a list of texts or none. For the server's dialect, the caller runs the text from
 * ServerDialect::query and hands the answer to ServerDialect::spec, which returns a shared
 * description.
 */
#include "database/session/SqlEngineSpec.h"

#include "database/engines/EngineDescriptions.h"

// Doubling the quote inside keeps it from ending the identifier early: a"b becomes "a""b".
QString SQLEngineSpec::quoteIdentifier(const QString& name) const {
    QString doubled = name;
    doubled.replace(u'"', QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}

// Meant for typed paths only: sales.orders becomes "sales"."orders", so a single name that
// contains a dot would be cut in two. Empty parts stay as empty quoted names, which means a typed
// "a..b" yields three parts rather than silently becoming "a"."b".
QString SQLEngineSpec::quotePath(const QString& path) const {
    QStringList parts;
    for (const QString& part : path.split(u'.', Qt::KeepEmptyParts)) parts << quoteIdentifier(part);
    return parts.join(u'.');
}

QString SQLEngineSpec::quoteTablePath(const QString& schema, const QString& name) const {
    if (schema.isEmpty()) return quoteIdentifier(name);
    return quoteIdentifier(schema) + u'.' + quoteIdentifier(name);
}

QString SQLEngineSpec::quoteLiteral(const QString& value) const {
    QString doubled = value;
    doubled.replace(u'\'', QStringLiteral("''"));
    return u'\'' + doubled + u'\'';
}

// Two hex digits per byte: the bytes 0A FF give X'0AFF', and no bytes give X''.
QString SQLEngineSpec::binaryLiteral(const QByteArray& bytes) const {
    return QStringLiteral("X'") + QString::fromLatin1(bytes.toHex().toUpper()) + u'\'';
}

// The offset is left out when it is zero or negative. Limit 100 with offset 200 ends in " LIMIT
// 100 OFFSET 200", or in " OFFSET 200 LIMIT 100" when offsetFirst is set, for engines that want
// that order. Without an order clause the server chooses the row order, so pages need not line up
// with each other.
QString SQLEngineSpec::limitPageQuery(const QString& quotedPath, qint64 limit, qint64 offset,
                                      const std::optional<QString>& order, bool offsetFirst) {
    QString sql = QStringLiteral("SELECT * FROM ") + quotedPath;
    if (order) sql += QStringLiteral(" ORDER BY ") + *order;
    const QString limitPart = QStringLiteral(" LIMIT ") + QString::number(limit);
    const QString offsetPart = offset > 0 ? QStringLiteral(" OFFSET ") + QString::number(offset) : QString();
    return sql + (offsetFirst ? offsetPart + limitPart : limitPart + offsetPart);
}

QString SQLEngineSpec::pageQueryOf(const QString& quotedTable, qint64 limit, qint64 offset,
                                   const std::optional<QString>& order) const {
    return limitPageQuery(quotedTable, limit, offset, order, false);
}

QString SQLEngineSpec::countQueryOf(const QString& quotedTable) const {
    return QStringLiteral("SELECT COUNT(*) FROM ") + quotedTable;
}

// The condition needs no brackets of its own, even with an OR in it, because only the LIMIT
// follows.
QString SQLEngineSpec::matchingRowsQueryOf(const QString& quotedTable, const QString& condition, qint64 limit) const {
    return QStringLiteral("SELECT * FROM ") + quotedTable + QStringLiteral(" WHERE ") + condition +
           QStringLiteral(" LIMIT ") + QString::number(limit);
}

QString SQLEngineSpec::quotedList(const QStringList& names) const {
    QStringList quoted;
    for (const QString& name : names) quoted << quoteIdentifier(name);
    return quoted.join(QStringLiteral(", "));
}

// Compares the texts as written, not their meaning: 0 and '0' count as a change.
bool SQLEngineSpec::defaultChanges(const SQLColumn& present, const SQLColumnChange& wanted) {
    return wanted.defaultValue.value_or(QString()) != present.defaultValue;
}

std::optional<QString> SQLEngineSpec::addColumnStatement(const QString& schema, const QString& table,
                                                         const QString& column, const QString& type, bool nullable,
                                                         const std::optional<QString>& defaultValue) const {
    return addColumnText(QStringLiteral(" ADD COLUMN "), schema, table, column, type, nullable, defaultValue);
}

QString SQLEngineSpec::addColumnText(const QString& add, const QString& schema, const QString& table,
                                     const QString& column, const QString& type, bool nullable,
                                     const std::optional<QString>& defaultValue) const {
    QString sql =
        QStringLiteral("ALTER TABLE ") + quoteTablePath(schema, table) + add + quoteIdentifier(column) + u' ' + type;
    if (!nullable) sql += QStringLiteral(" NOT NULL");
    // The default is SQL text and gets no quotes here. An empty one adds no clause, so a default
    // of the empty string has to arrive as two single quotes.
    if (defaultValue && !defaultValue->isEmpty()) sql += QStringLiteral(" DEFAULT ") + *defaultValue;
    return sql;
}

QString SQLEngineSpec::dropColumnStatement(const QString& schema, const QString& table, const QString& column) const {
    return QStringLiteral("ALTER TABLE ") + quoteTablePath(schema, table) + QStringLiteral(" DROP COLUMN ") +
           quoteIdentifier(column);
}

std::optional<QString> SQLEngineSpec::createIndexStatement(const QString& schema, const QString& table,
                                                           const QString& index, const QStringList& columns,
                                                           bool unique) const {
    return QStringLiteral("CREATE ") + (unique ? QStringLiteral("UNIQUE ") : QString()) + QStringLiteral("INDEX ") +
           quoteIdentifier(index) + QStringLiteral(" ON ") + quoteTablePath(schema, table) + QStringLiteral(" (") +
           quotedList(columns) + u')';
}

// The table name is not needed in this form. The index is qualified with the schema instead:
// schema s and index i give DROP INDEX "s"."i".
std::optional<QString> SQLEngineSpec::dropIndexStatement(const QString& schema, const QString&,
                                                         const QString& index) const {
    return QStringLiteral("DROP INDEX ") + quoteTablePath(schema, index);
}

// The two tables are quoted differently: the altered one by schema and name, each kept whole, the
// referenced one split at its dots. Both column lists keep the caller's order, which pairs them by
// position.
std::optional<QString> SQLEngineSpec::addForeignKeyStatement(const QString& schema, const QString& table,
                                                             const QString& constraint, const QStringList& columns,
                                                             const QString& referencedPath,
                                                             const QStringList& referencedColumns) const {
    return QStringLiteral("ALTER TABLE ") + quoteTablePath(schema, table) + QStringLiteral(" ADD CONSTRAINT ") +
           quoteIdentifier(constraint) + QStringLiteral(" FOREIGN KEY (") + quotedList(columns) +
           QStringLiteral(") REFERENCES ") + quotePath(referencedPath) + QStringLiteral(" (") +
           quotedList(referencedColumns) + u')';
}

std::optional<QString> SQLEngineSpec::dropForeignKeyStatement(const QString& schema, const QString& table,
                                                              const QString& constraint) const {
    return QStringLiteral("ALTER TABLE ") + quoteTablePath(schema, table) + QStringLiteral(" DROP CONSTRAINT ") +
           quoteIdentifier(constraint);
}

// Names the trigger by schema alone, without an ON clause; an engine whose triggers are dropped
// through their table has to override this.
std::optional<QString> SQLEngineSpec::dropTriggerStatement(const QString& schema, const QString&,
                                                           const QString& trigger) const {
    return QStringLiteral("DROP TRIGGER ") + quoteTablePath(schema, trigger);
}

QString SQLEngineSpec::renameColumnStatement(const QString& schema, const QString& table, const QString& from,
                                             const QString& to) const {
    return QStringLiteral("ALTER TABLE ") + quoteTablePath(schema, table) + QStringLiteral(" RENAME COLUMN ") +
           quoteIdentifier(from) + QStringLiteral(" TO ") + quoteIdentifier(to);
}

// Every step before the rename addresses the column by its present name, so the rename must run
// last; placed earlier, the later statements would look for a name that is gone. Changing column a
// from int to text and renaming it to b gives two statements: the TYPE change on "a", then RENAME
// COLUMN "a" TO "b". Equal columns give an empty list.
QStringList SQLEngineSpec::alterColumnSteps(const QString& schema, const QString& table, const SQLColumn& present,
                                            const SQLColumnChange& wanted) const {
    const QString prefix = QStringLiteral("ALTER TABLE ") + quoteTablePath(schema, table) +
                           QStringLiteral(" ALTER COLUMN ") + quoteIdentifier(present.name);
    QStringList out;
    if (wanted.type != present.type) out << prefix + QStringLiteral(" TYPE ") + wanted.type;
    if (wanted.nullable != present.nullable)
        out << prefix + (wanted.nullable ? QStringLiteral(" DROP NOT NULL") : QStringLiteral(" SET NOT NULL"));
    if (defaultChanges(present, wanted)) {
        const QString d = wanted.defaultValue.value_or(QString());
        // An absent or empty wanted default removes the present one; other text is set as it
        // stands.
        out << prefix + (d.isEmpty() ? QStringLiteral(" DROP DEFAULT") : QStringLiteral(" SET DEFAULT ") + d);
    }
    if (wanted.name != present.name) out << renameColumnStatement(schema, table, present.name, wanted.name);
    return out;
}

namespace ServerDialect {

// The two answers differ in shape: MySQL returns one cell holding a comma-separated list,
// ClickHouse one row per column name. spec() below reads them accordingly.
std::optional<QString> query(SQLEngine engine) {
    switch (engine.value()) {
    case SQLEngine::mysql:
        return QStringLiteral("SELECT @@SESSION.sql_mode");
    case SQLEngine::clickhouse:
        return QStringLiteral("SELECT name FROM system.columns WHERE database = 'system' AND table = 'columns'");
    default:
        return std::nullopt;
    }
}

const SQLEngineSpec& spec(SQLEngine engine, const std::optional<SQLQueryResult>& answer) {
    // A missing, failed or empty answer ends here, which also guarantees that cells.front() below
    // has an element.
    if (!answer || !answer->ok || answer->error || !answer->rows || answer->rows->empty()) return engine.spec();
    QStringList cells;
    for (const auto& row : *answer->rows) cells.append(SQLQueryResult::cellText(row, 0));
    switch (engine.value()) {
    case SQLEngine::mysql: {
        static const MySQLSpec noBackslashEscapes(true);
        // Splitting at the commas matches whole mode names, and upper-casing makes the match
        // independent of case. "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES" therefore selects the
        // variant.
        const QStringList modes = cells.front().toUpper().split(u',');
        return modes.contains(QStringLiteral("NO_BACKSLASH_ESCAPES")) ? noBackslashEscapes : engine.spec();
    }
    case SQLEngine::clickhouse: {
        // One shared variant per combination of lacking columns, static because the function
        // returns a reference. The first flag stands for position, the second for
        // is_in_primary_key.
        static const ClickHouseSpec withoutPosition(ClickHouseSpec::Columns{false, true});
        static const ClickHouseSpec withoutKeyFlag(ClickHouseSpec::Columns{true, false});
        static const ClickHouseSpec withoutEither(ClickHouseSpec::Columns{false, false});
        const bool position = cells.contains(QStringLiteral("position"));
        const bool keyFlag = cells.contains(QStringLiteral("is_in_primary_key"));
        // With both columns present the plain description serves. If only is_in_primary_key is
        // listed, withoutPosition is returned; if only position, withoutKeyFlag; if neither,
        // withoutEither.
        if (position && keyFlag) return engine.spec();
        if (keyFlag) return withoutPosition;
        return position ? withoutKeyFlag : withoutEither;
    }
    default:
        return engine.spec();
    }
}

}  // namespace ServerDialect
