#pragma once

#include "library/StoreRecovery.h"
#include "library/store/EntityDescription.h"
#include "library/store/ModelContainer.h"
#include "library/store/StoreError.h"

#include <QLockFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Connection;
class Credential;
class ModelContext;
class SSHTunnel;
class Tag;
class Workspace;
class WorkspaceSecret;

// Opening the library's store at start-up, and the library-wide operations that the sidebar,
// the editors and automation share. Everything here runs on the main thread; the keychain is
// reached from a worker only.
//
// Every operation that changes the library saves the context and answers with the save's error
// (none on success). Unsaved changes that the context held before are saved first, so when the
// operation's own save fails the context is rolled back to exactly where the operation found
// it. Keychain items of deleted records are removed only after the deletion was saved.
namespace OrvelStore {

// An operation's result, or the error of the save that failed (then the value is empty).
template <typename T>
struct Outcome {
    T value{};
    std::optional<StoreError> error;
    bool ok() const { return !error.has_value(); }
};

struct OpenedStore {
    std::unique_ptr<ModelContainer> container;
    // Made with a cloud mirror; never true on this system.
    bool isMirrored = false;
    // What the start-up had to do; none when the store opened as it should.
    std::optional<StoreRecovery> recovery;
};

// Moves one file; false with the reason when it did not move. Never replaces a file.
using FileMover = std::function<bool(const QString& from, const QString& to, QString* error)>;

// What the chain is made of; the defaults are the application's.
struct ChainSettings {
    // None: the store's schema as the areas registered it (OrvelSchemaV1).
    std::optional<Schema> schema;
    // None: rename within the file system, refusing to replace a file.
    FileMover mover;
    // How long the local attempt waits for another process's lock.
    int busyTimeoutMs = 2000;
};

// The text of the mirrored attempt's failure.
QString cloudUnavailableMessage();

// Any of ORVEL_EPHEMERAL_STORE, XCTestBundlePath, XCTestConfigurationFilePath or
// XCTestSessionIdentifier is present, empty or not: the library then lives in memory only.
bool isEphemeralRun();

// The store's folder (the app-group container's "Library/Application Support").
QString storeFolder();
// The path of "default.store"; creates its folder first (a failure is ignored here and shows
// when the store opens).
QString storeURL();

// One running app per library: while this process holds the lock file beside the store
// ("default.store.lock"), another launch on the same library brings nothing up. A lock left
// by a process that no longer runs is taken over. In a store folder that cannot be written the
// lock (and the socket beside it) lives in the cache folder instead, named after the store's
// path, so launches on a library opened read-only still meet.
struct InstanceLock {
    // Set while this process holds the library; released when the lock is destroyed.
    std::unique_ptr<QLockFile> file;
    // Another running process holds the library.
    bool heldElsewhere = false;
    // Where the holder listens for a later launch ("<lock>" with ".raise" for ".lock").
    QString beaconPath;
    // Why the lock could not be taken otherwise (the store's own open then decides); empty
    // for an ephemeral run, which needs none.
    QString error;
};
InstanceLock lockLibrary();
// Starts taking the lock on a worker, for the next lockLibrary to wait for and hand over: the
// start takes it while the application object connects to the display. The worker reads no
// environment (the places are read here first), so nothing needs to wait for it but lockLibrary.
// With `prepare` (and the schema registered) the same worker then makes the store file's first
// attempt, as prepareAhead does, once the lock is this process's and never otherwise; that part
// may read the environment, so settlePreparation waits for it before anything changes it.
enum class AheadStore { leave, prepare };
void lockLibraryAhead(AheadStore store = AheadStore::leave);
// What a second launch says: "Orvel is already running with this library".
QString alreadyRunningMessage();

// Opens the store through the chain: mirrored (never available here), local, then, when the
// local file is damaged, the files set aside and a fresh store; when anything else stops the
// local store (a lock held by another process, a permission, a full disk, a newer schema) the
// library runs in memory and the files stay where they are. Stops the process when not even a
// memory store can be made. Sets lastRecovery the first time it is called.
OpenedStore makeContainer();
// The same chain without touching lastRecovery.
OpenedStore openChain(const ChainSettings& settings = {});
// Makes the local store file's first attempt on a worker, up to reading the library in (its
// check, missing tables and columns), so that the next makeContainer only reads. Start-up calls
// it once it holds the library's lock; nothing in an ephemeral run. An attempt that failed is
// the chain's local attempt: it goes on from that error as from its own.
void prepareAhead();
// Waits until a first attempt started ahead no longer reads the environment (the file's check and
// update are done; the library's rows may still be being read), leaving it for makeContainer.
void settlePreparation();
// What the first makeContainer had to do.
const std::optional<StoreRecovery>& lastRecovery();

struct Quarantine {
    // The folder when at least one file was moved into it.
    std::optional<QString> folder;
    // Set when a file of the store could not be moved and is still in place: no fresh store
    // may be opened beside it.
    std::optional<QString> failure;
};
// Moves "default.store", "-shm" and "-wal" into "Quarantined Stores/<yyyy-MM-dd-HHmmss>"
// beside them, stopping at the first file that does not move; the folder is removed again
// when nothing moved.
Quarantine quarantineStore(const FileMover& mover = {});

// The workspace flagged default, the oldest first; none when there is none.
Workspace* defaultWorkspace(ModelContext* context);

// Merges duplicates, creates the default workspace when missing and moves connections without
// a workspace into it, then saves.
std::optional<StoreError> ensureDefaultWorkspace(ModelContext* context);

// After a deletion was saved: whether every keychain item of the deleted records is gone (one
// that could not be removed stays behind and is logged). Called on the context's thread.
using SecretsDeleted = std::function<void(bool allRemoved)>;

// The four below remove the keychain items only after the deletion was saved, and on a worker:
// the call returns once the record is saved and never waits on the secret store. done, when
// given, hears the outcome by a queued call; it is not called when nothing was deleted, when the
// save failed, nor once the context is gone.
//
// Deletes a workspace other than the default one (the default is left alone and nothing is
// saved): its connections move into the default workspace (made first when missing), its
// notes and secrets go with it, and after the save its secrets' keychain items are removed.
std::optional<StoreError> deleteWorkspace(Workspace* workspace, ModelContext* context, SecretsDeleted done = {});
// Deletes the credential (its connections stay, without a credential); after the save its
// keychain items are removed.
std::optional<StoreError> deleteCredential(Credential* credential, ModelContext* context, SecretsDeleted done = {});
// Deletes the workspace secret; after the save its keychain items are removed.
std::optional<StoreError> deleteWorkspaceSecret(WorkspaceSecret* secret, ModelContext* context,
                                                SecretsDeleted done = {});
// Detaches the jump host from its connections and deletes it; after the save its keychain
// items are removed.
std::optional<StoreError> deleteTunnel(SSHTunnel* tunnel, ModelContext* context, SecretsDeleted done = {});

// Moves the connections named by their id texts into the workspace, skipping texts that are
// no UUID, name no connection, or name one already there. The value says whether any moved
// (and was saved); nothing is saved when none moves.
Outcome<bool> moveConnections(const QStringList& connectionIDs, Workspace* target, ModelContext* context);

// Inserts "<name> copy" of the connection: same detail, kind, workspace and credential, and
// nothing else of it (fields, jump host, tags, favourite mark, icon and access mode start
// fresh). The value is the copy.
Outcome<Connection*> duplicateConnection(Connection* connection, ModelContext* context);

// The tag whose name equals the given one ignoring case, after trimming spaces and tabs from
// the given name; otherwise a new tag of the trimmed name whose colour index is the number of
// tags, inserted and saved. An empty name is not refused.
Outcome<Tag*> tagNamed(const QString& name, ModelContext* context);

// Inserts and saves a blank jump host: port 22, password sign-in, the number of jump hosts as
// its colour index.
Outcome<SSHTunnel*> newTunnel(ModelContext* context);

}  // namespace OrvelStore
