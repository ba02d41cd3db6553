/*
 * Keeps a tab's connection values behind getters, setters and one change signal per value, with no
 * connect logic of its own. Pointers and optionals start empty, so readers must test before use,
 * as the browse model does with the session and the catalog. The session and the pending race are
 * held by shared ownership, while the tree and the catalog are bare pointers.
 */
#pragma once

#include "database/tab/DatabaseTabTypes.h"
#include "database/session/SqlSession.h"
#include "library/records/LibraryEnums.h"
#include "security/TrustChallenge.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// Declaring these is enough: the header holds only pointers to them, and a shared_ptr member may
// name an incomplete type.
class ConnectRace;
class DatabaseTree;
class SchemaMetadata;

// The session and connection state of a database tab: where its connect stands, the session,
// its schema tree and catalog, the jump host's tunnel and trust, and the encryption in use. The tab's
// connect flow writes it; views read it. Owned by its tab, bound to the GUI thread.
class DatabaseConnectionState : public QObject {
    Q_OBJECT

public:
    using Phase = DatabaseTab::Phase;
    using TLSFallbackOffer = DatabaseTab::TLSFallbackOffer;

    // Returns a reference to the member; copy the pointer to keep the session alive past the next
    // setSession.
    const std::shared_ptr<const SQLSession>& session() const { return session_; }
    void setSession(const std::shared_ptr<const SQLSession>& value);
    // This class never deletes the tree. It has to be replaced or cleared here before it is
    // destroyed, or readers get a dangling pointer.
    DatabaseTree* dbTree() const { return dbTree_; }
    void setDbTree(DatabaseTree* value);
    // Not owned either, and null until set.
    SchemaMetadata* metadata() const { return metadata_; }
    void setMetadata(SchemaMetadata* value);
    const std::optional<qint64>& tunnelHandle() const { return tunnelHandle_; }
    void setTunnelHandle(const std::optional<qint64>& value);
    const std::optional<TrustChallenge>& tunnelTrustChallenge() const { return tunnelTrustChallenge_; }
    // Emits on each call, even for the challenge already held.
    void setTunnelTrustChallenge(const std::optional<TrustChallenge>& value);
    const std::optional<QString>& tunnelPinOverride() const { return tunnelPinOverride_; }
    void setTunnelPinOverride(const std::optional<QString>& value);
    const std::optional<SQLSession::EncryptionStatus>& encryption() const { return encryption_; }
    void setEncryption(const std::optional<SQLSession::EncryptionStatus>& value);
    const std::optional<TLSFallbackOffer>& tlsFallbackOffer() const { return tlsFallbackOffer_; }
    void setTlsFallbackOffer(const std::optional<TLSFallbackOffer>& value);
    const std::optional<DatabaseTLSMode>& tlsModeOverride() const { return tlsModeOverride_; }
    void setTlsModeOverride(const std::optional<DatabaseTLSMode>& value);
    const Phase& phase() const { return phase_; }
    void setPhase(const Phase& value);
    bool inTransaction() const { return inTransaction_; }
    void setInTransaction(bool value);
    int attemptsInFlight() const { return attemptsInFlight_; }
    void setAttemptsInFlight(int value);
    const std::optional<QDateTime>& connectStartedAt() const { return connectStartedAt_; }
    void setConnectStartedAt(const std::optional<QDateTime>& value);
    const std::shared_ptr<ConnectRace>& pendingConnect() const { return pendingConnect_; }
    void setPendingConnect(const std::shared_ptr<ConnectRace>& value);

Q_SIGNALS:
    void sessionChanged();
    void dbTreeChanged();
    void metadataChanged();
    void tunnelHandleChanged();
    void tunnelTrustChallengeChanged();
    void tunnelPinOverrideChanged();
    void encryptionChanged();
    void tlsFallbackOfferChanged();
    void tlsModeOverrideChanged();
    void phaseChanged();
    void inTransactionChanged();
    void attemptsInFlightChanged();
    void connectStartedAtChanged();
    void pendingConnectChanged();

private:
    std::shared_ptr<const SQLSession> session_;
    DatabaseTree* dbTree_{nullptr};
    SchemaMetadata* metadata_{nullptr};
    // Empty means no handle; 0 would be a value like any other, so test for presence and not for
    // the number.
    std::optional<qint64> tunnelHandle_;
    std::optional<TrustChallenge> tunnelTrustChallenge_;
    std::optional<QString> tunnelPinOverride_;
    std::optional<SQLSession::EncryptionStatus> encryption_;
    std::optional<TLSFallbackOffer> tlsFallbackOffer_;
    std::optional<DatabaseTLSMode> tlsModeOverride_;
    // Starts as a default-made Phase, and setPhase with an equal one emits nothing.
    Phase phase_;
    bool inTransaction_{false};
    int attemptsInFlight_{0};
    std::optional<QDateTime> connectStartedAt_;
    // Shared, so clearing it here does not destroy a race that another holder still has to resume.
    std::shared_ptr<ConnectRace> pendingConnect_;
};
