/*
 * Turns the text of an automation request into the library object, folder or client it means, or
 * into one sentence saying why it is refused. The main switch works by kind: library lookups
 * collect every match, none or several become a refusal, and a single match is stored in the
 * Subject. Grant kinds also refuse what is already allowed or cannot be granted, judged by the
 * suite, the live grants and one reading of the clock. No result is cached, so resolving the same
 * text later sees renames, deletions and new grants, and the identity text lets two results be
 * compared.
 */
#include "automation/approvals/RequestSubjects.h"

#include "automation/exec/ExecGrantCheck.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/verbs/library/NoteVerbs.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/HomePaths.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/ExecGrants.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace RequestSubjects {
namespace {

// Names match whatever their case, so "Prod" and "prod" count as duplicates and lead to an
// ambiguity refusal rather than to a silent pick.
bool same(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) == 0; }

QString quoted(const QString& s) { return QLatin1Char('\'') + s + QLatin1Char('\''); }

// An object without a workspace yields an empty name, which equals no workspace the caller can ask
// for.
QString workspaceName(const Workspace* w) { return w ? w->name() : QString(); }

// "'S' exists in 'A', 'B'; pass workspace to say which"
template <typename T>
QString ambiguity(const QString& subject, const QList<T*>& matches) {
    // Needs matches in fetch order, one name per match; an object without a workspace shows as ''.
    QStringList names;
    for (const T* m : matches) names.append(quoted(workspaceName(m->workspace())));
    return quoted(subject) + QStringLiteral(" exists in ") + names.join(QStringLiteral(", ")) +
           QStringLiteral("; pass workspace to say which");
}

// The name getter is passed as a member pointer. An empty workspace text means no filter, so
// same-named objects from all workspaces come back and the caller must handle more than one. A
// null context gives an empty list, which callers report as "no ... named".
template <typename T>
QList<T*> inWorkspace(ModelContext* context, const QString& name, const QString& workspace,
                      QString (T::*nameOf)() const) {
    QList<T*> out;
    if (context == nullptr) return out;
    for (T* object : context->fetch<T>()) {
        if (!same((object->*nameOf)(), name)) continue;
        if (!workspace.isEmpty() && !same(workspaceName(object->workspace()), workspace)) continue;
        out.append(object);
    }
    return out;
}

// For kinds looked up by name across the whole library; the type must have a name() method.
// Returns every match so that the caller can tell none from several.
template <typename T>
QList<T*> named(ModelContext* context, const QString& name) {
    QList<T*> out;
    if (context == nullptr) return out;
    for (T* object : context->fetch<T>())
        if (same(object->name(), name)) out.append(object);
    return out;
}

QDateTime nowOf(const Environment& e) { return e.now.isValid() ? e.now : QDateTime::currentDateTimeUtc(); }
const DefaultsSuite& suiteOf(const Environment& e) { return e.suite ? *e.suite : appGroupDefaults(); }
QString homeOf(const Environment& e) { return e.home.isEmpty() ? realHomeFolder() : e.home; }

// The live grant of the scope; a one-time grant is not used up by looking.
std::optional<TemporaryGrants::Grant> liveGrant(const TemporaryGrants::Scope& scope, const QDateTime& now) {
    // The lock is held from fetching the table until the grant has been copied into the result, so
    // callers use their copy after it is released. Saved grants are restored before the lookup,
    // since a lookup alone would see only what the table already holds.
    QMutexLocker locker(&TemporaryGrants::lock());
    const auto table = TemporaryGrants::table();
    table->restoreSaved(now);
    return table->liveGrant(scope, now);
}

Subject subjectOf(Kind kind) {
    Subject s;
    s.kind = kind;
    return s;
}

}  // namespace

// Resolution sets just one of these members, so the order of the tests does not affect its
// results. Upper-casing is needed because QUuid writes its hex digits in lower case. A Subject
// with nothing set falls through to the empty client text.
QString Subject::identity() const {
    const auto id = [](const QUuid& u) { return u.toString(QUuid::WithoutBraces).toUpper(); };
    if (connection) return id(connection->id());
    if (tunnel) return id(tunnel->id());
    if (credential) return id(credential->id());
    if (workspace) return id(workspace->id());
    if (secret) return id(secret->id());
    if (note) return id(note->id());
    if (!folder.isEmpty()) return folder;
    return client;
}

// Tests the members in the same order as identity(). It reads the live object, so a rename after
// resolution shows here while the UUID stays the same.
QString Subject::currentName() const {
    if (connection) return connection->name();
    if (tunnel) return tunnel->name();
    if (credential) return credential->label();
    if (workspace) return workspace->name();
    if (secret) return secret->name();
    if (note) return note->title();
    if (!folder.isEmpty()) return folder;
    return client;
}

std::variant<Connection*, QString> resolveConnection(ModelContext* context, const QString& name,
                                                     const QString& workspace) {
    // The workspace filter is applied before counting: with 'db' in both A and B, passing A leaves
    // one match and succeeds, while passing none leaves two and returns the ambiguity text.
    const QList<Connection*> matches = inWorkspace<Connection>(context, name, workspace, &Connection::name);
    if (matches.isEmpty()) return QStringLiteral("no connection named ") + quoted(name);
    if (matches.size() > 1) return ambiguity(name, matches);
    return matches.first();
}

// Succeeds only for an existing folder that is outside the current limit and does not contain the
// home folder. An empty refusal from the policy is therefore a reason to stop here, as there is
// nothing left to grant.
Resolution checkFolderGrant(const QString& text, const Environment& environment) {
    // The two plain tilde forms use this home, so an environment with its own home is respected:
    // with home /h, "~/src" drops the tilde and becomes "/h/src". Other texts go through
    // expandingTilde.
    const QString home = homeOf(environment);
    QString expanded = text;
    if (expanded == QLatin1String("~"))
        expanded = home;
    else if (expanded.startsWith(QLatin1String("~/")))
        expanded = home + expanded.mid(1);
    else
        expanded = expandingTilde(expanded);
    // Refused before canonicalising, because a relative path would depend on the process's working
    // directory.
    if (!expanded.startsWith(QLatin1Char('/'))) return QStringLiteral("give the folder as an absolute path");
    // The checks below, the messages and the stored folder all use this one canonical form, so
    // what is judged is also what is granted.
    const QString folder = LocalFolderPolicy::canonicalPath(expanded);
    if (!QFileInfo(folder).isDir()) return folder + QStringLiteral(" is not an existing folder");
    const QString refusal =
        LocalFolderPolicy::localRootRefusal(suiteOf(environment), home, folder, QStringLiteral("grant.path"));
    if (refusal.isEmpty()) return QStringLiteral("automation may already use ") + folder;
    // The policy's refusals are told apart by their wording. Only the "outside" one can be lifted
    // by a grant; the others go back unchanged. This phrase must stay in step with the policy's
    // text, or every outside folder would be refused here.
    if (!refusal.contains(QLatin1String("is outside the folder automation may use"))) return refusal;
    const QString canonicalHome = LocalFolderPolicy::canonicalPath(home);
    // The candidate is the outer path and home the inner one. With home /h/ann, a grant of /h
    // would take in the whole home folder.
    if (LocalFolderPolicy::isPathInside(folder, canonicalHome))
        return folder +
               QStringLiteral(" contains the home folder; widening that far is the folder limit itself, in Settings > "
                              "Automation");
    Subject s = subjectOf(Kind::grantPath);
    s.folder = folder;
    return s;
}

Resolution resolve(Kind kind, const QString& rawSubject, const QString& rawWorkspace, ModelContext* context,
                   const Environment& environment) {
    const QString subject = rawSubject.trimmed();
    const QString workspace = rawWorkspace.trimmed();
    // Read once, so that the test for a live grant and the "until" text in the same answer agree
    // on the time.
    const QDateTime now = nowOf(environment);
    Subject found = subjectOf(kind);

    switch (kind) {
    // These kinds all need one connection. The two link kinds and deletion have no further
    // condition here; the grant kinds add theirs below.
    case Kind::deleteConnection:
    case Kind::grantExec:
    case Kind::grantWrite:
    case Kind::linkCredential:
    case Kind::linkTunnel: {
        const auto connection = resolveConnection(context, subject, workspace);
        if (const auto* refusal = std::get_if<QString>(&connection)) return *refusal;
        Connection* c = std::get<Connection*>(connection);
        found.connection = c;
        if (kind == Kind::grantExec) {
            // An empty text means that nothing stands in the way of the request.
            const QString problem = execGrantProblem(*c, suiteOf(environment), now);
            if (!problem.isEmpty()) return problem;
        } else if (kind == Kind::grantWrite) {
            // A damaged access text reads as read-only: automation is never told it may already write.
            const ConnectionAccessMode mode = c->accessMode();
            // Read-only cannot be lifted by a grant and read-write needs none, so only the access
            // modes left over go on to the search for a live grant.
            if (mode == ConnectionAccessMode::readOnly)
                return quoted(c->name()) +
                       QStringLiteral(" is Read-only, which binds the person too; only they can change that, "
                                      "in the connection editor");
            if (mode == ConnectionAccessMode::readWrite)
                return QStringLiteral("automation may already change ") + quoted(c->name()) +
                       QStringLiteral("; its Access is Read and write");
            // The grant is looked up by UUID, so renaming the connection does not detach it.
            if (const auto grant = liveGrant(TemporaryGrants::Scope::write(c->id()), now))
                return QStringLiteral("automation may already change ") + quoted(c->name()) + QLatin1Char(' ') +
                       TemporaryGrants::untilText(grant->until, now);
        }
        return found;
    }
    // The workspace text plays no part for tunnels, credentials and workspaces, so a duplicate can
    // only be resolved by renaming, as the refusals say.
    case Kind::deleteTunnel: {
        const QList<SSHTunnel*> matches = named<SSHTunnel>(context, subject);
        if (matches.isEmpty())
            return QStringLiteral("no tunnel named ") + quoted(subject) + QStringLiteral("; see tunnel.list");
        if (matches.size() > 1)
            return quoted(subject) + QStringLiteral(" names more than one tunnel; rename one in Orvel first");
        found.tunnel = matches.first();
        return found;
    }
    case Kind::deleteCredential: {
        // Credentials are matched by label() rather than name(), so the shared template does not
        // fit and the loop is written out.
        QList<Credential*> matches;
        if (context != nullptr)
            for (Credential* c : context->fetch<Credential>())
                if (same(c->label(), subject)) matches.append(c);
        if (matches.isEmpty()) return QStringLiteral("no credential named ") + quoted(subject);
        if (matches.size() > 1)
            return quoted(subject) + QStringLiteral(" names more than one credential; rename one in Orvel first");
        found.credential = matches.first();
        return found;
    }
    case Kind::deleteWorkspace: {
        const QList<Workspace*> matches = named<Workspace>(context, subject);
        if (matches.isEmpty()) return QStringLiteral("no workspace named ") + quoted(subject);
        if (matches.size() > 1)
            return quoted(subject) + QStringLiteral(" names more than one workspace; rename one in Orvel first");
        // Tested only once the match is known to be unique, so the answer is about the workspace
        // that was meant.
        if (matches.first()->isDefault())
            return quoted(subject) + QStringLiteral(" is the default workspace, which cannot be deleted");
        found.workspace = matches.first();
        return found;
    }
    case Kind::deleteSecret:
    case Kind::grantSecret: {
        const QList<WorkspaceSecret*> matches =
            inWorkspace<WorkspaceSecret>(context, subject, workspace, &WorkspaceSecret::name);
        if (matches.isEmpty())
            return QStringLiteral("no secret named ") + quoted(subject) +
                   (kind == Kind::grantSecret ? QStringLiteral("; see secret.list") : QString());
        if (matches.size() > 1) return ambiguity(subject, matches);
        WorkspaceSecret* s = matches.first();
        // Deletion skips these checks: whether automation can read a secret has no bearing on
        // whether its deletion may be requested.
        if (kind == Kind::grantSecret) {
            if (s->isAgentReadable()) return quoted(subject) + QStringLiteral(" is already readable by automation");
            if (const auto grant = liveGrant(TemporaryGrants::Scope::secret(s->id()), now)) {
                // A one-time grant is reported without an end time, and asking about it here does
                // not spend it.
                if (grant->once) return quoted(subject) + QStringLiteral(" may already be read once");
                return quoted(subject) + QStringLiteral(" may already be read ") +
                       TemporaryGrants::untilText(grant->until, now);
            }
        }
        found.secret = s;
        return found;
    }
    case Kind::deleteNote: {
        // The lookup does its own matching and reports the case; the note is taken only when it is
        // neither missing nor ambiguous.
        const NoteVerbs::SyncedNoteLookup lookup = NoteVerbs::findSyncedNote(subject, workspace, context);
        using Case = NoteVerbs::SyncedNoteLookup::Case;
        if (lookup.which == Case::notFound)
            return QStringLiteral("no note titled ") + quoted(subject) + QStringLiteral("; see note.list");
        if (lookup.which == Case::ambiguous)
            return quoted(subject) + QStringLiteral(" is a note in ") + lookup.workspaces +
                   QStringLiteral("; pass workspace to say which");
        found.note = lookup.note;
        return found;
    }
    case Kind::grantPath:
        return checkFolderGrant(subject, environment);
    case Kind::grantLibrary: {
        // The prefix test is case-sensitive, unlike the name matching: "MCP:x" is refused. The
        // whole text, prefix included, serves as both grant scope and client identity.
        if (!subject.startsWith(QLatin1String("mcp:")))
            return QStringLiteral("grant.library is for MCP clients on this computer");
        if (const auto grant = liveGrant(TemporaryGrants::Scope::library(subject), now))
            return subject + QStringLiteral(" may already add to the library ") +
                   TemporaryGrants::untilText(grant->until, now);
        found.client = subject;
        return found;
    }
    }
    // Each case above returns, so this is reached only by a kind value that has no case.
    return QStringLiteral("unknown request kind");
}

}  // namespace RequestSubjects
