// The start-up chain of the library store against real files in a fresh data home per case:
// ephemeral runs, a fresh home, a damaged store set aside, a store another sqlite3 process
// keeps locked, a newer schema, files that cannot be moved and a fresh store that cannot be
// made; the log lines each writes, and the recovery note.

#include "support/JournalSink.h"
#include "support/ReadOnlyMount.h"
#include "support/StoreLocks.h"
#include "store_support.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "common/Paths.h"
#include "library/records/Connection.h"
#include "library/LibrarySchema.h"
#include "library/OrvelStore.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "support/TestEnv.h"
#include "telemetry/activity/ActivityEvent.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUuid>

#include <sqlite3.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store_chain_test {

using namespace storetest;
using namespace orveltest;

namespace {

const QString cloudLine = QStringLiteral(
    "Orvel: CloudKit store unavailable (cloud sync is not available on this system); using local store.");

// A data home of its own for one case; the store lives in its "Orvel" folder.
QString freshDataHome() {
    const QString home = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/data-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(home);
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    return home;
}

QByteArray randomBytes(int size) {
    QByteArray bytes(size, '\0');
    for (char& b : bytes) b = char(QRandomGenerator::global()->generate() & 0xff);
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A store file holding one workspace, written through the store itself.
void makeStoreWithWorkspace(const QString& path, const QString& name) {
    auto container = open(path);
    container->mainContext()->insert(new Workspace(QUuid::createUuid(), name, false, 1));
    ASSERT_FALSE(container->mainContext()->save());
}

QStringList workspaceNames(ModelContext* context) {
    QStringList out;
    for (Workspace* w : context->fetch<Workspace>()) out.append(w->name());
    return out;
}

// How many of this process's descriptors lead into the folder.
int descriptorsUnder(const QString& folder) {
    const QByteArray prefix = QFile::encodeName(QFileInfo(folder).canonicalFilePath()) + '/';
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = ::readdir(d)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        if (length > 0 && QByteArray(target, int(length)).startsWith(prefix)) ++n;
    }
    ::closedir(d);
    return n;
}

QString quarantineRoot() { return OrvelStore::storeFolder() + QStringLiteral("/Quarantined Stores"); }

QStringList quarantineFolders() { return QDir(quarantineRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

OrvelStore::ChainSettings settings(OrvelStore::FileMover mover = {}) {
    OrvelStore::ChainSettings s;
    s.schema = fullSchema();
    s.mover = std::move(mover);
    s.busyTimeoutMs = 200;
    return s;
}

class StoreChain : public ::testing::Test {
protected:
    void SetUp() override {
        home = freshDataHome();
        qunsetenv("ORVEL_EPHEMERAL_STORE");
    }
    void TearDown() override { qunsetenv("ORVEL_EPHEMERAL_STORE"); }
    QString home;
};

}  // namespace

TEST_F(StoreChain, EphemeralRunsTouchNoFileAndStartEmptyEachLaunch) {
    qputenv("ORVEL_EPHEMERAL_STORE", "");
    ASSERT_TRUE(OrvelStore::isEphemeralRun());
    JournalSink sink(QStringLiteral("chain-ephemeral"));
    for (int launch = 0; launch < 2; ++launch) {
        OrvelStore::OpenedStore opened = OrvelStore::openChain(settings());
        ASSERT_TRUE(opened.container);
        EXPECT_TRUE(opened.container->isInMemory());
        EXPECT_FALSE(opened.isMirrored);
        EXPECT_FALSE(opened.recovery);
        ModelContext* context = opened.container->mainContext();
        EXPECT_EQ(context->count<Workspace>(), 0) << "launch " << launch;
        ASSERT_FALSE(OrvelStore::ensureDefaultWorkspace(context));
        EXPECT_EQ(context->count<Workspace>(), 1);
    }
    EXPECT_FALSE(QFileInfo::exists(OrvelStore::storeFolder()));
    EXPECT_TRUE(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(sink.messages().isEmpty());

    // Each of the test runner's variables counts too, also when empty.
    qunsetenv("ORVEL_EPHEMERAL_STORE");
    EXPECT_FALSE(OrvelStore::isEphemeralRun());
    for (const char* name : {"XCTestBundlePath", "XCTestConfigurationFilePath", "XCTestSessionIdentifier"}) {
        qputenv(name, "");
        EXPECT_TRUE(OrvelStore::isEphemeralRun()) << name;
        qunsetenv(name);
    }
}

TEST_F(StoreChain, AFreshHomeGetsALocalStoreFileWithoutANote) {
    JournalSink sink(QStringLiteral("chain-fresh"));
    const QString path = OrvelStore::storeURL();
    EXPECT_EQ(path, home + QStringLiteral("/Orvel/default.store"));
    {
        OrvelStore::OpenedStore opened = OrvelStore::openChain(settings());
        ASSERT_TRUE(opened.container);
        EXPECT_FALSE(opened.container->isInMemory());
        EXPECT_FALSE(opened.isMirrored);
        EXPECT_FALSE(opened.recovery);
        ASSERT_FALSE(OrvelStore::ensureDefaultWorkspace(opened.container->mainContext()));
    }
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(sink.messages(), QStringList{cloudLine});
    // The next launch opens the same library.
    auto reopened = open(path);
    EXPECT_EQ(workspaceNames(reopened->mainContext()), QStringList{QStringLiteral("Default Workspace")});
}

TEST_F(StoreChain, ADamagedStoreIsSetAsideWithItsSideFilesAndAFreshOneHoldsTheDefaultWorkspace) {
    const QString path = OrvelStore::storeURL();
    const QByteArray store = randomBytes(64 * 1024), wal = randomBytes(8 * 1024);
    writeFile(path, store);
    writeFile(path + QStringLiteral("-wal"), wal);
    JournalSink sink(QStringLiteral("chain-damaged"));

    // The folder is named by the local time (the test runs in a zone away from UTC).
    const auto localStamp = [] {
        return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd-HHmmss"));
    };
    EXPECT_NE(QDateTime::currentDateTime().offsetFromUtc(), 0);
    const QString before = localStamp();
    OrvelStore::OpenedStore opened = OrvelStore::openChain(settings());
    const QString after = localStamp();
    ASSERT_TRUE(opened.container);
    EXPECT_FALSE(opened.container->isInMemory());
    ASSERT_TRUE(opened.recovery);
    const QStringList folders = quarantineFolders();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}-\\d{6}$")).match(folders.first()).hasMatch())
        << folders.first().toStdString();
    EXPECT_TRUE(before <= folders.first() && folders.first() <= after)
        << folders.first().toStdString() << " is not between " << before.toStdString() << " and "
        << after.toStdString();
    const QString folder = quarantineRoot() + QLatin1Char('/') + folders.first();
    EXPECT_EQ(opened.recovery->quarantinedURL, QUrl::fromLocalFile(folder));
    EXPECT_FALSE(opened.recovery->isEphemeral);
    EXPECT_FALSE(opened.recovery->reason.isEmpty());
    EXPECT_EQ(readFile(folder + QStringLiteral("/default.store")), store);
    EXPECT_EQ(readFile(folder + QStringLiteral("/default.store-wal")), wal);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/default.store-shm")));

    const QStringList lines = sink.messages();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], cloudLine);
    EXPECT_EQ(lines[1],
              QStringLiteral("Orvel: store could not be opened (%1); quarantining it.").arg(opened.recovery->reason));

    ModelContext* context = opened.container->mainContext();
    ASSERT_FALSE(OrvelStore::ensureDefaultWorkspace(context));
    opened.container.reset();
    auto reopened = open(path);
    const QList<Workspace*> workspaces = reopened->mainContext()->fetch<Workspace>();
    ASSERT_EQ(workspaces.size(), 1);
    EXPECT_EQ(workspaces[0]->id(), QUuid(QStringLiteral("D0000000-0000-4000-A000-000000000001")));
    EXPECT_EQ(workspaces[0]->name(), QStringLiteral("Default Workspace"));
    EXPECT_TRUE(workspaces[0]->isDefault());
    EXPECT_EQ(workspaces[0]->colorIndex(), 3);
}

TEST_F(StoreChain, OnlyCorruptionMovesFilesAnyOtherFailureRunsInMemoryAndLeavesThemAlone) {
    struct Case {
        const char* label;
        // Sets the store up; returns the statements a sqlite3 process holds a lock with, or "".
        std::function<QString(const QString&)> prepare;
    };
    const Case cases[] = {
        {"locked by another running process",
         [](const QString& path) {
             makeStoreWithWorkspace(path, QStringLiteral("Kept"));
             return exclusiveLockStatements();
         }},
        {"newer schema",
         [](const QString& path) {
             makeStoreWithWorkspace(path, QStringLiteral("Kept"));
             sqlite3* db = nullptr;
             sqlite3_open(path.toUtf8().constData(), &db);
             EXPECT_EQ(
                 sqlite3_exec(db, "UPDATE orvel_meta SET value='2.0.0' WHERE key='version'", nullptr, nullptr, nullptr),
                 SQLITE_OK);
             sqlite3_close(db);
             return QString();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        freshDataHome();
        const QString path = OrvelStore::storeURL();
        const QString statements = c.prepare(path);
        std::optional<LockingCli> cli;
        if (!statements.isEmpty()) {
            cli.emplace(path, statements, "SELECT count(*) FROM orvel_meta");
            ASSERT_TRUE(cli->held) << "the sqlite3 tool did not take the lock";
        }
        JournalSink sink(QStringLiteral("chain-other"));
        OrvelStore::OpenedStore opened = OrvelStore::openChain(settings());
        ASSERT_TRUE(opened.container);
        EXPECT_TRUE(opened.container->isInMemory());
        ASSERT_TRUE(opened.recovery);
        EXPECT_FALSE(opened.recovery->quarantinedURL);
        EXPECT_TRUE(opened.recovery->isEphemeral);
        EXPECT_EQ(opened.recovery->cause, OrvelStore::StoreRecovery::Cause::other);
        EXPECT_FALSE(opened.recovery->reason.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(quarantineRoot()));
        EXPECT_EQ(sink.messages(),
                  QStringList({cloudLine, QStringLiteral("Orvel: store could not be opened (%1); running in memory and "
                                                         "leaving it in place.")
                                              .arg(opened.recovery->reason)}));
        opened.container.reset();
        cli.reset();
        // The library is still there for a later launch.
        EXPECT_TRUE(QFileInfo(path).isFile());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM Workspace", -1, &st, nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "Kept");
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
}

// A link in place of the store is never followed: the library runs in memory, says that the link
// is why, and the link and the file it points at stay as they were.
TEST_F(StoreChain, ALinkInPlaceOfTheStoreIsNamedAsTheCause) {
    freshDataHome();
    const QString path = OrvelStore::storeURL();
    const QString elsewhere = QFileInfo(path).absolutePath() + QStringLiteral("/elsewhere.store");
    makeStoreWithWorkspace(elsewhere, QStringLiteral("Kept"));
    ASSERT_TRUE(QFile::link(elsewhere, path));
    OrvelStore::OpenedStore opened = OrvelStore::openChain(settings());
    ASSERT_TRUE(opened.container);
    EXPECT_TRUE(opened.container->isInMemory());
    ASSERT_TRUE(opened.recovery);
    EXPECT_TRUE(opened.recovery->isEphemeral);
    EXPECT_EQ(opened.recovery->cause, OrvelStore::StoreRecovery::Cause::link);
    EXPECT_FALSE(opened.recovery->quarantinedURL);
    opened.container.reset();
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), elsewhere);
}

// A SQLite file of another program where the store should be is not ours: it is set aside
// as it is, nothing written into it, and a fresh library takes its place.
TEST_F(StoreChain, AnotherProgramsDatabaseIsSetAsideUntouched) {
    const QString path = OrvelStore::storeURL();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE bookmarks(url TEXT); INSERT INTO bookmarks VALUES('https://example.org');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const QByteArray foreign = readFile(path);
    OrvelStore::OpenedStore opened = OrvelStore::openChain(settings());
    ASSERT_TRUE(opened.container);
    EXPECT_FALSE(opened.container->isInMemory());
    ASSERT_TRUE(opened.recovery);
    ASSERT_TRUE(opened.recovery->quarantinedURL);
    const QString folder = opened.recovery->quarantinedURL->toLocalFile();
    EXPECT_EQ(readFile(folder + QStringLiteral("/default.store")), foreign);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("default.store")});
    EXPECT_TRUE(opened.container->mainContext()->fetch<Workspace>().isEmpty());
}

// A FIFO planted where the store should be is no store: the start-up does not wait on it and
// sets it aside like any damaged file.
TEST_F(StoreChain, AFifoInPlaceOfTheStoreIsSetAsideWithoutWaitingOnIt) {
    const QString path = OrvelStore::storeURL();
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    OrvelStore::OpenedStore opened = OrvelStore::openChain(settings());
    ASSERT_TRUE(opened.container);
    EXPECT_FALSE(opened.container->isInMemory());
    ASSERT_TRUE(opened.recovery && opened.recovery->quarantinedURL);
    struct stat st {};
    ASSERT_EQ(
        ::lstat(QFile::encodeName(opened.recovery->quarantinedURL->toLocalFile() + QStringLiteral("/default.store"))
                    .constData(),
                &st),
        0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(QFileInfo(path).isFile());
}

// The library's files and folders are the person's alone, whatever the umask: new ones are
// made private and older, looser ones are tightened when the store opens.
TEST_F(StoreChain, StoreFilesAndFoldersArePrivate) {
    const mode_t previous = ::umask(022);
    auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const QString path = OrvelStore::storeURL();
    const QString folder = OrvelStore::storeFolder();
    auto expectPrivate = [&](const char* when) {
        SCOPED_TRACE(when);
        OrvelStore::OpenedStore opened = OrvelStore::openChain(settings());
        ASSERT_TRUE(opened.container);
        ASSERT_FALSE(opened.container->isInMemory());
        opened.container->mainContext()->insert(new Workspace(QUuid::createUuid(), QStringLiteral("W"), false, 1));
        ASSERT_FALSE(opened.container->mainContext()->save());
        EXPECT_EQ(modeOf(folder), 0700);
        // The side files exist while the store is open.
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(path + QLatin1String(suffix)), 0600) << suffix;
    };
    expectPrivate("new");

    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    {
        // Another connection keeps the side files in place while the store opens again.
        auto holder = open(path);
        for (const char* suffix : {"", "-wal", "-shm"})
            ASSERT_EQ(::chmod(QFile::encodeName(path + QLatin1String(suffix)).constData(), 0644), 0);
        expectPrivate("older, looser");
    }

    // A damaged store is set aside into private folders.
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    writeFile(path, randomBytes(4096));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    OrvelStore::OpenedStore opened = OrvelStore::openChain(settings());
    ASSERT_TRUE(opened.recovery && opened.recovery->quarantinedURL);
    EXPECT_EQ(modeOf(quarantineRoot()), 0700);
    EXPECT_EQ(modeOf(opened.recovery->quarantinedURL->toLocalFile()), 0700);
    EXPECT_EQ(modeOf(path), 0600);
    opened.container.reset();

    // The lock that keeps a second app off the library.
    {
        const OrvelStore::InstanceLock lock = OrvelStore::lockLibrary();
        ASSERT_TRUE(lock.file) << lock.error.toStdString();
        EXPECT_EQ(modeOf(path + QStringLiteral(".lock")), 0600);
    }
    ::umask(previous);
}

// The lock the start takes on a worker is the one lockLibrary hands over: held beside the store,
// refused to a later taker while held (ahead or not), taken again once released; none at all in
// an ephemeral run.
TEST_F(StoreChain, ALockTakenAheadIsTheOneTheLaunchHolds) {
    const QString store = OrvelStore::storeURL();
    {
        OrvelStore::lockLibraryAhead();
        // A second call while the first is pending starts nothing more.
        OrvelStore::lockLibraryAhead();
        const OrvelStore::InstanceLock lock = OrvelStore::lockLibrary();
        ASSERT_TRUE(lock.file) << lock.error.toStdString();
        EXPECT_FALSE(lock.heldElsewhere);
        EXPECT_TRUE(lock.error.isEmpty());
        EXPECT_EQ(lock.beaconPath, store + QStringLiteral(".raise"));
        QFile written(store + QStringLiteral(".lock"));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readLine().trimmed().toLongLong(), qint64(::getpid()));

        for (const bool ahead : {true, false}) {
            SCOPED_TRACE(ahead ? "ahead" : "at once");
            if (ahead) OrvelStore::lockLibraryAhead();
            const OrvelStore::InstanceLock later = OrvelStore::lockLibrary();
            EXPECT_FALSE(later.file);
            EXPECT_TRUE(later.heldElsewhere);
        }
    }
    OrvelStore::lockLibraryAhead();
    EXPECT_TRUE(OrvelStore::lockLibrary().file);
    // Released, no lock leaves a descriptor behind, the refused ones included.
    EXPECT_EQ(descriptorsUnder(OrvelStore::storeFolder()), 0);

    qputenv("ORVEL_EPHEMERAL_STORE", "1");
    OrvelStore::lockLibraryAhead();
    const OrvelStore::InstanceLock none = OrvelStore::lockLibrary();
    EXPECT_FALSE(none.file);
    EXPECT_FALSE(none.heldElsewhere);
    EXPECT_TRUE(none.error.isEmpty());
}

// The start's lock taken ahead with the store made on the same worker: while another launch holds
// the library nothing is written, not even the store file; once the lock is this one's, the
// store is made there and the chain opens it on disk.
TEST_F(StoreChain, AStoreMadeAheadWaitsForTheLockToBeThisLaunchs) {
    SchemaRegistry& registry = SchemaRegistry::shared();
    OrvelSchemaV1::registerLibraryModels(registry);
    AgentAuditEntry::registerModel(registry);
    ActivityEvent::registerModel(registry);
    const QString store = OrvelStore::storeURL();
    {
        const OrvelStore::InstanceLock holder = OrvelStore::lockLibrary();
        ASSERT_TRUE(holder.file) << holder.error.toStdString();
        OrvelStore::lockLibraryAhead(OrvelStore::AheadStore::prepare);
        const OrvelStore::InstanceLock later = OrvelStore::lockLibrary();
        EXPECT_TRUE(later.heldElsewhere);
        // Whatever the worker would still do is done.
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_FALSE(QFileInfo::exists(store));
    }
    OrvelStore::lockLibraryAhead(OrvelStore::AheadStore::prepare);
    {
        const OrvelStore::InstanceLock lock = OrvelStore::lockLibrary();
        ASSERT_TRUE(lock.file) << lock.error.toStdString();
        OrvelStore::settlePreparation();
        EXPECT_TRUE(QFileInfo::exists(store));
        OrvelStore::OpenedStore opened = OrvelStore::openChain();
        ASSERT_TRUE(opened.container);
        EXPECT_FALSE(opened.container->isInMemory());
        EXPECT_FALSE(opened.recovery);
        ASSERT_FALSE(OrvelStore::ensureDefaultWorkspace(opened.container->mainContext()));
    }
    EXPECT_EQ(workspaceNames(open(store)->mainContext()), QStringList{QStringLiteral("Default Workspace")});
    EXPECT_EQ(descriptorsUnder(OrvelStore::storeFolder()), 0);
}

TEST_F(StoreChain, AFileThatCannotBeMovedKeepsTheFreshStoreAwayAndNamesTheFolder) {
    const QString path = OrvelStore::storeURL();
    writeFile(path, randomBytes(32 * 1024));
    writeFile(path + QStringLiteral("-wal"), randomBytes(4096));
    // The store moves; its "-wal" does not.
    auto mover = [](const QString& from, const QString& to, QString* error) {
        if (from.endsWith(QStringLiteral("-wal"))) {
            *error = QStringLiteral("Operation not permitted");
            return false;
        }
        return QFile::rename(from, to);
    };
    JournalSink sink(QStringLiteral("chain-mover"));
    OrvelStore::OpenedStore opened = OrvelStore::openChain(settings(mover));
    ASSERT_TRUE(opened.container);
    EXPECT_TRUE(opened.container->isInMemory());
    ASSERT_TRUE(opened.recovery);
    const QStringList folders = quarantineFolders();
    ASSERT_EQ(folders.size(), 1);
    const QString folder = quarantineRoot() + QLatin1Char('/') + folders.first();
    EXPECT_EQ(opened.recovery->quarantinedURL, QUrl::fromLocalFile(folder));
    EXPECT_TRUE(opened.recovery->isEphemeral);
    EXPECT_EQ(opened.recovery->reason,
              QStringLiteral("could not quarantine default.store-wal (Operation not permitted)"));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/default.store")));
    // No new store was opened beside the stale "-wal".
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("-wal")));
    const QStringList lines = sink.messages();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], cloudLine);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("; quarantining it."))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("Orvel: could not quarantine default.store-wal (Operation not permitted)."));
    EXPECT_EQ(
        lines[3],
        QStringLiteral("Orvel: store files remain in place (%1); running in memory.").arg(opened.recovery->reason));

    // When the first file already fails nothing moved: the folder goes again and the note has none.
    freshDataHome();
    const QString second = OrvelStore::storeURL();
    writeFile(second, randomBytes(32 * 1024));
    auto refuseAll = [](const QString&, const QString&, QString* error) {
        *error = QStringLiteral("Permission denied");
        return false;
    };
    opened = OrvelStore::openChain(settings(refuseAll));
    ASSERT_TRUE(opened.recovery);
    EXPECT_FALSE(opened.recovery->quarantinedURL);
    EXPECT_TRUE(opened.recovery->isEphemeral);
    EXPECT_TRUE(quarantineFolders().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(second));
}

TEST_F(StoreChain, AFreshStoreThatCannotBeMadeRunsInMemoryWithTheFolder) {
    const QString path = OrvelStore::storeURL();
    writeFile(path, randomBytes(16 * 1024));
    // Moves the store, then leaves a link at its place that points into a missing folder, so
    // the fresh store cannot be created there.
    auto mover = [&](const QString& from, const QString& to, QString*) {
        if (!QFile::rename(from, to)) return false;
        return QFile::link(OrvelStore::storeFolder() + QStringLiteral("/missing/elsewhere.store"), path);
    };
    JournalSink sink(QStringLiteral("chain-fresh-fails"));
    OrvelStore::OpenedStore opened = OrvelStore::openChain(settings(mover));
    ASSERT_TRUE(opened.container);
    EXPECT_TRUE(opened.container->isInMemory());
    ASSERT_TRUE(opened.recovery);
    ASSERT_EQ(quarantineFolders().size(), 1);
    EXPECT_EQ(opened.recovery->quarantinedURL,
              QUrl::fromLocalFile(quarantineRoot() + QLatin1Char('/') + quarantineFolders().first()));
    EXPECT_TRUE(opened.recovery->isEphemeral);
    const QStringList lines = sink.messages();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], cloudLine);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("; quarantining it.")));
    EXPECT_EQ(
        lines[2],
        QStringLiteral("Orvel: fresh store creation failed (%1); running in memory.").arg(opened.recovery->reason));
}

TEST_F(StoreChain, MakeContainerUsesTheRegisteredSchemaAndKeepsTheFirstNote) {
    SchemaRegistry& registry = SchemaRegistry::shared();
    OrvelSchemaV1::registerLibraryModels(registry);
    AgentAuditEntry::registerModel(registry);
    ActivityEvent::registerModel(registry);
    writeFile(OrvelStore::storeURL(), randomBytes(16 * 1024));

    EXPECT_FALSE(OrvelStore::lastRecovery());
    OrvelStore::OpenedStore first = OrvelStore::makeContainer();
    ASSERT_TRUE(first.container);
    EXPECT_EQ(first.container->schema().entities().size(), 10);
    ASSERT_TRUE(OrvelStore::lastRecovery());
    EXPECT_EQ(*OrvelStore::lastRecovery(), *first.recovery);
    first.container.reset();

    // A later call (the store is sound now) leaves the record alone.
    OrvelStore::OpenedStore second = OrvelStore::makeContainer();
    EXPECT_FALSE(second.recovery);
    ASSERT_TRUE(OrvelStore::lastRecovery());
    EXPECT_EQ(*OrvelStore::lastRecovery(), *first.recovery);
}

// Start-up makes the first attempt at the store file on a worker while it goes on; the chain
// then ends where it ends without: a fresh store; a damaged file, another program's database or a
// FIFO set aside; a newer store or one another process keeps locked left alone while the library
// runs in memory; a link named as the cause. An attempt at another home's store is not taken.
TEST_F(StoreChain, AStorePreparedAheadOpensAsTheChainWouldOpenIt) {
    SchemaRegistry& registry = SchemaRegistry::shared();
    OrvelSchemaV1::registerLibraryModels(registry);
    AgentAuditEntry::registerModel(registry);
    ActivityEvent::registerModel(registry);
    using Cause = OrvelStore::StoreRecovery::Cause;
    enum class Outcome { local, quarantined, inMemory };
    struct Case {
        const char* label;
        std::function<void(const QString& path)> before;
        Outcome outcome;
        Cause cause = Cause::other;
        bool lockedElsewhere = false;
        bool movesHome = false;
    };
    const auto newer = [](const QString& path) {
        makeStoreWithWorkspace(path, QStringLiteral("Kept"));
        runSql(path, QStringLiteral("UPDATE orvel_meta SET value='2.0.0' WHERE key='version'"));
    };
    const Case cases[] = {
        {"fresh home", [](const QString&) {}, Outcome::local},
        {"damaged file", [](const QString& path) { writeFile(path, randomBytes(64 * 1024)); }, Outcome::quarantined},
        {"another program's database",
         [](const QString& path) { runSql(path, QStringLiteral("CREATE TABLE bookmarks(url TEXT)")); },
         Outcome::quarantined},
        {"FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         Outcome::quarantined},
        {"newer schema", newer, Outcome::inMemory},
        {"locked by another process", [](const QString& path) { makeStoreWithWorkspace(path, QStringLiteral("Kept")); },
         Outcome::inMemory, Cause::other, true},
        {"link",
         [](const QString& path) {
             const QString elsewhere = QFileInfo(path).absolutePath() + QStringLiteral("/elsewhere.store");
             makeStoreWithWorkspace(elsewhere, QStringLiteral("Kept"));
             ASSERT_TRUE(QFile::link(elsewhere, path));
         },
         Outcome::inMemory, Cause::link},
        {"another home's store", [](const QString&) {}, Outcome::local, Cause::other, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        freshDataHome();
        c.before(OrvelStore::storeURL());
        std::optional<LockingCli> cli;
        if (c.lockedElsewhere) {
            cli.emplace(OrvelStore::storeURL(), exclusiveLockStatements(), "SELECT count(*) FROM orvel_meta");
            ASSERT_TRUE(cli->held) << "the sqlite3 tool did not take the lock";
        }
        OrvelStore::prepareAhead();
        const QString firstStore = OrvelStore::storeURL();
        if (c.movesHome) freshDataHome();
        const QString path = OrvelStore::storeURL();
        OrvelStore::OpenedStore opened = OrvelStore::openChain();
        ASSERT_TRUE(opened.container);
        EXPECT_EQ(opened.container->isInMemory(), c.outcome == Outcome::inMemory);
        EXPECT_EQ(bool(opened.recovery), c.outcome != Outcome::local);
        if (opened.recovery) {
            EXPECT_EQ(bool(opened.recovery->quarantinedURL), c.outcome == Outcome::quarantined);
            if (c.outcome == Outcome::inMemory) EXPECT_EQ(opened.recovery->cause, c.cause);
        }
        ModelContext* context = opened.container->mainContext();
        if (c.outcome == Outcome::inMemory) {
            EXPECT_EQ(context->count<Workspace>(), 0);
            opened.container.reset();
            cli.reset();
            // What was there is still there for a later launch.
            EXPECT_TRUE(QFileInfo(path).exists());
            // Nothing of an attempt, taken or not, is left open.
            EXPECT_EQ(descriptorsUnder(OrvelStore::storeFolder()), 0);
            continue;
        }
        ASSERT_FALSE(OrvelStore::ensureDefaultWorkspace(context));
        opened.container.reset();
        EXPECT_EQ(descriptorsUnder(OrvelStore::storeFolder()), 0);
        if (c.movesHome) EXPECT_EQ(descriptorsUnder(QFileInfo(firstStore).absolutePath()), 0);
        auto reopened = open(path);
        EXPECT_EQ(workspaceNames(reopened->mainContext()), QStringList{QStringLiteral("Default Workspace")});
    }
}

namespace {

// The store's three files as they lie (an absent one as empty).
QList<QByteArray> storeBytes(const QString& path) {
    return {readFile(path), readFile(path + QStringLiteral("-wal")), readFile(path + QStringLiteral("-shm"))};
}

QStringList connectionNames(ModelContext* context) {
    QStringList out;
    for (Connection* c : context->fetch<Connection>()) out.append(c->name());
    return out;
}

// A store closed cleanly: workspace "Kept" with the connection "db1".
void makeStoreWithConnection(const QString& path) {
    makeStoreWithWorkspace(path, QStringLiteral("Kept"));
    auto container = open(path);
    auto* kept = container->mainContext()->fetch<Workspace>().value(0);
    container->mainContext()->insert(new Connection(QUuid::createUuid(), QStringLiteral("db1"), QString(),
                                                    ConnectionKind::postgres, false, QString(), kept, nullptr));
    ASSERT_FALSE(container->mainContext()->save());
}

// A library whose last change lies in its "-wal" only, as a writer that is still running (or was
// killed) leaves it: the files are copied to the store's place while the writer holds them.
void makeLibraryLeftOpen(const QString& path, bool withIndex) {
    const QString source = tempStorePath(QStringLiteral("writer.store"));
    auto writer = open(source);
    ModelContext* context = writer->mainContext();
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Kept"), false, 1);
    context->insert(workspace);
    context->insert(new Connection(QUuid::createUuid(), QStringLiteral("db1"), QString(), ConnectionKind::postgres,
                                   false, QString(), workspace, nullptr));
    ASSERT_FALSE(context->save());
    runSql(source, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    context->insert(new Workspace(QUuid::createUuid(), QStringLiteral("Latest"), false, 2));
    ASSERT_FALSE(context->save());
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (!withIndex && QByteArray(suffix) == "-shm") continue;
        ASSERT_TRUE(QFile::copy(source + QLatin1String(suffix), path + QLatin1String(suffix))) << suffix;
    }
    ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
}

}  // namespace

// A library folder that cannot be written (a read-only mount, so root is held to it too) shows
// the library that is there, read-only: its workspaces and connections, the latest change still
// in a "-wal" a writer left included, and every save is refused in plain words and rolled back
// with nothing written. The lock that cannot be made beside it is taken in the cache folder, where
// a second launch meets it. A "-wal" with content but no "-shm" cannot be read and is not shown
// without it: that library runs in memory as before.
TEST_F(StoreChain, AStoreInAReadOnlyFolderOpensReadOnlyAndRefusesEverySave) {
    struct Case {
        const char* label;
        std::function<void(const QString&)> prepare;
        QStringList workspaces;  // empty: not opened read-only
        // A data home with the characters a file URI gives a meaning to.
        bool uriCharacters = false;
    };
    const Case cases[] = {
        {"closed cleanly", makeStoreWithConnection, {QStringLiteral("Kept")}},
        {"left open by a writer",
         [](const QString& path) { makeLibraryLeftOpen(path, true); },
         {QStringLiteral("Kept"), QStringLiteral("Latest")}},
        {"a -wal without its -shm", [](const QString& path) { makeLibraryLeftOpen(path, false); }, {}},
        {"closed cleanly, in a folder named a?b#c%41 d", makeStoreWithConnection, {QStringLiteral("Kept")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString data = freshDataHome();
        if (c.uriCharacters) {
            const QString odd = data + QStringLiteral("/a?b#c%41 d");
            QDir().mkpath(odd);
            qputenv("XDG_DATA_HOME", QFile::encodeName(odd));
        }
        // Short, as a cache folder's path is: the lock's socket goes there.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(QString::fromStdString(orveltest::testHome()) +
                                                    QStringLiteral("/c") + QString::number(qptrdiff(&c - cases))));
        const QString path = OrvelStore::storeURL();
        c.prepare(path);
        if (::testing::Test::HasFatalFailure()) return;
        const QStringList before = QDir(OrvelStore::storeFolder()).entryList(QDir::Files);
        const QList<QByteArray> bytes = storeBytes(path);
        {
            ReadOnlyMount readOnly(OrvelStore::storeFolder());
            if (!readOnly.isMounted()) GTEST_SKIP() << "no read-only mount here: " << readOnly.error().toStdString();
            JournalSink sink(QStringLiteral("chain-read-only"));
            OrvelStore::OpenedStore opened = OrvelStore::openChain(settings());
            ASSERT_TRUE(opened.container);
            ASSERT_TRUE(opened.recovery);
            EXPECT_EQ(opened.recovery->cause, OrvelStore::StoreRecovery::Cause::readOnlyFolder);
            EXPECT_FALSE(opened.recovery->quarantinedURL);
            ModelContext* context = opened.container->mainContext();
            if (c.workspaces.isEmpty()) {
                EXPECT_TRUE(opened.container->isInMemory());
                EXPECT_TRUE(opened.recovery->isEphemeral);
                EXPECT_FALSE(opened.recovery->isReadOnly);
                EXPECT_TRUE(workspaceNames(context).isEmpty());
            } else {
                EXPECT_FALSE(opened.container->isInMemory());
                EXPECT_TRUE(opened.container->isReadOnly());
                EXPECT_FALSE(opened.recovery->isEphemeral);
                EXPECT_TRUE(opened.recovery->isReadOnly);
                EXPECT_EQ(opened.recovery->reason,
                          OrvelStore::storeFolder() + QStringLiteral(": Read-only file system"));
                EXPECT_EQ(sink.messages(),
                          QStringList({cloudLine,
                                       QStringLiteral("Orvel: store folder cannot be written (%1); library "
                                                      "opened read-only.")
                                           .arg(c.workspaces.size() == 1
                                                    ? QStringLiteral("unable to open database file")
                                                    : QStringLiteral("the store file cannot be written: ") + path)}));
                EXPECT_EQ(workspaceNames(context), c.workspaces);
                EXPECT_EQ(connectionNames(context), QStringList{QStringLiteral("db1")});

                // An insert, a change and a deletion: each refused with the same words, and put back.
                Workspace* kept = context->fetch<Workspace>().value(0);
                Connection* db1 = context->fetch<Connection>().value(0);
                const std::function<void()> changes[] = {
                    [&] { context->insert(new Workspace(QUuid::createUuid(), QStringLiteral("New"), false, 4)); },
                    [&] { kept->setName(QStringLiteral("Renamed")); },
                    [&] { context->remove(db1); },
                };
                for (const auto& change : changes) {
                    const std::optional<StoreError> error = context->saveChange(change);
                    ASSERT_TRUE(error);
                    EXPECT_EQ(error->kind, StoreErrorKind::io);
                    EXPECT_EQ(error->code, SQLITE_READONLY);
                    EXPECT_EQ(error->description().toStdString(),
                              "the library is open read-only, so changes cannot be saved");
                    EXPECT_FALSE(context->hasChanges());
                    EXPECT_EQ(workspaceNames(context), c.workspaces);
                    EXPECT_EQ(connectionNames(context), QStringList{QStringLiteral("db1")});
                }
                EXPECT_EQ(kept->name(), QStringLiteral("Kept"));
            }

            // The lock goes to the cache folder; a second launch finds it held there.
            OrvelStore::InstanceLock lock = OrvelStore::lockLibrary();
            ASSERT_TRUE(lock.file) << lock.error.toStdString();
            EXPECT_TRUE(lock.beaconPath.startsWith(OrvelPaths::caches() + QStringLiteral("/Instances/")));
            EXPECT_TRUE(lock.beaconPath.endsWith(QStringLiteral(".raise")));
            EXPECT_LT(QFile::encodeName(lock.beaconPath).size(), 108) << "too long for a socket";
            EXPECT_FALSE(OrvelStore::lockLibrary().file);
            OrvelStore::lockLibraryAhead();
            const OrvelStore::InstanceLock later = OrvelStore::lockLibrary();
            EXPECT_TRUE(later.heldElsewhere);
            EXPECT_EQ(later.beaconPath, lock.beaconPath);
            opened.container.reset();
        }
        // Nothing was written, not even beside the store.
        EXPECT_EQ(QDir(OrvelStore::storeFolder()).entryList(QDir::Files), before);
        EXPECT_TRUE(storeBytes(path) == bytes);
    }
}

// The same refusal of a store the engine could open read-only only stays for a folder that can
// be written: a store file that alone is read-only runs the library in memory, as before.
TEST_F(StoreChain, AReadOnlyStoreFileInAWritableFolderRunsInMemory) {
    const QString path = OrvelStore::storeURL();
    makeStoreWithWorkspace(path, QStringLiteral("Kept"));
    ReadOnlyMount readOnly(path);
    if (!readOnly.isMounted()) GTEST_SKIP() << "no read-only mount here: " << readOnly.error().toStdString();
    OrvelStore::OpenedStore opened = OrvelStore::openChain(settings());
    ASSERT_TRUE(opened.container);
    EXPECT_TRUE(opened.container->isInMemory());
    ASSERT_TRUE(opened.recovery);
    EXPECT_TRUE(opened.recovery->isEphemeral);
    EXPECT_FALSE(opened.recovery->isReadOnly);
    EXPECT_EQ(opened.recovery->cause, OrvelStore::StoreRecovery::Cause::other);
    EXPECT_TRUE(opened.recovery->reason.startsWith(QStringLiteral("the store file cannot be written: ")))
        << opened.recovery->reason.toStdString();
    // The lock still lives beside the store.
    OrvelStore::InstanceLock lock = OrvelStore::lockLibrary();
    ASSERT_TRUE(lock.file);
    EXPECT_EQ(lock.beaconPath, path + QStringLiteral(".raise"));
}

TEST(StoreRecoveryNote, EqualityAndHashCoverAllThreeFields) {
    using OrvelStore::StoreRecovery;
    const StoreRecovery a{QUrl::fromLocalFile(QStringLiteral("/tmp/q/2026-01-02-030405")), QStringLiteral("damaged"),
                          false};
    StoreRecovery same = a;
    EXPECT_EQ(a, same);
    EXPECT_EQ(qHash(a), qHash(same));
    StoreRecovery noFolder = a;
    noFolder.quarantinedURL.reset();
    StoreRecovery otherReason = a;
    otherReason.reason = QStringLiteral("other");
    StoreRecovery ephemeral = a;
    ephemeral.isEphemeral = true;
    StoreRecovery otherCause = a;
    otherCause.cause = StoreRecovery::Cause::link;
    StoreRecovery readOnly = a;
    readOnly.isReadOnly = true;
    for (const StoreRecovery& different : {noFolder, otherReason, ephemeral, otherCause, readOnly}) {
        EXPECT_NE(a, different);
        EXPECT_NE(qHash(a), qHash(different));
    }
    EXPECT_EQ(noFolder, (StoreRecovery{std::nullopt, QStringLiteral("damaged"), false}));
}

using StoreChainDeathTest = StoreChain;

TEST_F(StoreChainDeathTest, NoContainerAtAllStopsTheProcessWithTheFatalText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OrvelStore::ChainSettings broken;
    broken.schema = Schema();
    EXPECT_DEATH(OrvelStore::openChain(broken), "Unable to create any model container: the schema has no models");
    qputenv("ORVEL_EPHEMERAL_STORE", "1");
    EXPECT_DEATH(OrvelStore::openChain(broken), "Unable to create in-memory model container");
}

}  // namespace store_chain_test
