/*
 * Gives each new read a rising ticket and lets a read end successfully only while its ticket is
 * its key's newest.
 */
#include "database/tab/CellReads.h"

quint64 CellReads::begin(const QString& key) {
    const quint64 ticket = ++serial_;
    latest_.insert(key, ticket);
    return ticket;
}

bool CellReads::end(const QString& key, quint64 ticket) {
    const auto latest = latest_.constFind(key);
    if (latest == latest_.cend() || *latest != ticket) return false;
    latest_.erase(latest);
    return true;
}

#include "moc_CellReads.cpp"
