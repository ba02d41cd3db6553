#pragma once

#include <QFuture>
#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>

#include <functional>
#include <mutex>
#include <optional>

// The small objects a transfer job shares with the thread that does its work. Each guards its
// fields with its own lock; handlers and readers run after that lock is released. Shared by
// std::shared_ptr between the job, the center and the worker.

// a + b, held at the ends of qint64 instead of overflowing (byte counts of huge trees).
qint64 saturatingAdd(qint64 a, qint64 b);

// Item counters of a folder job: written by the worker's walk, copied into the job by the tick.
class TransferItemProgress {
public:
    struct Snapshot {
        std::optional<QString> current;
        qint64 completed = 0;
        qint64 total = 0;
    };

    void setCurrent(std::optional<QString> name);
    void setTotal(qint64 items);
    // Adds to total in one step (a walk counting page by page).
    void addTotal(qint64 items);
    void addCompleted(qint64 items = 1);
    Snapshot snapshot() const;

private:
    mutable std::mutex m_mutex;
    Snapshot m_state;
};

// The one-shot cancel signal of a job. Whichever of install and fire comes second runs the
// abort, so it runs exactly once for the handler in place.
class TransferInterrupt {
public:
    using Handler = std::function<void()>;

    // After fire: runs the handler at once. Before: keeps it, dropping an earlier one uncalled.
    void install(Handler handler);
    // Runs the handler in place once; later calls do nothing.
    void fire();
    bool fired() const;

private:
    mutable std::mutex m_mutex;
    Handler m_handler;
    bool m_fired = false;
};

struct TransferFailureDetail {
    QUuid id;
    QString name;                 // the item's name as the caller gave it, not a path
    QString message;              // the first non-empty line of the error text
    std::optional<QString> hint;  // the rest of the text after that line
};

// The failed items of a transfer that goes on past them, and the one line that sums them up.
class TransferFailures {
public:
    static constexpr int keptLimit = 100;

    struct Snapshot {
        QList<TransferFailureDetail> stored;
        bool messagesAllMatch = true;
        qint64 count = 0;
        qint64 succeeded = 0;
    };

    // Callable from any thread. Logins in URLs of the text are dropped before it is kept.
    void record(const QString& name, const QString& errorText);
    // One more item arrived; the summary counts it.
    void addSucceeded(qint64 items = 1);
    // Absent while nothing failed.
    std::optional<QString> summary() const;
    // An item written under another local name than its own (the name was taken).
    void recordRenamed(const QString& name, const QString& savedAs);
    // "a saved as a 2", or the first of several and how many more; absent while none was.
    std::optional<QString> renamedNote() const;
    Snapshot snapshot() const;

    // The message and hint of an error text: split at the first LF that ends a non-empty line;
    // a CR directly before an LF keeps the two together, so that LF does not split.
    static TransferFailureDetail splitError(const QString& errorText);

private:
    std::optional<QString> failureLine() const;

    mutable std::mutex m_mutex;
    Snapshot m_state;
    QList<QPair<QString, QString>> m_renamed;  // the first keptLimit only
    qint64 m_renamedCount = 0;
};

// The bytes of an upload job: files finished plus what the store reports for the file in flight.
class UploadProgressTracker {
public:
    // Asks the remote store how far the running upload has come; callable from any thread.
    using InFlightReader = std::function<QFuture<qint64>()>;

    void addCompleted(qint64 bytes);
    void setInFlight(InFlightReader reader);
    void clearInFlight();
    // Finished bytes plus the in-flight reader's answer, asked outside the lock.
    QFuture<qint64> bytes() const;

private:
    mutable std::mutex m_mutex;
    qint64 m_completed = 0;
    InFlightReader m_inFlight;
};
