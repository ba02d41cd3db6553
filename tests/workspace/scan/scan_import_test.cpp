// The import of ticked scan findings into a real library store file, with the secrets written to
// gnome-keyring in a private D-Bus session after the save, and a save that fails while another
// process holds the store's write lock.
#include "ScanImportFixture.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "support/Peers.h"
#include "support/StoreLocks.h"
#include "workspace/scan/WorkspaceScanEngine.h"

namespace scan_import_test {

using namespace scan_import_fixture;

class ScanImportKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override { KeychainStore::setBackend(nullptr); }
};

TEST_F(ScanImportKeyring, EachKindBecomesItsObjectsAndSecretsFollowTheSave) {
    Library lib("scan-import.store");
    ScanFinding git = WorkspaceScanEngine::gitFinding("app", "app", "/p/app", "main");
    ScanFinding db = login("app", ConnectionKind::mysql, "admin", "pw");
    ScanFinding noEngine = login("legacy", std::nullopt, std::nullopt, "lost-pw");
    ScanFinding cloud;
    cloud.kind = ScanFindingKind::cloudStorage;
    cloud.title = "media";
    cloud.subtitle = "media · eu-west-1 · with access key";
    cloud.connectionKind = ConnectionKind::s3;
    cloud.fields.region = "eu-west-1";
    cloud.fields.bucket = "media";
    cloud.fields.endpoint = "https://s3.example.test";
    cloud.username = "AKID1";
    cloud.secretValue = "secret-key";
    ScanFinding loose;
    loose.kind = ScanFindingKind::secret;
    loose.title = "MAPS_API_KEY";
    loose.secretValue = "maps-value";
    const ScanFinding keyStore = WorkspaceScanEngine::keyStoreFinding("release-key.jks", "android/release-key.jks",
                                                                      "/p/android/release-key.jks");
    ScanFinding unticked = login("skipped", ConnectionKind::postgres, "u", "never");
    const QList<ScanFinding> findings{git, db, noEngine, cloud, unticked, loose, keyStore};
    QSet<QUuid> selected = idsOf(findings);
    selected.remove(unticked.id);

    bool turned = false;
    const ScanImport::Outcome outcome = importAll(lib, findings, selected, &turned);
    EXPECT_FALSE(outcome.saveError);
    EXPECT_TRUE(outcome.unstoredSecrets.isEmpty());
    EXPECT_TRUE(turned);
    EXPECT_FALSE(lib.context->hasChanges());

    // Read back from the file, in list order.
    auto reopened = storetest::open(lib.path);
    ModelContext* ctx = reopened->mainContext();
    const QList<Connection*> connections = ctx->fetch<Connection>();
    ASSERT_EQ(connections.size(), 4);
    EXPECT_EQ(connections[0]->name(), "app");
    EXPECT_EQ(connections[0]->detail(), "Git · /p/app");
    EXPECT_EQ(connections[0]->kind(), ConnectionKind::gitRepository);
    EXPECT_EQ(connections[0]->fields().path, "/p/app");
    EXPECT_EQ(connections[0]->credential(), nullptr);

    EXPECT_EQ(connections[1]->detail(), db.subtitle);
    EXPECT_EQ(connections[1]->kind(), ConnectionKind::mysql);
    EXPECT_EQ(connections[1]->fields().host, "db");
    EXPECT_EQ(connections[1]->fields().database, "app");
    Credential* credential = connections[1]->credential();
    ASSERT_NE(credential, nullptr);
    EXPECT_EQ(credential->label(), "app (admin)");
    EXPECT_EQ(credential->typeRaw(), storedForm(CredentialType::usernamePassword));
    EXPECT_EQ(credential->identity(), "admin");
    EXPECT_EQ(credential->colorIndex(), 0);
    EXPECT_TRUE(credential->workspaces().isEmpty());
    EXPECT_EQ(KeychainStore::read(credential->id(), SecretSlot::secret), "pw");

    // A password without a user name is kept, as a login with an empty one.
    EXPECT_EQ(connections[2]->kind(), ConnectionKind::postgres);
    Credential* userless = connections[2]->credential();
    ASSERT_NE(userless, nullptr);
    EXPECT_EQ(userless->label(), "legacy");
    EXPECT_EQ(userless->identity(), "");
    EXPECT_EQ(KeychainStore::read(userless->id(), SecretSlot::secret), "lost-pw");

    EXPECT_EQ(connections[3]->kind(), ConnectionKind::s3);
    EXPECT_EQ(connections[3]->fields().region, "eu-west-1");
    EXPECT_EQ(connections[3]->fields().bucket, "media");
    EXPECT_EQ(connections[3]->fields().endpoint, "https://s3.example.test");
    ASSERT_NE(connections[3]->credential(), nullptr);
    EXPECT_EQ(connections[3]->credential()->identity(), "AKID1");
    EXPECT_EQ(connections[3]->credential()->typeRaw(), storedForm(CredentialType::accessKeySecret));
    EXPECT_EQ(KeychainStore::read(connections[3]->credential()->id(), SecretSlot::secret), "secret-key");
    for (Connection* c : connections) EXPECT_EQ(c->workspace()->id(), lib.workspace->id());
    EXPECT_EQ(ctx->count<Credential>(), 3);  // none for the unticked one

    const QList<WorkspaceSecret*> secrets = ctx->fetch<WorkspaceSecret>();
    ASSERT_EQ(secrets.size(), 2);
    EXPECT_EQ(secrets[0]->name(), "MAPS_API_KEY");
    EXPECT_EQ(secrets[0]->envVar(), "");
    EXPECT_EQ(secrets[0]->service(), "");
    EXPECT_EQ(KeychainStore::read(secrets[0]->id(), SecretSlot::secret), "maps-value");
    EXPECT_EQ(secrets[1]->name(), "RELEASE_KEY");
    EXPECT_EQ(secrets[1]->service(), "file");
    EXPECT_EQ(KeychainStore::read(secrets[1]->id(), SecretSlot::secret), "/p/android/release-key.jks");
    for (WorkspaceSecret* s : secrets) {
        EXPECT_FALSE(s->isAgentReadable());
        EXPECT_EQ(s->workspace()->id(), lib.workspace->id());
    }

    // A second scan of the same folder adds new objects again.
    git.id = QUuid::createUuid();
    EXPECT_FALSE(importAll(lib, {git}, {git.id}).saveError);
    EXPECT_EQ(lib.context->count<Connection>(), 5);

    for (Credential* c : ctx->fetch<Credential>()) KeychainStore::deleteItem(c->id(), SecretSlot::secret);
    for (WorkspaceSecret* s : secrets) KeychainStore::deleteItem(s->id(), SecretSlot::secret);
}

TEST_F(ScanImportKeyring, TickedInAnyOrderImportInListOrder) {
    Library lib("scan-import-order.store");
    QList<ScanFinding> findings;
    for (const char* name : {"one", "two", "three"}) findings << login(name, ConnectionKind::postgres, {}, {});
    QSet<QUuid> selected;
    for (int i : {2, 0, 1}) selected.insert(findings[i].id);
    EXPECT_FALSE(importAll(lib, findings, selected).saveError);
    QStringList names;
    for (Connection* c : lib.context->fetch<Connection>()) names << c->name();
    EXPECT_EQ(names, (QStringList{"one", "two", "three"}));
}

// The save fails while another process holds the write lock: the import is taken back, no
// secret is written (an in-memory keychain counts the items), and the error comes back.
TEST(ScanImportLocked, AFailedSaveLeavesNothingBehind) {
    const auto memory = std::make_shared<MemorySecretBackend>();
    KeychainStore::setBackend(memory);
    Library lib("scan-import-locked.store", 200);
    const ScanFinding db = login("app", ConnectionKind::mysql, "admin", "locked-pw");
    ScanFinding loose;
    loose.kind = ScanFindingKind::secret;
    loose.title = "API_TOKEN";
    loose.envVar = "API_TOKEN";
    loose.secretValue = "locked-token";
    {
        orveltest::LockingCli cli(lib.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        const ScanImport::Outcome outcome = importAll(lib, {db, loose}, idsOf({db, loose}));
        ASSERT_TRUE(outcome.saveError);
        EXPECT_FALSE(outcome.saveError->description().isEmpty());
        EXPECT_EQ(lib.context->count<Connection>(), 0);
        EXPECT_EQ(lib.context->count<Credential>(), 0);
        EXPECT_EQ(lib.context->count<WorkspaceSecret>(), 0);
        EXPECT_FALSE(lib.context->hasChanges());
        EXPECT_EQ(memory->totalItems(), 0);
    }
    // Once the lock is gone the same import saves and writes both values.
    const ScanImport::Outcome outcome = importAll(lib, {db, loose}, idsOf({db, loose}));
    EXPECT_FALSE(outcome.saveError);
    EXPECT_EQ(lib.context->count<Connection>(), 1);
    EXPECT_EQ(memory->totalItems(), 2);
    KeychainStore::setBackend(nullptr);
}

}  // namespace scan_import_test
