/*
 * Answers whether keychain items exist from a map in memory, which lookups on the core-call
 * executor fill and deliver back to the cache. One process-wide hub joins the caches: a change
 * announced there makes each cache whose last refresh named that id repeat the whole refresh.
 */
#include "connect/credentials/SecretPresenceCache.h"

#include "connect/CoreCallExecutor.h"
#include "security/KeychainStore.h"

SecretPresenceCache& SecretPresenceCache::hub() {
    static SecretPresenceCache* const instance = new SecretPresenceCache(nullptr, true);
    return *instance;
}

SecretPresenceCache::SecretPresenceCache(QObject* parent) : SecretPresenceCache(parent, false) {}

SecretPresenceCache::SecretPresenceCache(QObject* parent, bool isHub) : QObject(parent) {
    // The hub stops here: going on would call hub() again while its own static is still being
    // initialized.
    if (isHub) return;
    connect(&hub(), &SecretPresenceCache::itemChangedSomewhere, this, [this](const QUuid& id) {
        if (asked_.contains(id)) refresh(asked_);
    });
}

void SecretPresenceCache::itemChanged(const QUuid& id) { Q_EMIT hub().itemChangedSomewhere(id); }

void SecretPresenceCache::refresh(const QList<QUuid>& ids) {
    asked_ = ids;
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
        // Counted down before the generation check, so a superseded refresh leaves the count too:
        // two quick calls take it to 2, and their two answers back to 0.
        --pending_;
        // An older answer that arrives after a newer one was asked for changes nothing.
        if (generation != generation_) return;
        present_ = std::move(answers);
        Q_EMIT changed();
    });
}

bool SecretPresenceCache::hasSecret(const QUuid& id) const { return present_.value(id, true); }

std::optional<bool> SecretPresenceCache::answer(const QUuid& id) const {
    const auto found = present_.constFind(id);
    if (found == present_.cend()) return std::nullopt;
    return *found;
}

#include "moc_SecretPresenceCache.cpp"
