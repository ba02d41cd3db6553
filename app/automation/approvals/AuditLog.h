#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>

class AgentAuditEntry;
class ModelContext;

// The automation audit log's shared steps: storing a new entry, trimming the log, and the
// count of requests waiting for the person. Main thread only, like the context they work on.
namespace AuditLog {

// Every this-many-th write since launch trims the log.
constexpr int pruneInterval = 50;
// Entries older than this many calendar days go, then all but the newest maximumEntries.
constexpr int retentionDays = 30;
constexpr int maximumEntries = 5000;

// Inserts the entry into the context and saves. A failed save writes the failed-audit-write
// line and takes the entry out of the context again, so it cannot fail the library's next
// save. Either way the process-wide write counter, which every writer of the log shares,
// advances; on its pruneInterval-th write it restarts at 0 and the log is trimmed against now.
void insert(AgentAuditEntry* entry, ModelContext* context);
void insert(AgentAuditEntry* entry, ModelContext* context, const QDateTime& now);

// Deletes the entries older than retentionDays calendar days before now (local time), then all
// but the newest maximumEntries, and saves. A failed save is rolled back; nothing is reported.
void prune(ModelContext* context);
void prune(ModelContext* context, const QDateTime& now);

// Writes since the last trim the counter caused: 0 to pruneInterval - 1.
int writesSincePrune();
// Starts the counter at 0 again (tests).
void resetWriteCounter();

// There is no Dock on this system: the badge is this count, emitted for whichever view shows
// the waiting automation requests.
class Badge : public QObject {
    Q_OBJECT

public:
    static Badge& shared();

    // The count of the last update.
    int count() const { return count_; }

Q_SIGNALS:
    // After every update, with the count of waiting requests (0: no badge).
    void countUpdated(int count);

private:
    friend void updateDockBadge();
    int count_ = 0;
};

// The automation requests other than trust requests that wait for the person; their owner
// registers the source. Without one the count is 0.
void setOtherRequestCount(std::function<int()> source);

// Counts the pending trust requests and the other waiting automation requests and emits the
// sum through Badge::shared().
void updateDockBadge();

}  // namespace AuditLog
