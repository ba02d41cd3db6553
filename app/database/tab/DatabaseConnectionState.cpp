/*
 * Stores the tab's connection values and announces changes by signal. Each value is written before
 * its signal goes out, so a slot reading it back sees the new one. Setting an equal value is
 * silent, except for the trust challenge. No setter touches another's value, so code that writes
 * several must pick an order that suits the listeners, who may see the first change before the
 * next is made.
 */
#include "database/tab/DatabaseConnectionState.h"

// Compares pointers, not contents. If this held the last reference to the old session, the
// assignment destroys it before the signal.
void DatabaseConnectionState::setSession(const std::shared_ptr<const SQLSession>& value) {
    if (session_ == value) return;
    session_ = value;
    Q_EMIT sessionChanged();
}

void DatabaseConnectionState::setDbTree(DatabaseTree* value) {
    if (dbTree_ == value) return;
    dbTree_ = value;
    Q_EMIT dbTreeChanged();
}

void DatabaseConnectionState::setMetadata(SchemaMetadata* value) {
    if (metadata_ == value) return;
    metadata_ = value;
    Q_EMIT metadataChanged();
}

void DatabaseConnectionState::setTunnelHandle(const std::optional<qint64>& value) {
    if (tunnelHandle_ == value) return;
    tunnelHandle_ = value;
    Q_EMIT tunnelHandleChanged();
}

// The one setter with no equality test: a challenge raised again, or clearing an empty one, is
// announced too.
void DatabaseConnectionState::setTunnelTrustChallenge(const std::optional<TrustChallenge>& value) {
    tunnelTrustChallenge_ = value;
    Q_EMIT tunnelTrustChallengeChanged();
}

void DatabaseConnectionState::setTunnelPinOverride(const std::optional<QString>& value) {
    if (tunnelPinOverride_ == value) return;
    tunnelPinOverride_ = value;
    Q_EMIT tunnelPinOverrideChanged();
}

void DatabaseConnectionState::setEncryption(const std::optional<SQLSession::EncryptionStatus>& value) {
    if (encryption_ == value) return;
    encryption_ = value;
    Q_EMIT encryptionChanged();
}

void DatabaseConnectionState::setTlsFallbackOffer(const std::optional<TLSFallbackOffer>& value) {
    if (tlsFallbackOffer_ == value) return;
    tlsFallbackOffer_ = value;
    Q_EMIT tlsFallbackOfferChanged();
}

void DatabaseConnectionState::setTlsModeOverride(const std::optional<DatabaseTLSMode>& value) {
    if (tlsModeOverride_ == value) return;
    tlsModeOverride_ = value;
    Q_EMIT tlsModeOverrideChanged();
}

void DatabaseConnectionState::setPhase(const Phase& value) {
    if (phase_ == value) return;
    phase_ = value;
    Q_EMIT phaseChanged();
}

// Takes the new total, not a step; the caller does the adding.
void DatabaseConnectionState::setAttemptsInFlight(int value) {
    if (attemptsInFlight_ == value) return;
    attemptsInFlight_ = value;
    Q_EMIT attemptsInFlightChanged();
}

void DatabaseConnectionState::setConnectStartedAt(const std::optional<QDateTime>& value) {
    if (connectStartedAt_ == value) return;
    connectStartedAt_ = value;
    Q_EMIT connectStartedAtChanged();
}

// Two races are equal only if they are the same object.
void DatabaseConnectionState::setPendingConnect(const std::shared_ptr<ConnectRace>& value) {
    if (pendingConnect_ == value) return;
    pendingConnect_ = value;
    Q_EMIT pendingConnectChanged();
}

void DatabaseConnectionState::setInTransaction(bool value) {
    if (inTransaction_ == value) return;
    inTransaction_ = value;
    Q_EMIT inTransactionChanged();
}

#include "moc_DatabaseConnectionState.cpp"
