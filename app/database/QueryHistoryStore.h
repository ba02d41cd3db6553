#pragma once

#include "common/threads/SerialQueue.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <optional>

// One remembered statement of a connection's history.
struct QueryHistoryEntry {
    QUuid id;
    QString sql;  // as run, not normalised
    QDateTime startedAt;
    double elapsed = 0;
    std::optional<qint64> rowCount;
    std::optional<QString> error;
    QString engine;
    qint64 runCount = 1;

    // The text statements are compared by: white space trimmed at both ends, then trailing
    // semicolons (and the white space they uncover) removed. Case and inner spacing count.
    QString normalizedSQL() const;
    // One line for lists: runs of white space become one space, at most 200 characters then "…".
    QString preview() const;

    bool operator==(const QueryHistoryEntry&) const = default;
};

// The per-connection statement histories: one compact JSON file per connection, newest first,
// at most 500 entries. Every call runs on the store's own serial queue, one at a time; the
// answer comes back on the caller's context object through a queued call.
class QueryHistoryStore {
public:
    static constexpr int maxEntries = 500;

    // The default folder (the shared store's).
    QueryHistoryStore();
    // An explicit folder, used as given.
    explicit QueryHistoryStore(const QString& directory);
    ~QueryHistoryStore();
    QueryHistoryStore(const QueryHistoryStore&) = delete;
    QueryHistoryStore& operator=(const QueryHistoryStore&) = delete;

    static QueryHistoryStore& shared();
    // Makes the library merge hand a merged-away connection's history to the connection that
    // stays, through the shared store's moveHistory (queued, not awaited). Start-up calls it.
    static void registerWithLibraryMerge();
    // Application Support + "/QueryHistory"; the same subfolder of the temp folder without one.
    static QString defaultDirectory();

    QString directory() const { return directory_; }
    QString filePath(const QUuid& connectionId) const;

    using ListHandler = std::function<void(const QList<QueryHistoryEntry>&)>;

    // The connection's list. The handler runs on the context's thread (dropped with the context).
    void entries(const QUuid& connectionId, QObject* context, ListHandler done);
    // Folds the entries in and saves; then answers the connection's list when a handler is given.
    void record(const QList<QueryHistoryEntry>& newEntries, const QUuid& connectionId, QObject* context = nullptr,
                ListHandler done = {});
    void clear(const QUuid& connectionId, QObject* context = nullptr, std::function<void()> done = {});
    // Adds the source's entries to the target's (newest first, at most 500), then forgets the
    // source and deletes its file; when the target's file cannot be written both stay as they
    // were. The library merge's history hand-over (its mergeHistory).
    void moveHistory(const QUuid& source, const QUuid& target, QObject* context = nullptr,
                     std::function<void()> done = {});

    SerialQueue& queue() { return queue_; }

private:
    // These run on the queue only.
    QList<QueryHistoryEntry> entriesNow(const QUuid& id);
    void recordNow(const QList<QueryHistoryEntry>& newEntries, const QUuid& id);
    void clearNow(const QUuid& id);
    void moveNow(const QUuid& source, const QUuid& target);
    // False when the file could not be written (logged).
    bool save(const QUuid& id, const QList<QueryHistoryEntry>& list);
    void prepareDirectory();

    // Writes every list changed since the last save (the queue's alone).
    void saveUnsaved();

    QString directory_;
    QHash<QUuid, QList<QueryHistoryEntry>> cache_;
    // Records queued and not yet folded in; a run of them saves once, at the last.
    std::atomic<int> recordsQueued_{0};
    QSet<QUuid> unsaved_;
    SerialQueue queue_;
};

// The file's content for a list (compact JSON), and back: none when any entry fails to decode.
QByteArray encodeQueryHistory(const QList<QueryHistoryEntry>& list);
std::optional<QList<QueryHistoryEntry>> decodeQueryHistory(const QByteArray& data);
