#include "database/engines/EngineDescriptions.h"

QString SQLiteSpec::quoteLiteral(const QString& value) const {
    if (!value.contains(QChar(0))) return SQLEngineSpec::quoteLiteral(value);
    // SQLite has no escape for NUL in a literal, and a raw one would end the statement's C text.
    QStringList quoted;
    // Splitting keeps empty parts, so a NUL at either end survives: a lone NUL becomes
    // (''||char(0)||''). The parentheses make the joined pieces one operand wherever the literal
    // is placed.
    for (const QString& part : value.split(QChar(0))) quoted.append(SQLEngineSpec::quoteLiteral(part));
    return u'(' + quoted.join(QStringLiteral("||char(0)||")) + u')';
}

// The name test leaves out SQLite's internal tables, such as sqlite_sequence.
std::optional<QString> SQLiteSpec::tablesQuery() const {
    return QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

std::optional<QString> SQLiteSpec::viewsQuery() const {
    return QStringLiteral("SELECT name FROM sqlite_master WHERE type='view' ORDER BY name");
}

// pk is the column's place in the primary key, counting from 1, and 0 outside it. Testing for more
// than 0 therefore marks each column of a composite key. The name notnull is quoted because it is
// also an SQLite operator.
QString SQLiteSpec::columnsQuery(const QString&, const QString& table) const {
    return QStringLiteral("SELECT name, type, CASE WHEN \"notnull\"=0 THEN 'YES' ELSE 'NO' END, CASE WHEN pk>0 THEN "
                          "'PRI' ELSE '' END, IFNULL(dflt_value,''), '' FROM pragma_table_info(") +
           quoteLiteral(table) + u')';
}

std::optional<QString> SQLiteSpec::allColumnsQuery() const {
    return QStringLiteral("SELECT '', m.name, ti.name, ti.type, CASE WHEN ti.\"notnull\" = 0 THEN 'YES' ELSE 'NO' END, "
                          "CASE WHEN ti.pk > 0 THEN 'PRI' ELSE '' END FROM sqlite_master AS m, "
                          "pragma_table_info(m.name) AS ti WHERE m.type IN ('table','view') AND m.name NOT LIKE "
                          "'sqlite_%' ORDER BY m.name, ti.cid");
}

std::optional<QString> SQLiteSpec::allForeignKeysQuery() const {
    return QStringLiteral("SELECT m.name || '.fk' || fk.id, '', m.name, fk.\"from\", '', fk.\"table\", "
                          "IFNULL(fk.\"to\",'') FROM sqlite_master AS m, pragma_foreign_key_list(m.name) AS fk WHERE "
                          "m.type = 'table' ORDER BY m.name, fk.id, fk.seq");
}

// GROUP_CONCAT folds an index's columns into one field. Indexed expressions have no name and are
// skipped as NULL.
std::optional<QString> SQLiteSpec::indexesQuery(const QString&, const QString& table) const {
    return QStringLiteral("SELECT il.name AS Name, CASE WHEN il.\"unique\" = 1 THEN 'YES' ELSE 'NO' END AS "
                          "\"Unique\", il.origin AS Origin, (SELECT GROUP_CONCAT(ii.name, ', ') FROM "
                          "pragma_index_info(il.name) AS ii) AS Columns FROM pragma_index_list(") +
           quoteLiteral(table) + QStringLiteral(") AS il ORDER BY il.name");
}

// Gives one row per column, so a composite key spans several. A customer_id that points at id in
// customers shows customers(id) under References.
std::optional<QString> SQLiteSpec::foreignKeysQuery(const QString&, const QString& table) const {
    return QStringLiteral("SELECT fk.\"from\" AS Name, fk.\"table\" || '(' || IFNULL(fk.\"to\", 'rowid') || ')' AS "
                          "\"References\", fk.on_update AS \"On Update\", fk.on_delete AS \"On Delete\" FROM "
                          "pragma_foreign_key_list(") +
           quoteLiteral(table) + QStringLiteral(") AS fk ORDER BY fk.id, fk.seq");
}

// This is a plain text comparison and so case-sensitive: the name must be spelled as sqlite_master
// stores it.
std::optional<QString> SQLiteSpec::triggersQuery(const QString&, const QString& table) const {
    return QStringLiteral("SELECT name AS Name, sql AS Definition FROM sqlite_master WHERE type = 'trigger' AND "
                          "tbl_name = ") +
           quoteLiteral(table) + QStringLiteral(" ORDER BY name");
}

// The two empty-looking results differ: nullopt means that statements cannot do the change, an
// empty list that there is nothing to do. A rename combined with a type change also gives nullopt,
// so the rename is never issued on its own.
std::optional<QStringList> SQLiteSpec::alterColumnStatements(const QString& schema, const QString& table,
                                                             const SQLColumn& present,
                                                             const SQLColumnChange& wanted) const {
    // SQLite renames in place but rebuilds the table for anything else.
    if (wanted.type != present.type || wanted.nullable != present.nullable || defaultChanges(present, wanted))
        return std::nullopt;
    if (wanted.name == present.name) return QStringList();
    return QStringList{renameColumnStatement(schema, table, present.name, wanted.name)};
}

// SQLite's ALTER TABLE cannot attach a foreign key to existing columns, so there is no statement
// to return. Dropping one has the same limit.
std::optional<QString> SQLiteSpec::addForeignKeyStatement(const QString&, const QString&, const QString&,
                                                          const QStringList&, const QString&,
                                                          const QStringList&) const {
    return std::nullopt;
}

std::optional<QString> SQLiteSpec::dropForeignKeyStatement(const QString&, const QString&, const QString&) const {
    return std::nullopt;
}
