#pragma once

#include "security/SecretBackend.h"

#include <QMap>
#include <QMutex>

// Items in memory, for unit tests: the same rules as the Secret Service without D-Bus, plus
// switches that make the store locked, unreachable or failing.
class MemorySecretBackend final : public SecretBackend {
public:
    Lookup lookup(const QString& account) override;
    Status exists(const QString& account) override;
    Status store(const QString& account, bool synchronizable, const QByteArray& data) override;
    Status remove(const QString& account, std::optional<bool> synchronizable) override;

    // A locked store finds items but neither reads, writes nor removes them.
    void setLocked(bool locked);
    void setAvailable(bool available);
    // Stores fail with `failed` (reads and removes still work).
    void setFailStores(bool fail);
    // Stores of synchronizable items fail with `failed`.
    void setFailSynchronizableStores(bool fail);
    void setFailRemoves(bool fail);

    // What is stored: the number of items of the account, and their attributes.
    int count(const QString& account) const;
    std::optional<bool> synchronizable(const QString& account) const;
    int totalItems() const;

private:
    struct Key {
        QString account;
        bool synchronizable = false;
        bool operator<(const Key& o) const {
            return account != o.account ? account < o.account : synchronizable < o.synchronizable;
        }
    };
    struct Item {
        QByteArray data;
        quint64 changed = 0;
    };
    mutable QMutex m_mutex;
    QMap<Key, Item> m_items;
    quint64 m_clock = 0;
    bool m_locked = false;
    bool m_available = true;
    bool m_failStores = false;
    bool m_failSyncStores = false;
    bool m_failRemoves = false;
};
