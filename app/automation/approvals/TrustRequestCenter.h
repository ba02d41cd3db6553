#pragma once

#include "automation/approvals/AgentAuditEntry.h"
#include "security/TrustChallenge.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class ModelContext;

// The one queue of trust requests that automation filed: a server identity nobody has trusted
// yet, waiting until the person accepts (pins it on the connection for good) or declines it.
// Both answers are audited. The queue lives in memory only and dies with the process. GUI
// thread only: automation hops here before it reads or changes it.
class TrustRequestCenter : public QObject {
    Q_OBJECT

public:
    struct Request {
        QUuid id;
        QUuid connectionID;
        // The connection's and its workspace's names when the request was filed.
        QString connectionName;
        QString workspaceName;
        TrustChallenge challenge;
        // Who asked: the automation caller's name.
        QString requester;
        AgentSource source = AgentSource::localSocket;
        // When it was filed.
        QDateTime at;

        bool operator==(const Request&) const = default;
    };

    static constexpr const char* hostTrustCommand = "host.trust";

    // Made on first use, on the GUI thread.
    static TrustRequestCenter& shared();

    explicit TrustRequestCenter(QObject* parent = nullptr);

    // Oldest first.
    const QList<Request>& pending() const { return pending_; }

    // The first pending request of the connection, as a copy.
    std::optional<Request> request(const QUuid& forConnection) const;

    // Appends a request as it stands and notifies (the filing verb's own step).
    void append(const Request& request);
    // Files a request for the filing verb: the connection's pending request when it has one
    // (nothing is added), else a new one (fresh id, filed now) appended to the queue.
    Request file(const QUuid& connectionID, const QString& connectionName, const QString& workspaceName,
                 const TrustChallenge& challenge, const QString& requester, AgentSource source);

    // Pins the challenge's fingerprint (normalised) on the connection and saves, audits the
    // answer, then removes every pending request of the connection. A connection that no
    // longer exists, a fingerprint that is no fingerprint, or a pin that cannot be saved (it is
    // rolled back) pins nothing and is audited as not succeeded, saying why.
    void accept(const Request& request, ModelContext* context);
    // Audits the refusal and removes that one request; the connection is not touched.
    void decline(const Request& request, ModelContext* context);

    // Removal keeps the order of the rest, notifies once per call and
    // refreshes the badge.
    void removeRequests(const QUuid& forConnection);
    void removeRequest(const QUuid& id);

    // The clock that dates requests and measures answers; the system clock unless set.
    void setClock(std::function<QDateTime()> clock);

    // Audit outcomes.
    static QString acceptedOutcome();
    static QString declinedOutcome();
    static QString connectionGoneOutcome();
    static QString invalidFingerprintOutcome();
    static QString pinNotSavedOutcome(const QString& error);

Q_SIGNALS:
    void pendingChanged();

private:
    QDateTime now() const;
    void audit(const Request& request, bool succeeded, const QString& outcome, ModelContext* context);
    void removeWhere(const std::function<bool(const Request&)>& matches);

    QList<Request> pending_;
    std::function<QDateTime()> clock_;
};
