/*
 * Words what approving a request will do and builds the request record that carries those words.
 * consequences switches on the subject's kind and composes the text from the live library records.
 * makeRequest stores that text with the caller and the subject's identity, so what the person
 * reads is fixed at filing time, while the identity lets approval notice that a name has come to
 * mean another object. The texts promise what RequestApprovals carries out, so a change to a kind
 * there needs a matching change here.
 */
#include "automation/approvals/RequestConsequences.h"

#include "automation/control/ControlCaller.h"
#include "automation/verbs/library/CredentialReach.h"
#include "common/text/ByteCount.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"

namespace RequestConsequences {
namespace {

using Kind = AutomationRequestCenter::Kind;

QString curly(const QString& name) { return QStringLiteral("\u201C") + name + QStringLiteral("\u201D"); }

// Pointers must not be null. The callers deal with an empty list first, so there is at least one
// name to show.
QString names(const QList<Connection*>& connections) {
    QStringList out;
    for (const Connection* c : connections) out.append(c->name());
    return AutomationRequestCenter::bulletList(out);
}

// "1 connection moves", "3 connections move"
QString counted(qsizetype n, const char* noun, const char* one, const char* many) {
    // The plural is made by adding "s", so the noun must be a regular one. With "note", "is
    // deleted" and "are deleted", 1 gives "1 note is deleted" and 3 gives "3 notes are deleted".
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(noun) + (n == 1 ? QString() : QStringLiteral("s")) +
           QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

}  // namespace

// The record that the kind is about must be set in the subject, as it is used without a test.
// Related records, such as a connection's credential or a note's workspace, may be absent and are
// tested.
QString consequences(const RequestSubjects::Subject& subject) {
    switch (subject.kind) {
    case Kind::deleteConnection: {
        // Names what survives as well as what goes. With a tunnel but no credential, the text has
        // two parts: the removal, then "; its tunnel “…” stays.".
        QStringList parts{QStringLiteral("Removes the connection from the library")};
        if (const Credential* credential = subject.connection->credential())
            parts.append(QStringLiteral("its credential ") + curly(credential->label()) + QStringLiteral(" stays"));
        if (const SSHTunnel* tunnel = subject.connection->tunnel())
            parts.append(QStringLiteral("its tunnel ") + curly(tunnel->name()) + QStringLiteral(" stays"));
        return parts.join(QStringLiteral("; ")) + QLatin1Char('.');
    }
    case Kind::deleteTunnel: {
        const QList<Connection*> users = subject.tunnel->connections();
        // None, one and several users are worded apart, because the general text needs a number
        // and plural verbs.
        if (users.isEmpty())
            return QStringLiteral(
                "No connections route through this tunnel. Its key or password is removed from the keychain.");
        if (users.size() == 1)
            return QStringLiteral("This connection routes through it and will fall back to connecting directly:\n") +
                   names(users);
        // The number is filled in before the names are appended, so a connection name that
        // contains "%1" stays as it is.
        return QStringLiteral("These %1 connections route through it and will fall back to connecting directly:\n")
                   .arg(users.size()) +
               names(users);
    }
    case Kind::deleteCredential: {
        // Connections outlive their credential but cannot sign in with it any more, so they are
        // listed by name for the person to see who is affected.
        const QList<Connection*> users = subject.credential->connections();
        if (users.isEmpty())
            return QStringLiteral("No connections use this credential. Its secret is removed from the keychain.");
        if (users.size() == 1)
            return QStringLiteral("This connection uses it and will have no login until another is attached:\n") +
                   names(users);
        // As in the tunnel text, the count goes in before the names are added.
        return QStringLiteral("These %1 connections use it and will have no login until another is attached:\n")
                   .arg(users.size()) +
               names(users);
    }
    case Kind::deleteWorkspace: {
        // The contents fare differently: connections move, secrets and notes are deleted. With 2
        // connections, 1 secret and no notes the text is "2 connections move to the default
        // workspace; 1 secret is deleted from the keychain."
        const qsizetype c = subject.workspace->connections().size();
        const qsizetype s = subject.workspace->secrets().size();
        const qsizetype t = subject.workspace->notes().size();
        QStringList parts;
        parts.append(c == 0
                         ? QStringLiteral("No connections are in it")
                         : counted(c, "connection", "moves to the default workspace", "move to the default workspace"));
        // Secrets and notes are mentioned only when there are some, whereas the connections part
        // is always present, so the sentence is never empty.
        if (s > 0) parts.append(counted(s, "secret", "is deleted from the keychain", "are deleted from the keychain"));
        if (t > 0) parts.append(counted(t, "note", "is deleted", "are deleted"));
        return parts.join(QStringLiteral("; ")) + QLatin1Char('.');
    }
    case Kind::deleteSecret:
        return QStringLiteral("Removes the value from the keychain. Anything reading it by name will stop finding it.");
    case Kind::deleteNote: {
        // A note without a workspace is allowed for; the quotes around the name are then empty.
        const Workspace* w = subject.note->workspace();
        // The size is counted in UTF-8 bytes, not characters, so "é" counts as 2.
        return QStringLiteral("Removes the note and its ") + formatByteCount(subject.note->body().toUtf8().size()) +
               QStringLiteral(" of text from ") + curly(w ? w->name() : QString()) +
               QStringLiteral(" on every device. It cannot be recovered unless it is in a library export.");
    }
    case Kind::grantExec: {
        // A missing host becomes empty text, so absent and blank hosts are both shown as "the
        // server".
        const QString host = subject.connection->fields().host.value_or(QString());
        const Credential* credential = subject.connection->credential();
        // A credential with an empty identity is treated like no credential. With host db1 and
        // identity root the text says "any command on db1 as “root”".
        const QString account = credential && !credential->identity().isEmpty()
                                    ? curly(credential->identity())
                                    : QStringLiteral("the account Orvel signs in with");
        return QStringLiteral("Lets the orvel CLI and AI agents on this computer run any command on ") +
               (host.isEmpty() ? QStringLiteral("the server") : host) + QStringLiteral(" as ") + account +
               QStringLiteral(", without asking again: anything that account can read, change or delete. Every command "
                              "is recorded in the Automation Log. You choose how long when you approve.");
    }
    // Matches the approval, which only makes a grant and does not write to the connection's
    // record.
    case Kind::grantWrite:
        return curly(subject.connection->name()) +
               QStringLiteral(
                   " is agents read-only. This lets automation upload, create and delete files on it, and run "
                   "statements that change data, as if its Access were Read and write. Every change is "
                   "recorded in the Automation Log. Its Access setting itself does not change.");
    case Kind::grantPath:
        // The last sentence rests on the folder policy, which refuses protected locations whatever
        // the settings say, even under a folder allowed for good.
        return QStringLiteral("Lets the orvel CLI and AI agents read and write files in ") + subject.folder +
               QStringLiteral(" and everything inside it, which is outside the folder automation may use. Credential "
                              "folders such as ~/.ssh stay refused whatever this covers.");
    case Kind::grantSecret: {
        const Workspace* w = subject.secret->workspace();
        // Without a workspace the whole " in …" part is dropped, so no empty quotes appear.
        const QString where = w ? QStringLiteral(" in ") + curly(w->name()) : QString();
        // The two choices named at the end correspond to the spans `once`, a grant for the asking
        // agent, and `always`, which marks the secret's record.
        return QStringLiteral("Hands the value of ") + curly(subject.secret->name()) + where +
               QStringLiteral(
                   " to the agent that asked. Once it has the value, it is in that agent's context and its "
                   "provider's logs; it cannot be taken back. Allow Once covers one read; Mark Readable ticks "
                   "the secret readable for good.");
    }
    case Kind::linkCredential: {
        // This is the credential about to be linked, taken from the subject; the connection still
        // holds its earlier login, if any.
        const Credential* credential = subject.credential;
        const QString title = credential ? curly(credential->displayTitle()) : QStringLiteral("a stored login");
        return QStringLiteral("Links the credential ") + title + QStringLiteral(" to ") +
               curly(subject.connection->name()) + QStringLiteral(", so Orvel sends its password or key to the ") +
               CredentialReach::serverText(*subject.connection) +
               QStringLiteral(" whenever that connection signs in. No connection of yours uses this credential with "
                              "that server: approve only if it is one you trust with it.");
    }
    case Kind::linkTunnel: {
        // Here the login is the connection's own and stays the same; what changes is the server
        // that receives it.
        const Credential* credential = subject.connection->credential();
        const QString title = credential ? curly(credential->displayTitle()) : QStringLiteral("its login");
        return QStringLiteral("Routes ") + curly(subject.connection->name()) +
               QStringLiteral(" through the jump host ") + curly(subject.tunnel ? subject.tunnel->name() : QString()) +
               QStringLiteral(", so Orvel sends the password or key of ") + title + QStringLiteral(" to the ") +
               CredentialReach::serverText(*subject.connection, subject.tunnel) +
               QStringLiteral(" whenever that connection signs in. No connection of yours uses this credential with "
                              "that server: approve only if it is one you trust with it.");
    }
    case Kind::grantLibrary:
        // Names the client because the grant is scoped to it.
        return QStringLiteral("Lets ") + subject.client +
               QStringLiteral(
                   " add connections, credentials, tunnels, workspaces, secrets and notes, and move or change "
                   "them. It still cannot delete anything (that is always a request), read a secret not marked "
                   "readable, or turn on commands.");
    }
    // Reached only by a kind value without a case above, which then gets no text.
    return QString();
}

}  // namespace RequestConsequences

// Only builds the record; it neither adds it to the center's list nor saves it. `resolution` must
// be what the subject and workspace names resolved to, because the consequences and the identity
// are taken from it while the names are stored beside them.
AutomationRequestCenter::Request
AutomationRequestCenter::makeRequest(Kind kind, const QString& subject, const QString& workspace, const QString& reason,
                                     const ControlCaller& caller, const RequestSubjects::Subject& resolution) const {
    Request r;
    r.id = QUuid::createUuid();
    r.kind = kind;
    // Approval resolves these stored texts again, so they must keep naming the object; only
    // surrounding white space is dropped.
    r.subject = subject.trimmed();
    r.workspace = workspace.trimmed();
    r.reason = reason;
    r.consequences = RequestConsequences::consequences(resolution);
    r.requester = caller.name;
    r.sourceRaw = storedForm(caller.source);
    // Whole seconds: the store keeps no fraction.
    const QDateTime at = now().toUTC();
    // For 12:00:05.730 the fraction is 730, and taking it off leaves 12:00:05.000. Cutting down
    // instead of rounding means a request is not dated later than it was filed.
    r.at = at.addMSecs(-at.time().msec());
    r.status = Status::pending;
    // Compared again by RequestApprovals::perform; if the name resolves to a different identity by
    // then, nothing is changed.
    r.subjectID = resolution.identity();
    // Decides who may use a secret grant; when it is empty, approval falls back to the requester's
    // name.
    r.holder = caller.grantHolder();
    return r;
}
