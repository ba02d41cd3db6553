/*
 * Holds a mutex-guarded map from connection to pin, reached through one shared instance.
 */
#include "security/OnceTrustedKeys.h"

OnceTrustedKeys& OnceTrustedKeys::shared() {
    static OnceTrustedKeys instance;
    return instance;
}

std::optional<QString> OnceTrustedKeys::pin(const QUuid& connectionID) const {
    const std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_pins.constFind(connectionID);
    if (it == m_pins.cend()) return std::nullopt;
    // Returned as a copy made under the lock, so a later setPin or removePin cannot disturb the
    // caller's string.
    return *it;
}

void OnceTrustedKeys::setPin(const QString& pin, const QUuid& connectionID) {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_pins.insert(connectionID, pin);
}

void OnceTrustedKeys::removePin(const QUuid& connectionID) {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_pins.remove(connectionID);
}
