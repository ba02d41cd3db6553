#pragma once

#include "database/session/SqlConnectParams.h"
#include "database/session/SqlCoreApi.h"
#include "database/session/SqlEngine.h"
#include "database/session/SqlReplies.h"
#include "library/records/LibraryEnums.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One column of a table, as the engine's columns statement describes it.
struct SQLColumn {
    QString name;
    QString type;
    QString key;
    QString defaultValue;
    QString extra;
    bool nullable = false;

    bool operator==(const SQLColumn&) const = default;
};

// One open SQL connection of the connection core, and the app's only caller of its SQL
// functions. Every operation runs exactly one blocking core call (or, for the composite ones,
// catalog queries) as a detached job on CoreCallExecutor and answers a future that always
// finishes with a value: failures are values. Hand results to the GUI thread with
// CoreCallExecutor::deliver; never wait on them there. Deleting whoever waits neither stops the
// core call nor receives its result; only cancel() stops a running statement.
//
// A session is immutable and may be used from several threads at once. Releasing it closes
// nothing: its owner calls close() once.
class SQLSession {
    struct Token {};

public:
    using ConnResult = SQLConnResult;
    using QueryResult = SQLQueryResult;
    using ValueResult = SQLValueResult;
    using BatchStatement = SQLBatchStatement;
    using BatchResult = SQLBatchResult;

    // Values equal the core's errorKind texts.
    enum class TLSFailure { unavailable, verifyFailed };

    struct ConnectOutcome {
        enum class Kind { success, failure, tlsFailure };
        Kind kind = Kind::failure;
        std::shared_ptr<const SQLSession> session;  // success
        QString message;                            // failure, tlsFailure (the hint included)
        TLSFailure tls = TLSFailure::unavailable;   // tlsFailure
    };

    struct ValueFetch {
        enum class Kind { bytes, failure, null };
        Kind kind = Kind::failure;
        QByteArray data;  // bytes
        QString message;  // failure
    };

    struct Schema {
        bool ok = true;
        std::optional<QString> database;
        std::optional<QStringList> databases, tables, views, procedures, functions;
        std::optional<QString> error;
    };

    struct EncryptionStatus {
        enum class State { verified, encrypted, plain, unknown };
        State state = State::unknown;
        std::optional<QString> detail;

        bool operator==(const EncryptionStatus&) const = default;
    };

    SQLSession(Token, qint64 handle, SQLEngine engine, const SqlCoreApi* api, const SQLEngineSpec* spec = nullptr);

    // Parameters that carry a problem fail with it and never reach the core.
    static QFuture<ConnectOutcome> connect(const SQLEngine::ConnectParams& params, SQLEngine engine,
                                           const SqlCoreApi& api = SqlCoreApi::real());

    qint64 handle() const { return m_handle; }
    SQLEngine engine() const { return m_engine; }
    // How this connection's server reads SQL (literals, catalog statements), asked once on connect.
    const SQLEngineSpec& spec() const { return *m_spec; }

    // On the handle's own server session; mode and row-limit stop from the statement's words.
    QFuture<QueryResult> query(const QString& statement) const;
    // On the handle's pool, beside a running statement.
    QFuture<QueryResult> catalogQuery(const QString& statement) const;
    // The same, stopped by cancelCatalog(tag) also when that comes first; tag 0 is no tag.
    QFuture<QueryResult> catalogQuery(const QString& statement, qint64 tag) const;
    // A tag no other catalog query of this process carries.
    static qint64 newCatalogTag();
    // The first cell as a signed 64-bit decimal; none for anything else.
    QFuture<std::optional<qint64>> count(const QString& statement) const;
    QFuture<ValueFetch> valueBytes(const QString& statement) const;
    QFuture<BatchResult> execBatch(const QList<BatchStatement>& statements) const;
    // The columns of the table named by its schema (empty where there is none) and its name,
    // each as it is (a name may hold dots).
    QFuture<QList<SQLColumn>> columns(const QString& schema, const QString& table) const;
    QFuture<Schema> schema() const;
    // None where the question does not apply (SQLite, DuckDB).
    QFuture<std::optional<EncryptionStatus>> encryptionStatus(DatabaseTLSMode tlsMode) const;
    // Neither is awaited nor reports anything; each captures only the handle.
    void cancel() const;
    // Stops the catalog queries of the tag on the server; they answer "Stopped". Not awaited.
    void cancelCatalog(qint64 tag) const;
    void close() const;

    static bool isBinaryType(const QString& typeName);

    // The decisions on a decoded reply (none: no reply or an undecodable one).
    static ConnectOutcome connectOutcome(const std::optional<ConnResult>& reply, SQLEngine engine,
                                         const SqlCoreApi& api);
    // Taken by value: a reply of 5000 rows is moved through, never copied.
    static QueryResult queryOutcome(std::optional<QueryResult> reply);
    static ValueFetch valueOutcome(const std::optional<ValueResult>& reply);
    static std::optional<qint64> countOf(const QueryResult& result);
    static QList<SQLColumn> columnsOf(const QueryResult& result);
    static std::optional<EncryptionStatus> encryptionOf(SQLEngine engine, DatabaseTLSMode tlsMode,
                                                        const std::optional<QueryResult>& result);

private:
    QFuture<QueryResult> runQuery(const QString& statement, bool catalog, qint64 tag = 0) const;

    const qint64 m_handle;
    const SQLEngine m_engine;
    const SqlCoreApi* const m_api;
    const SQLEngineSpec* const m_spec;
};
