#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The core's replies to the SQL session, decoded strictly: `ok` must be a boolean, and a listed
// key of the wrong type (a handle as text, a number in `rows`, an integer past 64 bits) makes
// the whole reply undecodable, which the session treats like no reply at all. Keys not listed
// are ignored; absent keys stay absent.

// QXSQLConnectAuth.
struct SQLConnResult {
    bool ok = false;
    std::optional<qint64> handle;
    std::optional<QString> error;
    std::optional<QString> hint;
    std::optional<QString> errorKind;

    static std::optional<SQLConnResult> decode(const QByteArray& text);
};

// QXSQLQuery and QXSQLCatalogQuery.
struct SQLQueryResult {
    using Row = std::vector<std::optional<QString>>;  // none: SQL NULL

    bool ok = false;
    std::optional<QStringList> columns;
    std::optional<QStringList> columnTypes;
    std::optional<std::vector<Row>> rows;
    std::optional<qint64> rowsAffected;
    std::optional<QString> error;
    bool truncated = false;
    bool partial = false;
    bool cancelled = false;
    std::optional<bool> inTransaction;
    bool sessionReset = false;
    std::optional<qint64> extraResultSets;

    // A cell as text: a missing or null cell is "".
    static QString cellText(const Row& row, size_t index);

    static std::optional<SQLQueryResult> decode(const QByteArray& text);
};

// QXSQLValueBytes.
struct SQLValueResult {
    bool ok = false;
    std::optional<QString> base64;
    std::optional<qint64> bytes;
    bool isNull = false;
    std::optional<QString> error;

    static std::optional<SQLValueResult> decode(const QByteArray& text);
};

// One statement of QXSQLExecBatch (written, never read).
struct SQLBatchStatement {
    QString sql;
    QList<std::optional<QString>> params;  // none: SQL NULL
    std::optional<qint64> expect;
};

// QXSQLExecBatch.
struct SQLBatchResult {
    bool ok = false;
    std::optional<QList<qint64>> affected;
    std::optional<QString> error;
    std::optional<qint64> failedIndex;
    std::optional<bool> inTransaction;
    bool sessionReset = false;

    static std::optional<SQLBatchResult> decode(const QByteArray& text);
    // The JSON array the core reads; none when a text cannot be encoded (not valid UTF-16).
    static std::optional<QByteArray> encode(const QList<SQLBatchStatement>& statements);
};
