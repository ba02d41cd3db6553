/*
 * Compares and hashes recovery records over the same five fields, so equal records hash alike.
 */
#include "library/StoreRecovery.h"

namespace OrvelStore {

bool StoreRecovery::operator==(const StoreRecovery& other) const {
    return quarantinedURL == other.quarantinedURL && reason == other.reason && isEphemeral == other.isEphemeral &&
           cause == other.cause && isReadOnly == other.isReadOnly;
}

size_t qHash(const StoreRecovery& recovery, size_t seed) noexcept {
    // has_value() goes in separately because no URL and an empty URL compare unequal.
    return qHashMulti(seed, recovery.quarantinedURL.has_value(), recovery.quarantinedURL.value_or(QUrl()),
                      recovery.reason, recovery.isEphemeral, int(recovery.cause), recovery.isReadOnly);
}

}  // namespace OrvelStore
