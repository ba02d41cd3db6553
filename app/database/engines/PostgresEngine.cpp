/*
 * Builds PostgreSQL's SQL text for literals, catalogue queries and column changes, without running
 * any of it. The object lists cover the current schema and return bare names, while the
 * whole-database column and foreign key queries read pg_catalog across schemas and return the
 * schema as a field. Where a per-table query passes its schema through the shared schema
 * expression, an empty one falls back to current_schema().
 */
#include "database/engines/EngineDescriptions.h"

// The value a\b'c becomes E'a\\b''c'. Values without a backslash keep the base class's plain form.
QString PostgresSpec::quoteLiteral(const QString& value) const {
    // With standard_conforming_strings off the server reads a backslash in '...' as an escape, so
    // a value holding one is written as E'...', which reads the same under either setting.
    if (!value.contains(u'\\')) return SQLEngineSpec::quoteLiteral(value);
    QString escaped = value;
    // Inside E'...' a backslash starts an escape, so a value holding \n as two characters would
    // turn into a line break if it were not doubled.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\'', QStringLiteral("''"));
    return QStringLiteral("E'") + escaped + u'\'';
}

// Bytes 0A FF become '\x0aff'::bytea. The cast fixes the type, which the server would otherwise
// infer from the context.
QString PostgresSpec::binaryLiteral(const QByteArray& bytes) const {
    return QStringLiteral("'\\x") + QString::fromLatin1(bytes.toHex()) + QStringLiteral("'::bytea");
}

// Returns an SQL expression, not a name. The function call must stay unquoted, or it would be
// compared as the plain text current_schema().
QString PostgresSpec::schemaExpression(const QString& schema) const {
    return schema.isEmpty() ? QStringLiteral("current_schema()") : quoteLiteral(schema);
}

std::optional<QString> PostgresSpec::currentDatabaseQuery() const {
    return QStringLiteral("SELECT current_database()");
}

// Skipping templates hides template0 and template1 from the list.
std::optional<QString> PostgresSpec::databasesQuery() const {
    return QStringLiteral("SELECT datname FROM pg_database WHERE datistemplate = false ORDER BY datname");
}

// BASE TABLE keeps out views, which information_schema.tables also lists.
std::optional<QString> PostgresSpec::tablesQuery() const {
    return QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
                          "AND table_type = 'BASE TABLE' ORDER BY table_name");
}

// Materialized views do not appear in information_schema.views, though allColumnsQuery does return
// their columns.
std::optional<QString> PostgresSpec::viewsQuery() const {
    return QStringLiteral("SELECT table_name FROM information_schema.views WHERE table_schema = current_schema() "
                          "ORDER BY table_name");
}

std::optional<QString> PostgresSpec::proceduresQuery() const {
    return QStringLiteral("SELECT routine_name FROM information_schema.routines WHERE routine_schema = "
                          "current_schema() AND routine_type = 'PROCEDURE' ORDER BY routine_name");
}

// Overloads share a routine_name, so one name can appear several times.
std::optional<QString> PostgresSpec::functionsQuery() const {
    return QStringLiteral("SELECT routine_name FROM information_schema.routines WHERE routine_schema = "
                          "current_schema() AND routine_type = 'FUNCTION' ORDER BY routine_name");
}

// format_type gives the full type, such as character varying(50), where data_type says only
// character varying; COALESCE falls back to the latter. The regclass cast parses its text as an
// identifier and folds unquoted names to lower case, so quote_ident is needed for mixed-case
// tables. The key lookup joins on table_name as well, because PostgreSQL lets two tables in one
// schema have constraints of the same name.
QString PostgresSpec::columnsQuery(const QString& schema, const QString& table) const {
    return QStringLiteral(
               "SELECT c.column_name, COALESCE((SELECT format_type(a.atttypid, a.atttypmod) FROM "
               "pg_catalog.pg_attribute a WHERE a.attrelid = (quote_ident(c.table_schema) || '.' || "
               "quote_ident(c.table_name))::regclass AND a.attname = c.column_name), c.data_type), c.is_nullable, "
               "CASE WHEN EXISTS (SELECT 1 FROM information_schema.table_constraints tc JOIN "
               "information_schema.key_column_usage k ON k.constraint_name = tc.constraint_name AND k.table_schema "
               "= tc.table_schema AND k.table_name = tc.table_name WHERE tc.constraint_type = 'PRIMARY KEY' AND "
               "tc.table_schema = c.table_schema AND tc.table_name = c.table_name AND k.column_name = "
               "c.column_name) THEN 'PRI' ELSE '' END, COALESCE(c.column_default,''), '' FROM "
               "information_schema.columns c WHERE c.table_schema = ") +
           schemaExpression(schema) + QStringLiteral(" AND c.table_name = ") + quoteLiteral(table) +
           QStringLiteral(" ORDER BY c.ordinal_position");
}

// Covers ordinary and partitioned tables, views and materialized views. A positive attnum leaves
// out system columns such as ctid, and attisdropped leaves out dropped columns, which keep their
// row in pg_attribute. A column is marked PRI when its number occurs in the primary index's key
// list.
std::optional<QString> PostgresSpec::allColumnsQuery() const {
    return QStringLiteral(
        "SELECT n.nspname, c.relname, a.attname, format_type(a.atttypid, a.atttypmod), CASE WHEN a.attnotnull THEN "
        "'NO' ELSE 'YES' END, CASE WHEN EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND "
        "i.indisprimary AND a.attnum = ANY(i.indkey)) THEN 'PRI' ELSE '' END FROM pg_class c JOIN pg_namespace n ON "
        "n.oid = c.relnamespace JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
        "WHERE c.relkind IN ('r','p','v','m') AND n.nspname NOT IN ('pg_catalog','information_schema') AND "
        "n.nspname !~ '^pg_toast' AND n.nspname !~ '^pg_temp' ORDER BY n.nspname, c.relname, a.attnum");
}

// conkey and confkey are parallel arrays of column numbers, and unnesting them together keeps the
// pairs aligned: {2,3} and {1,2} give the rows (2,1) and (3,2). The ordinality column then sorts a
// composite key's columns in declared order.
std::optional<QString> PostgresSpec::allForeignKeysQuery() const {
    return QStringLiteral(
        "SELECT con.conname, sn.nspname, sc.relname, sa.attname, tn.nspname, tc.relname, ta.attname FROM "
        "pg_constraint con JOIN unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(fromnum, tonum, ord) ON TRUE "
        "JOIN pg_class sc ON sc.oid = con.conrelid JOIN pg_namespace sn ON sn.oid = sc.relnamespace JOIN pg_class "
        "tc ON tc.oid = con.confrelid JOIN pg_namespace tn ON tn.oid = tc.relnamespace JOIN pg_attribute sa ON "
        "sa.attrelid = sc.oid AND sa.attnum = k.fromnum JOIN pg_attribute ta ON ta.attrelid = tc.oid AND ta.attnum "
        "= k.tonum WHERE con.contype = 'f' ORDER BY con.conname, sn.nspname, sc.relname, k.ord");
}

// indexdef holds the whole CREATE INDEX command, so uniqueness, method and columns are all read
// from that one field.
std::optional<QString> PostgresSpec::indexesQuery(const QString& schema, const QString& table) const {
    return QStringLiteral("SELECT indexname AS \"Name\", indexdef AS \"Definition\" FROM pg_indexes WHERE "
                          "schemaname = ") +
           schemaExpression(schema) + QStringLiteral(" AND tablename = ") + quoteLiteral(table) +
           QStringLiteral(" ORDER BY indexname");
}

// The view has one row per event, so a trigger on INSERT OR UPDATE shows up twice with the same
// name.
std::optional<QString> PostgresSpec::triggersQuery(const QString&, const QString& table) const {
    return QStringLiteral("SELECT trigger_name AS \"Name\", action_timing AS \"Timing\", event_manipulation AS "
                          "\"Event\", action_statement AS \"Statement\" FROM information_schema.triggers WHERE "
                          "event_object_table = ") +
           quoteLiteral(table) + QStringLiteral(" ORDER BY trigger_name");
}

std::optional<QStringList> PostgresSpec::alterColumnStatements(const QString& schema, const QString& table,
                                                               const SQLColumn& present,
                                                               const SQLColumnChange& wanted) const {
    return alterColumnSteps(schema, table, present, wanted);
}

// Trigger names are unique only per table in PostgreSQL, so the statement must say which table it
// means.
std::optional<QString> PostgresSpec::dropTriggerStatement(const QString& schema, const QString& table,
                                                          const QString& trigger) const {
    return QStringLiteral("DROP TRIGGER ") + quoteIdentifier(trigger) + QStringLiteral(" ON ") +
           quoteTablePath(schema, table);
}
