// The sample library against the in-memory keychain backend: what is installed when passwords
// are refused or hosts are missing, a save that another process blocks, the duplicate repair
// and the sample test of a connection.

#include "support/JournalSink.h"
#include "support/StoreLocks.h"
#include "sample_support.h"
#include "store_support.h"

#include "common/prefs/PreferencesHub.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "library/records/Workspace.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace sample_library_test {

using namespace sampletest;

namespace {

// The in-memory keychain that refuses to store the items of chosen accounts.
class RefusingBackend final : public SecretBackend {
public:
    // Holds the items that were accepted. A refused item never gets this far, so a lookup finds
    // nothing for it.
    MemorySecretBackend memory;
    // Matched exactly against the account string given to store(), so entries must have the same
    // spelling, such as an upper-case UUID without braces. It affects store() only; lookups and
    // removals go through.
    QSet<QString> refused;
    // Counts attempts, refused ones included, so zero means that no write was even tried.
    int stores = 0;
    int removes = 0;

    // Reads are passed on without being counted, so a test may check for items without disturbing
    // its counters.
    Lookup lookup(const QString& account) override { return memory.lookup(account); }
    Status exists(const QString& account) override { return memory.exists(account); }
    Status store(const QString& account, bool synchronizable, const QByteArray& data) override {
        // Counted before the refusal is decided, otherwise a refused attempt would look like no
        // attempt.
        ++stores;
        if (refused.contains(account)) return Status::failed;
        return memory.store(account, synchronizable, data);
    }
    Status remove(const QString& account, std::optional<bool> synchronizable) override {
        ++removes;
        return memory.remove(account, synchronizable);
    }
};

class SampleLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets an empty keychain with its counters at zero. The settings file is not
        // chosen here, so a test that needs samples must call useSettingsFile itself.
        backend = std::make_shared<RefusingBackend>();
        KeychainStore::setBackend(backend);
        KeychainStore::registerWithLibrary();
    }
    void TearDown() override {
        // The backend and the server list are set through static calls and would otherwise carry
        // over into the next test.
        KeychainStore::setBackend(nullptr);
        SampleLibrary::useServers({});
    }
    // A first-launch library: only the default workspace.
    std::unique_ptr<ModelContainer> firstLaunch(const QString& path = QString(), int busyTimeoutMs = 2000) {
        // Tests that hold a write lock pass a shorter timeout, so that the blocked save gives up
        // quickly.
        auto container = storetest::open(path, busyTimeoutMs);
        EXPECT_FALSE(OrvelStore::ensureDefaultWorkspace(container->mainContext()));
        return container;
    }
    static QStringList names(ModelContext* context) {
        QStringList out;
        // Keeps the order of the fetch. The tests compare whole lists, so they check the order of
        // the records as well as their names.
        for (Connection* c : context->fetch<Connection>()) out.append(c->name());
        return out;
    }

    // The same object that KeychainStore uses, which lets a test change the refused accounts
    // between two launches and read the counters afterwards.
    std::shared_ptr<RefusingBackend> backend;
};

}  // namespace

TEST_F(SampleLibraryTest, ShippedDataFileKnowsEverySampleButConfiguresNone) {
    QString error;
    const auto servers = SampleLibrary::loadServers(
        qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/resources/sample-library.json"), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(servers.size(), 4);
    struct Row {
        const char* name;
        ConnectionKind kind;
        int port;
        const char* database;
        const char* user;
    };
    const Row rows[] = {
        {"PostgreSQL Sample", ConnectionKind::postgres, 5432, "booktown", "quillbase-ro"},
        {"MySQL Sample", ConnectionKind::mysql, 3306, "northwind", "quillbase-ro"},
        {"SQL Server Sample", ConnectionKind::sqlServer, 1433, "quillsample", "quillro"},
        {"Oracle Sample", ConnectionKind::oracle, 1521, "XEPDB1", "quillbasero"},
    };
    // The list is checked by position, so the order of the samples is part of what the test fixes.
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(rows[n].name);
        EXPECT_EQ(servers[n].name, QString::fromUtf8(rows[n].name));
        EXPECT_EQ(servers[n].kind, rows[n].kind);
        EXPECT_EQ(servers[n].port, rows[n].port);
        EXPECT_EQ(servers[n].database, QString::fromUtf8(rows[n].database));
        EXPECT_EQ(servers[n].user, QString::fromUtf8(rows[n].user));
        EXPECT_FALSE(servers[n].password.isEmpty());
        // Name, port, database, user and password are all present, yet the sample counts as
        // unconfigured; writeSettings turns one on by filling in its host.
        EXPECT_FALSE(servers[n].isConfigured());
        // List positions start at 0 and sample numbers at 1, so servers[0] has connectionID(1) and
        // servers[3] has connectionID(4).
        EXPECT_EQ(servers[n].connectionID, connectionID(n + 1));
        EXPECT_EQ(servers[n].credentialID, credentialID(n + 1));
    }
    // This password contains punctuation, so an exact comparison shows that it comes out of the
    // JSON unaltered.
    EXPECT_EQ(servers[2].password, QStringLiteral("Qm7!vR2$kW9&pT4%"));

    // A missing file and a damaged entry leave the samples unconfigured and say why.
    const auto missing = SampleLibrary::loadServers(QStringLiteral("/nonexistent/sample-library.json"), &error);
    EXPECT_FALSE(error.isEmpty());
    for (const auto& s : missing) EXPECT_FALSE(s.isConfigured());
    const QString damaged = freshDir(QStringLiteral("damaged")) + QStringLiteral("/s.json");
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The only damage is the postgres port, written as the string "5432" instead of a number. The
    // mysql entry is complete and has to survive its neighbour.
    f.write(R"({"postgres": {"host": "127.0.0.1", "port": "5432", "database": "d", "user": "u", "password": "p"},
               "mysql": {"host": "127.0.0.1", "port": 3306, "database": "d", "user": "u", "password": "p"}})");
    // Closing flushes the buffered text, so loadServers reads the whole file by name.
    f.close();
    const auto partly = SampleLibrary::loadServers(damaged, &error);
    // The message names the damaged key. The entry still keeps its place in the list, so index 1
    // is mysql and is configured as usual.
    EXPECT_TRUE(error.contains(QStringLiteral("postgres")));
    EXPECT_FALSE(partly[0].isConfigured());
    EXPECT_TRUE(partly[1].isConfigured());
}

TEST_F(SampleLibraryTest, NoHostConfiguredInstallsNothing) {
    SampleLibrary::useSettingsFile(qEnvironmentVariable("ORVEL_SOURCE_DIR") +
                                   QStringLiteral("/resources/sample-library.json"));
    Prefs p;
    auto container = firstLaunch();
    const auto outcome = launch(container.get(), false, p.prefs);
    // due describes the state of the library and not of the settings, so it is true even though
    // there is nothing to install.
    EXPECT_TRUE(outcome.due);
    EXPECT_TRUE(outcome.stored.isEmpty());
    EXPECT_EQ(outcome.installation.installed, 0);
    EXPECT_EQ(backend->stores + backend->removes, 0) << "an unconfigured sample touches no keychain item";
    // Only the default workspace is there: no empty Samples workspace is created when no sample
    // can be installed.
    EXPECT_EQ(container->mainContext()->count<Workspace>(), 1);
    // The flag stays unset, so the library is still open for an installation at a later launch.
    EXPECT_FALSE(p.flagInSuite());
    EXPECT_FALSE(p.flagInCloud());
}

TEST_F(SampleLibraryTest, RefusedPasswordsLeaveTheirSamplesOutForGood) {
    SampleLibrary::useSettingsFile(writeSettings(SampleLibrary::settingsKeys()));
    // The accounts are spelled in upper case because toString() returns lower-case hex digits,
    // which would not match what the backend receives.
    backend->refused = {credentialID(2).toString(QUuid::WithoutBraces).toUpper(),
                        credentialID(4).toString(QUuid::WithoutBraces).toUpper()};
    Prefs p;
    auto container = firstLaunch();
    ModelContext* context = container->mainContext();
    // The flag goes straight into the suite and the cloud store: no preference change is announced.
    QSignalSpy changed(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChange);
    QSignalSpy external(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChangeExternally);
    const auto outcome = launch(container.get(), false, p.prefs);
    // All four samples are configured and 2 and 4 are refused, so 1 and 3 remain. Only samples
    // whose password was stored get records.
    EXPECT_EQ(outcome.stored, (QList<QUuid>{connectionID(1), connectionID(3)}));
    EXPECT_EQ(outcome.installation.installed, 2);
    EXPECT_EQ(names(context), (QStringList{QStringLiteral("PostgreSQL Sample"), QStringLiteral("SQL Server Sample")}));
    EXPECT_EQ(context->count<Credential>(), 2);
    // One installed sample is enough to set the flag, so the refused ones are not tried again.
    EXPECT_TRUE(p.flagInSuite());
    EXPECT_TRUE(p.flagInCloud());
    // Lets events that are still queued run first, so that the zero counts below also cover a late
    // announcement.
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(external.count(), 0);

    // The keychain takes them now, but the library is no longer a first-launch library.
    backend->refused.clear();
    const auto again = launch(container.get(), false, p.prefs);
    EXPECT_FALSE(again.due);
    EXPECT_EQ(names(context).size(), 2);
    // The keychain would accept this password now, so its absence shows that the second launch did
    // not try to store it.
    EXPECT_FALSE(KeychainStore::exists(credentialID(2), SecretSlot::secret));
}

TEST_F(SampleLibraryTest, AllRefusedInstallsNothingAndTriesAgainNextLaunch) {
    SampleLibrary::useSettingsFile(writeSettings(SampleLibrary::settingsKeys()));
    // With every account refused, no sample gets as far as the installation, unlike the partly
    // refused case above.
    for (int n = 1; n <= 4; ++n) backend->refused.insert(credentialID(n).toString(QUuid::WithoutBraces).toUpper());
    Prefs p;
    auto container = firstLaunch();
    const auto outcome = launch(container.get(), false, p.prefs);
    EXPECT_TRUE(outcome.stored.isEmpty());
    EXPECT_EQ(container->mainContext()->count<Workspace>(), 1);
    // Nothing was installed, so the flag must stay unset; setting it here would shut the samples
    // out of this library for good.
    EXPECT_FALSE(p.flagInSuite());
    EXPECT_FALSE(p.flagInCloud());

    backend->refused.clear();
    // Runs on the same container, which still holds only the default workspace and therefore still
    // counts as a first-launch library.
    const auto next = launch(container.get(), false, p.prefs);
    EXPECT_EQ(next.installation.installed, 4);
    EXPECT_TRUE(p.flagInSuite());
}

TEST_F(SampleLibraryTest, AnEmptyPasswordDeletesItsItemAndCountsAsStored) {
    SampleLibrary::useSettingsFile(writeSettings({QStringLiteral("postgres"), QStringLiteral("mysql")},
                                                 QStringLiteral("127.0.0.1"), {{QStringLiteral("mysql"), QString()}}));
    // An old item is put in place first. Without it the later check for absence would pass even if
    // nothing had been deleted.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("stale"), credentialID(2), SecretSlot::secret, SecretScope::synced));
    const auto stored = SampleLibrary::storeSecrets();
    // Sample 2 is in the list although its item is gone: an empty password leaves nothing to
    // store, which counts as success, and the sample can still be installed.
    EXPECT_EQ(stored, (QList<QUuid>{connectionID(1), connectionID(2)}));
    EXPECT_FALSE(KeychainStore::exists(credentialID(2), SecretSlot::secret));
    EXPECT_EQ(KeychainStore::read(credentialID(1), SecretSlot::secret), QStringLiteral("tulipfox709"));
    // The item written for sample 1 must be marked as synchronizable.
    EXPECT_EQ(backend->memory.synchronizable(KeychainStore::account(credentialID(1), SecretSlot::secret)), true);
}

TEST_F(SampleLibraryTest, ALibraryInUseGetsNoSamples) {
    SampleLibrary::useSettingsFile(writeSettings(SampleLibrary::settingsKeys()));
    Prefs p;
    {
        auto container = firstLaunch();
        ModelContext* context = container->mainContext();
        context->insert(new Connection(QUuid::createUuid(), QStringLiteral("Mine"), QString(), ConnectionKind::postgres,
                                       false, QString(), OrvelStore::defaultWorkspace(context), nullptr));
        ASSERT_FALSE(context->save());
        const auto outcome = launch(container.get(), false, p.prefs);
        EXPECT_FALSE(outcome.due);
        // The decision falls before any password is written, so a library in use costs no keychain
        // access.
        EXPECT_EQ(backend->stores, 0);
        EXPECT_EQ(names(context), QStringList{QStringLiteral("Mine")});
    }
    {
        // A new library, but the same Prefs. The flag is still unset after the first block, so
        // only the second workspace can hold the installation back.
        auto container = firstLaunch();
        ModelContext* context = container->mainContext();
        context->insert(new Workspace(QUuid::createUuid(), QStringLiteral("Work"), false, 1));
        ASSERT_FALSE(context->save());
        EXPECT_FALSE(launch(container.get(), false, p.prefs).due);
        // install re-checks on its own.
        EXPECT_EQ(SampleLibrary::install({connectionID(1)}, context, p.prefs).installed, 0);
        EXPECT_EQ(context->count<Connection>(), 0);
    }
    EXPECT_FALSE(p.flagInSuite());
    EXPECT_FALSE(p.flagInCloud());
    // The synced flag answers from the cloud store first.
    p.cloud.setBool(QStringLiteral("hasInstalledSamples"), true);
    // This library would qualify for the samples, so the flag in the cloud store is the only
    // reason to answer no. The suite flag has not been set.
    auto container = firstLaunch();
    EXPECT_FALSE(SampleLibrary::shouldInstall(container->mainContext(), p.prefs));
}

TEST_F(SampleLibraryTest, AFailedSaveLeavesNoSampleBehindAndTheFlagUnset) {
    SampleLibrary::useSettingsFile(writeSettings({QStringLiteral("postgres"), QStringLiteral("mysql")}));
    Prefs p;
    const QString path = storetest::tempStorePath(QStringLiteral("locked.store"));
    // With 200 ms the save soon reports busy instead of waiting through the default of two
    // seconds.
    auto container = firstLaunch(path, 200);
    ModelContext* context = container->mainContext();
    // The passwords are stored before the lock is taken, and install is called directly, so the
    // failure below belongs to its save alone.
    const QList<QUuid> stored = SampleLibrary::storeSecrets();
    ASSERT_EQ(stored.size(), 2);
    {
        // Another process holds the write lock of the store file until cli is destroyed at the end
        // of this block.
        orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        // Without the lock the save would succeed and the checks below would test the wrong path,
        // so the test stops here.
        ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the write lock";
        const auto installation = SampleLibrary::install(stored, context, p.prefs);
        ASSERT_TRUE(installation.error.has_value());
        EXPECT_EQ(installation.error->kind, StoreErrorKind::busy);
        EXPECT_EQ(installation.installed, 0);
        // The failed save must also drop the inserted objects. If they stayed pending, the next
        // unrelated save would write the samples while the flag is still unset.
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(context->count<Connection>(), 0);
        EXPECT_EQ(context->count<Credential>(), 0);
        EXPECT_EQ(context->count<Workspace>(), 1);
        EXPECT_FALSE(p.flagInSuite());
        EXPECT_FALSE(p.flagInCloud());
    }
    // Once the lock is gone the next attempt installs.
    EXPECT_EQ(SampleLibrary::install(stored, context, p.prefs).installed, 2);
    // The flag follows a successful save; the blocked attempt with the same list of ids left it
    // unset.
    EXPECT_TRUE(p.flagInSuite());
}

TEST_F(SampleLibraryTest, ALaunchWhoseSavesFailLeavesTheLibraryAsItWasAndLogs) {
    SampleLibrary::useSettingsFile(writeSettings({QStringLiteral("postgres"), QStringLiteral("mysql")}));
    Prefs p;
    const QString path = storetest::tempStorePath(QStringLiteral("launch-locked.store"));
    auto container = firstLaunch(path, 200);
    ModelContext* context = container->mainContext();
    // Still a first-launch library (no connection, one workspace), but with a duplicated sample
    // credential record, so the repair has something for the final save to write.
    for (int n = 0; n < 2; ++n) {
        auto* c = new Credential(QStringLiteral("PostgreSQL Sample"), CredentialType::usernamePassword,
                                 QStringLiteral("quillbase-ro"), QString(), 0);
        // Both records get the same id, which is what makes them duplicates for the repair.
        c->setId(credentialID(1));
        context->insert(c);
    }
    // Has to succeed before the lock is taken, because the rollback further down returns to this
    // stored state.
    ASSERT_FALSE(context->save());

    // Listens from before the launch, so that the messages of both failed saves are caught.
    orveltest::JournalSink sink(QStringLiteral("sample-launch"));
    {
        orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the write lock";
        const auto outcome = launch(container.get(), false, p.prefs);
        EXPECT_TRUE(outcome.due);
        // Passwords go to the keychain and not to the store file, so the lock does not stop them:
        // both are stored although the installation then fails.
        EXPECT_EQ(outcome.stored.size(), 2);
        ASSERT_TRUE(outcome.installation.error.has_value());
        EXPECT_EQ(outcome.installation.installed, 0);
        // Two records with one id give one merge. The number reports what the repair did in
        // memory, even though the save after it fails.
        EXPECT_EQ(outcome.repair.credentials, 1);
        // A launch saves twice, once for the installation and once for the repair, and each
        // failure is reported in its own field.
        ASSERT_TRUE(outcome.saveError.has_value()) << "the final save did not report its failure";
        EXPECT_EQ(outcome.saveError->kind, StoreErrorKind::busy);

        // Both saves rolled back: no sample connection or workspace, the duplicate back as stored.
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(context->count<Connection>(), 0);
        EXPECT_EQ(context->count<Workspace>(), 1);
        EXPECT_EQ(context->count<Workspace>([](const Workspace* w) { return w->id() == SampleLibrary::workspaceID(); }),
                  0);
        // These are the two duplicates from the set-up: the merge was undone and no sample
        // credential was added.
        EXPECT_EQ(context->count<Credential>(), 2);
        EXPECT_FALSE(p.flagInSuite());
        EXPECT_FALSE(p.flagInCloud());

        const QStringList lines = sink.messages();
        // The expected text is built from the error in the outcome, so the log and the returned
        // result must agree on the cause.
        EXPECT_TRUE(lines.contains(QStringLiteral("Orvel: merging duplicated samples could not be saved (%1).")
                                       .arg(outcome.saveError->description())))
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("Orvel: the sample library could not be saved (%1); it will be tried "
                                                  "again at the next launch.")
                                       .arg(outcome.installation.error->description())))
            << lines.join(QLatin1Char('\n')).toStdString();
    }

    // With the lock gone the next launch installs and merges.
    const auto next = launch(container.get(), false, p.prefs);
    EXPECT_EQ(next.installation.installed, 2);
    EXPECT_FALSE(next.saveError.has_value());
    EXPECT_FALSE(context->hasChanges());
    // One record for each installed sample is left, so the stored duplicates of credentialID(1)
    // are merged into a single one.
    EXPECT_EQ(context->count<Credential>(), 2);
    EXPECT_EQ(names(context), (QStringList{QStringLiteral("PostgreSQL Sample"), QStringLiteral("MySQL Sample")}));
    EXPECT_TRUE(p.flagInSuite());
}

TEST_F(SampleLibraryTest, RepairKeepsTheFirstOfEachSampleAndTheRightWorkspace) {
    SampleLibrary::useSettingsFile(writeSettings(SampleLibrary::settingsKeys()));
    auto container = storetest::open();
    ModelContext* context = container->mainContext();

    // Two connections and two credential records of the PostgreSQL sample; the first connection
    // signs in with the second credential record.
    auto* credA = new Credential(QStringLiteral("PostgreSQL Sample"), CredentialType::usernamePassword,
                                 QStringLiteral("quillbase-ro"), QString(), 0);
    credA->setId(credentialID(1));
    auto* credB = new Credential(QStringLiteral("PostgreSQL Sample"), CredentialType::usernamePassword,
                                 QStringLiteral("quillbase-ro"), QString(), 0);
    credB->setId(credentialID(1));
    context->insert(credA);
    context->insert(credB);
    // The first connection uses the second credential record, the one that the repair removes. A
    // merge that only deleted records would leave this connection without its sign-in.
    auto* first = new Connection(connectionID(1), QStringLiteral("first"), QString(), ConnectionKind::postgres, false,
                                 QString(), nullptr, credB);
    auto* second = new Connection(connectionID(1), QStringLiteral("second"), QString(), ConnectionKind::postgres, false,
                                  QString(), nullptr, credA);
    // A connection with an id of its own, to show that the repair leaves records other than
    // samples alone.
    auto* mine = new Connection(QUuid::createUuid(), QStringLiteral("mine"), QString(), ConnectionKind::postgres, false,
                                QString(), nullptr, nullptr);
    context->insert(first);
    context->insert(second);
    context->insert(mine);
    ASSERT_FALSE(context->save());
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("pw"), credentialID(1), SecretSlot::secret, SecretScope::synced));

    // Created after the set-up save, so it counts only saves made by the repair.
    QSignalSpy saves(context, &ModelContext::didSave);
    const auto repair = SampleLibrary::repairDuplicates(context);
    // Two connections become one and two credentials become one, which gives 1 and 1; no Samples
    // workspace was created, hence 0.
    EXPECT_EQ(repair, (SampleLibrary::Repair{1, 1, 0}));
    EXPECT_EQ(names(context), (QStringList{QStringLiteral("first"), QStringLiteral("mine")}));
    EXPECT_EQ(context->count<Credential>(), 1);
    // credA was inserted first and is kept, and the remaining connection has been moved over from
    // credB to it.
    EXPECT_EQ(first->credential(), credA);
    // Both records had the same id and so shared one keychain item. Deleting that item along with
    // the duplicate would take the password from the record that stays.
    EXPECT_EQ(KeychainStore::read(credentialID(1), SecretSlot::secret), QStringLiteral("pw"));
    // The repair leaves its changes pending and does not save, so a caller has to save them; the
    // start-up task does this after its own repair.
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(saves.count(), 0);
}

TEST_F(SampleLibraryTest, RepairOfSamplesWorkspaces) {
    SampleLibrary::useSettingsFile(writeSettings(SampleLibrary::settingsKeys()));
    struct Case {
        const char* name;
        int firstConnections;
        int secondConnections;
        int keeper;  // 0 or 1
    };
    // The first workspace that has connections is kept, or simply the first if both are empty.
    // With 0 and 2 connections the second one wins; with 1 and 2 the first does, because the
    // larger number does not count.
    const Case cases[] = {
        {"empty, with", 0, 2, 1},
        {"with, with", 1, 2, 0},
        {"empty, empty", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto container = storetest::open();
        ModelContext* context = container->mainContext();
        // Both workspaces share the fixed sample id and are otherwise equal, so only their order
        // and their connections can decide.
        Workspace* ws[2] = {new Workspace(SampleLibrary::workspaceID(), QStringLiteral("Samples"), false, 0),
                            new Workspace(SampleLibrary::workspaceID(), QStringLiteral("Samples"), false, 0)};
        context->insert(ws[0]);
        context->insert(ws[1]);
        const int counts[2] = {c.firstConnections, c.secondConnections};
        // Each connection gets a random id, so none of them is a duplicate itself and the totals
        // change only if the workspace merge loses one.
        for (int w = 0; w < 2; ++w)
            for (int n = 0; n < counts[w]; ++n)
                context->insert(new Connection(QUuid::createUuid(), QStringLiteral("c%1%2").arg(w).arg(n), QString(),
                                               ConnectionKind::postgres, false, QString(), ws[w], nullptr));
        ASSERT_FALSE(context->save());
        Workspace* keeper = ws[c.keeper];
        const auto repair = SampleLibrary::repairDuplicates(context);
        EXPECT_EQ(repair.workspaces, 1);
        const auto left = context->fetch<Workspace>();
        ASSERT_EQ(left.size(), 1);
        // Compares pointers: the chosen object itself must survive, not a new one with the same
        // values.
        EXPECT_EQ(left.first(), keeper);
        // The connections of the removed workspace move to the keeper. In the second case 1 and 2
        // add up to 3, and the store as a whole also still has 3.
        EXPECT_EQ(keeper->connections().size(), c.firstConnections + c.secondConnections);
        EXPECT_EQ(context->count<Connection>(), c.firstConnections + c.secondConnections);
    }
}

TEST_F(SampleLibraryTest, AnEphemeralStoreWritesNoKeychainItemButIsRepaired) {
    SampleLibrary::useSettingsFile(writeSettings(SampleLibrary::settingsKeys()));
    Prefs p;
    auto container = firstLaunch();
    ModelContext* context = container->mainContext();
    for (int n = 0; n < 2; ++n)
        context->insert(new Connection(connectionID(3), QStringLiteral("dup%1").arg(n), QString(),
                                       ConnectionKind::sqlServer, false, QString(), nullptr, nullptr));
    ASSERT_FALSE(context->save());
    // The second argument marks the store as ephemeral, which is what the start-up task goes by
    // here.
    const auto outcome = launch(container.get(), true, p.prefs);
    EXPECT_FALSE(outcome.due);
    EXPECT_EQ(backend->stores + backend->removes, 0);
    // The repair runs even though no installation is due: two connections with one id leave one,
    // so one merge is reported.
    EXPECT_EQ(outcome.repair.connections, 1);
    EXPECT_FALSE(outcome.saveError.has_value());
    EXPECT_FALSE(context->hasChanges()) << "the repair is saved by the start-up task";
    // The connection that was inserted first is the one that stays.
    EXPECT_EQ(names(context), QStringList{QStringLiteral("dup0")});
    EXPECT_FALSE(p.flagInSuite());
}

TEST_F(SampleLibraryTest, IsSampleNeedsTheSampleIdExactHostAndPort) {
    // Only postgres gets a host. Sample 2 keeps an empty one, which the last case below needs.
    SampleLibrary::useSettingsFile(writeSettings({QStringLiteral("postgres")}, QStringLiteral("samples.example.test")));
    ConnectionFields unedited;
    unedited.host = QStringLiteral("samples.example.test");
    unedited.port = 5432;
    unedited.database = QStringLiteral("booktown");
    struct Case {
        const char* name;
        std::optional<QUuid> id;
        std::optional<QString> host;
        std::optional<int> port;
        bool expected;
    };
    // Each row changes the unedited fields in one respect. The last one is the trap: sample 2 has
    // an empty host in the settings, so an empty host would match as text, yet an unconfigured
    // sample must not be recognised. Letter case counts in the host, and a missing port is not
    // replaced by the usual one.
    const Case cases[] = {
        {"unedited", connectionID(1), unedited.host, 5432, true},
        {"host edited", connectionID(1), QStringLiteral("db.example.test"), 5432, false},
        {"host in other letter case", connectionID(1), QStringLiteral("Samples.Example.Test"), 5432, false},
        {"port removed", connectionID(1), unedited.host, std::nullopt, false},
        {"other port", connectionID(1), unedited.host, 5433, false},
        {"host removed", connectionID(1), std::nullopt, 5432, false},
        {"another id", QUuid::createUuid(), unedited.host, 5432, false},
        {"no id", std::nullopt, unedited.host, 5432, false},
        {"unconfigured sample with empty host", connectionID(2), QString(), 3306, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that no edit carries over to the next one.
        ConnectionFields f = unedited;
        f.host = c.host;
        f.port = c.port;
        EXPECT_EQ(SampleLibrary::isSample(c.id, f), c.expected);
        // A stored connection answers the same from its own id and fields.
        if (c.id) {
            // This object is never inserted into a context, so the answer rests on its own id and
            // fields. The case without an id is skipped, as a connection is built with one.
            Connection stored(*c.id, QStringLiteral("c"), QString(), ConnectionKind::postgres, false, QString(),
                              nullptr, nullptr);
            stored.setFields(f);
            EXPECT_EQ(SampleLibrary::isSample(stored), c.expected);
        }
    }
}

}  // namespace sample_library_test
