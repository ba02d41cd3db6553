#pragma once

#include "telemetry/ConnectionLog.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <algorithm>

namespace orveltest {

// The connection-log lines of a server written since `since`, oldest first; read on the log's own
// queue so every line written before the call is there.
inline QList<ConnectionLog::Entry> connectionLogLines(const QString& server, const QDateTime& since) {
    QList<ConnectionLog::Entry> lines;
    ConnectionLog::queue().sync([&] {
        ConnectionLog::Query q;
        q.since = since;
        q.server = server;
        q.limit = 1000;
        lines = ConnectionLog::read(ConnectionLog::directory(), q).entries;
    });
    std::reverse(lines.begin(), lines.end());
    return lines;
}

}  // namespace orveltest
