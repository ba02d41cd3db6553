/*
 * Builds Transact-SQL text for quoting, paging, catalogue queries and column changes, and runs
 * none of it. Identifiers go in square brackets and text goes into N'...' literals; both rules are
 * overrides that the rest of the code builds on. The object lists return schema and name joined by
 * a dot, whereas the whole-database queries keep them as separate fields. A column change becomes
 * a list of statements that must run in order, because the earlier ones still use the column's
 * present name.
 */
#include "database/engines/EngineDescriptions.h"

// Only the closing bracket needs doubling, since an opening one has no special meaning inside
// brackets: a]b becomes [a]]b].
QString SQLServerSpec::quoteIdentifier(const QString& name) const {
    QString doubled = name;
    doubled.replace(u']', QStringLiteral("]]"));
    return u'[' + doubled + u']';
}

// Unicode literals: a plain '…' is read in the database's code page and loses what it lacks.
QString SQLServerSpec::binaryLiteral(const QByteArray& bytes) const {
    // Binary constants take no quotes: bytes 0A FF become 0x0AFF, and an empty array gives 0x, a
    // valid zero-length value.
    return QStringLiteral("0x") + QString::fromLatin1(bytes.toHex().toUpper());
}

// Catalogue comparisons and OBJECT_ID arguments are quoted through here too, so object names
// outside the code page still match.
QString SQLServerSpec::quoteLiteral(const QString& value) const { return u'N' + SQLEngineSpec::quoteLiteral(value); }

// The two branches differ because TOP cannot share a SELECT with OFFSET. Limit 50 at offset 100
// without an order gives ORDER BY (SELECT NULL) OFFSET 100 ROWS FETCH NEXT 50 ROWS ONLY. FETCH
// needs a limit of at least 1, while TOP also takes 0.
QString SQLServerSpec::pageQueryOf(const QString& quotedTable, qint64 limit, qint64 offset,
                                   const std::optional<QString>& order) const {
    const QString& path = quotedTable;
    // Zero and negative offsets take the first-page form, which works without any ORDER BY.
    if (offset < 1) {
        QString sql = QStringLiteral("SELECT TOP ") + QString::number(limit) + QStringLiteral(" * FROM ") + path;
        if (order) sql += QStringLiteral(" ORDER BY ") + *order;
        return sql;
    }
    // OFFSET is only allowed after ORDER BY, so a missing order is replaced by a constant
    // subquery. It satisfies the syntax but sorts nothing, so pages are then not guaranteed to
    // line up.
    return QStringLiteral("SELECT * FROM ") + path + QStringLiteral(" ORDER BY ") +
           order.value_or(QStringLiteral("(SELECT NULL)")) + QStringLiteral(" OFFSET ") + QString::number(offset) +
           QStringLiteral(" ROWS FETCH NEXT ") + QString::number(limit) + QStringLiteral(" ROWS ONLY");
}

// TOP sits right after SELECT, so unlike a trailing row limit it leaves the condition as the end
// of the statement. The condition must not be empty.
QString SQLServerSpec::matchingRowsQueryOf(const QString& quotedTable, const QString& condition, qint64 limit) const {
    return QStringLiteral("SELECT TOP ") + QString::number(limit) + QStringLiteral(" * FROM ") + quotedTable +
           QStringLiteral(" WHERE ") + condition;
}

// Makes the argument for OBJECT_ID: dbo and Orders give N'dbo.Orders'. A bare table name is
// resolved by the server, starting with the user's default schema. If nothing is found OBJECT_ID
// yields NULL, the comparison matches no row and the result is empty.
QString SQLServerSpec::objectLiteral(const QString& schema, const QString& table) const {
    return quoteLiteral(schema.isEmpty() ? table : QString(schema + u'.' + table));
}

std::optional<QString> SQLServerSpec::currentDatabaseQuery() const { return QStringLiteral("SELECT DB_NAME()"); }

// No filter is applied, so system databases such as master and tempdb are listed as well.
std::optional<QString> SQLServerSpec::databasesQuery() const {
    return QStringLiteral("SELECT name FROM sys.databases ORDER BY name");
}

std::optional<QString> SQLServerSpec::tablesQuery() const {
    return QStringLiteral("SELECT table_schema + '.' + table_name FROM information_schema.tables WHERE table_type = "
                          "'BASE TABLE' ORDER BY table_schema, table_name");
}

std::optional<QString> SQLServerSpec::viewsQuery() const {
    return QStringLiteral(
        "SELECT table_schema + '.' + table_name FROM information_schema.views ORDER BY table_schema, table_name");
}

// Sorted by name alone, so procedures of different schemas mix, unlike the table and view lists,
// which sort by schema first.
std::optional<QString> SQLServerSpec::proceduresQuery() const {
    return QStringLiteral("SELECT SCHEMA_NAME(schema_id) + '.' + name FROM sys.procedures ORDER BY name");
}

// The codes select scalar, inline table-valued and multi-statement table-valued functions.
std::optional<QString> SQLServerSpec::functionsQuery() const {
    return QStringLiteral(
        "SELECT SCHEMA_NAME(schema_id) + '.' + name FROM sys.objects WHERE type IN ('FN','IF','TF') ORDER BY name");
}

// Rebuilds the declared type from its parts: varchar with length 50 reads varchar(50), decimal
// with 10 and 2 reads decimal(10,2), and int stays bare. A length of -1 stands for max and has to
// be tested first, or the next branch would print (-1). An empty schema matches the table name in
// all schemas.
QString SQLServerSpec::columnsQuery(const QString& schema, const QString& table) const {
    QString condition = QStringLiteral("c.table_name = ") + quoteLiteral(table);
    if (!schema.isEmpty())
        condition = QStringLiteral("c.table_schema = ") + quoteLiteral(schema) + QStringLiteral(" AND ") + condition;
    return QStringLiteral(
               "SELECT c.column_name, c.data_type + CASE WHEN c.character_maximum_length = -1 THEN '(max)' WHEN "
               "c.character_maximum_length IS NOT NULL THEN '(' + CAST(c.character_maximum_length AS varchar(10)) + "
               "')' WHEN c.data_type IN ('decimal','numeric') THEN '(' + CAST(c.numeric_precision AS varchar(10)) + "
               "',' + CAST(c.numeric_scale AS varchar(10)) + ')' ELSE '' END, c.is_nullable, CASE WHEN EXISTS "
               "(SELECT 1 FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage k ON "
               "k.constraint_name = tc.constraint_name AND k.table_schema = tc.table_schema AND k.table_name = "
               "tc.table_name WHERE tc.constraint_type = 'PRIMARY KEY' AND tc.table_schema = c.table_schema AND "
               "tc.table_name = c.table_name AND k.column_name = c.column_name) THEN 'PRI' ELSE '' END, "
               "COALESCE(c.column_default,''), '' FROM information_schema.columns c WHERE ") +
           condition + QStringLiteral(" ORDER BY c.ordinal_position");
}

// Types are joined on user_type_id because several types can share a system_type_id, which would
// repeat columns. The type is the bare name, without the length that columnsQuery adds.
std::optional<QString> SQLServerSpec::allColumnsQuery() const {
    return QStringLiteral(
        "SELECT s.name, o.name, c.name, ty.name, CASE WHEN c.is_nullable = 1 THEN 'YES' ELSE 'NO' END, CASE WHEN "
        "EXISTS (SELECT 1 FROM sys.index_columns ic JOIN sys.indexes i ON ic.object_id = i.object_id AND "
        "ic.index_id = i.index_id WHERE i.is_primary_key = 1 AND ic.object_id = o.object_id AND ic.column_id = "
        "c.column_id) THEN 'PRI' ELSE '' END FROM sys.objects o JOIN sys.schemas s ON o.schema_id = s.schema_id "
        "JOIN sys.columns c ON c.object_id = o.object_id JOIN sys.types ty ON ty.user_type_id = c.user_type_id "
        "WHERE o.type_desc IN ('USER_TABLE','VIEW') ORDER BY s.name, o.name, c.column_id");
}

// foreign_key_columns holds one row per column pair, with parent meaning the referencing table.
// Column ids are unique only within a table, so both column joins also match object_id. Sorting by
// constraint_column_id keeps composite keys in declared order.
std::optional<QString> SQLServerSpec::allForeignKeysQuery() const {
    return QStringLiteral(
        "SELECT obj.name, sch1.name, tab1.name, col1.name, sch2.name, tab2.name, col2.name FROM "
        "sys.foreign_key_columns fkc JOIN sys.objects obj ON obj.object_id = fkc.constraint_object_id JOIN "
        "sys.tables tab1 ON tab1.object_id = fkc.parent_object_id JOIN sys.schemas sch1 ON tab1.schema_id = "
        "sch1.schema_id JOIN sys.columns col1 ON col1.column_id = fkc.parent_column_id AND col1.object_id = "
        "tab1.object_id JOIN sys.tables tab2 ON tab2.object_id = fkc.referenced_object_id JOIN sys.schemas sch2 ON "
        "tab2.schema_id = sch2.schema_id JOIN sys.columns col2 ON col2.column_id = fkc.referenced_column_id AND "
        "col2.object_id = tab2.object_id ORDER BY obj.name, fkc.constraint_column_id");
}

// A table without a clustered index has a nameless heap row in sys.indexes, which the IS NOT NULL
// test removes. Unique and Primary are reserved words, hence their brackets.
std::optional<QString> SQLServerSpec::indexesQuery(const QString& schema, const QString& table) const {
    return QStringLiteral("SELECT i.name AS Name, i.type_desc AS Type, CASE WHEN i.is_unique = 1 THEN 'YES' ELSE "
                          "'NO' END AS [Unique], CASE WHEN i.is_primary_key = 1 THEN 'YES' ELSE 'NO' END AS "
                          "[Primary] FROM sys.indexes i WHERE i.object_id = OBJECT_ID(") +
           objectLiteral(schema, table) + QStringLiteral(") AND i.name IS NOT NULL ORDER BY i.name");
}

std::optional<QString> SQLServerSpec::triggersQuery(const QString& schema, const QString& table) const {
    return QStringLiteral("SELECT t.name AS Name, CASE WHEN t.is_disabled = 1 THEN 'YES' ELSE 'NO' END AS "
                          "Disabled, CASE WHEN t.is_instead_of_trigger = 1 THEN 'INSTEAD OF' ELSE 'AFTER' END AS "
                          "Timing FROM sys.triggers t WHERE t.parent_id = OBJECT_ID(") +
           objectLiteral(schema, table) + QStringLiteral(") ORDER BY t.name");
}

// Transact-SQL writes ADD without the word COLUMN, which it would reject, so the shared builder is
// given that keyword.
std::optional<QString> SQLServerSpec::addColumnStatement(const QString& schema, const QString& table,
                                                         const QString& column, const QString& type, bool nullable,
                                                         const std::optional<QString>& defaultValue) const {
    return addColumnText(QStringLiteral(" ADD "), schema, table, column, type, nullable, defaultValue);
}

std::optional<QStringList> SQLServerSpec::alterColumnStatements(const QString& schema, const QString& table,
                                                                const SQLColumn& present,
                                                                const SQLColumnChange& wanted) const {
    const QString quotedTable = quoteTablePath(schema, table);
    QStringList out;
    // ALTER COLUMN restates the column, so a change to either attribute writes both. Leaving out
    // the nullability could silently make a NOT NULL column nullable while only its type was meant
    // to change.
    if (wanted.type != present.type || wanted.nullable != present.nullable)
        out << QStringLiteral("ALTER TABLE ") + quotedTable + QStringLiteral(" ALTER COLUMN ") +
                   quoteIdentifier(present.name) + u' ' + wanted.type + u' ' +
                   (wanted.nullable ? QStringLiteral("NULL") : QStringLiteral("NOT NULL"));
    if (defaultChanges(present, wanted)) {
        // A column holds one default constraint under whatever name it got: the present one goes
        // first, or adding the new one fails (and removing one would write nothing).
        out << QStringLiteral("DECLARE @df sysname; SELECT @df = d.name FROM sys.default_constraints d JOIN "
                              "sys.columns c ON c.object_id = d.parent_object_id AND c.column_id = "
                              "d.parent_column_id WHERE d.parent_object_id = OBJECT_ID(") +
                   quoteLiteral(quotedTable) + QStringLiteral(") AND c.name = ") + quoteLiteral(present.name) +
                   QStringLiteral("; IF @df IS NOT NULL EXEC(") +
                   quoteLiteral(QStringLiteral("ALTER TABLE ") + quotedTable + QStringLiteral(" DROP CONSTRAINT ")) +
                   QStringLiteral(" + QUOTENAME(@df))");
        // An absent default counts as empty, and an empty one means that no new constraint is
        // written.
        const QString d = wanted.defaultValue.value_or(QString());
        if (!d.isEmpty()) {
            const QString owner = schema.isEmpty() ? table : schema + u'_' + table;
            // The constraint name uses the wanted column name, so it fits once the rename below
            // has run: dbo, Orders and qty give DF_dbo_Orders_qty. FOR must still use the present
            // name, because the column has not been renamed yet.
            out << QStringLiteral("ALTER TABLE ") + quotedTable + QStringLiteral(" ADD CONSTRAINT ") +
                       quoteIdentifier(QStringLiteral("DF_") + owner + u'_' + wanted.name) +
                       QStringLiteral(" DEFAULT ") + d + QStringLiteral(" FOR ") + quoteIdentifier(present.name);
        }
    }
    // The rename comes last, since the statements above address the column by its present name.
    // The new name is passed without brackets: sp_rename stores it literally, and brackets would
    // become part of the name.
    if (wanted.name != present.name)
        // The object named in brackets, so dots inside a name are not read as separators.
        out << QStringLiteral("EXEC sp_rename ") + quoteLiteral(quotedTable + u'.' + quoteIdentifier(present.name)) +
                   QStringLiteral(", ") + quoteLiteral(wanted.name) + QStringLiteral(", ") +
                   quoteLiteral(QStringLiteral("COLUMN"));
    return out;
}

// Index names are unique only within a table here, so the table must be named too.
std::optional<QString> SQLServerSpec::dropIndexStatement(const QString& schema, const QString& table,
                                                         const QString& index) const {
    return QStringLiteral("DROP INDEX ") + quoteIdentifier(index) + QStringLiteral(" ON ") +
           quoteTablePath(schema, table);
}
