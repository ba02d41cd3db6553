/*
 * Keeps the fixed facts of each engine: driver name, connection kind and default port sit in one
 * table, and the SQL description is one shared object per engine. Getters index the table by enum
 * value, while the lookups by name or kind search it row by row, so one row serves both
 * directions. The log category is found through the raw name. The TLS option text is built apart
 * from all this, from its arguments alone.
 */
#include "database/session/SqlEngine.h"

#include "database/session/SqlEngineSpec.h"
#include "database/engines/EngineDescriptions.h"

namespace {

struct EngineFacts {
    SQLEngine::Case engine;
    const char* raw;
    ConnectionKind kind;
    int port;
};

// Rows must stand in the order of SQLEngine::Case, because engineFacts uses the enum value as the
// index: sqlite is 4 and so reads the fifth row. A row out of place would give an engine another
// one's name, kind and port.
constexpr EngineFacts kEngineFacts[] = {
    {SQLEngine::mysql, "mysql", ConnectionKind::mysql, 3306},
    {SQLEngine::postgres, "postgres", ConnectionKind::postgres, 5432},
    {SQLEngine::sqlserver, "sqlserver", ConnectionKind::sqlServer, 1433},
    {SQLEngine::oracle, "oracle", ConnectionKind::oracle, 1521},
    {SQLEngine::sqlite, "sqlite", ConnectionKind::sqlite, 0},
    {SQLEngine::clickhouse, "clickhouse", ConnectionKind::clickhouse, 8123},
    {SQLEngine::athena, "athena", ConnectionKind::athena, 0},
    {SQLEngine::duckdb, "duckdb", ConnectionKind::duckdb, 0},
};

const EngineFacts& engineFacts(SQLEngine engine) { return kEngineFacts[int(engine.value())]; }

}  // namespace

const QList<SQLEngine>& SQLEngine::allCases() {
    static const QList<SQLEngine> cases = [] {
        QList<SQLEngine> all;
        for (const auto& f : kEngineFacts) all.append(f.engine);
        return all;
    }();
    return cases;
}

QString SQLEngine::rawValue() const { return QString::fromLatin1(engineFacts(*this).raw); }

// The comparison is case-sensitive: "mysql" finds a row, "MySQL" gives none.
std::optional<SQLEngine> SQLEngine::fromRawValue(const QString& raw) {
    for (const auto& f : kEngineFacts)
        if (raw == QLatin1String(f.raw)) return SQLEngine(f.engine);
    return std::nullopt;
}

std::optional<SQLEngine> SQLEngine::forKind(ConnectionKind kind) {
    for (const auto& f : kEngineFacts)
        if (f.kind == kind) return SQLEngine(f.engine);
    return std::nullopt;
}

ConnectionKind SQLEngine::kind() const { return engineFacts(*this).kind; }

int SQLEngine::defaultPort() const { return engineFacts(*this).port; }

// The first call builds all eight descriptions, once even when several threads arrive together.
// They live until the program ends, so callers may keep the reference.
const SQLEngineSpec& SQLEngine::spec() const {
    static const MySQLSpec mysqlSpec;
    static const PostgresSpec postgresSpec;
    static const SQLServerSpec sqlServerSpec;
    static const OracleSpec oracleSpec;
    static const SQLiteSpec sqliteSpec;
    static const ClickHouseSpec clickHouseSpec;
    static const AthenaSpec athenaSpec;
    static const DuckDBSpec duckDBSpec;
    switch (value_) {
    case mysql:
        return mysqlSpec;
    case postgres:
        return postgresSpec;
    case sqlserver:
        return sqlServerSpec;
    case oracle:
        return oracleSpec;
    case sqlite:
        return sqliteSpec;
    case clickhouse:
        return clickHouseSpec;
    case athena:
        return athenaSpec;
    case duckdb:
        return duckDBSpec;
    }
    // Reached only when value_ holds a number outside the enum; a reference has to be returned
    // even then.
    return postgresSpec;
}

LogCategory SQLEngine::logCategory() const {
    // Every raw value is also a category id (checked by the tests).
    return LogCategories::fromId(rawValue()).value_or(LogCategory::app);
}

QString SQLEngine::tlsOptionText(DatabaseTLSMode mode, const QString& caPath, const QString& serverName,
                                 const QString& certPath, const QString& keyPath) {
    // The mode word stays first even when every other value is empty. With only caPath "/a.pem"
    // set, the text is the mode word followed by ";ca=/a.pem".
    QStringList parts{coreTLSText(mode)};
    if (!caPath.isEmpty()) parts << QStringLiteral("ca=") + caPath;
    if (!serverName.isEmpty()) parts << QStringLiteral("servername=") + serverName;
    if (!certPath.isEmpty()) parts << QStringLiteral("cert=") + certPath;
    if (!keyPath.isEmpty()) parts << QStringLiteral("key=") + keyPath;
    return parts.join(u';');
}
