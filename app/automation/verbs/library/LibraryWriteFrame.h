#pragma once

#include "automation/control/ControlCaller.h"
#include "security/KeychainStore.h"
#include "library/store/StoreError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <variant>

class Connection;
class Credential;
class ModelContext;
class PersistentModel;
class Workspace;

// What every control verb that changes the library shares: the gate that decides whether the
// caller may write it, the lookups of workspaces, connections and credentials by name with
// messages that list what exists, the save and the taking back of a verb's own changes.
namespace LibraryWriteFrame {

// Endpoint thread, before any hop: none when the caller may write the library (no caller, the
// caller's right, or for a client on this computer a live library grant of its name, which the
// lookup does not use up); else the encoded refusal, after its debug line.
std::optional<QByteArray> libraryWriteRefusal(const std::optional<ControlCaller>& caller, const QString& command);
QString libraryRefusalLogLine(const QString& command, const QString& callerName);

// A request text trimmed of white space and line breaks; absent and blank both give "".
QString trimmedText(const std::optional<QString>& text);
// Names compare ignoring letter case, not localised.
bool sameName(const QString& a, const QString& b);
// Names in messages: each in single quotes, joined with ", ".
QString quotedList(const QStringList& names);
// Ascending by code point after canonical composition, case-sensitive, not localised.
void sortPlain(QStringList& names);

struct WorkspaceLookup {
    Workspace* workspace = nullptr;
    bool created = false;
    QString error;  // set exactly when workspace is null
};
// GUI thread. `name` already trimmed. An empty name means the default workspace when
// `emptyMeansDefault`; an empty library then gets a new default workspace when `makeDefault`
// (inserted, not saved; `created` says so).
WorkspaceLookup resolveWorkspace(ModelContext* context, const QString& name, bool emptyMeansDefault, bool makeDefault);
QString unknownWorkspaceMessage(const QString& name, QStringList existing);

// Whether the connection is the one a request names (a non-empty workspace must match too).
bool connectionMatches(const Connection& connection, const QString& name, const QString& workspace);

// GUI thread: the connections of that name (any case) and, when a workspace is given (even an
// empty one), in a workspace of that name; never one without a workspace then. Fetch order.
QList<Connection*> connectionsNamed(ModelContext* context, const QString& name,
                                    const std::optional<QString>& workspace);

struct ConnectionLookup {
    Connection* connection = nullptr;
    QString error;
};
// GUI thread: the one connection of that name (in that workspace when one is given).
ConnectionLookup resolveConnection(ModelContext* context, const QString& name, const QString& workspace);

struct CredentialLookup {
    Credential* credential = nullptr;
    nlohmann::ordered_json failure;  // {"ok":false,"error":…} when credential is null
};
// GUI thread: by qualified title, else by label, ignoring letter case.
CredentialLookup resolveCredential(const QString& text, ModelContext* context);

// {"ok":false,"error":text}
nlohmann::ordered_json failure(const QString& text);
// Whether a reply dictionary has `ok` true.
bool isOk(const nlohmann::ordered_json& reply);
// The reply's bytes; a step the GUI thread never ran (the app quits) answers so.
QByteArray encoded(const nlohmann::ordered_json& reply);
// "could not save: <description>".
nlohmann::ordered_json saveFailure(const StoreError& error);

// What one verb did to the main context, so that a reply that is not `ok` takes back exactly
// that: its inserts are discarded and the values it changed are put back, newest first. The
// person's own unsaved edits in the context are never touched.
class OwnChanges {
public:
    explicit OwnChanges(ModelContext* context) : context_(context) {}
    OwnChanges(const OwnChanges&) = delete;
    OwnChanges& operator=(const OwnChanges&) = delete;

    void inserted(PersistentModel* object);
    // `putBack` restores the old value of something the verb is about to change.
    void changed(std::function<void()> putBack);
    void undo();

private:
    ModelContext* context_;
    struct Step {
        PersistentModel* inserted = nullptr;
        std::function<void()> putBack;
    };
    QList<Step> steps_;
};

// Saves the verb's changes; on failure takes them back and answers the save-failure reply.
std::optional<nlohmann::ordered_json> saveOrUndo(ModelContext* context, OwnChanges& changes);

// A secret named as a key file: "file://" + the cleaned absolute path of a readable regular file
// for "/…", "~/…" or "file://…" (one line, trimmed); anything else unchanged. A caller that is
// not on this computer may not name a file at all; one on it names only files the local folder
// policy lets automation use (`verb` opens its refusal). The encoded refusal when it cannot be used.
std::variant<QString, QByteArray> keyFileReference(const QString& secret, const std::optional<ControlCaller>& caller,
                                                   const QString& verb);
QString keyFileRefusalForRemote();

// The home folder "~" stands for in verbs that read files: the person's real one.
QString homeFolder();
// "~" and "~/…" under homeFolder(), "~user/…" from the user database, anything else unchanged:
// the one expansion, so that a folder check judges the very path that is then opened.
QString expandingHome(const QString& path);

// Writes a new record's secret and passphrase (each only when given) under its id before the
// record exists; on a failed write both items are taken back and the refusal is answered.
std::optional<QByteArray> storeNewItems(const QUuid& id, const QString& secret, const QString& passphrase,
                                        KeychainStore::Scope scope);
// Takes back both items of a record that was not made after all.
void dropNewItems(const QUuid& id);

}  // namespace LibraryWriteFrame
