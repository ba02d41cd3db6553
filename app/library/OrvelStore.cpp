#include "library/OrvelStore.h"

#include "common/DebugLog.h"
#include "common/threads/FutureDelivery.h"
#include "common/JournalWriter.h"
#include "common/Paths.h"
#include "common/SafeFile.h"
#include "common/text/UuidText.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/archive/LibraryMerge.h"
#include "library/LibrarySchema.h"
#include "library/records/SSHTunnel.h"
#include "library/SecretStoreSeam.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSysInfo>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>
#include <QThreadPool>
#include <QPromise>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <memory>
#include <cstdio>

#include <csignal>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvelStore {
namespace {

const char* const storeName = "default.store";

std::optional<StoreRecovery>& recoveryRecord() {
    static std::optional<StoreRecovery> record;
    return record;
}

[[noreturn]] void stop(const QString& message) { qFatal("%s", qPrintable(message)); }

bool renameWithoutReplacing(const QString& from, const QString& to, QString* error) {
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return true;
    int code = errno;
    if (code == EINVAL || code == ENOSYS) {
        // A file system without the no-replace flag: look first, then rename.
        struct stat st {};
        if (::lstat(target.constData(), &st) == 0) {
            code = EEXIST;
        } else if (::rename(source.constData(), target.constData()) == 0) {
            return true;
        } else {
            code = errno;
        }
    }
    if (error) *error = qt_error_string(code);
    return false;
}

// A file that does not even begin like a database is damaged. Told apart before the engine
// opens it: the engine would drop a "-wal" beside such a file when it closes it again, and
// that file belongs in the quarantine with the rest. Something other than a regular file (a
// FIFO, a device) is no store either, and is looked at without waiting on it; a link is left
// to the engine, which refuses it.
std::optional<StoreError> notADatabase(const QString& path) {
    const SafeFile::Opened opened = SafeFile::open(path);
    if (opened.status().failure == SafeFile::Failure::notRegular)
        return StoreError::fromSqlite(SQLITE_NOTADB, QStringLiteral("the store is not a regular file"));
    if (!opened.isOpen() || opened.info().st_size == 0) return std::nullopt;
    static const QByteArray header("SQLite format 3\0", 16);
    QByteArray start(header.size(), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < start.size()) {
        const ssize_t n = ::read(opened.fd(), start.data() + filled, size_t(start.size() - filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += n;
    }
    start.truncate(filled);
    if (start == header) return std::nullopt;
    return StoreError::fromSqlite(SQLITE_NOTADB, QString());
}

// Why this user may not write into the folder (EACCES, EROFS or EPERM); 0 when it may.
int folderWriteError(const QString& folder) {
    if (::access(QFile::encodeName(folder).constData(), W_OK) == 0) return 0;
    const int code = errno;
    return code == EACCES || code == EROFS || code == EPERM ? code : 0;
}

// What the files say about a store that could not be opened or made: a link in its place (never
// followed), a folder this user may not write, or a full disk.
StoreRecovery::Cause causeOf(const QString& path, int code) {
    if (QFileInfo(path).isSymLink()) return StoreRecovery::Cause::link;
    if (folderWriteError(QFileInfo(path).absolutePath()) != 0) return StoreRecovery::Cause::readOnlyFolder;
    if ((code & 0xff) == SQLITE_FULL) return StoreRecovery::Cause::noSpace;
    return StoreRecovery::Cause::other;
}

// A regular file with content (never a link) is a store worth opening read-only.
bool isStoreFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::optional<StoreError> mirroredAttempt() {
    // There is no cloud mirror on this system; the chain goes on with the local store.
    return StoreError{StoreErrorKind::other, 0, cloudUnavailableMessage()};
}

Workspace* makeDefaultWorkspace(ModelContext* context) {
    auto* workspace = new Workspace(defaultWorkspaceID(), QStringLiteral("Default Workspace"), true, 3);
    context->insert(workspace);
    return workspace;
}

// The owners' items: three each. Runs after the records' deletion was saved, on a worker of
// its own, since every call waits on D-Bus and a stopped keyring answers only after the call's
// timeout. One worker keeps the deletions in order and leaves the shared pool free. An item
// that cannot be removed is left behind and logged: an orphaned secret is the lesser evil.
// done (when given) gets on the context's thread whether every item is gone.
void deleteSecretItems(const QList<QUuid>& owners, QObject* context, SecretsDeleted done) {
    static QThreadPool* const worker = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        return pool;
    }();
    QFuture<bool> deleting = QtConcurrent::run(worker, [owners] {
        const auto store = LibrarySecrets::store();
        const struct {
            SecretSlot slot;
            const char* suffix;
        } slots[] = {
            {SecretSlot::secret, ""}, {SecretSlot::passphrase, ".passphrase"}, {SecretSlot::primary, ".primary"}};
        bool allGone = true;
        for (const QUuid& owner : owners) {
            for (const auto& item : slots) {
                if (store->deleteItem(owner, item.slot)) continue;
                allGone = false;
                debugLog(LogCategory::keychain, [&]() -> QString {
                    return QStringLiteral("keychain: could not delete the item %1 of a deleted record; it stays behind")
                        .arg(uuidText(owner) + QLatin1String(item.suffix));
                });
            }
        }
        return allGone;
    });
    if (!done) return;
    // When the context goes first, nothing is called; a worker that ended without an answer
    // removed nothing for certain.
    deliverFuture(deleting, context,
                  [done = std::move(done)](std::optional<bool> allGone) { done(allGone.value_or(false)); });
}

}  // namespace

QString cloudUnavailableMessage() { return QStringLiteral("cloud sync is not available on this system"); }

bool isEphemeralRun() {
    for (const char* name :
         {"ORVEL_EPHEMERAL_STORE", "XCTestBundlePath", "XCTestConfigurationFilePath", "XCTestSessionIdentifier"})
        if (qEnvironmentVariableIsSet(name)) return true;
    return false;
}

QString storeFolder() { return OrvelPaths::groupContainer(); }

QString storeURL() {
    const QString folder = storeFolder();
    SafeFile::makePrivateFolder(folder, SafeFile::Links::follow);
    return folder + QLatin1Char('/') + QLatin1String(storeName);
}

namespace {

InstanceLock lockAt(const QString& stem) {
    InstanceLock out;
    const QString path = stem + QStringLiteral(".lock");
    out.beaconPath = stem + QStringLiteral(".raise");
    auto file = std::make_unique<QLockFile>(path);
    // A running holder's lock never turns stale by age, however long it runs; only one whose
    // process is gone is taken over (the file's own lock tells a live holder apart).
    file->setStaleLockTime(0);
    if (file->tryLock(0)) {
        SafeFile::tightenPrivate(path);
        out.file = std::move(file);
        return out;
    }
    switch (file->error()) {
    case QLockFile::LockFailedError: {
        out.heldElsewhere = true;
        // A lock that cannot be taken over (its folder cannot be written) may name a process
        // that is gone.
        qint64 pid = 0;
        QString host, application;
        if (file->getLockInfo(&pid, &host, &application) && pid > 0 && host == QSysInfo::machineHostName() &&
            ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            out.heldElsewhere = false;
            out.error = QStringLiteral("the lock file of a process that ended cannot be removed: ") + path;
        }
        break;
    }
    case QLockFile::PermissionError:
        out.error = QStringLiteral("the lock file cannot be created: ") + path;
        break;
    default:
        out.error = QStringLiteral("the lock file cannot be used: ") + path;
        break;
    }
    return out;
}

// Where the lock may live, read from the environment by the caller, so that taking the lock
// reads none.
struct LockPlaces {
    QString store;
    QString folder;
    QString instances;
};

LockPlaces lockPlaces() {
    return LockPlaces{storeURL(), storeFolder(), OrvelPaths::caches() + QStringLiteral("/Instances")};
}

InstanceLock lockIn(const LockPlaces& places) {
    InstanceLock out = lockAt(places.store);
    if (out.file || out.heldElsewhere || folderWriteError(places.folder) == 0) return out;
    // Short enough for a socket's path; the same store path always gives the same name.
    const QByteArray key = QFile::encodeName(QFileInfo(places.store).absoluteFilePath());
    SafeFile::makePrivateFolder(places.instances, SafeFile::Links::follow);
    InstanceLock moved =
        lockAt(places.instances + QLatin1Char('/') +
               QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24)));
    if (!moved.file && !moved.heldElsewhere) moved.error = out.error + QStringLiteral("; ") + moved.error;
    return moved;
}

std::optional<QFuture<InstanceLock>>& lockTakenAhead() {
    static std::optional<QFuture<InstanceLock>> pending;
    return pending;
}

}  // namespace

QString alreadyRunningMessage() { return QStringLiteral("Orvel is already running with this library"); }

const std::optional<StoreRecovery>& lastRecovery() { return recoveryRecord(); }

namespace {

// The local file's first attempt as start-up made it on a worker: the container, or why not.
// Skipped when the lock taken on the same worker was held by another process.
struct FirstAttempt {
    std::unique_ptr<ModelContainer> container;
    StoreError error;
    bool skipped = false;
};

// The attempt itself, on a worker; the container is handed to `home`'s thread. `checked` is
// finished once the file's check and update are done: what may read the environment is over, and
// only the library's rows are read after it.
FirstAttempt attemptFile(const QString& path, const Schema& schema, QThread* home, QPromise<void>& checked) {
    FirstAttempt attempt;
    const auto check = qScopeGuard([&checked] { checked.finish(); });
    // A file that is not a database is not opened: the chain sets it aside.
    if (auto damaged = notADatabase(path)) {
        attempt.error = *damaged;
        return attempt;
    }
    StoreConfiguration configuration = StoreConfiguration::file(path);
    configuration.busyTimeoutMs = ChainSettings().busyTimeoutMs;
    attempt.container = ModelContainer::prepare(schema, configuration, QThread::currentThread(), &attempt.error);
    checked.finish();
    if (!attempt.container) return attempt;
    // Read here, beside the application object's start, so that the main thread only makes the
    // records' objects.
    attempt.container->readAhead();
    if (home != QThread::currentThread()) attempt.container->moveToThread(home);
    return attempt;
}

struct Preparation {
    QString path;
    QFuture<FirstAttempt> done;
    // Finished once the attempt no longer reads the environment (see attemptFile).
    QFuture<void> checked;
    // Made by the lock's worker, which skips it while another process holds the lock.
    bool afterLock = false;
};

std::optional<Preparation>& preparation() {
    static std::optional<Preparation> pending;
    return pending;
}

// What start-up made of this file, waited for; what it made of another file is closed here, on
// the thread it was handed to.
std::optional<FirstAttempt> takePreparation(const QString& path) {
    std::optional<Preparation> pending = std::exchange(preparation(), std::nullopt);
    if (!pending) return std::nullopt;
    FirstAttempt attempt = pending->done.takeResult();
    if (pending->path != path || attempt.skipped) return std::nullopt;
    return attempt;
}

}  // namespace

void prepareAhead() {
    if (isEphemeralRun() || preparation()) return;
    std::optional<Schema> schema = OrvelSchemaV1::schema();
    if (!schema) return;
    const QString path = storeURL();
    QThread* home = QThread::currentThread();
    auto checked = std::make_shared<QPromise<void>>();
    checked->start();
    QFuture<void> checkedFuture = checked->future();
    QFuture<FirstAttempt> done = QtConcurrent::run(
        [path, home, checked, schema = std::move(*schema)] { return attemptFile(path, schema, home, *checked); });
    preparation() = Preparation{path, std::move(done), std::move(checkedFuture)};
}

InstanceLock lockLibrary() {
    if (std::optional<QFuture<InstanceLock>> ahead = std::exchange(lockTakenAhead(), std::nullopt)) {
        InstanceLock lock = ahead->takeResult();
        // Its worker made nothing of the store without the lock; a later launch makes its own.
        if (lock.heldElsewhere && preparation() && preparation()->afterLock) preparation().reset();
        return lock;
    }
    if (isEphemeralRun()) return {};
    return lockIn(lockPlaces());
}

void lockLibraryAhead(AheadStore store) {
    if (isEphemeralRun() || lockTakenAhead()) return;
    const LockPlaces places = lockPlaces();
    std::optional<Schema> schema;
    if (store == AheadStore::prepare && !preparation()) schema = OrvelSchemaV1::schema();
    if (!schema) {
        lockTakenAhead() = QtConcurrent::run([places] { return lockIn(places); });
        return;
    }
    // The lock is handed over as soon as it is taken; the store is only touched once it is ours.
    auto taken = std::make_shared<QPromise<InstanceLock>>();
    taken->start();
    lockTakenAhead() = taken->future();
    QThread* home = QThread::currentThread();
    auto checked = std::make_shared<QPromise<void>>();
    checked->start();
    QFuture<void> checkedFuture = checked->future();
    QFuture<FirstAttempt> done = QtConcurrent::run([taken, checked, places, home, schema = std::move(*schema)] {
        InstanceLock lock = lockIn(places);
        const bool ours = !lock.heldElsewhere;
        taken->addResult(std::move(lock));
        taken->finish();
        if (!ours) {
            checked->finish();
            FirstAttempt none;
            none.skipped = true;
            return none;
        }
        return attemptFile(places.store, schema, home, *checked);
    });
    preparation() = Preparation{places.store, std::move(done), std::move(checkedFuture), true};
}

void settlePreparation() {
    if (std::optional<Preparation>& pending = preparation()) pending->checked.waitForFinished();
}

OpenedStore makeContainer() {
    static bool made = false;
    OpenedStore opened = openChain();
    if (!made) {
        made = true;
        recoveryRecord() = opened.recovery;
    }
    return opened;
}

OpenedStore openChain(const ChainSettings& settings) {
    // A schema with a model missing opens nothing, and the chain ends in the fatal stop.
    const Schema schema = settings.schema ? *settings.schema : OrvelSchemaV1::schema().value_or(Schema());
    auto openMemory = [&](StoreError* error) {
        return ModelContainer::open(schema, StoreConfiguration::memory(), error);
    };

    OpenedStore out;
    if (isEphemeralRun()) {
        StoreError error;
        out.container = openMemory(&error);
        if (!out.container) stop(QStringLiteral("Unable to create in-memory model container"));
        return out;
    }

    const QString path = storeURL();
    const StoreError cloudError = *mirroredAttempt();
    systemLog(
        QStringLiteral("Orvel: CloudKit store unavailable (%1); using local store.").arg(cloudError.description()));

    StoreConfiguration local = StoreConfiguration::file(path);
    local.busyTimeoutMs = settings.busyTimeoutMs;
    // Start-up made the first attempt for the registered schema and the usual wait only; a
    // failed one is not made again (a file another process keeps locked is waited for once).
    std::optional<FirstAttempt> attempt = takePreparation(path);
    if (settings.schema || settings.busyTimeoutMs != ChainSettings().busyTimeoutMs) attempt.reset();
    StoreError localError;
    if (attempt && attempt->container)
        out.container = ModelContainer::readIn(std::move(attempt->container), &localError);
    else if (attempt)
        localError = attempt->error;
    else if (auto damaged = notADatabase(path))
        localError = *damaged;
    else
        out.container = ModelContainer::open(schema, local, &localError);
    if (out.container) return out;

    // Runs the library in memory for this launch, or stops when not even that works.
    auto inMemory = [&](std::optional<QString> folder, const QString& reason, int code = 0) {
        StoreError memoryError;
        out.container = openMemory(&memoryError);
        if (!out.container) stop(QStringLiteral("Unable to create any model container: ") + reason);
        StoreRecovery note;
        if (folder) note.quarantinedURL = QUrl::fromLocalFile(*folder);
        note.reason = reason;
        note.isEphemeral = true;
        note.cause = causeOf(path, code);
        out.recovery = note;
        return std::move(out);
    };

    // A library in a folder that cannot be written is still shown, read-only, when its file is
    // there: running empty in memory would hide it.
    if (localError.kind != StoreErrorKind::corrupt && localError.kind != StoreErrorKind::newerSchema &&
        causeOf(path, localError.code) == StoreRecovery::Cause::readOnlyFolder && isStoreFile(path)) {
        StoreConfiguration readOnly = StoreConfiguration::readOnlyFile(path);
        readOnly.busyTimeoutMs = settings.busyTimeoutMs;
        StoreError readOnlyError;
        out.container = ModelContainer::open(schema, readOnly, &readOnlyError);
        if (out.container) {
            systemLog(QStringLiteral("Orvel: store folder cannot be written (%1); library opened read-only.")
                          .arg(localError.description()));
            StoreRecovery note;
            const QString folder = QFileInfo(path).absolutePath();
            note.reason = folder + QStringLiteral(": ") + qt_error_string(folderWriteError(folder));
            note.cause = StoreRecovery::Cause::readOnlyFolder;
            note.isReadOnly = true;
            out.recovery = note;
            return out;
        }
        systemLog(
            QStringLiteral("Orvel: store could not be opened read-only either (%1).").arg(readOnlyError.description()));
    }

    // Only a damaged file is set aside. A lock held by another running copy, a permission, a
    // full disk or a newer schema leaves the files as they are for a later launch.
    if (localError.kind != StoreErrorKind::corrupt) {
        systemLog(QStringLiteral("Orvel: store could not be opened (%1); running in memory and leaving it in place.")
                      .arg(localError.description()));
        return inMemory(std::nullopt, localError.description(), localError.code);
    }

    systemLog(QStringLiteral("Orvel: store could not be opened (%1); quarantining it.").arg(localError.description()));
    const Quarantine quarantine = quarantineStore(settings.mover);
    // A fresh store beside a left-over file would open that file again, or replay a stale
    // "-wal" into the new store.
    if (quarantine.failure) {
        systemLog(
            QStringLiteral("Orvel: store files remain in place (%1); running in memory.").arg(*quarantine.failure));
        return inMemory(quarantine.folder, *quarantine.failure);
    }

    StoreError freshError;
    out.container = ModelContainer::open(schema, local, &freshError);
    if (out.container) {
        if (quarantine.folder)
            out.recovery = StoreRecovery{QUrl::fromLocalFile(*quarantine.folder), localError.description(), false};
        return out;
    }
    systemLog(
        QStringLiteral("Orvel: fresh store creation failed (%1); running in memory.").arg(freshError.description()));
    return inMemory(quarantine.folder, freshError.description(), freshError.code);
}

Quarantine quarantineStore(const FileMover& mover) {
    const FileMover move = mover ? mover : FileMover(renameWithoutReplacing);
    const QString store = storeURL();
    const QString folder = QFileInfo(store).absolutePath();
    const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd-HHmmss"));
    const QString root = folder + QStringLiteral("/Quarantined Stores");
    const QString target = root + QLatin1Char('/') + stamp;
    const QStringList suffixes{QString(), QStringLiteral("-shm"), QStringLiteral("-wal")};
    auto anyRemains = [&] {
        for (const QString& suffix : suffixes)
            if (QFileInfo::exists(store + suffix)) return true;
        return false;
    };

    Quarantine out;
    const bool made = SafeFile::makePrivateFolder(target, SafeFile::Links::follow);
    const int makeError = errno;
    // Quarantines set aside before these were made private.
    SafeFile::tightenPrivate(root);
    if (!made) {
        const QString reason = qt_error_string(makeError);
        systemLog(QStringLiteral("Orvel: could not create the quarantine folder (%1).").arg(reason));
        if (anyRemains()) out.failure = QStringLiteral("could not create the quarantine folder (%1)").arg(reason);
        return out;
    }

    bool moved = false;
    for (const QString& suffix : suffixes) {
        const QString source = store + suffix;
        if (!QFileInfo::exists(source)) continue;
        const QString name = QFileInfo(source).fileName();
        QString error;
        if (!move(source, target + QLatin1Char('/') + name, &error)) {
            systemLog(QStringLiteral("Orvel: could not quarantine %1 (%2).").arg(name, error));
            out.failure = QStringLiteral("could not quarantine %1 (%2)").arg(name, error);
            break;
        }
        moved = true;
    }
    if (moved) {
        out.folder = target;
    } else {
        // Only an empty folder goes; one that holds a file is never removed.
        QDir().rmdir(target);
    }
    return out;
}

Workspace* defaultWorkspace(ModelContext* context) {
    FetchDescriptor<Workspace> d;
    d.predicate = [](const Workspace* w) { return w->isDefault(); };
    d.sortBy = {{QStringLiteral("createdAt"), true}};
    d.limit = 1;
    const QList<Workspace*> found = context->fetch(d);
    return found.isEmpty() ? nullptr : found.first();
}

std::optional<StoreError> ensureDefaultWorkspace(ModelContext* context) {
    LibraryMerge::deduplicate(context);
    return context->saveChange([&] {
        Workspace* target = defaultWorkspace(context);
        if (!target) target = makeDefaultWorkspace(context);
        FetchDescriptor<Connection> orphans;
        orphans.predicate = [](const Connection* c) { return c->workspace() == nullptr; };
        for (Connection* connection : context->fetch(orphans)) connection->setWorkspace(target);
    });
}

std::optional<StoreError> deleteWorkspace(Workspace* workspace, ModelContext* context, SecretsDeleted done) {
    if (!workspace || workspace->isDefault()) return std::nullopt;
    QList<QUuid> owners;
    const auto error = context->saveChange([&] {
        Workspace* target = defaultWorkspace(context);
        if (!target) target = makeDefaultWorkspace(context);
        const QList<Connection*> connections = workspace->connections();
        for (Connection* connection : connections) connection->setWorkspace(target);
        for (const WorkspaceSecret* secret : workspace->secrets()) owners.append(secret->id());
        context->remove(workspace);
    });
    if (error) return error;
    deleteSecretItems(owners, context, std::move(done));
    return std::nullopt;
}

std::optional<StoreError> deleteCredential(Credential* credential, ModelContext* context, SecretsDeleted done) {
    if (!credential) return std::nullopt;
    const QUuid owner = credential->id();
    if (auto error = context->saveChange([&] { context->remove(credential); })) return error;
    deleteSecretItems({owner}, context, std::move(done));
    return std::nullopt;
}

std::optional<StoreError> deleteWorkspaceSecret(WorkspaceSecret* secret, ModelContext* context, SecretsDeleted done) {
    if (!secret) return std::nullopt;
    const QUuid owner = secret->id();
    if (auto error = context->saveChange([&] { context->remove(secret); })) return error;
    deleteSecretItems({owner}, context, std::move(done));
    return std::nullopt;
}

std::optional<StoreError> deleteTunnel(SSHTunnel* tunnel, ModelContext* context, SecretsDeleted done) {
    if (!tunnel) return std::nullopt;
    const QUuid owner = tunnel->id();
    const auto error = context->saveChange([&] {
        const QList<Connection*> connections = tunnel->connections();
        for (Connection* connection : connections) connection->setTunnel(nullptr);
        context->remove(tunnel);
    });
    if (error) return error;
    deleteSecretItems({owner}, context, std::move(done));
    return std::nullopt;
}

Outcome<bool> moveConnections(const QStringList& connectionIDs, Workspace* target, ModelContext* context) {
    Outcome<bool> out;
    if (!target) return out;
    QList<Connection*> moving;
    for (const QString& text : connectionIDs) {
        // Only the standard 36-character form names a connection.
        const QUuid id = text.size() == 36 ? QUuid::fromString(text) : QUuid();
        if (id.isNull()) continue;
        FetchDescriptor<Connection> d;
        d.predicate = [&](const Connection* c) { return c->id() == id; };
        d.limit = 1;
        const QList<Connection*> found = context->fetch(d);
        if (found.isEmpty()) continue;
        Connection* connection = found.first();
        if (connection->workspace() && connection->workspace()->id() == target->id()) continue;
        if (!moving.contains(connection)) moving.append(connection);
    }
    if (moving.isEmpty()) return out;
    out.error = context->saveChange([&] {
        for (Connection* connection : std::as_const(moving)) connection->setWorkspace(target);
    });
    if (out.error) return out;
    out.value = true;
    return out;
}

Outcome<Connection*> duplicateConnection(Connection* connection, ModelContext* context) {
    Outcome<Connection*> out;
    if (!connection) return out;
    Connection* copy = nullptr;
    out.error = context->saveChange([&] {
        copy = new Connection(QUuid::createUuid(), connection->name() + QStringLiteral(" copy"), connection->detail(),
                              connection->kind(), false, QString(), connection->workspace(), nullptr);
        copy->setCredential(connection->credential());
        context->insert(copy);
    });
    if (out.error) return out;
    out.value = copy;
    return out;
}

Outcome<Tag*> tagNamed(const QString& name, ModelContext* context) {
    Outcome<Tag*> out;
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0, end = name.size();
    while (begin < end && isBlank(name.at(begin))) ++begin;
    while (end > begin && isBlank(name.at(end - 1))) --end;
    const QString trimmed = name.mid(begin, end - begin);

    const QList<Tag*> tags = context->fetch<Tag>();
    for (Tag* tag : tags) {
        if (tag->name().compare(trimmed, Qt::CaseInsensitive) == 0) {
            out.value = tag;
            return out;
        }
    }
    Tag* tag = nullptr;
    out.error = context->saveChange([&] {
        tag = new Tag(trimmed, tags.size());
        context->insert(tag);
    });
    if (out.error) return out;
    out.value = tag;
    return out;
}

Outcome<SSHTunnel*> newTunnel(ModelContext* context) {
    Outcome<SSHTunnel*> out;
    const qsizetype count = context->count<SSHTunnel>();
    SSHTunnel* tunnel = nullptr;
    out.error = context->saveChange([&] {
        tunnel = new SSHTunnel(QString(), QString(), 22, QString(), SSHTunnelAuth::password, count);
        context->insert(tunnel);
    });
    if (out.error) return out;
    out.value = tunnel;
    return out;
}

}  // namespace OrvelStore
