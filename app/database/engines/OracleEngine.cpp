/*
 * Builds SQL text for browsing, paging and altering objects in an Oracle database; nothing here
 * runs a statement. The listing queries read the ALL_ dictionary views through one shared filter
 * that leaves out Oracle's own schemas, while the per-table queries narrow by owner and table name
 * instead. Names are compared as literals with dictionary text, so they need the case Oracle
 * stored, which is upper case for names created without quotes. Quoted table paths, conditions,
 * orderings, types and defaults are spliced in as given, so they must already be valid SQL.
 */
#include "database/engines/EngineDescriptions.h"

namespace {

QString oracleFilter(const QString& prefix) {
    return prefix +
           QStringLiteral("owner NOT IN ('SYS','SYSTEM','XDB','MDSYS','CTXSYS','DBSNMP','OUTLN','ORDSYS','ORDDATA',"
                          "'OLAPSYS','WMSYS','LBACSYS','DVSYS','AUDSYS','APPQOSSYS','DBSFWUSER','GGSYS',"
                          "'GSMADMIN_INTERNAL','REMOTE_SCHEDULER_AGENT','SYS$UMF','ANONYMOUS','APEX_PUBLIC_USER',"
                          "'FLOWS_FILES','ORACLE_OCM') AND ") +
           prefix + QStringLiteral("owner NOT LIKE 'APEX%'");
}

}  // namespace

// The unaliased form is built once, on first use, and then handed out as a cheap shared copy.
// Aliased forms are built on each call.
QString OracleSpec::systemSchemaFilter(const QString& prefix) {
    if (!prefix.isEmpty()) return oracleFilter(prefix);
    static const QString unprefixed = oracleFilter(QString());
    return unprefixed;
}

// With an empty schema the condition matches the table name under every owner the session can see,
// so rows of same-named tables may come back together.
QString OracleSpec::ownerCondition(const QString& schema, const QString& table) const {
    if (schema.isEmpty()) return QStringLiteral("table_name = ") + quoteLiteral(table);
    return QStringLiteral("owner = ") + quoteLiteral(schema) + QStringLiteral(" AND table_name = ") +
           quoteLiteral(table);
}

// Bytes 0A FF become HEXTORAW('0AFF'). Hex digits need no escaping, so the text can go between
// quotes directly.
QString OracleSpec::binaryLiteral(const QByteArray& bytes) const {
    return QStringLiteral("HEXTORAW('") + QString::fromLatin1(bytes.toHex().toUpper()) + QStringLiteral("')");
}

// Limit 50 with offset 100 ends in OFFSET 100 ROWS FETCH NEXT 50 ROWS ONLY. Without an order
// Oracle promises no row sequence, so successive pages may overlap or miss rows.
QString OracleSpec::pageQueryOf(const QString& quotedTable, qint64 limit, qint64 offset,
                                const std::optional<QString>& order) const {
    QString sql = QStringLiteral("SELECT * FROM ") + quotedTable;
    // ORDER BY has to come before the row-limiting clause, so it is added before the offset is
    // looked at.
    if (order) sql += QStringLiteral(" ORDER BY ") + *order;
    // Zero and negative offsets both mean the first page, so no negative number reaches the OFFSET
    // clause.
    if (offset < 1)
        return sql + QStringLiteral(" FETCH FIRST ") + QString::number(limit) + QStringLiteral(" ROWS ONLY");
    return sql + QStringLiteral(" OFFSET ") + QString::number(offset) + QStringLiteral(" ROWS FETCH NEXT ") +
           QString::number(limit) + QStringLiteral(" ROWS ONLY");
}

// The condition lands right after WHERE, so it must not be empty.
QString OracleSpec::matchingRowsQueryOf(const QString& quotedTable, const QString& condition, qint64 limit) const {
    return QStringLiteral("SELECT * FROM ") + quotedTable + QStringLiteral(" WHERE ") + condition +
           QStringLiteral(" FETCH FIRST ") + QString::number(limit) + QStringLiteral(" ROWS ONLY");
}

// Reports the session's current schema in place of a database name. It can differ from the login
// user after ALTER SESSION SET CURRENT_SCHEMA.
std::optional<QString> OracleSpec::currentDatabaseQuery() const {
    return QStringLiteral("SELECT sys_context('USERENV','CURRENT_SCHEMA') FROM dual");
}

// Owner and name come back joined in one column, as in HR.EMPLOYEES. Sorting uses the two separate
// columns, which keeps each owner's tables together.
std::optional<QString> OracleSpec::tablesQuery() const {
    return QStringLiteral("SELECT owner||'.'||table_name FROM all_tables WHERE ") + systemSchemaFilter(QString()) +
           QStringLiteral(" ORDER BY owner, table_name");
}

std::optional<QString> OracleSpec::viewsQuery() const {
    return QStringLiteral("SELECT owner||'.'||view_name FROM all_views WHERE ") + systemSchemaFilter(QString()) +
           QStringLiteral(" ORDER BY owner, view_name");
}

// Only standalone procedures match, since ALL_OBJECTS lists a package as one object and not the
// routines inside it. The same holds for functionsQuery.
std::optional<QString> OracleSpec::proceduresQuery() const {
    return QStringLiteral("SELECT owner||'.'||object_name FROM all_objects WHERE object_type='PROCEDURE' AND ") +
           systemSchemaFilter(QString()) + QStringLiteral(" ORDER BY owner, object_name");
}

std::optional<QString> OracleSpec::functionsQuery() const {
    return QStringLiteral("SELECT owner||'.'||object_name FROM all_objects WHERE object_type='FUNCTION' AND ") +
           systemSchemaFilter(QString()) + QStringLiteral(" ORDER BY owner, object_name");
}

// Yields six fields per column: name, type, nullability, key mark and two empty ones. The CASE
// rebuilds the declared type, so NUMBER with precision 10 and scale 2 reads NUMBER(10,2), while
// NUMBER without a precision stays bare. Constraint names are unique only within an owner, hence
// the join on both name and owner.
QString OracleSpec::columnsQuery(const QString& schema, const QString& table) const {
    QString condition = QStringLiteral("a.table_name = ") + quoteLiteral(table);
    if (!schema.isEmpty())
        condition = QStringLiteral("a.owner = ") + quoteLiteral(schema) + QStringLiteral(" AND ") + condition;
    return QStringLiteral(
               "SELECT a.column_name, a.data_type || CASE WHEN a.data_type IN "
               "('VARCHAR2','NVARCHAR2','CHAR','NCHAR','RAW') THEN '(' || a.char_length || ')' WHEN a.data_type = "
               "'NUMBER' AND a.data_precision IS NOT NULL THEN '(' || a.data_precision || ',' || "
               "NVL(a.data_scale,0) || ')' ELSE '' END, a.nullable, CASE WHEN EXISTS (SELECT 1 FROM all_constraints "
               "ct JOIN all_cons_columns cc ON cc.constraint_name = ct.constraint_name AND cc.owner = ct.owner WHERE "
               "ct.constraint_type = 'P' AND ct.owner = a.owner AND ct.table_name = a.table_name AND cc.column_name "
               "= a.column_name) THEN 'PRI' ELSE '' END, '', '' FROM all_tab_columns a WHERE ") +
           condition + QStringLiteral(" ORDER BY a.column_id");
}

// Types are bare here, without the length or precision that columnsQuery adds. ALL_TAB_COLUMNS
// describes views too, so their columns are included.
std::optional<QString> OracleSpec::allColumnsQuery() const {
    return QStringLiteral(
               "SELECT a.owner, a.table_name, a.column_name, a.data_type, CASE WHEN a.nullable = 'Y' THEN 'YES' ELSE "
               "'NO' END, CASE WHEN EXISTS (SELECT 1 FROM all_constraints ct JOIN all_cons_columns cc ON "
               "cc.constraint_name = ct.constraint_name AND cc.owner = ct.owner WHERE ct.constraint_type = 'P' AND "
               "ct.owner = a.owner AND ct.table_name = a.table_name AND cc.column_name = a.column_name) THEN 'PRI' "
               "ELSE '' END FROM all_tab_columns a WHERE ") +
           systemSchemaFilter(QStringLiteral("a.")) + QStringLiteral(" ORDER BY a.owner, a.table_name, a.column_id");
}

// Returns one row per column pair: constraint, referencing side, referenced side. Matching on
// position pairs composite keys correctly; without it a two-column key would give four rows
// instead of two. The schema filter looks at the referencing owner only.
std::optional<QString> OracleSpec::allForeignKeysQuery() const {
    return QStringLiteral(
               "SELECT a.constraint_name, b.owner, b.table_name, b.column_name, c.owner, c.table_name, "
               "c.column_name FROM all_constraints a JOIN all_cons_columns b ON b.constraint_name = "
               "a.constraint_name AND b.owner = a.owner JOIN all_cons_columns c ON c.constraint_name = "
               "a.r_constraint_name AND c.owner = a.r_owner AND c.position = b.position WHERE a.constraint_type = "
               "'R' AND ") +
           systemSchemaFilter(QStringLiteral("a.")) + QStringLiteral(" ORDER BY a.constraint_name, b.position");
}

// The quoted aliases keep their mixed case, which Oracle would otherwise fold to upper case in the
// result headings.
std::optional<QString> OracleSpec::indexesQuery(const QString& schema, const QString& table) const {
    return QStringLiteral("SELECT index_name AS \"Name\", index_type AS \"Type\", uniqueness AS \"Uniqueness\" FROM "
                          "all_indexes WHERE ") +
           ownerCondition(schema, table) + QStringLiteral(" ORDER BY index_name");
}

std::optional<QString> OracleSpec::triggersQuery(const QString& schema, const QString& table) const {
    return QStringLiteral("SELECT trigger_name AS \"Name\", trigger_type AS \"Type\", triggering_event AS "
                          "\"Event\", status AS \"Status\" FROM all_triggers WHERE ") +
           ownerCondition(schema, table) + QStringLiteral(" ORDER BY trigger_name");
}

std::optional<QString> OracleSpec::addColumnStatement(const QString& schema, const QString& table,
                                                      const QString& column, const QString& type, bool nullable,
                                                      const std::optional<QString>& defaultValue) const {
    // Oracle wants the default before the constraint.
    QString sql = QStringLiteral("ALTER TABLE ") + quoteTablePath(schema, table) + QStringLiteral(" ADD (") +
                  quoteIdentifier(column) + u' ' + type;
    // The default is an SQL expression and is not quoted here, so a text default must bring its
    // own quotes. An absent and an empty default both leave the clause out.
    if (defaultValue && !defaultValue->isEmpty()) sql += QStringLiteral(" DEFAULT ") + *defaultValue;
    if (!nullable) sql += QStringLiteral(" NOT NULL");
    return sql + u')';
}

// Gathers the changed attributes into a single MODIFY and puts a rename after it. A default of 0
// plus a switch to NOT NULL gives MODIFY (column DEFAULT 0 NOT NULL), with the type left out
// because it did not change. If nothing differs, the list is empty.
std::optional<QStringList> OracleSpec::alterColumnStatements(const QString& schema, const QString& table,
                                                             const SQLColumn& present,
                                                             const SQLColumnChange& wanted) const {
    QStringList parts;
    if (wanted.type != present.type) parts << wanted.type;
    if (defaultChanges(present, wanted)) {
        // Oracle has no clause that removes a default, so a cleared one is written as DEFAULT
        // NULL.
        const QString d = wanted.defaultValue.value_or(QString());
        parts << (d.isEmpty() ? QStringLiteral("DEFAULT NULL") : QStringLiteral("DEFAULT ") + d);
    }
    // Nullability is written only when it changes, because Oracle rejects NOT NULL on a column
    // that already has it.
    if (wanted.nullable != present.nullable)
        parts << (wanted.nullable ? QStringLiteral("NULL") : QStringLiteral("NOT NULL"));
    QStringList out;
    if (!parts.isEmpty())
        out << QStringLiteral("ALTER TABLE ") + quoteTablePath(schema, table) + QStringLiteral(" MODIFY (") +
                   quoteIdentifier(present.name) + u' ' + parts.join(u' ') + u')';
    // The rename must stay last, since the MODIFY before it still uses the present name.
    if (wanted.name != present.name) out << renameColumnStatement(schema, table, present.name, wanted.name);
    return out;
}
