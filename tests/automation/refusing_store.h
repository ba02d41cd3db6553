/*
 * Wraps another secret backend and forwards lookups, existence checks and removals to it
 * unchanged, while a store reports failure without reaching it, so existing items can still be
 * read and removed while new ones are refused.
 */
#pragma once

#include "security/SecretBackend.h"

#include <memory>
#include <optional>

namespace refusing_store {

// The Secret Service, except that nothing can be stored.
class RefusingStore final : public SecretBackend {
public:
    explicit RefusingStore(std::shared_ptr<SecretBackend> inner) : inner_(std::move(inner)) {}
    Lookup lookup(const QString& account) override { return inner_->lookup(account); }
    Status exists(const QString& account) override { return inner_->exists(account); }
    Status store(const QString&, bool, const QByteArray&) override { return Status::failed; }
    Status remove(const QString& account, std::optional<bool> synchronizable) override {
        return inner_->remove(account, synchronizable);
    }

private:
    std::shared_ptr<SecretBackend> inner_;
};

}  // namespace refusing_store
