#pragma once

#include "connect/ssh/SSHTunnelPool.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

class QObject;
class QThread;

// Shared, reference-counted tunnels for automation queries: one per jump host and target. A
// tunnel nobody holds stays open for `idle` so that a burst of requests shares one login; a
// retired one takes no new holders and closes with its last holder. Callable from any thread.
class SSHTunnelLeases {
public:
    struct Key {
        std::optional<QUuid> tunnel;
        QString host;
        int port = 0;
        QString username;
        QString pin;
        QString remoteHost;
        int remotePort = 0;
        // Without a tunnel id: SHA-256 of the secret, 0x1F and the passphrase, so a caller with
        // other credentials never joins a login it could not make itself. Kept in memory only.
        QByteArray credential;

        bool operator==(const Key&) const = default;
        // The key of a config with its secrets and a target.
        static Key of(const SSHTunnelPool::Config& config, const QString& remoteHost, int remotePort);
    };

    struct Entry {
        SSHTunnelPool::Opened opened;  // never changes
        int users = 0;
        quint64 generation = 0;
        bool retired = false;
    };

    struct Lease {
        Key key;
        SSHTunnelPool::Opened opened;
        bool reused = false;
        std::shared_ptr<Entry> entry;
        // Set by the first hand-back; copies of a lease share it.
        std::shared_ptr<std::atomic<bool>> handedBack = std::make_shared<std::atomic<bool>>(false);
    };

    using Acquired = std::variant<Lease, SSHTunnelPool::Failure, TrustChallenge>;
    using Opener =
        std::function<SSHTunnelPool::Result(const SSHTunnelPool::Config&, const QString& remoteHost, int remotePort,
                                            int timeout, const std::optional<QString>& caller)>;
    using Closer = std::function<void(qint64 handle)>;
    // Whether an open tunnel lost its SSH session (called off the GUI thread, as acquire is).
    using LostCheck = std::function<bool(qint64 handle)>;

    // `close` must not block for long (the shared one queues QXSSHTunnelClose on the executor).
    // Without `lost`, a shared tunnel is never judged dead.
    SSHTunnelLeases(std::chrono::milliseconds idle, Closer close, Opener open = defaultOpener(), LostCheck lost = {});
    ~SSHTunnelLeases();
    SSHTunnelLeases(const SSHTunnelLeases&) = delete;
    SSHTunnelLeases& operator=(const SSHTunnelLeases&) = delete;

    // The process-wide table: 60 s idle, closes through the core-call executor, and a tunnel
    // whose SSH session died (SSHTunnelPool::lostReason) replaced at the next acquisition.
    static SSHTunnelLeases& shared();
    // SSHTunnelPool::open with no pin.
    static Opener defaultOpener();

    // Joins the open tunnel of the key or opens one; may block for a full login.
    Acquired acquire(const SSHTunnelPool::Config& config, const QString& remoteHost, int remotePort, int timeout,
                     const std::optional<QString>& caller = std::nullopt);
    std::optional<Lease> reuse(const Key& key);
    // Hands a lease back. A second hand-back of the same lease does nothing.
    void release(const Lease& lease);
    // Hands a lease back and takes its tunnel out of sharing. A second hand-back does nothing.
    void retire(const Lease& lease);
    // The delayed close that release schedules.
    void closeIfIdle(const Key& key, const std::shared_ptr<Entry>& entry, quint64 generation);

    // What the table holds for a key: users, generation and retired of its entry.
    std::optional<Entry> entryFor(const Key& key) const;
    // The fields of a lease's entry now.
    Entry stateOf(const Lease& lease) const;

private:
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };

    Lease joinLocked(const Key& key, const std::shared_ptr<Entry>& entry);
    void scheduleClose(const Key& key, const std::shared_ptr<Entry>& entry, quint64 generation);

    mutable std::mutex m_lock;
    std::unordered_map<Key, std::shared_ptr<Entry>, KeyHash> m_entries;
    const std::chrono::milliseconds m_idle;
    const Closer m_close;
    const Opener m_open;
    const LostCheck m_lost;
    QThread* m_worker = nullptr;
    QObject* m_workerContext = nullptr;
};
