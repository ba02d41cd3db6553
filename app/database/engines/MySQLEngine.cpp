/*
 * Builds MySQL's SQL text, along with the two free quoting functions, one of which ClickHouse
 * shares. quoteLiteral picks its form by the session's backslash mode, and the catalog queries put
 * table names in through it. Those queries filter on DATABASE(), so they describe the session's
 * current database whatever schema is passed. The ALTER and DROP statements, by contrast, use the
 * schema through quoteTablePath.
 */
#include "database/engines/EngineDescriptions.h"

QString backquotedIdentifier(const QString& name) {
    QString doubled = name;
    // Doubling is all a name needs in MySQL, where a backslash inside backquotes is a plain
    // character.
    doubled.replace(u'`', QStringLiteral("``"));
    return u'`' + doubled + u'`';
}

QString backslashDoubledLiteral(const QString& value) {
    QString escaped = value;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\'', QStringLiteral("''"));
    // A raw NUL would end the statement's C text, and the command-line client refuses a file holding one.
    escaped.replace(QChar(0), QStringLiteral("\\0"));
    return u'\'' + escaped + u'\'';
}

QString MySQLSpec::binaryLiteral(const QByteArray& bytes) const {
    // 0x with no digits is no literal.
    if (bytes.isEmpty()) return QStringLiteral("X''");
    // Two digits for each byte keep leading zeros and an even count: 01 AB becomes 0x01AB.
    return QStringLiteral("0x") + QString::fromLatin1(bytes.toHex().toUpper());
}

QString MySQLSpec::quoteIdentifier(const QString& name) const { return backquotedIdentifier(name); }

QString MySQLSpec::quoteLiteral(const QString& value) const {
    if (!noBackslashEscapes_) return backslashDoubledLiteral(value);
    // Backslashes are plain text here, so a NUL cannot be written as an escape: it is joined in.
    const QStringList parts = value.split(QChar(0));
    // A value without a NUL, the empty one included, splits into a single part, so the list is
    // never empty and front() below is valid.
    QStringList quoted;
    // The qualified call skips virtual dispatch; a plain quoteLiteral(part) would come back into
    // this method without end.
    for (const QString& part : parts) quoted.append(SQLEngineSpec::quoteLiteral(part));
    if (quoted.size() == 1) return quoted.front();
    // For a, NUL, b this gives CONCAT('a', CHAR(0 USING utf8mb4), 'b'). A NUL at either end leaves
    // an empty part, so the count of separators still matches the count of NULs.
    return QStringLiteral("CONCAT(") + quoted.join(QStringLiteral(", CHAR(0 USING utf8mb4), ")) + u')';
}

std::optional<QString> MySQLSpec::currentDatabaseQuery() const { return QStringLiteral("SELECT DATABASE()"); }

std::optional<QString> MySQLSpec::databasesQuery() const { return QStringLiteral("SHOW DATABASES"); }

std::optional<QString> MySQLSpec::tablesQuery() const {
    // With no database selected DATABASE() is NULL, the comparison matches nothing, and the list
    // comes back empty instead of failing. Views have a different table_type and are fetched by
    // viewsQuery.
    return QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND "
                          "table_type = 'BASE TABLE' ORDER BY table_name");
}

std::optional<QString> MySQLSpec::viewsQuery() const {
    return QStringLiteral(
        "SELECT table_name FROM information_schema.views WHERE table_schema = DATABASE() ORDER BY table_name");
}

std::optional<QString> MySQLSpec::proceduresQuery() const {
    return QStringLiteral("SELECT routine_name FROM information_schema.routines WHERE routine_schema = DATABASE() "
                          "AND routine_type = 'PROCEDURE' ORDER BY routine_name");
}

std::optional<QString> MySQLSpec::functionsQuery() const {
    return QStringLiteral("SELECT routine_name FROM information_schema.routines WHERE routine_schema = DATABASE() "
                          "AND routine_type = 'FUNCTION' ORDER BY routine_name");
}

QString MySQLSpec::columnsQuery(const QString&, const QString& table) const {
    // column_key is passed on as it is, so it can also hold UNI or MUL; allColumnsQuery cuts it
    // down to PRI or empty text. The extra field is where alterColumnStatements later looks for
    // auto_increment.
    return QStringLiteral("SELECT column_name, column_type, is_nullable, column_key, IFNULL(column_default,''), "
                          "extra FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = ") +
           quoteLiteral(table) + QStringLiteral(" ORDER BY ordinal_position");
}

QSet<QString> MySQLSpec::hiddenSchemas() const {
    return {QStringLiteral("information_schema"), QStringLiteral("performance_schema"), QStringLiteral("mysql"),
            QStringLiteral("sys")};
}

std::optional<QString> MySQLSpec::allColumnsQuery() const {
    return QStringLiteral("SELECT '', table_name, column_name, column_type, is_nullable, IF(column_key = 'PRI', "
                          "'PRI', '') FROM information_schema.columns WHERE table_schema = DATABASE() ORDER BY "
                          "table_name, ordinal_position");
}

std::optional<QString> MySQLSpec::allForeignKeysQuery() const {
    // key_column_usage also holds primary and unique keys, which have no referenced table and are
    // dropped by the IS NOT NULL test. The sort keeps the columns of a composite key together and
    // in key order.
    return QStringLiteral("SELECT constraint_name, '', table_name, column_name, '', referenced_table_name, "
                          "referenced_column_name FROM information_schema.key_column_usage WHERE table_schema = "
                          "DATABASE() AND referenced_table_name IS NOT NULL ORDER BY constraint_name, table_name, "
                          "ordinal_position");
}

std::optional<QString> MySQLSpec::indexesQuery(const QString&, const QString& table) const {
    // The statistics view has one row for each column of an index; grouping makes that one row for
    // each index. Sorting by seq_in_index keeps the key order, so an index on (b, a) reads "b,a".
    // Unique is a reserved word in MySQL, hence its backquotes.
    return QStringLiteral("SELECT index_name AS Name, GROUP_CONCAT(column_name ORDER BY seq_in_index) AS Columns, "
                          "IF(non_unique = 0, 'YES', 'NO') AS `Unique`, index_type AS Type FROM "
                          "information_schema.statistics WHERE table_schema = DATABASE() AND table_name = ") +
           quoteLiteral(table) + QStringLiteral(" GROUP BY index_name, non_unique, index_type ORDER BY index_name");
}

std::optional<QString> MySQLSpec::triggersQuery(const QString&, const QString& table) const {
    return QStringLiteral("SELECT trigger_name AS Name, action_timing AS Timing, event_manipulation AS Event, "
                          "action_statement AS Statement FROM information_schema.triggers WHERE event_object_schema "
                          "= DATABASE() AND event_object_table = ") +
           quoteLiteral(table) + QStringLiteral(" ORDER BY trigger_name");
}

std::optional<QStringList> MySQLSpec::alterColumnStatements(const QString& schema, const QString& table,
                                                            const SQLColumn& present,
                                                            const SQLColumnChange& wanted) const {
    QStringList out;
    // Any one of the three differences brings a full restatement of the column. Nullability counts
    // here, unlike for ClickHouse, because MySQL keeps it apart from the type.
    if (wanted.type != present.type || wanted.nullable != present.nullable || defaultChanges(present, wanted)) {
        QString sql = QStringLiteral("ALTER TABLE ") + quoteTablePath(schema, table) +
                      QStringLiteral(" MODIFY COLUMN ") + quoteIdentifier(present.name) + u' ' + wanted.type;
        // Left out, MODIFY would make the column nullable, even when just the type was to change.
        // An int NOT NULL AUTO_INCREMENT column id changed to bigint gives MODIFY COLUMN `id`
        // bigint NOT NULL AUTO_INCREMENT.
        if (!wanted.nullable) sql += QStringLiteral(" NOT NULL");
        // The default is added as SQL text, not quoted here, so a string default must arrive with
        // its quotes, while CURRENT_TIMESTAMP works as it is.
        if (wanted.defaultValue && !wanted.defaultValue->isEmpty())
            sql += QStringLiteral(" DEFAULT ") + *wanted.defaultValue;
        // MODIFY restates the whole column: left out, the counter would be dropped.
        if (present.extra.contains(QLatin1String("auto_increment"), Qt::CaseInsensitive))
            sql += QStringLiteral(" AUTO_INCREMENT");
        out << sql;
    }
    // Runs after MODIFY, which still refers to the column by its present name. A change of name
    // alone gives just this statement.
    if (wanted.name != present.name) out << renameColumnStatement(schema, table, present.name, wanted.name);
    return out;
}

std::optional<QString> MySQLSpec::dropIndexStatement(const QString& schema, const QString& table,
                                                     const QString& index) const {
    return QStringLiteral("DROP INDEX ") + quoteIdentifier(index) + QStringLiteral(" ON ") +
           quoteTablePath(schema, table);
}

std::optional<QString> MySQLSpec::dropForeignKeyStatement(const QString& schema, const QString& table,
                                                          const QString& constraint) const {
    // This removes the constraint by its name; an index that MySQL created for the key stays on
    // the table.
    return QStringLiteral("ALTER TABLE ") + quoteTablePath(schema, table) + QStringLiteral(" DROP FOREIGN KEY ") +
           quoteIdentifier(constraint);
}
