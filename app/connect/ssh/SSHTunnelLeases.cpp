/*
 * Shares open tunnels between callers by key and counts the users of each. acquire joins an entry
 * in the table or opens a tunnel and adds one; every lease goes back through release or retire.
 * The last release queues a delayed close on the worker thread, which closeIfIdle carries out only
 * if the entry was not used in between. m_lock guards the table and the changing fields of its
 * entries, while the open, close and lost callbacks run without it.
 */
#include "connect/ssh/SSHTunnelLeases.h"

#include "connect/CoreCallExecutor.h"
#include "connect/CoreText.h"
#include "common/threads/QueuedCall.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

SSHTunnelLeases::Key SSHTunnelLeases::Key::of(const SSHTunnelPool::Config& config, const QString& remoteHost,
                                              int remotePort) {
    Key key{config.secretRef,     config.host, config.port, config.username,
            config.pinnedHostKey, remoteHost,  remotePort,  {}};
    // With a tunnel id the credential stays empty, so different secrets under the same id still
    // give the same key.
    if (!config.secretRef) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(config.secret.toUtf8());
        // The separator keeps the two parts distinct: without it "ab" with "c" and "a" with "bc"
        // would hash alike.
        hash.addData(QByteArrayView("\x1f", 1));
        hash.addData(config.passphrase.toUtf8());
        key.credential = hash.result();
    }
    return key;
}

size_t SSHTunnelLeases::KeyHash::operator()(const Key& key) const {
    size_t seed = key.tunnel ? qHash(*key.tunnel) : 0;
    seed = qHashMulti(seed, key.host, key.port, key.username, key.pin, key.remoteHost, key.remotePort, key.credential);
    return seed;
}

SSHTunnelLeases::SSHTunnelLeases(std::chrono::milliseconds idle, Closer close, Opener open, LostCheck lost)
    : m_idle(idle), m_close(std::move(close)), m_open(std::move(open)), m_lost(std::move(lost)) {
    // The delayed closes run on a utility thread of their own, not on whoever released last.
    m_worker = new QThread;
    m_worker->setObjectName(QStringLiteral("orvel.tunnel-leases"));
    m_workerContext = new QObject;
    // Queued calls and timers run on the thread their context object belongs to, so the object has
    // to move to the worker.
    m_workerContext->moveToThread(m_worker);
    m_worker->start(QThread::LowPriority);
}

SSHTunnelLeases::~SSHTunnelLeases() {
    // The worker's loop has to end before the context is deleted: the queued closes run on it and
    // use this object.
    m_worker->quit();
    m_worker->wait();
    delete m_workerContext;
    delete m_worker;
}

SSHTunnelLeases& SSHTunnelLeases::shared() {
    // Allocated once and never deleted, so no destructor stops the worker at exit while other
    // threads may still hold leases.
    static SSHTunnelLeases* leases = new SSHTunnelLeases(
        std::chrono::seconds(60),
        [](qint64 handle) {
            CoreCallExecutor::shared().submit(
                [handle] { CoreText::callPlain(SSHTunnelPool::coreFunctions().close, int64_t(handle)); },
                CoreCallPriority::utility);
        },
        defaultOpener(), [](qint64 handle) { return SSHTunnelPool::lostReason(handle).has_value(); });
    return *leases;
}

SSHTunnelLeases::Opener SSHTunnelLeases::defaultOpener() {
    return [](const SSHTunnelPool::Config& config, const QString& remoteHost, int remotePort, int timeout,
              const std::optional<QString>& caller) {
        return SSHTunnelPool::open(config, remoteHost, remotePort, timeout, std::nullopt, caller);
    };
}

// The caller must hold m_lock. The generation goes up as well as the count, so a close scheduled
// before this join no longer matches.
SSHTunnelLeases::Lease SSHTunnelLeases::joinLocked(const Key& key, const std::shared_ptr<Entry>& entry) {
    ++entry->users;
    ++entry->generation;
    Lease lease;
    lease.key = key;
    lease.opened = entry->opened;
    lease.reused = true;
    lease.entry = entry;
    return lease;
}

std::optional<SSHTunnelLeases::Lease> SSHTunnelLeases::reuse(const Key& key) {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) return std::nullopt;
    return joinLocked(key, it->second);
}

SSHTunnelLeases::Acquired SSHTunnelLeases::acquire(const SSHTunnelPool::Config& config, const QString& remoteHost,
                                                   int remotePort, int timeout, const std::optional<QString>& caller) {
    const Key key = Key::of(config, remoteHost, remotePort);
    if (auto lease = reuse(key)) {
        // A tunnel whose SSH session died takes no new holders: a fresh login replaces it, and
        // the dead one closes with its last holder.
        if (!m_lost || !m_lost(lease->opened.handle)) return *lease;
        // Gives back the use that reuse has just counted and takes the entry out of the table.
        // With one other holder the count goes from 2 to 1 and that holder's hand-back closes the
        // tunnel; with none it closes now.
        retire(*lease);
    }

    // The login runs without the lock because it may take long and would block every other key.
    // Another thread can open the same key meanwhile, so the table is searched again afterwards. A
    // failure or a trust challenge leaves the table as it was.
    SSHTunnelPool::Result result = m_open(config, remoteHost, remotePort, timeout, caller);
    if (auto* failure = std::get_if<SSHTunnelPool::Failure>(&result)) return *failure;
    if (auto* challenge = std::get_if<TrustChallenge>(&result)) return *challenge;
    const SSHTunnelPool::Opened opened = std::get<SSHTunnelPool::Opened>(result);

    std::optional<Lease> joined;
    Lease fresh;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            joined = joinLocked(key, it->second);
        } else {
            auto entry = std::make_shared<Entry>();
            entry->opened = opened;
            entry->users = 1;
            m_entries.emplace(key, entry);
            fresh.key = key;
            fresh.opened = opened;
            fresh.reused = false;
            fresh.entry = entry;
        }
    }
    if (joined) {
        // Another acquisition of the key won the race: one tunnel per key survives.
        m_close(opened.handle);
        return *joined;
    }
    return fresh;
}

void SSHTunnelLeases::release(const Lease& lease) {
    // Copies of a lease share this flag, and the atomic exchange lets just one hand-back through.
    // Counting one twice would take away another holder's use and could close a tunnel still in
    // use.
    if (!lease.entry || lease.handedBack->exchange(true)) return;
    int users = 0;
    quint64 generation = 0;
    bool retired = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Count, generation and retired mark are taken under one lock, so the choice below rests
        // on a single moment.
        users = --lease.entry->users;
        generation = ++lease.entry->generation;
        retired = lease.entry->retired;
    }
    if (users > 0) return;
    if (retired)
        m_close(lease.entry->opened.handle);
    else
        scheduleClose(lease.key, lease.entry, generation);
}

void SSHTunnelLeases::retire(const Lease& lease) {
    if (!lease.entry || lease.handedBack->exchange(true)) return;
    int users = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto it = m_entries.find(lease.key);
        // The key may by now belong to a newer tunnel, so the entry is erased only if it is the
        // one this lease holds.
        if (it != m_entries.end() && it->second == lease.entry) m_entries.erase(it);
        lease.entry->retired = true;
        users = --lease.entry->users;
    }
    // Once out of the table an entry can gain no users, so the count reaches zero once, here or in
    // release, and that call closes the tunnel.
    if (users == 0) m_close(lease.entry->opened.handle);
}

void SSHTunnelLeases::closeIfIdle(const Key& key, const std::shared_ptr<Entry>& entry, quint64 generation) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto it = m_entries.find(key);
        // A new entry has 1 user and generation 0. Its release gives 0 users and generation 1, and
        // schedules a close for 1. If someone joins and releases before that fires, the generation
        // is 3, so the old close does nothing and the newer one, scheduled for 3, starts a full
        // idle period.
        if (it == m_entries.end() || it->second != entry || entry->users != 0 || entry->generation != generation)
            return;
        m_entries.erase(it);
    }
    // After the erase nobody can join the entry, so its handle can be closed outside the lock.
    m_close(entry->opened.handle);
}

void SSHTunnelLeases::scheduleClose(const Key& key, const std::shared_ptr<Entry>& entry, quint64 generation) {
    const auto idle = m_idle;
    QObject* context = m_workerContext;
    // The timer is started from the worker thread, whichever thread released last. Capturing the
    // entry keeps it alive, so the pointer comparison in closeIfIdle cannot match a different
    // entry at a reused address.
    queueCall(context, [this, context, idle, key, entry, generation] {
        QTimer::singleShot(idle, context, [this, key, entry, generation] { closeIfIdle(key, entry, generation); });
    });
}

std::optional<SSHTunnelLeases::Entry> SSHTunnelLeases::entryFor(const Key& key) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) return std::nullopt;
    // A copy made under the lock: its fields agree with each other but may be out of date once it
    // is returned.
    return *it->second;
}

SSHTunnelLeases::Entry SSHTunnelLeases::stateOf(const Lease& lease) const {
    std::lock_guard<std::mutex> hold(m_lock);
    // Reads through the lease, not the table, so it also reports an entry that was retired or
    // closed. A lease without an entry gives the default values.
    return lease.entry ? *lease.entry : Entry{};
}
