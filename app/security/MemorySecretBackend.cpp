/*
 * Keeps items in a map keyed by account and synchronizable value, so an account can hold two items
 * at most. The backend operations test the switches before touching the map, availability first,
 * and the setters change them under the same mutex. A counter stamps each stored item, which lets
 * lookup find the latest. The counting helpers ignore the switches, so contents can be inspected
 * in any state.
 */
#include "security/MemorySecretBackend.h"

SecretBackend::Lookup MemorySecretBackend::lookup(const QString& account) {
    QMutexLocker lock(&m_mutex);
    if (!m_available) return {Status::unavailable, {}};
    const Item* newest = nullptr;
    // Storing with false (stamp 1) and then with true (stamp 2) makes this pick the second item.
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        if (it.key().account == account && (!newest || it.value().changed > newest->changed)) newest = &it.value();
    // Tested before the lock, so a missing account reads as notFound even while the store is
    // locked.
    if (!newest) return {Status::notFound, {}};
    if (m_locked) return {Status::locked, {}};
    return {Status::ok, newest->data};
}

SecretBackend::Status MemorySecretBackend::exists(const QString& account) {
    QMutexLocker lock(&m_mutex);
    if (!m_available) return Status::unavailable;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        if (it.key().account == account) return Status::ok;
    return Status::notFound;
}

SecretBackend::Status MemorySecretBackend::store(const QString& account, bool synchronizable, const QByteArray& data) {
    QMutexLocker lock(&m_mutex);
    if (!m_available) return Status::unavailable;
    if (m_locked) return Status::locked;
    if (m_failStores || (synchronizable && m_failSyncStores)) return Status::failed;
    // Insert replaces an item with the same key and gives it a fresh stamp; the first stamp is 1.
    m_items.insert(Key{account, synchronizable}, Item{data, ++m_clock});
    return Status::ok;
}

SecretBackend::Status MemorySecretBackend::remove(const QString& account, std::optional<bool> synchronizable) {
    QMutexLocker lock(&m_mutex);
    if (!m_available) return Status::unavailable;
    bool any = false;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        if (it.key().account == account && (!synchronizable || it.key().synchronizable == *synchronizable)) any = true;
    // Nothing to remove is a success, even when locked or set to fail removes.
    if (!any) return Status::ok;
    if (m_locked) return Status::locked;
    if (m_failRemoves) return Status::failed;
    for (auto it = m_items.begin(); it != m_items.end();) {
        // Erase returns the next position, so the iterator is advanced by hand only for items that
        // stay.
        if (it.key().account == account && (!synchronizable || it.key().synchronizable == *synchronizable))
            it = m_items.erase(it);
        else
            ++it;
    }
    return Status::ok;
}

void MemorySecretBackend::setLocked(bool locked) {
    QMutexLocker lock(&m_mutex);
    m_locked = locked;
}

void MemorySecretBackend::setAvailable(bool available) {
    QMutexLocker lock(&m_mutex);
    m_available = available;
}

void MemorySecretBackend::setFailStores(bool fail) {
    QMutexLocker lock(&m_mutex);
    m_failStores = fail;
}

void MemorySecretBackend::setFailSynchronizableStores(bool fail) {
    QMutexLocker lock(&m_mutex);
    m_failSyncStores = fail;
}

void MemorySecretBackend::setFailRemoves(bool fail) {
    QMutexLocker lock(&m_mutex);
    m_failRemoves = fail;
}

int MemorySecretBackend::count(const QString& account) const {
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        if (it.key().account == account) ++n;
    return n;
}

std::optional<bool> MemorySecretBackend::synchronizable(const QString& account) const {
    QMutexLocker lock(&m_mutex);
    // Keys sort false before true, so an account with both items answers false.
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        if (it.key().account == account) return it.key().synchronizable;
    return std::nullopt;
}

int MemorySecretBackend::totalItems() const {
    QMutexLocker lock(&m_mutex);
    return int(m_items.size());
}
