// The launch against a real store file that another process (the sqlite3
// tool) holds locked at launch: the library falls back to memory, and that run installs no
// samples, stores none of their passwords and does not record them as installed. The next
// launch, with the file free, installs them into the file.

#include "automation/approvals/AgentAuditEntry.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/Connection.h"
#include "library/LibrarySchema.h"
#include "library/OrvelStore.h"
#include "library/archive/SampleLibrary.h"
#include "library/SecretStoreSeam.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "window/LaunchSequence.h"
#include "window/LaunchSequenceTesting.h"
#include "support/StoreLocks.h"
#include "telemetry/activity/ActivityEvent.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>

namespace startup_test {

namespace {

// Takes every save and remembers whose it was; stands in for the keychain.
class RecordingSecrets final : public SecretStoreSeam {
public:
    bool save(const QString&, const QUuid& owner, SecretSlot, SecretScope) override {
        QMutexLocker lock(&mutex);
        saved.append(owner);
        return true;
    }
    std::optional<QString> read(const QUuid&, SecretSlot) override { return std::nullopt; }
    bool deleteItem(const QUuid&, SecretSlot) override { return true; }
    QList<QUuid> savedOwners() {
        QMutexLocker lock(&mutex);
        return saved;
    }

private:
    QMutex mutex;
    QList<QUuid> saved;
};

// Notes the connections the library held each time its size was reported.
class RecordingServices final : public LaunchServices {
public:
    void sendLibraryState(ModelContext* context) override { reported.append(context->count<Connection>()); }
    QList<qsizetype> reported;
};

std::optional<SampleLibrary::LaunchOutcome> launch(OrvelStore::OpenedStore* library, QList<qsizetype>* reported) {
    std::optional<SampleLibrary::LaunchOutcome> outcome;
    RecordingServices services;
    LaunchSequenceTesting::setSamplesDone([&](const SampleLibrary::LaunchOutcome& o) { outcome = o; });
    Launched launched = LaunchSequence::run(services);
    *library = std::move(launched.store);
    const QDeadlineTimer deadline(60000);
    while (!outcome && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    LaunchSequenceTesting::setSamplesDone({});
    *reported = services.reported;
    return outcome;
}

}  // namespace

TEST(StartUp, AStoreLockedAtLaunchRunsInMemoryWithoutInstallingTheSamples) {
    ASSERT_FALSE(OrvelStore::isEphemeralRun());
    SchemaRegistry& models = SchemaRegistry::shared();
    OrvelSchemaV1::registerLibraryModels(models);
    AgentAuditEntry::registerModel(models);
    ActivityEvent::registerModel(models);
    auto secrets = std::make_shared<RecordingSecrets>();
    LibrarySecrets::registerStore(secrets);
    QList<SampleLibrary::Server> servers = SampleLibrary::loadServers(QString());
    ASSERT_FALSE(servers.isEmpty());
    servers[0].host = QStringLiteral("127.0.0.1");
    servers[0].port = 5432;
    servers[0].user = QStringLiteral("sample");
    servers[0].password = QStringLiteral("sample-pw");
    SampleLibrary::useServers(servers);
    const QString installedKey = QStringLiteral("hasInstalledSamples");
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();

    // An earlier launch made the file; another process holds it now.
    OrvelStore::openChain().container.reset();
    const QString path = OrvelStore::storeURL();
    {
        orveltest::LockingCli cli(path, orveltest::exclusiveLockStatements(), "SELECT count(*) FROM orvel_meta");
        ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the lock";
        OrvelStore::OpenedStore library;
        QList<qsizetype> reported;
        const auto outcome = launch(&library, &reported);
        ASSERT_TRUE(library.container);
        EXPECT_TRUE(library.container->isInMemory());
        ASSERT_TRUE(library.recovery);
        EXPECT_TRUE(library.recovery->isEphemeral);
        ASSERT_TRUE(outcome) << "the sample library never finished";
        EXPECT_FALSE(outcome->due);
        EXPECT_EQ(outcome->installation.installed, 0);
        EXPECT_TRUE(secrets->savedOwners().isEmpty());
        EXPECT_EQ(library.container->mainContext()->count<Connection>(), 0);
        EXPECT_FALSE(suite.hasStoredValue(installedKey));
        EXPECT_EQ(reported, QList<qsizetype>{0}) << "the library's size, once per launch";
    }

    // The next launch finds the file free and installs the samples there.
    OrvelStore::OpenedStore library;
    QList<qsizetype> reported;
    const auto outcome = launch(&library, &reported);
    ASSERT_TRUE(library.container);
    EXPECT_FALSE(library.container->isInMemory());
    EXPECT_EQ(reported, QList<qsizetype>{1}) << "reported after the samples were saved";
    EXPECT_FALSE(library.recovery);
    ASSERT_TRUE(outcome) << "the sample library never finished";
    EXPECT_TRUE(outcome->due);
    EXPECT_EQ(outcome->installation.installed, 1);
    EXPECT_EQ(secrets->savedOwners(), QList<QUuid>{servers[0].credentialID});
    EXPECT_EQ(library.container->mainContext()->count<Connection>(), 1);
    EXPECT_TRUE(suite.boolValue(installedKey));
    library.container.reset();
    LibrarySecrets::registerStore(nullptr);
}

}  // namespace startup_test
