#pragma once

#include "common/LogCategory.h"
#include "library/records/ConnectionKind.h"
#include "library/records/LibraryEnums.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

class SQLEngineSpec;

// The eight SQL engines. The raw value is the driver name the connection core expects and the
// id of the engine's log category. Pure: any thread may use it.
class SQLEngine {
public:
    enum Case { mysql, postgres, sqlserver, oracle, sqlite, clickhouse, athena, duckdb };

    struct ConnectParams;  // SqlConnectParams.h
    struct EntraAuthSpec;  // SqlConnectParams.h

    constexpr SQLEngine(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    constexpr operator Case() const { return value_; }

    // Every case, in declaration order.
    static const QList<SQLEngine>& allCases();

    QString rawValue() const;
    // Exactly the eight raw values; none for any other text.
    static std::optional<SQLEngine> fromRawValue(const QString& raw);

    // The engine of a connection kind; none for the kinds that are not SQL connections.
    static std::optional<SQLEngine> forKind(ConnectionKind kind);
    ConnectionKind kind() const;

    // The port used when a connection stores none; 0 where no port applies. ClickHouse is
    // reached over HTTP: 8123 here, 8443 when encrypted (see ConnectParams).
    int defaultPort() const;
    // SQLite and DuckDB: the host is a database file.
    bool usesDatabaseFile() const { return value_ == sqlite || value_ == duckdb; }

    // The engine's description, an immutable value shared for the life of the program.
    const SQLEngineSpec& spec() const;

    LogCategory logCategory() const;

    // The option text the core reads: the mode word, then ca=, servername=, cert= and key=
    // for each non-empty value, joined by ";". Values are not escaped: ConnectParams refuses
    // values that would change how the core splits the text.
    static QString tlsOptionText(DatabaseTLSMode mode, const QString& caPath, const QString& serverName,
                                 const QString& certPath, const QString& keyPath);

private:
    Case value_;
};

inline size_t qHash(SQLEngine engine, size_t seed = 0) noexcept { return qHash(int(engine.value()), seed); }
