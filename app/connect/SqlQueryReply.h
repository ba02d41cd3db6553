#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The core's reply to a statement or catalog query (QXSQLQuery, QXSQLCatalogQuery), decoded in
// one pass: each cell goes straight into its row, with no JSON tree in between, since a reply
// may hold 5000 rows of many columns.
struct SqlQueryReply {
    using Row = std::vector<std::optional<QString>>;  // none: SQL NULL

    bool ok = false;
    QStringList columns;
    QStringList columnTypes;
    std::vector<Row> rows;
    qint64 rowsAffected = 0;
    QString error;
    bool truncated = false;
    bool partial = false;
    bool cancelled = false;
    std::optional<bool> inTransaction;
    bool sessionReset = false;
    qint64 extraResultSets = 0;

    // None when the text is not such a reply (not JSON, or fields of the wrong kind).
    static std::optional<SqlQueryReply> decode(const QByteArray& text);
};
