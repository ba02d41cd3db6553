/*
 * Turns the person's answer into its effect and records how it went. approve checks that the
 * request is still pending, perform resolves the named subject again and compares its identity,
 * and carryOut switches on the kind to delete, grant or link. The result travels back as a
 * Performed text with a failure flag, from which approve derives the stored status, the audit
 * entry and the debug line. decline goes straight to marking and auditing, since it touches no
 * library object.
 */
#include "automation/approvals/RequestApprovals.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/AuditLog.h"
#include "automation/verbs/library/CredentialReach.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/approvals/RequestSubjects.h"
#include "common/DebugLog.h"
#include "common/prefs/DefaultsSuite.h"
#include "connect/forms/ConnectionDetailText.h"
#include "library/records/AutomationExec.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "library/SecretStoreSeam.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"

#include <QElapsedTimer>
#include <QThreadPool>

namespace RequestApprovals {
namespace {

using Center = AutomationRequestCenter;
using Kind = Center::Kind;
using Request = Center::Request;
using RequestSubjects::Subject;

QString curly(const QString& s) { return QStringLiteral("\u201C") + s + QStringLiteral("\u201D"); }

// Only 1 takes the singular. The callers word the zero case themselves, so "0 connections" is not
// shown.
QString countedConnections(qsizetype n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" connection") : QStringLiteral(" connections"));
}

// A failed save is rolled back and reported, never taken for success.
std::optional<QString> saveOrRollBack(ModelContext* context) {
    // Without the rollback the failed change would stay pending in the context and could go out
    // with a later, unrelated save.
    if (const std::optional<StoreError> error = context->save()) {
        context->rollback();
        return QStringLiteral("could not save: ") + error->description();
    }
    return std::nullopt;
}

// No value means the deletion was saved. Callers that need something from the object afterwards
// must read it before this call.
std::optional<QString> deleteAndSave(ModelContext* context, PersistentModel* object) {
    context->remove(object);
    return saveOrRollBack(context);
}

// Gives the errors of OrvelStore's own delete calls the same wording as saveOrRollBack; it does no
// rollback itself.
std::optional<QString> storeResult(const std::optional<StoreError>& error) {
    if (error) return QStringLiteral("could not save: ") + error->description();
    return std::nullopt;
}

// Gives the grant in the registered table and answers its end.
std::optional<QDateTime> give(const TemporaryGrants::Scope& scope, GrantSpan span, const QString& label,
                              const QDateTime& now, const QString& holder = {}) {
    // With no table registered nothing is granted, so there is no end to answer.
    const auto table = GrantTable::registered();
    if (!table) return std::nullopt;
    table->grant(scope, span, label, holder);
    // The end is read back from the table instead of being worked out here, so the text shows what
    // the table holds for this scope at `now`.
    const auto grant = table->lookup(scope, now);
    if (!grant) return std::nullopt;
    return grant->until;
}

// Who a one-time secret grant is for: only the caller that asked may use it.
QString holderOf(const Request& r) { return r.holder.isEmpty() ? r.requester : r.holder; }

// Expects a subject that perform has resolved and compared with the request. Each case reads the
// members of Subject that belong to its kind. Failures return at once through `failed`, which sets
// the flag; the other returns leave it false, and approve turns that into the approved status.
Performed carryOut(const Subject& s, const Request& r, ModelContext* context, GrantSpan span, const QDateTime& now) {
    const auto failed = [](const QString& text) { return Performed{text, true}; };
    // A grant with an end gets the span's wording and that end; without one the text carries the
    // bracketed note instead of a time.
    const auto phrase = [&](const std::optional<QDateTime>& until) {
        return until ? outcomePhrase(span, *until, now) : QStringLiteral("(no grant table)");
    };
    switch (s.kind) {
    case Kind::deleteConnection:
        if (const auto e = deleteAndSave(context, s.connection)) return failed(*e);
        return {QStringLiteral("connection removed")};
    case Kind::deleteTunnel: {
        // Counted before the deletion, because afterwards the tunnel can no longer be asked. With
        // n = 3 the outcome reads "tunnel removed, 3 connections detached".
        const qsizetype n = s.tunnel->connections().size();
        if (const auto e = storeResult(OrvelStore::deleteTunnel(s.tunnel, context))) return failed(*e);
        return {n == 0 ? QStringLiteral("tunnel removed")
                       : QStringLiteral("tunnel removed, ") + countedConnections(n) + QStringLiteral(" detached")};
    }
    case Kind::deleteCredential: {
        // Counted first, as for a tunnel. The connections outlive the credential, so the outcome
        // tells how many now lack a login.
        const qsizetype n = s.credential->connections().size();
        if (const auto e = storeResult(OrvelStore::deleteCredential(s.credential, context))) return failed(*e);
        return {n == 0 ? QStringLiteral("credential removed")
                       : QStringLiteral("credential removed, ") + countedConnections(n) +
                             QStringLiteral(" left without a login")};
    }
    case Kind::deleteWorkspace: {
        // Counted while the workspace still exists. For n = 1 the outcome reads "workspace
        // removed, 1 connection moved to the default workspace".
        const qsizetype n = s.workspace->connections().size();
        if (const auto e = storeResult(OrvelStore::deleteWorkspace(s.workspace, context))) return failed(*e);
        return {n == 0 ? QStringLiteral("workspace removed")
                       : QStringLiteral("workspace removed, ") + countedConnections(n) +
                             QStringLiteral(" moved to the default workspace")};
    }
    case Kind::deleteSecret: {
        // Copied out before the row is deleted, because the stored values are found by this id and
        // the background task must not touch the model object.
        const QUuid id = s.secret->id();
        if (const auto e = deleteAndSave(context, s.secret)) return failed(*e);
        // Only after the row is gone for good, and never on the GUI thread.
        const auto store = LibrarySecrets::store();
        // The store and the id are captured by value, since the task may run after this function
        // has returned. Both slots are cleared, whichever of them the secret used.
        QThreadPool::globalInstance()->start([store, id] {
            store->deleteItem(id, SecretSlot::secret);
            store->deleteItem(id, SecretSlot::passphrase);
        });
        return {QStringLiteral("secret removed")};
    }
    case Kind::deleteNote:
        if (const auto e = deleteAndSave(context, s.note)) return failed(*e);
        return {QStringLiteral("note removed")};
    case Kind::grantExec:
        // A lasting permission is no grant with an end: it goes into the exec list under the
        // connection's id, and the grant table is left alone.
        if (span == GrantSpan::always) {
            if (!setAutomationExecAllowed(true, s.connection->id()))
                return failed(QStringLiteral("could not save: the exec list was not written"));
            return {QStringLiteral("commands allowed on this computer until turned off in the connection editor")};
        }
        // The grant is made while this text is built, because `give` runs as the argument of
        // `phrase`.
        return {QStringLiteral("commands allowed ") +
                phrase(give(TemporaryGrants::Scope::exec(s.connection->id()), span,
                            QStringLiteral("Run commands on ") + curly(s.connection->name()), now))};
    case Kind::grantWrite:
        // Every span goes to the grant table here; the connection's own record is not changed, so
        // its setting is the same once the grant ends.
        return {QStringLiteral("changes allowed ") +
                phrase(give(TemporaryGrants::Scope::write(s.connection->id()), span,
                            QStringLiteral("Change ") + curly(s.connection->name()), now))};
    case Kind::grantPath:
        // The lasting form adds the folder to the stored settings list. The folder policy reads
        // its settings afresh on every call, so the next check already sees it.
        if (span == GrantSpan::always) {
            if (!LocalFolderPolicy::addLocalRootAlsoAllowed(appGroupDefaults(), s.folder))
                return failed(QStringLiteral("could not save: the folder list was not written"));
            return {s.folder + QStringLiteral(" usable until removed in Settings > Automation")};
        }
        return {s.folder + QStringLiteral(" usable ") +
                phrase(give(TemporaryGrants::Scope::path(s.folder), span, QStringLiteral("Use the folder ") + s.folder,
                            now))};
    case Kind::grantSecret: {
        // The lasting form sets a flag on the secret's own record instead of making a grant. If
        // the save fails, the rollback takes the flag back too.
        if (span == GrantSpan::always) {
            s.secret->setIsAgentReadable(true);
            if (const auto e = saveOrRollBack(context)) return failed(*e);
            return {QStringLiteral("marked readable by automation")};
        }
        // This is the one kind that passes a holder to the table; the other grants leave it empty.
        const auto until = give(TemporaryGrants::Scope::secret(s.secret->id()), span,
                                QStringLiteral("Read the secret ") + curly(s.secret->name()), now, holderOf(r));
        // A single read is described by its count, so no end time is given.
        if (span == GrantSpan::once) return {QStringLiteral("one read allowed")};
        return {QStringLiteral("reads allowed ") + phrase(until)};
    }
    case Kind::linkCredential: {
        // The request keeps the linked object only as id text, so it is looked up among the
        // current records. The comparison uses upper case without braces; linkedID in another form
        // would match nothing.
        Credential* credential = nullptr;
        for (Credential* c : context->fetch<Credential>())
            if (c->id().toString(QUuid::WithoutBraces).toUpper() == r.linkedID) credential = c;
        // Tested before the connection is touched, so there is nothing to roll back on this path.
        if (credential == nullptr)
            return failed(QStringLiteral("the credential was removed since the request was filed; nothing was linked"));
        Connection* connection = s.connection;
        connection->setCredential(credential);
        // The detail text is derived from the kind, the fields and the login, so it is rebuilt for
        // the new credential; otherwise it would still describe the previous one.
        connection->setDetail(ConnectionDetailText::detailText(connection->kind(), connection->fields(), credential));
        // Linked, it signs in as its peers do and is as strict as the strictest of them.
        CredentialReach::tighten(context, *connection);
        // The save follows both the link and the tightening, so the link is not saved here ahead
        // of the stricter access.
        if (const auto e = saveOrRollBack(context)) return failed(*e);
        return {QStringLiteral("credential ") + curly(credential->displayTitle()) + QStringLiteral(" linked")};
    }
    case Kind::linkTunnel: {
        // Same lookup as for a credential: upper-case id text without braces, searched among the
        // tunnels that exist now.
        SSHTunnel* tunnel = nullptr;
        for (SSHTunnel* t : context->fetch<SSHTunnel>())
            if (t->id().toString(QUuid::WithoutBraces).toUpper() == r.linkedID) tunnel = t;
        if (tunnel == nullptr)
            return failed(QStringLiteral("the jump host was removed since the request was filed; nothing was changed"));
        s.connection->setTunnel(tunnel);
        // A new route changes where the login is sent, so the access is tightened again as after
        // linking a credential.
        CredentialReach::tighten(context, *s.connection);
        if (const auto e = saveOrRollBack(context)) return failed(*e);
        return {QStringLiteral("routed through ") + curly(tunnel->name())};
    }
    case Kind::grantLibrary:
        // The scope is built from the client's name, so the permission belongs to that client and
        // not to automation as a whole.
        return {QStringLiteral("adding to the library allowed ") +
                phrase(give(TemporaryGrants::Scope::library(s.client), span,
                            s.client + QStringLiteral(" adds to the library"), now))};
    }
    // Reached only by a kind value without a case above; it counts as a failure, so such a request
    // is not marked approved.
    return failed(QStringLiteral("unknown request kind"));
}

void audit(const Request& r, ModelContext* context, qint64 durationMS, bool succeeded, const QString& outcome) {
    // Without a context there is nowhere to put the entry, so the answer goes unaudited but still
    // takes effect.
    if (context == nullptr) return;
    // Any stored source other than "network" or "mcp", an empty one included, is recorded as the
    // local socket.
    const AgentSource source = r.sourceRaw == QLatin1String("network") ? AgentSource::network
                               : r.sourceRaw == QLatin1String("mcp")   ? AgentSource::mcp
                                                                       : AgentSource::localSocket;
    auto* entry = new AgentAuditEntry(source, r.requester, Center::rawValue(r.kind), r.subject, r.workspace, QString(),
                                      0, 0, durationMS, succeeded, outcome);
    AuditLog::insert(entry, context);
}

// A default Clock is an empty function and tests false, which selects the real time in UTC.
QDateTime nowOf(const Clock& clock) { return clock ? clock() : QDateTime::currentDateTimeUtc(); }

// Marks the stored request: status, resolvedAt, outcome, in that order.
std::optional<Request> answer(Center& center, const QUuid& id, Center::Status status, const QDateTime& at,
                              const QString& outcome) {
    // This list is a copy, so the edit reaches the center only through setRequests below.
    QList<Request> list = center.requests();
    for (Request& r : list) {
        if (r.id != id) continue;
        r.status = status;
        r.resolvedAt = at;
        r.outcome = outcome;
        const Request updated = r;
        center.setRequests(list);
        return updated;
    }
    // The id is not in the list: nothing is written back.
    return std::nullopt;
}

}  // namespace

// If a kind offers oneHour and oneDay, asking for oneWeek or for no span gives oneHour. The empty
// list must be handled first, because first() needs at least one element.
GrantSpan correctedSpan(Kind kind, std::optional<GrantSpan> span) {
    const QList<GrantSpan> allowed = Center::allowedSpans(kind);
    if (allowed.isEmpty()) return GrantSpan::once;
    if (span && allowed.contains(*span)) return *span;
    return allowed.first();
}

QString outcomePhrase(GrantSpan span, const QDateTime& until, const QDateTime& now) {
    const QString end = TemporaryGrants::untilText(until, now);
    switch (span) {
    case GrantSpan::oneHour:
        return QStringLiteral("for 1 hour, ") + end;
    case GrantSpan::oneDay:
        return QStringLiteral("for 24 hours, ") + end;
    case GrantSpan::oneWeek:
        return QStringLiteral("for 1 week, ") + end;
    // Spans without a fixed length, such as `once`, have no "for …" part to put in front.
    default:
        return end;
    }
}

Performed perform(const Request& request, ModelContext* context, GrantSpan span, const QDateTime& now) {
    // The name is resolved again because the library may have changed while the request waited.
    // The result holds either a refusal text or a Subject.
    const RequestSubjects::Resolution resolved =
        RequestSubjects::resolve(request.kind, request.subject, request.workspace, context);
    if (const auto* refusal = std::get_if<QString>(&resolved)) {
        // The trailing space matters: it matches "no connection …" but not texts that begin with
        // "not" or "nothing". Only a missing object gets the added explanation.
        if (refusal->startsWith(QLatin1String("no ")))
            return {*refusal + QStringLiteral(" (it may have been removed since the request was filed)"), true};
        return {*refusal, true};
    }
    // The text case has returned above, so a Subject is left. The identity comparison that follows
    // applies only when the request stored an identity.
    const Subject& subject = std::get<Subject>(resolved);
    // The name must still mean the object the person was shown.
    if (!request.subjectID.isEmpty() && subject.identity() != request.subjectID)
        return {QLatin1Char('\'') + request.subject + QStringLiteral("' now names another ") +
                    Center::subjectNoun(request.kind) +
                    QStringLiteral(" than when the request was filed; nothing was changed"),
                true};
    // Up to this point nothing has been changed, so every refusal above leaves the library as it
    // was.
    return carryOut(subject, request, context, span, now);
}

std::optional<Request> approve(Center& center, const QUuid& id, std::optional<GrantSpan> span, ModelContext* context,
                               const Clock& clock) {
    const std::optional<Request> found = center.request(id);
    // Only a pending request can be answered, so a second approval does not carry out the same
    // deletion or grant again.
    if (!found || found->status != Center::Status::pending) return std::nullopt;
    const Request copy = *found;
    // Grants are looked up and worded relative to this moment; the later reading, taken after the
    // work, becomes resolvedAt.
    const QDateTime start = nowOf(clock);
    QElapsedTimer timer;
    timer.start();
    const Performed done = perform(copy, context, correctedSpan(copy.kind, span), start);
    const QString outcome =
        (done.failed ? QStringLiteral("approved in Orvel, but failed: ") : QStringLiteral("approved in Orvel: ")) +
        done.text;
    const QDateTime end = nowOf(clock);
    // With a supplied clock the duration is the difference of its two readings: 10:00:00.000 and
    // 10:00:00.250 give 250. Otherwise the elapsed timer is used, which measures the work itself
    // and not the difference of two wall-clock times.
    const qint64 ms = clock ? start.msecsTo(end) : timer.elapsed();
    const auto updated =
        answer(center, id, done.failed ? Center::Status::failed : Center::Status::approved, end, outcome);
    // A failed approval is audited as well, with success false and the reason in the outcome.
    audit(copy, context, ms, !done.failed, outcome);
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("automation request ") + Center::rawValue(copy.kind) + QLatin1Char(' ') + copy.subject +
               QStringLiteral(": ") + outcome;
    });
    center.save();
    // Comes after the request has stopped being pending, so the badge no longer counts it.
    AuditLog::updateDockBadge();
    return updated;
}

// The subject is not resolved here, so a request whose object has gone can still be declined.
std::optional<Request> decline(Center& center, const QUuid& id, ModelContext* context, const Clock& clock) {
    const std::optional<Request> found = center.request(id);
    if (!found || found->status != Center::Status::pending) return std::nullopt;
    const QDateTime now = nowOf(clock);
    const QString outcome = QStringLiteral("declined in Orvel");
    const auto updated = answer(center, id, Center::Status::declined, now, outcome);
    // The duration here is the waiting time since filing: filed at 10:00:00 and declined at
    // 10:00:30 gives 30000. Success is false because nothing was carried out.
    audit(*found, context, found->at.msecsTo(now), false, outcome);
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("automation request ") + Center::rawValue(found->kind) + QLatin1Char(' ') +
               found->subject + QStringLiteral(" declined");
    });
    center.save();
    AuditLog::updateDockBadge();
    return updated;
}

void registerWaitingCount() {
    // The function asks the shared center each time it is called, so the count follows later
    // requests and answers.
    AuditLog::setOtherRequestCount([] { return AutomationRequestCenter::shared().pendingCount(); });
}

}  // namespace RequestApprovals
