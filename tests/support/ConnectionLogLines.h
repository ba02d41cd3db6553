#pragma once

#include "telemetry/ConnectionLog.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <algorithm>

namespace orveltest {

// The connection-log lines the query picks, oldest first; read on the log's own queue so every
// line written before the call is there.
inline QList<ConnectionLog::Entry> connectionLogLines(const ConnectionLog::Query& query) {
    QList<ConnectionLog::Entry> lines;
    ConnectionLog::queue().sync([&] { lines = ConnectionLog::read(ConnectionLog::directory(), query).entries; });
    std::reverse(lines.begin(), lines.end());
    return lines;
}

// Those of a server written since `since`.
inline QList<ConnectionLog::Entry> connectionLogLines(const QString& server, const QDateTime& since) {
    ConnectionLog::Query q;
    q.since = since;
    q.server = server;
    q.limit = 1000;
    return connectionLogLines(q);
}

// Those of one connection name written since `since`.
inline QList<ConnectionLog::Entry> connectionLogLinesOf(const QString& connection, const QDateTime& since) {
    ConnectionLog::Query q;
    q.since = since;
    q.connection = connection;
    return connectionLogLines(q);
}

}  // namespace orveltest
