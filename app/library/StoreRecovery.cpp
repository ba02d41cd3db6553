#include "library/StoreRecovery.h"

namespace OrvelStore {

bool StoreRecovery::operator==(const StoreRecovery& other) const {
    return quarantinedURL == other.quarantinedURL && reason == other.reason && isEphemeral == other.isEphemeral;
}

size_t qHash(const StoreRecovery& recovery, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, recovery.quarantinedURL.has_value());
    if (recovery.quarantinedURL) seed = combine(seed, *recovery.quarantinedURL);
    seed = combine(seed, recovery.reason);
    seed = combine(seed, recovery.isEphemeral);
    return seed;
}

}  // namespace OrvelStore
