/*
 * Mirrors a panel's trust challenge and operation error into the automation bridge while the panel
 * is shown. The setters store their value even when hidden, and shown then publishes what has
 * gathered, so their order does not matter.
 */
#include "files/browser/RemoteModalHooks.h"

#include "files/browser/BrowserAutomation.h"

namespace {

std::optional<QString> fingerprintOf(const std::optional<TrustChallenge>& trust) {
    return trust ? std::optional<QString>(trust->fingerprintSHA256) : std::nullopt;
}

}  // namespace

RemoteModalHooks::RemoteModalHooks(const QUuid& connectionID, QObject* parent)
    : QObject(parent), m_connectionID(connectionID) {}

RemoteModalHooks::~RemoteModalHooks() {
    if (m_isShown) BrowserAutomation::shared().removePanelModal(m_connectionID);
}

void RemoteModalHooks::setTrust(const std::optional<TrustChallenge>& trust) {
    // Only the fingerprint counts as a change. A challenge that differs in another field is
    // stored, but reaches automation with the next publish.
    const bool changed = fingerprintOf(trust) != fingerprintOf(m_trust);
    m_trust = trust;
    if (changed && m_isShown) publish();
}

void RemoteModalHooks::setOperationError(const std::optional<QString>& error) {
    if (error == m_operationError) return;
    m_operationError = error;
    if (m_isShown) publish();
}

void RemoteModalHooks::shown() {
    m_isShown = true;
    publish();
}

void RemoteModalHooks::hidden() {
    // A repeated call does nothing, and the destructor removes the entry only if this was not
    // called after the last shown.
    if (!m_isShown) return;
    m_isShown = false;
    BrowserAutomation::shared().removePanelModal(m_connectionID);
}

void RemoteModalHooks::publish() {
    BrowserAutomation& bridge = BrowserAutomation::shared();
    // With nothing left to report the entry is removed instead of being written empty.
    if (!m_trust && !m_operationError) {
        bridge.removePanelModal(m_connectionID);
        return;
    }
    PanelModal modal;
    if (m_trust) {
        modal.trustSubject = m_trust->subject;
        modal.trustFingerprint = m_trust->fingerprintSHA256;
        modal.trustIsChange = m_trust->previousPin.has_value();
    }
    modal.operationError = m_operationError;
    bridge.setPanelModal(m_connectionID, modal);
}

#include "moc_RemoteModalHooks.cpp"
