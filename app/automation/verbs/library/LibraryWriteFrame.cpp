/*
 * Gives the verbs that change the library their shared steps: a permission gate, name lookups
 * whose errors list what exists, the undoing of unsaved changes, and the handling of key files and
 * keychain items. A verb passes the gate on its own thread, then resolves names and saves in a
 * step on the GUI thread, noting its inserts and edits in OwnChanges so that a failed save can
 * reverse them. Keychain items are written before their record exists, so they have to be dropped
 * by hand when the record does not come about. The only state kept here is the home folder
 * override, which a mutex guards.
 */
#include "automation/verbs/library/LibraryWriteFrame.h"

#include "automation/control/ControlReply.h"
#include "automation/verbs/library/LibraryVerbsTesting.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/control/MainHop.h"
#include "common/DebugLog.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/HomePaths.h"
#include "common/LogCategory.h"
#include "common/SafeFile.h"
#include "common/Sandbox.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/ExecGrants.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"

#include <QDateTime>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace {

// Goes to callers that are neither remote nor on the network. It names the grant request because
// libraryWriteRefusal honours a live grant for exactly these callers.
const QString textA = QStringLiteral(
    "this client is not allowed to modify the library. Ask the person with request.create kind grant.library "
    "(orvel_request) and a reason, then poll request.list for their answer; they can also turn on adding to the "
    "library in Settings > Automation.");
// Goes to remote and network callers. A grant is not looked up for them, so the text points to the
// setting alone.
const QString textB = QStringLiteral(
    "this client is not allowed to modify the library. The person can allow it for this device in Settings > "
    "Automation.");

QMutex homeMutex;
QString homeOverride;

// The lock is held from fetching the table to reading the answer, so restoring and lookup act as
// one step. Saved grants are restored first, as one might be the grant asked for, and both calls
// use the same `now`, so a grant cannot expire between them.
bool hasLiveLibraryGrant(const QString& name) {
    QMutexLocker hold(&TemporaryGrants::lock());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::shared_ptr<TemporaryGrants::Table> table = TemporaryGrants::table();
    table->restoreSaved(now);
    return table->liveGrant(TemporaryGrants::Scope::library(name), now).has_value();
}

}  // namespace

namespace LibraryVerbsTesting {

// An empty text switches the override off, since homeFolder() tests for emptiness.
void setHomeFolder(const QString& home) {
    QMutexLocker hold(&homeMutex);
    homeOverride = home;
}

}  // namespace LibraryVerbsTesting

namespace LibraryWriteFrame {

// The inner block copies the override under the mutex and releases it before the real home folder
// is looked up.
QString homeFolder() {
    {
        QMutexLocker hold(&homeMutex);
        if (!homeOverride.isEmpty()) return homeOverride;
    }
    return realHomeFolder();
}

QString expandingHome(const QString& path) {
    // Resolved here and not by expandingTilde, so that the override applies. `mid(1)` drops only
    // the tilde: with home "/h", "~/keys/id" becomes "/h" + "/keys/id", and "~" alone becomes
    // "/h".
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) return homeFolder() + path.mid(1);
    return expandingTilde(path);
}

QString libraryRefusalLogLine(const QString& command, const QString& callerName) {
    return QStringLiteral("control ") + command + QStringLiteral(" refused for ") + callerName +
           QStringLiteral(": not permitted");
}

// The cheap checks come first; the grant table is locked only for a caller on this computer that
// lacks the standing right. A missing caller passes, so a verb must hand over the caller it has
// for the gate to have effect.
std::optional<QByteArray> libraryWriteRefusal(const std::optional<ControlCaller>& caller, const QString& command) {
    if (!caller || caller->canWriteLibrary) return std::nullopt;
    const bool network = caller->source == AgentSource::network;
    // Grants are looked up by the caller's name alone, so they count only for callers that are
    // neither remote nor on the network.
    if (!caller->isRemote && !network && hasLiveLibraryGrant(caller->name)) return std::nullopt;
    debugLog(LogCategory::app, [&]() -> QString { return libraryRefusalLogLine(command, caller->name); });
    return ControlReply::failure(caller->isRemote || network ? textB : textA);
}

QString trimmedText(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

bool sameName(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) == 0; }

QString quotedList(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names) quoted.append(QLatin1Char('\'') + name + QLatin1Char('\''));
    return quoted.join(QStringLiteral(", "));
}

void sortPlain(QStringList& names) {
    // Code points, not UTF-16 units: a character beyond the basic plane sorts after U+FFFF.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // Composing first makes "e" followed by U+0301 sort exactly like the single character
        // U+00E9. Names that are equal after composing keep their given order, because the sort is
        // stable.
        return a.normalized(QString::NormalizationForm_C).toUcs4() <
               b.normalized(QString::NormalizationForm_C).toUcs4();
    });
}

// The list is taken by value because it is sorted here. An empty library is reported before an
// empty name, since there would be nothing to choose from.
QString unknownWorkspaceMessage(const QString& name, QStringList existing) {
    if (existing.isEmpty()) return QStringLiteral("there are no workspaces yet; create one with workspace.create");
    sortPlain(existing);
    if (name.isEmpty()) return QStringLiteral("no default workspace; name one of: ") + quotedList(existing);
    return QStringLiteral("no workspace named '") + name + QStringLiteral("'; existing workspaces are ") +
           quotedList(existing) + QStringLiteral(". Create it first with workspace.create if that is what you meant.");
}

WorkspaceLookup resolveWorkspace(ModelContext* context, const QString& name, bool emptyMeansDefault, bool makeDefault) {
    const QList<Workspace*> all = context ? context->fetch<Workspace>() : QList<Workspace*>();
    WorkspaceLookup found;
    // An empty name that may not mean the default also enters this branch. The loop then matches
    // nothing, not even a workspace whose name is empty, and control falls through to the error
    // below.
    if (!name.isEmpty() || !emptyMeansDefault) {
        for (Workspace* w : all)
            if (!name.isEmpty() && sameName(w->name(), name)) {
                found.workspace = w;
                return found;
            }
    } else if (!all.isEmpty()) {
        // A library without a flagged default still resolves: the first workspace in fetch order
        // stands in for it.
        const auto flagged = std::find_if(all.begin(), all.end(), [](const Workspace* w) { return w->isDefault(); });
        found.workspace = flagged != all.end() ? *flagged : all.first();
        return found;
    } else if (makeDefault && context) {
        // Reached only when the fetch found no workspace at all. The insert is unsaved, and
        // `created` lets the calling verb note it in its own OwnChanges.
        auto* made = new Workspace(defaultWorkspaceID(), QStringLiteral("Default Workspace"), true, 0);
        context->insert(made);
        found.workspace = made;
        found.created = true;
        return found;
    }
    QStringList names;
    for (const Workspace* w : all) names.append(w->name());
    found.error = unknownWorkspaceMessage(name, names);
    return found;
}

bool connectionMatches(const Connection& connection, const QString& name, const QString& workspace) {
    if (!sameName(connection.name(), name)) return false;
    // Here an empty workspace means any workspace, whereas connectionsNamed treats a given but
    // empty one as a filter.
    if (workspace.isEmpty()) return true;
    const Workspace* own = connection.workspace();
    return own != nullptr && sameName(own->name(), workspace);
}

QList<Connection*> connectionsNamed(ModelContext* context, const QString& name,
                                    const std::optional<QString>& workspace) {
    QList<Connection*> found;
    if (context == nullptr) return found;
    for (Connection* c : context->fetch<Connection>()) {
        if (!sameName(c->name(), name)) continue;
        if (workspace) {
            const Workspace* w = c->workspace();
            if (w == nullptr || !sameName(w->name(), *workspace)) continue;
        }
        found.append(c);
    }
    return found;
}

ConnectionLookup resolveConnection(ModelContext* context, const QString& name, const QString& workspace) {
    QList<Connection*> matches;
    if (context)
        for (Connection* c : context->fetch<Connection>())
            if (connectionMatches(*c, name, workspace)) matches.append(c);
    ConnectionLookup found;
    // Exactly one match is an answer; with several, none is preferred. For "db" in Prod and Dev
    // the error reads "'db' exists in 'Prod', 'Dev'; pass workspace to say which". A connection
    // without a workspace appears there as ''.
    if (matches.size() == 1) {
        found.connection = matches.first();
    } else if (matches.isEmpty()) {
        found.error = QStringLiteral("no connection named '") + name + QLatin1Char('\'');
    } else {
        QStringList places;
        for (const Connection* c : matches) places.append(c->workspace() ? c->workspace()->name() : QString());
        found.error = QLatin1Char('\'') + name + QStringLiteral("' exists in ") + quotedList(places) +
                      QStringLiteral("; pass workspace to say which");
    }
    return found;
}

CredentialLookup resolveCredential(const QString& text, ModelContext* context) {
    const QList<Credential*> all = context ? context->fetch<Credential>() : QList<Credential*>();
    QList<Credential*> matches;
    for (Credential* c : all)
        if (sameName(c->displayTitle(), text)) matches.append(c);
    // Labels are tried only when no title matched, so a title always wins over another
    // credential's equal label, and a label shared by two credentials ends as ambiguous.
    if (matches.isEmpty())
        for (Credential* c : all)
            if (sameName(c->label(), text)) matches.append(c);
    CredentialLookup found;
    if (matches.size() == 1) {
        found.credential = matches.first();
        return found;
    }
    QStringList titles;
    if (!matches.isEmpty()) {
        // Lists the full titles even when the labels matched, because titles are compared first on
        // the next attempt.
        for (const Credential* c : matches) titles.append(c->displayTitle());
        found.failure =
            failure(QLatin1Char('\'') + text + QStringLiteral("' is ambiguous; pass one of: ") + quotedList(titles));
        return found;
    }
    for (const Credential* c : all) titles.append(c->displayTitle());
    sortPlain(titles);
    found.failure =
        failure(QStringLiteral("no credential '") + text + QStringLiteral("'; ") +
                (titles.isEmpty() ? QStringLiteral("there are no credentials yet; create one with credential.create")
                                  : QStringLiteral("existing credentials are ") + quotedList(titles)));
    return found;
}

nlohmann::ordered_json failure(const QString& text) {
    nlohmann::ordered_json reply;
    reply["ok"] = false;
    reply["error"] = text.toStdString();
    return reply;
}

// A missing, non-boolean or false `ok` and a reply that is no object all count as failure, so a
// step that never ran is not mistaken for success.
bool isOk(const nlohmann::ordered_json& reply) {
    if (!reply.is_object()) return false;
    const auto ok = reply.find("ok");
    return ok != reply.end() && ok->is_boolean() && ok->get<bool>();
}

QByteArray encoded(const nlohmann::ordered_json& reply) {
    // A default-constructed reply is JSON null, not an object; that is how a step that did not run
    // shows itself here.
    return reply.is_object() ? ControlReply::encode(reply) : MainHop::quittingReply();
}

nlohmann::ordered_json saveFailure(const StoreError& error) {
    return failure(QStringLiteral("could not save: ") + error.description());
}

// A step with `inserted` set is an insert; one without it carries a put-back function. undo()
// tells them apart by that pointer.
void OwnChanges::inserted(PersistentModel* object) { steps_.append(Step{object, {}}); }

// Must be called before the value is altered, with the old value already captured in `putBack`.
void OwnChanges::changed(std::function<void()> putBack) { steps_.append(Step{nullptr, std::move(putBack)}); }

void OwnChanges::undo() {
    // Newest first matters when steps build on each other: for a value changed from A to B to C,
    // the steps restore B and then A. It also puts back edits to an inserted object before that
    // object is discarded.
    for (auto step = steps_.crbegin(); step != steps_.crend(); ++step) {
        if (step->inserted)
            context_->discardInsert(step->inserted);
        else if (step->putBack)
            step->putBack();
    }
    // Emptied so that a second undo() does nothing.
    steps_.clear();
}

// After a successful save the steps stay recorded, so a later undo() on the same object would
// still run them.
std::optional<nlohmann::ordered_json> saveOrUndo(ModelContext* context, OwnChanges& changes) {
    if (const std::optional<StoreError> error = context->save()) {
        changes.undo();
        return saveFailure(*error);
    }
    return std::nullopt;
}

QString keyFileRefusalForRemote() {
    return QStringLiteral("a key file can only be named by a client on this computer; send the key itself");
}

std::variant<QString, QByteArray> keyFileReference(const QString& secret, const std::optional<ControlCaller>& caller,
                                                   const QString& verb) {
    const QString t = secret.trimmed();
    const bool reference = t.startsWith(QLatin1String("file://"));
    // Only a single line counts as a path; a text of several lines that starts with a slash is
    // taken as the secret itself.
    const bool path = (t.startsWith(QLatin1Char('/')) || t.startsWith(QLatin1String("~/"))) &&
                      !t.contains(QLatin1Char('\n')) && !t.contains(QLatin1Char('\r'));
    // A client elsewhere could make this person's own keys sign in to a server of its choosing,
    // and learn which files exist: it must send the key itself.
    if ((path || reference) && !isOnThisComputer(caller)) return ControlReply::failure(keyFileRefusalForRemote());
    // Returns the text as it was sent, not the trimmed copy, because white space may belong to the
    // secret.
    if (!path && !reference) return secret;

    // A reference names a file as surely as a path does: both are judged by the folder policy
    // before anything is opened, so a refusal reads the same whether or not the file exists.
    const QString named = reference ? t.mid(7) : t;
    if (named.isEmpty() || named.contains(QLatin1Char('\n')) || named.contains(QLatin1Char('\r')) ||
        named.contains(QChar(0)))
        return ControlReply::failure(QStringLiteral("a key file must be named by one absolute path"));
    const QString expanded = expandingHome(named);
    if (!expanded.startsWith(QLatin1Char('/')))
        return ControlReply::failure(QStringLiteral("a key file must be named by an absolute path or one under ~/"));
    // Dot segments are resolved before the policy looks, so "/h/a/../b" is judged, opened and
    // returned as "/h/b".
    const QString cleaned = QDir::cleanPath(expanded);
    const QString refusal = LocalFolderPolicy::localRootRefusal(appGroupDefaults(), homeFolder(), cleaned, verb);
    if (!refusal.isEmpty()) return ControlReply::failure(refusal);
    // Regular files only, opened without waiting, so a planted FIFO cannot hold the verb.
    SafeFile::Options options;
    // Key files reached through a symbolic link are accepted, which is why the real location is
    // judged as well after opening.
    options.links = SafeFile::Links::follow;
    const SafeFile::Opened file = SafeFile::open(cleaned, options);
    if (file.isOpen() && file.status().ok()) {
        // The file opened may lie elsewhere than its name says: judged again where it really is.
        const QString real = LocalFolderPolicy::canonicalPath(cleaned);
        const QString through = LocalFolderPolicy::localRootRefusal(appGroupDefaults(), homeFolder(), real, verb);
        if (!through.isEmpty()) return ControlReply::failure(through);
        // The reference keeps the cleaned name and not the link's target.
        return QStringLiteral("file://") + cleaned;
    }
    QString text = QStringLiteral("no readable key file at ") + expanded;
    if (!Sandbox::isOutsideAppSandbox())
        text +=
            QStringLiteral(" (or Orvel may not read it yet: ask the person to grant its folder in Settings > Folders)");
    return ControlReply::failure(text);
}

// Deletes both slots whether or not they were written, so the id must be one that no existing
// record uses.
void dropNewItems(const QUuid& id) {
    KeychainStore::deleteItem(id, KeychainStore::Slot::secret);
    KeychainStore::deleteItem(id, KeychainStore::Slot::passphrase);
}

// Empty texts are skipped, so a call with neither writes nothing and succeeds. If the secret is
// stored but the passphrase fails, the secret is removed again before the refusal is returned.
std::optional<QByteArray> storeNewItems(const QUuid& id, const QString& secret, const QString& passphrase,
                                        KeychainStore::Scope scope) {
    if (!secret.isEmpty() && !KeychainStore::save(secret, id, KeychainStore::Slot::secret, scope)) {
        dropNewItems(id);
        return ControlReply::failure(
            QStringLiteral("the secret could not be written to the keychain; nothing was created"));
    }
    if (!passphrase.isEmpty() && !KeychainStore::save(passphrase, id, KeychainStore::Slot::passphrase, scope)) {
        dropNewItems(id);
        return ControlReply::failure(
            QStringLiteral("the passphrase could not be written to the keychain; nothing was created"));
    }
    return std::nullopt;
}

}  // namespace LibraryWriteFrame
