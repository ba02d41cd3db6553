/*
 * Keeps one process-wide secret store behind a mutex and hands it out as shared ownership. A
 * caller that already fetched a store therefore keeps it alive when another is registered. The
 * lock guards only the pointer, so calls into a store run unlocked.
 */
#include "library/SecretStoreSeam.h"

#include <QMutex>

namespace {

// Until the security area registers the real store there is nowhere to keep a secret.
class NoSecretStore final : public SecretStoreSeam {
public:
    bool save(const QString&, const QUuid&, SecretSlot, SecretScope) override { return false; }
    std::optional<QString> read(const QUuid&, SecretSlot) override { return std::nullopt; }
    bool deleteItem(const QUuid&, SecretSlot) override { return false; }
};

QMutex registryMutex;

// Returns the shared pointer itself by reference, so call it only with registryMutex held.
std::shared_ptr<SecretStoreSeam>& registered() {
    static std::shared_ptr<SecretStoreSeam> store;
    return store;
}

std::shared_ptr<SecretStoreSeam> fallback() {
    static const std::shared_ptr<SecretStoreSeam> none = std::make_shared<NoSecretStore>();
    return none;
}

}  // namespace

namespace LibrarySecrets {

void registerStore(std::shared_ptr<SecretStoreSeam> store) {
    QMutexLocker lock(&registryMutex);
    registered() = std::move(store);
}

std::shared_ptr<SecretStoreSeam> store() {
    QMutexLocker lock(&registryMutex);
    if (registered()) return registered();
    return fallback();
}

}  // namespace LibrarySecrets
