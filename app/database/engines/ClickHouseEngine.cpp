/*
 * Builds the SQL text sent to a ClickHouse server: quoted names and values, catalog queries and
 * column changes. Nothing here runs a statement; each method returns text, or std::nullopt where
 * none is offered. The catalog queries are tied to currentDatabase(), so their schema arguments go
 * unused, while alterColumnStatements does put the schema into the table path. The columns_ flags
 * pick between variants of columnsQuery and allColumnsQuery. Values pass through quoteLiteral,
 * except plain numbers for number columns, which typedLiteral leaves bare.
 */
#include "database/engines/EngineDescriptions.h"

QString ClickHouseSpec::quoteIdentifier(const QString& name) const {
    // ClickHouse reads backslash escapes inside backquotes too, so a name's own backslash must not
    // be left to escape the closing quote.
    QString escaped = name;
    // Backslashes go first: run second, this step would also double the backslash that the next
    // one puts before a backquote, and the backquote would then close the name early.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'`', QStringLiteral("\\`"));
    return u'`' + escaped + u'`';
}

// Two hex digits stand for each byte, so 01 AB becomes unhex('01AB') and no byte needs escaping.
QString ClickHouseSpec::binaryLiteral(const QByteArray& bytes) const {
    return QStringLiteral("unhex('") + QString::fromLatin1(bytes.toHex().toUpper()) + QStringLiteral("')");
}

QString ClickHouseSpec::quoteLiteral(const QString& value) const { return backslashDoubledLiteral(value); }

namespace {

// The type inside Nullable(…) and LowCardinality(…). Types come in any case (the core hands
// them over in upper case).
QStringView clickHouseInnerType(QStringView type) {
    // Wrappers nest, so passes repeat until one strips nothing: LowCardinality(Nullable(UInt32))
    // becomes Nullable(UInt32), then UInt32, and a last pass ends the loop.
    for (bool unwrapped = true; unwrapped;) {
        unwrapped = false;
        for (const QLatin1String wrapper : {QLatin1String("Nullable("), QLatin1String("LowCardinality(")})
            if (type.startsWith(wrapper, Qt::CaseInsensitive) && type.endsWith(u')')) {
                // The view is narrowed without copying, so the result lives only as long as the
                // caller's string. For Nullable(UInt32) this is mid(9, 6).
                type = type.mid(wrapper.size(), type.size() - wrapper.size() - 1);
                unwrapped = true;
            }
    }
    return type;
}

// True for Int and UInt followed by a width, and for Float32 and Float64, after unwrapping. Other
// types, Decimal among them, answer false and so get quoted literals.
bool clickHouseNumberType(QStringView type) {
    type = clickHouseInnerType(type);
    // At least one ASCII digit must follow the prefix, and nothing else. A bare Int fails on
    // length, and IntervalDay fails at the e after Int.
    const auto digitsFrom = [&](qsizetype at) {
        if (at >= type.size()) return false;
        for (qsizetype i = at; i < type.size(); ++i)
            if (!type[i].isDigit() || type[i].unicode() > 0x7f) return false;
        return true;
    };
    if (type.startsWith(QLatin1String("UInt"), Qt::CaseInsensitive)) return digitsFrom(4);
    if (type.startsWith(QLatin1String("Int"), Qt::CaseInsensitive)) return digitsFrom(3);
    return type.compare(QLatin1String("Float32"), Qt::CaseInsensitive) == 0 ||
           type.compare(QLatin1String("Float64"), Qt::CaseInsensitive) == 0;
}

// A plain decimal number: an optional minus, digits, an optional fraction and exponent. Nothing
// else is ever written bare.
bool clickHousePlainNumber(QStringView v) {
    qsizetype i = 0;
    // Moves the shared position i past a run of digits and tells whether there was one. This is
    // what turns down "-", ".5", "5." and "1e".
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < v.size() && v[i] >= u'0' && v[i] <= u'9') ++i;
        return i > from;
    };
    if (i < v.size() && v[i] == u'-') ++i;
    if (!digits()) return false;
    if (i < v.size() && v[i] == u'.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < v.size() && (v[i] == u'e' || v[i] == u'E')) {
        ++i;
        if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) ++i;
        if (!digits()) return false;
    }
    // The whole text must be used up, or "1 " and "12abc" would pass on their leading digits.
    return i == v.size();
}

}  // namespace

QString ClickHouseSpec::typedLiteral(const QString& value, const QString& columnType) const {
    // Both tests must hold. "42" for a Nullable(Int32) column stays 42, while "42" for a String
    // column, or "nan" for a Float64 one, goes out quoted.
    if (clickHouseNumberType(columnType) && clickHousePlainNumber(value)) return value;
    return quoteLiteral(value);
}

std::optional<QString> ClickHouseSpec::currentDatabaseQuery() const {
    return QStringLiteral("SELECT currentDatabase()");
}

std::optional<QString> ClickHouseSpec::databasesQuery() const {
    return QStringLiteral("SELECT name FROM system.databases ORDER BY name");
}

std::optional<QString> ClickHouseSpec::tablesQuery() const {
    // View engines are told by the end of their name, which takes in both View and
    // MaterializedView. viewsQuery uses the same pattern without NOT, so a name shows up in one
    // list or the other.
    return QStringLiteral("SELECT name FROM system.tables WHERE database = currentDatabase() AND engine NOT LIKE "
                          "'%View' ORDER BY name");
}

std::optional<QString> ClickHouseSpec::viewsQuery() const {
    return QStringLiteral(
        "SELECT name FROM system.tables WHERE database = currentDatabase() AND engine LIKE '%View' ORDER BY name");
}

std::optional<QString> ClickHouseSpec::functionsQuery() const {
    // Built-in functions have the origin System, so what remains are the ones users have defined.
    return QStringLiteral("SELECT name FROM system.functions WHERE origin != 'System' ORDER BY name");
}

QString ClickHouseSpec::columnsQuery(const QString&, const QString& table) const {
    // Without the flag column, the key is read from the table's primary_key text. It is a list
    // such as "id, day", split into whole names so that a column called "da" is not taken for
    // "day".
    const QString key =
        columns_.primaryKeyFlag
            ? QStringLiteral("if(is_in_primary_key,'PRI','')")
            : QStringLiteral("if(has(splitByString(', ', (SELECT primary_key FROM system.tables WHERE database = "
                             "currentDatabase() AND name = ") +
                  quoteLiteral(table) + QStringLiteral(")), name),'PRI','')");
    // Six fields in a fixed order: name, type, nullability, key mark, default expression, and an
    // empty last field where MySQL's query has its extra text.
    return QStringLiteral("SELECT name, type, if(type LIKE 'Nullable%','YES','NO'), ") + key +
           QStringLiteral(", default_expression, '' FROM system.columns WHERE database=currentDatabase() AND table=") +
           quoteLiteral(table) + (columns_.position ? QStringLiteral(" ORDER BY position") : QString());
}

QSet<QString> ClickHouseSpec::hiddenSchemas() const {
    // ClickHouse has the information schema under both spellings, and a QSet<QString> compares
    // case-sensitively, so both are listed.
    return {QStringLiteral("system"), QStringLiteral("information_schema"), QStringLiteral("INFORMATION_SCHEMA")};
}

std::optional<QString> ClickHouseSpec::allColumnsQuery() const {
    if (columns_.primaryKeyFlag && columns_.position)
        return QStringLiteral("SELECT '', table, name, type, if(type LIKE 'Nullable%','YES','NO'), "
                              "if(is_in_primary_key,'PRI','') FROM system.columns WHERE database = currentDatabase() "
                              "ORDER BY table, position");
    // Without `position` the rows are left in the server's order: each table's columns in their
    // own order, which a sort by table alone would not keep.
    if (columns_.primaryKeyFlag)
        return QStringLiteral("SELECT '', table, name, type, if(type LIKE 'Nullable%','YES','NO'), "
                              "if(is_in_primary_key,'PRI','') FROM system.columns WHERE database = currentDatabase()");
    // The key text is joined in from system.tables. The inner query keeps to the current database,
    // so a table of the same name elsewhere cannot match, and LEFT keeps columns whose table finds
    // no partner.
    return QStringLiteral("SELECT '', table, name, type, if(type LIKE 'Nullable%','YES','NO'), "
                          "if(has(splitByString(', ', primary_key), name),'PRI','') FROM system.columns ANY LEFT JOIN "
                          "(SELECT name AS table, primary_key FROM system.tables WHERE database = currentDatabase()) "
                          "USING table WHERE database = currentDatabase()") +
           (columns_.position ? QStringLiteral(" ORDER BY table, position") : QString());
}

std::optional<QString> ClickHouseSpec::indexesQuery(const QString&, const QString& table) const {
    return QStringLiteral("SELECT name AS Name, type_full AS Type, expr AS Expression, granularity AS Granularity FROM "
                          "system.data_skipping_indices WHERE database = currentDatabase() AND table = ") +
           quoteLiteral(table) + QStringLiteral(" ORDER BY name");
}

std::optional<QStringList> ClickHouseSpec::alterColumnStatements(const QString& schema, const QString& table,
                                                                 const SQLColumn& present,
                                                                 const SQLColumnChange& wanted) const {
    // Nullability is part of a ClickHouse type, so the flag is neither compared nor written.
    QStringList out;
    // The type is written even when just the default differs. With neither changed and the same
    // name, the list stays empty.
    if (wanted.type != present.type || defaultChanges(present, wanted)) {
        QString sql = QStringLiteral("ALTER TABLE ") + quoteTablePath(schema, table) +
                      QStringLiteral(" MODIFY COLUMN ") + quoteIdentifier(present.name) + u' ' + wanted.type;
        if (wanted.defaultValue && !wanted.defaultValue->isEmpty())
            sql += QStringLiteral(" DEFAULT ") + *wanted.defaultValue;
        out << sql;
    }
    // The rename comes last because MODIFY COLUMN above still uses the present name. Changing a
    // UInt32 to b UInt64 first modifies a, then renames it to b.
    if (wanted.name != present.name) out << renameColumnStatement(schema, table, present.name, wanted.name);
    return out;
}

// Answers std::nullopt for all arguments. A ClickHouse index is a data-skipping one with a type of
// its own, which these parameters do not carry.
std::optional<QString> ClickHouseSpec::createIndexStatement(const QString&, const QString&, const QString&,
                                                            const QStringList&, bool) const {
    return std::nullopt;
}

std::optional<QString> ClickHouseSpec::dropIndexStatement(const QString&, const QString&, const QString&) const {
    return std::nullopt;
}
