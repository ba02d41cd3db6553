/*
 * Holds the keychain's yes-or-no answers for a list of ids, read on the executor and swapped in as
 * a whole, so the lookups themselves never query the keychain.
 */
#include "connect/SecretPresenceCache.h"

#include "connect/CoreCallExecutor.h"
#include "security/KeychainStore.h"

SecretPresenceCache::SecretPresenceCache(QObject* parent) : QObject(parent) {}

void SecretPresenceCache::refresh(const QList<QUuid>& ids) {
    const quint64 generation = ++generation_;
    ++pending_;
    auto future = CoreCallExecutor::shared().submit(
        [ids] {
            QHash<QUuid, bool> answers;
            for (const QUuid& id : ids) answers.insert(id, KeychainStore::exists(id, SecretSlot::secret));
            return answers;
        },
        CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(future, this, [this, generation](QHash<QUuid, bool> answers) {
        // Counted down before the check below, so that a superseded refresh does not stay pending.
        --pending_;
        // An older answer that arrives after a newer one was asked for changes nothing.
        if (generation != generation_) return;
        present_ = std::move(answers);
        Q_EMIT changed();
    });
}

bool SecretPresenceCache::hasSecret(const QUuid& id) const {
    // An id without an answer counts as having a secret; answer() returns none for it instead.
    return present_.value(id, true);
}

std::optional<bool> SecretPresenceCache::answer(const QUuid& id) const {
    const auto found = present_.constFind(id);
    if (found == present_.cend()) return std::nullopt;
    return *found;
}

#include "moc_SecretPresenceCache.cpp"
