#pragma once

#include "telemetry/ConnectionLog.h"

#include <QDateTime>
#include <QList>

#include <algorithm>

namespace sshtest {

// The connection-log lines of one connection name written since `since`, oldest first.
inline QList<ConnectionLog::Entry> linesOf(const QString& connection, const QDateTime& since) {
    QList<ConnectionLog::Entry> got;
    ConnectionLog::queue().sync([&] {
        ConnectionLog::Query q;
        q.since = since;
        q.connection = connection;
        got = ConnectionLog::read(ConnectionLog::directory(), q).entries;
    });
    std::reverse(got.begin(), got.end());
    return got;
}

}  // namespace sshtest
