#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

// What analytics reports of a failed statement: a coarse class and the engine's error code,
// never the message itself. Behind an interface so a test can put its own in place.
class QueryAnalytics {
public:
    virtual ~QueryAnalytics() = default;

    // "unknown" for an absent or blank message, else the first class whose keywords occur in
    // the lower-cased message, else "other".
    virtual QString errorClass(const std::optional<QString>& message) const;
    // The server's code in the message: the connection classifier's (ORA-, MySQL, SQLSTATE,
    // ClickHouse), else a SQLite result code as "SQLite-<primary code>", else an ODBC state;
    // none when it carries none.
    virtual std::optional<QString> errorCode(const QString& message) const;
    // The result code at the end of a message that starts with one of SQLite's result texts.
    static std::optional<int> sqliteResultCode(const QString& message);

    // One executed statement of a run, as analytics sees it.
    struct StatementOutcome {
        std::optional<QString> error;
        bool cancelled = false;
        bool returnedColumns = false;
        qint64 rows = 0;
        bool operator==(const StatementOutcome&) const = default;
    };

    // "cancelled", "ok" or "failed" (a failure whose class is cancelled counts as cancelled).
    static QString outcome(const std::optional<QString>& error, bool cancelled);
    // The statement's leading keyword in lower case when it is a known one; "other", "command"
    // (a command document) or "empty" otherwise.
    static QString statementKind(const std::optional<QString>& statement);
    // The parameters of "QueryExecuted": the decisive outcome is the first statement that
    // failed or was cancelled; counts go in buckets; a failure adds its class and code.
    static QMap<QString, QString> statementParameters(const QString& databaseType, bool sample,
                                                      const std::optional<QString>& statement,
                                                      const QList<StatementOutcome>& outcomes);

    // The process-wide instance (this default until one is installed). Any thread.
    static std::shared_ptr<const QueryAnalytics> shared();
    static void install(std::shared_ptr<const QueryAnalytics> analytics);
};
