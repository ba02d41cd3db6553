/*
 * Queues trust requests and carries out the person's answer to each. Filing reuses the
 * connection's pending request or appends a new one; accepting tries to pin the fingerprint, and
 * both answers are audited before the queue is trimmed. Every change to the queue goes through
 * append or removeWhere, which emit the signal and refresh the dock badge, so new code should
 * change it there too.
 */
#include "automation/approvals/TrustRequestCenter.h"

#include "automation/approvals/AuditLog.h"
#include "common/DebugLog.h"
#include "library/records/Connection.h"
#include "library/store/ModelContext.h"
#include "security/KnownHosts.h"
#include "security/PendingTrustRequests.h"

#include <algorithm>

TrustRequestCenter& TrustRequestCenter::shared() {
    // Lives as long as the process; the requests die with it.
    static TrustRequestCenter* center = [] {
        // Never deleted, so the pointer captured by the removal hook stays valid for the life of
        // the process. The static initialiser runs once, so the hook is installed once.
        auto* made = new TrustRequestCenter();
        // Lower areas (the terminal's trust answer) drop a connection's requests through this.
        PendingTrustRequests::setRemoval([made](const QUuid& id) { made->removeRequests(id); });
        return made;
    }();
    return *center;
}

TrustRequestCenter::TrustRequestCenter(QObject* parent) : QObject(parent) {}

void TrustRequestCenter::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

QDateTime TrustRequestCenter::now() const { return clock_ ? clock_() : QDateTime::currentDateTimeUtc(); }

std::optional<TrustRequestCenter::Request> TrustRequestCenter::request(const QUuid& forConnection) const {
    for (const Request& r : pending_)
        if (r.connectionID == forConnection) return r;
    return std::nullopt;
}

TrustRequestCenter::Request TrustRequestCenter::file(const QUuid& connectionID, const QString& connectionName,
                                                     const QString& workspaceName, const TrustChallenge& challenge,
                                                     const QString& requester, AgentSource source) {
    // The pending request wins as it stands: the caller may get back an earlier challenge and
    // requester than the ones it passed.
    if (std::optional<Request> existing = request(connectionID)) return *existing;
    Request r;
    r.id = QUuid::createUuid();
    r.connectionID = connectionID;
    r.connectionName = connectionName;
    r.workspaceName = workspaceName;
    r.challenge = challenge;
    r.requester = requester;
    r.source = source;
    r.at = now();
    append(r);
    return r;
}

// Does not look for duplicates; file() does that first. The signal follows the change, so its
// receivers already see the new entry.
void TrustRequestCenter::append(const Request& request) {
    pending_.append(request);
    Q_EMIT pendingChanged();
    AuditLog::updateDockBadge();
}

QString TrustRequestCenter::acceptedOutcome() { return QStringLiteral("accepted in Orvel"); }

QString TrustRequestCenter::declinedOutcome() { return QStringLiteral("declined in Orvel"); }

QString TrustRequestCenter::connectionGoneOutcome() {
    return QStringLiteral("accepted in Orvel, but the connection no longer exists");
}

QString TrustRequestCenter::invalidFingerprintOutcome() {
    return QStringLiteral("accepted in Orvel, but the fingerprint is not valid");
}

QString TrustRequestCenter::pinNotSavedOutcome(const QString& error) {
    return QStringLiteral("accepted in Orvel, but the pin could not be saved: ") + error;
}

void TrustRequestCenter::accept(const Request& request, ModelContext* context) {
    // Empty when the carried text is no fingerprint; it is tested only after the connection, so a
    // missing connection is the outcome reported when both fail.
    const std::optional<QString> pin = KnownHosts::normalizedFingerprintHex(request.challenge.fingerprintSHA256);
    Connection* connection = nullptr;
    if (context) {
        // A failed fetch counts as no connections.
        FetchDescriptor<Connection> byID;
        byID.predicate = [&](const Connection* c) { return c->id() == request.connectionID; };
        const QList<Connection*> found = context->fetch(byID);
        if (!found.isEmpty()) connection = found.first();
    }

    bool succeeded = false;
    QString outcome;
    if (!connection) {
        outcome = connectionGoneOutcome();
    } else if (!pin) {
        // Stored as carried, a malformed text would be handed to the core as a pin list.
        outcome = invalidFingerprintOutcome();
    } else {
        // Only the pin is saved and, on failure, rolled back: the context's other unsaved
        // changes are saved first or left as they were.
        const auto error = context->saveChange([&] {
            // The fields are copied, changed and set back whole, so the connection's other
            // settings keep their values.
            ConnectionFields fields = connection->fields();
            fields.pinnedCertSHA256 = *pin;
            connection->setFields(fields);
        });
        if (error) {
            outcome = pinNotSavedOutcome(error->description());
        } else {
            succeeded = true;
            outcome = acceptedOutcome();
        }
    }

    // The pinned form when there is one: a carried text that is no fingerprint stays out of
    // the log line.
    debugLog(LogCategory::trust, [&]() -> QString {
        QString line = QStringLiteral("pin ") + request.connectionName + QStringLiteral(" accepted in Orvel for ") +
                       request.requester;
        if (pin) line += QStringLiteral(" sha256=") + *pin;
        // Relies on every failure outcome starting with the accepted text. Cutting those 17
        // characters from "accepted in Orvel, but the fingerprint is not valid" leaves ", but the
        // fingerprint is not valid", which completes the line already begun.
        if (!succeeded) line += outcome.mid(acceptedOutcome().size());
        return line;
    });
    audit(request, succeeded, outcome, context);
    // Runs after a failure too, so a request that could not be pinned does not stay queued and has
    // to be filed again.
    removeRequests(request.connectionID);
}

void TrustRequestCenter::decline(const Request& request, ModelContext* context) {
    debugLog(LogCategory::trust, [&]() -> QString {
        return QStringLiteral("trust declined in Orvel for ") + request.requester + QStringLiteral(": ") +
               request.connectionName;
    });
    // Recorded as not succeeded, like a failed acceptance; the outcome text is what tells the two
    // apart.
    audit(request, false, declinedOutcome(), context);
    removeRequest(request.id);
}

void TrustRequestCenter::audit(const Request& request, bool succeeded, const QString& outcome, ModelContext* context) {
    // Without a context there is nowhere to record the answer, but the callers still remove the
    // request.
    if (!context) return;
    const QDateTime answered = now();
    // Filed at 12:00:00 and answered at 12:00:02.5 gives 2500. A clock set back in between gives 0
    // rather than a negative duration, as does a request without a valid filing time.
    const qint64 durationMS = request.at.isValid() ? qMax<qint64>(0, request.at.msecsTo(answered)) : 0;
    auto* entry = new AgentAuditEntry(request.source, request.requester, QString::fromLatin1(hostTrustCommand),
                                      request.connectionName, request.workspaceName,
                                      KnownHosts::displayFingerprint(request.challenge.fingerprintSHA256), 0, 0,
                                      durationMS, succeeded, outcome);
    // The same instant dates the entry, ends the duration and is passed to the log, so the three
    // agree.
    entry->setAt(answered);
    AuditLog::insert(entry, context, answered);
}

// The signal is sent even when nothing matched, so receivers must not take it as proof that the
// queue changed.
void TrustRequestCenter::removeWhere(const std::function<bool(const Request&)>& matches) {
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), matches), pending_.end());
    Q_EMIT pendingChanged();
    AuditLog::updateDockBadge();
}

void TrustRequestCenter::removeRequests(const QUuid& forConnection) {
    removeWhere([&](const Request& r) { return r.connectionID == forConnection; });
}

void TrustRequestCenter::removeRequest(const QUuid& id) {
    removeWhere([&](const Request& r) { return r.id == id; });
}

#include "moc_TrustRequestCenter.cpp"
