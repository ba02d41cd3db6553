/*
 * Supplies the SQL text for paging, listing and describing tables on Athena. The table and view
 * lists are borrowed from DuckDBSpec, and the column queries read information_schema. The builders
 * for indexes, foreign keys and triggers return an empty optional, which means there is no
 * statement, as opposed to an empty one.
 */
#include "database/engines/EngineDescriptions.h"

QString AthenaSpec::pageQueryOf(const QString& quotedTable, qint64 limit, qint64 offset,
                                const std::optional<QString>& order) const {
    // Athena (Trino) reads OFFSET before LIMIT.
    return limitPageQuery(quotedTable, limit, offset, order, true);
}

std::optional<QString> AthenaSpec::tablesQuery() const { return DuckDBSpec::baseTablesQuery(); }

std::optional<QString> AthenaSpec::viewsQuery() const { return DuckDBSpec::viewTablesQuery(); }

QString AthenaSpec::columnsQuery(const QString&, const QString& table) const {
    // The empty strings hold the places of values not read here, so the row keeps six columns.
    // Their order matters to whoever reads them by position. The table name goes in as a quoted
    // literal, not as an identifier.
    return QStringLiteral("SELECT column_name, data_type, is_nullable, '', '', '' FROM information_schema.columns "
                          "WHERE table_name=") +
           quoteLiteral(table) + QStringLiteral(" ORDER BY ordinal_position");
}

std::optional<QString> AthenaSpec::allColumnsQuery() const {
    // Sorting by table and then position keeps the columns of equally named tables together. The
    // catalogue's own schema is left out.
    return QStringLiteral("SELECT '', table_name, column_name, data_type, is_nullable, '' FROM "
                          "information_schema.columns WHERE table_schema <> 'information_schema' ORDER BY table_name, "
                          "ordinal_position");
}

std::optional<QString> AthenaSpec::createIndexStatement(const QString&, const QString&, const QString&,
                                                        const QStringList&, bool) const {
    return std::nullopt;
}

std::optional<QString> AthenaSpec::dropIndexStatement(const QString&, const QString&, const QString&) const {
    return std::nullopt;
}

std::optional<QString> AthenaSpec::addForeignKeyStatement(const QString&, const QString&, const QString&,
                                                          const QStringList&, const QString&,
                                                          const QStringList&) const {
    return std::nullopt;
}

std::optional<QString> AthenaSpec::dropForeignKeyStatement(const QString&, const QString&, const QString&) const {
    return std::nullopt;
}

std::optional<QString> AthenaSpec::dropTriggerStatement(const QString&, const QString&, const QString&) const {
    return std::nullopt;
}
