/*
 * Describes, for each engine with a query catalog, which named statement fills each level of the
 * schema tree and which result columns hold the name, schema and detail. Small helpers build one
 * DBTreeQuery, and the wrappers take it by value and return a changed copy, so calls can be
 * nested. DatabaseTree reads the outcome: an unset level makes it leave out that section or
 * folder.
 */
#include "database/tree/DBTreeSpec.h"

namespace {

// Reads the name by position, counted from 0. With no nameColumn set, DatabaseTree goes straight
// to nameIndex.
DBTreeQuery at(const char* key, int name, std::optional<int> schema = std::nullopt) {
    DBTreeQuery q;
    q.key = QLatin1String(key);
    q.nameIndex = name;
    q.schemaIndex = schema;
    return q;
}

// Reads the name by heading. nameIndex stays 0, so a result without that heading falls back to its
// first column, while a missing type heading gives no detail, because typeIndex is unset.
DBTreeQuery headed(const char* key, const char* column, std::optional<QString> type = std::nullopt) {
    DBTreeQuery q;
    q.key = QLatin1String(key);
    q.nameColumn = QLatin1String(column);
    q.typeColumn = std::move(type);
    return q;
}

// For statements that may return one name on several rows, as an index over several columns can.
DBTreeQuery deduped(DBTreeQuery q) {
    q.dedupe = true;
    return q;
}

// Any clause that is set, even an empty one, makes catalogStatement fill {SCHEMA_CLAUSE}; with
// none set, that placeholder would stay in the statement.
DBTreeQuery withClause(DBTreeQuery q, QString clause) {
    q.schemaClause = std::move(clause);
    return q;
}

DBTreeQuery withTypeIndex(DBTreeQuery q, int index) {
    q.typeIndex = index;
    return q;
}

DBTreeSpec mysqlTree() {
    DBTreeSpec s;
    // No level here has a schemaIndex, so the nodes get no schema and their titles are bare names.
    // As foreignKeys is unset, tables get no such folder.
    s.tables = at("iOS_DatabaseTree_ListTables", 0);
    s.views = at("iOS_DatabaseTree_ListViews_NonSystem", 0);
    s.procedures = headed("iOS_DatabaseTree_ListStoredProcedures_NonSystem", "Name");
    s.functions = headed("iOS_DatabaseTree_ListFunctions_NonSystem", "Name");
    s.columns = headed("iOS_EditRow_GetColumnDetailsForTable", "COLUMN_NAME", QStringLiteral("DATA_TYPE"));
    s.indexes = deduped(headed("List_IndexesForTable", "Key_name"));
    s.triggers = headed("List_TriggersForTable", "TRIGGER_NAME");
    return s;
}

DBTreeSpec postgresTree() {
    DBTreeSpec s;
    s.tables = at("iOS_DatabaseTree_ListTables", 1, 0);
    s.views = withClause(at("Postgres_ListDatabaseViews", 1, 0), QString());
    // One statement serves both routine sections; columns 1, 2 and 3 hold schema, name and detail.
    // The clause splits the routines by prokind: p is a procedure, f a plain function, a an
    // aggregate and w a window function.
    const auto routines = withTypeIndex(at("List_StoredProceduresInDatabase_NonSystem", 2, 1), 3);
    s.procedures = withClause(routines, QStringLiteral("AND p.prokind = 'p'"));
    s.functions = withClause(routines, QStringLiteral("AND p.prokind IN ('f','a','w')"));
    s.columns = headed("Postgres_ListColumnsInTable", "column_name", QStringLiteral("column_type"));
    s.indexes = deduped(at("Table_IndexesForDesigner", 0));
    s.triggers = headed("Postgres_ListTriggersForTable", "trigger_name");
    return s;
}

DBTreeSpec sqlServerTree() {
    DBTreeSpec s;
    s.tables = at("iOS_DatabaseTree_ListTables", 1, 0);
    s.views = at("iOS_DatabaseTree_ListViews_NonSystem", 1, 0);
    s.procedures = at("iOS_DatabaseTree_ListStoredProcedures_NonSystem", 1, 0);
    s.functions = at("iOS_DatabaseTree_ListFunctions_NonSystem", 1, 0);
    s.columns = headed("iOS_EditRow_GetColumnDetailsForTable", "Column Name", QStringLiteral("Data type"));
    s.indexes = deduped(headed("List_IndexesForTable", "IndexName"));
    s.foreignKeys = deduped(headed("List_ForeignKeysForTable", "keyName"));
    s.triggers = headed("List_TriggersForTableWithDetails", "Name");
    return s;
}

DBTreeSpec oracleTree() {
    DBTreeSpec s;
    const QString& owners = DBTreeSpec::oracleOwnerClause();
    const QString& qualified = DBTreeSpec::oracleQualifiedOwnerClause();
    s.tables = withClause(at("DatabaseTree_ListTables", 1, 0), owners);
    s.views = withClause(at("DatabaseTree_ListViews", 1, 0), owners);
    s.procedures = withClause(deduped(at("DatabaseTree_ListProcedures", 2, 0)), qualified);
    s.functions = withClause(deduped(at("DatabaseTree_ListFunctions", 1, 0)), qualified);
    s.columns = withTypeIndex(at("DatabaseTree_ListColumnsForTable", 0), 1);
    s.indexes = deduped(at("DatabaseTree_ListIndexesForTable", 0));
    // The {SCHEMA} in this clause is filled with the table's schema as the inside of a literal, so
    // the clause has to bring its own quotes.
    s.foreignKeys =
        withClause(deduped(at("DatabaseTree_ListForeignKeysForTable", 1)), QStringLiteral("a.OWNER = '{SCHEMA}'"));
    s.triggers = withClause(at("DatabaseTree_ListTriggersForTable", 1), QStringLiteral("OWNER = '{SCHEMA}'"));
    return s;
}

}  // namespace

const QString& DBTreeSpec::oracleOwnerClause() {
    static const QString clause = QStringLiteral(
        "OWNER NOT IN ('SYS','SYSTEM','XDB','MDSYS','CTXSYS','DBSNMP','OUTLN','ORDSYS','ORDDATA','OLAPSYS','WMSYS',"
        "'LBACSYS','DVSYS','AUDSYS','APPQOSSYS','DBSFWUSER','GGSYS','GSMADMIN_INTERNAL','REMOTE_SCHEDULER_AGENT',"
        "'SYS$UMF','ANONYMOUS','APEX_PUBLIC_USER','FLOWS_FILES','ORACLE_OCM') AND OWNER NOT LIKE 'APEX%'");
    return clause;
}

const QString& DBTreeSpec::oracleQualifiedOwnerClause() {
    // The text is copied first, because replace works in place and the shared clause must stay
    // unqualified. Both OWNER tests change, and none of the listed names contains that word.
    static const QString clause =
        QString(oracleOwnerClause()).replace(QStringLiteral("OWNER"), QStringLiteral("all_objects.OWNER"));
    return clause;
}

DBTreeSpec DBTreeSpec::forEngine(SQLEngine engine) {
    switch (engine.value()) {
    case SQLEngine::mysql:
        return mysqlTree();
    case SQLEngine::postgres:
        return postgresTree();
    case SQLEngine::sqlserver:
        return sqlServerTree();
    case SQLEngine::oracle:
        return oracleTree();
    default:
        return {};  // tables: the empty key at index 0, never looked up
    }
}
