// The first-launch installation through the real keychain store: gnome-keyring in a private
// D-Bus session, the library store in the test's home.

#include "sample_support.h"
#include "store_support.h"

#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "library/records/Workspace.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sample_keyring_test {

using namespace sampletest;

namespace {

// Runs a first launch against the real keychain and a store file. The suite selects the test
// keyring, SetUp deletes the four sample secrets and configures two of the four samples, and
// launch() then drives the start-up task to its end. One test reopens the store file and compares
// records, secrets and flags with the settings; the other expects no samples, secrets or flags for
// a library already in use or an ephemeral store. The keyring is shared by the whole suite, so the
// tests rely on SetUp to clear it, while Prefs gives each run its own flag files.
class SampleKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orveltest::useTestKeyring();
        // No substitute backend is set, so the secrets go to the keyring selected just above.
        KeychainStore::setBackend(nullptr);
        KeychainStore::registerWithLibrary();
    }
    void SetUp() override {
        // Secrets outlive a test here. One left over from an earlier test would make anyItem()
        // true and break the checks that nothing was stored. The result is ignored because there
        // may be nothing to delete.
        for (int n = 1; n <= 4; ++n) KeychainStore::deleteItem(credentialID(n), SecretSlot::secret);
        // Samples 3 and 4 keep an empty host, which lets the first test check that an unconfigured
        // sample stores no secret.
        SampleLibrary::useSettingsFile(writeSettings({QStringLiteral("postgres"), QStringLiteral("mysql")}));
    }
    std::unique_ptr<ModelContainer> firstLaunch(const QString& path) {
        auto container = storetest::open(path);
        // The call returns an error on failure, so a false value means the default workspace is
        // there. Without it the library would not look like a first launch to launch().
        EXPECT_FALSE(OrvelStore::ensureDefaultWorkspace(container->mainContext()));
        return container;
    }
    static bool anyItem() {
        // All four ids are checked, not just the two configured ones, so false means that no
        // sample secret exists at all.
        for (int n = 1; n <= 4; ++n)
            if (KeychainStore::exists(credentialID(n), SecretSlot::secret)) return true;
        return false;
    }
};

}  // namespace

TEST_F(SampleKeyring, FirstLaunchInstallsTheConfiguredSamplesWithTheirPasswords) {
    Prefs p;
    const QString path = storetest::tempStorePath(QStringLiteral("samples.store"));
    {
        // The container is destroyed at the end of this block, so the checks after it read what
        // reached the file and not objects still held in memory.
        auto container = firstLaunch(path);
        const auto outcome = launch(container.get(), false, p.prefs);
        ASSERT_TRUE(outcome.due);
        EXPECT_EQ(outcome.installation.installed, 2);
        EXPECT_FALSE(outcome.installation.error.has_value());
        EXPECT_FALSE(outcome.saveError.has_value());
    }
    EXPECT_TRUE(p.flagInSuite());
    EXPECT_TRUE(p.flagInCloud());

    // What a later launch reads back from the file.
    auto container = storetest::open(path);
    ModelContext* context = container->mainContext();
    const auto workspaces = context->fetch<Workspace>(
        {.predicate = [](const Workspace* w) { return w->id() == SampleLibrary::workspaceID(); }});
    // This has to stop the test on a mismatch, because first() needs a non-empty list.
    ASSERT_EQ(workspaces.size(), 1);
    Workspace* samples = workspaces.first();
    EXPECT_EQ(samples->id(), QUuid(QStringLiteral("A1B2C3D4-0000-4A00-8000-484F5256454C")));
    EXPECT_EQ(samples->name(), QStringLiteral("Samples"));
    EXPECT_FALSE(samples->isDefault());
    EXPECT_EQ(samples->colorIndex(), 0);

    struct Expected {
        // Selects the ids through connectionID(n) and credentialID(n): 2 gives the ids that start
        // with A1B2C3D4-0002.
        int n;
        const char* name;
        ConnectionKind kind;
        int port;
        const char* database;
        const char* user;
    };
    const Expected expected[] = {
        {1, "PostgreSQL Sample", ConnectionKind::postgres, 5432, "booktown", "quillbase-ro"},
        {2, "MySQL Sample", ConnectionKind::mysql, 3306, "northwind", "quillbase-ro"},
    };
    // Both counts cover the whole store, so 2 also rules out records for the unconfigured samples.
    ASSERT_EQ(context->count<Connection>(), 2);
    ASSERT_EQ(context->count<Credential>(), 2);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const auto found = context->fetch<Connection>(
            {.predicate = [&](const Connection* c) { return c->id() == connectionID(e.n); }});
        ASSERT_EQ(found.size(), 1);
        Connection* c = found.first();
        EXPECT_EQ(c->name(), QString::fromUtf8(e.name));
        EXPECT_EQ(c->detail(), QStringLiteral("Read-only sample · 127.0.0.1"));
        EXPECT_EQ(c->kind(), e.kind);
        EXPECT_EQ(c->accessMode(), ConnectionAccessMode::readOnly);
        EXPECT_EQ(c->workspace(), samples);
        const auto fields = nlohmann::ordered_json::parse(c->fieldsJSON().toStdString());
        // Exactly host, port and database belong in the JSON. The user name is kept in the
        // credential record and the password in the keychain, so a fourth key here would be a
        // change of that split.
        EXPECT_EQ(fields.size(), 3u) << c->fieldsJSON().toStdString();
        // value() falls back to its default when the key is absent, so a lost key shows up as a
        // failed comparison instead of an exception.
        EXPECT_EQ(fields.value("host", ""), "127.0.0.1");
        EXPECT_EQ(fields.value("port", 0), e.port);
        EXPECT_EQ(fields.value("database", ""), e.database);
        EXPECT_TRUE(SampleLibrary::isSample(c->id(), c->fields()));

        Credential* credential = c->credential();
        ASSERT_NE(credential, nullptr);
        EXPECT_EQ(credential->id(), credentialID(e.n));
        EXPECT_EQ(credential->label(), QString::fromUtf8(e.name));
        EXPECT_EQ(credential->identity(), QString::fromUtf8(e.user));
        EXPECT_EQ(credential->typeRaw(), QStringLiteral("usernamePassword"));
        EXPECT_TRUE(credential->notes().isEmpty());
        EXPECT_EQ(KeychainStore::read(credentialID(e.n), SecretSlot::secret), QStringLiteral("tulipfox709"));
    }
    EXPECT_FALSE(KeychainStore::exists(credentialID(3), SecretSlot::secret)) << "unconfigured samples store nothing";
    EXPECT_FALSE(KeychainStore::exists(credentialID(4), SecretSlot::secret));

    // The next launch installs nothing more.
    const auto again = launch(container.get(), false, p.prefs);
    // The same Prefs is passed again, so the flag is set and the library holds two connections by
    // now.
    EXPECT_FALSE(again.due);
    EXPECT_EQ(context->count<Connection>(), 2);
}

TEST_F(SampleKeyring, ALibraryInUseOrAnEphemeralStoreGetsNothing) {
    struct Case {
        const char* name;
        bool ownConnection;
        bool secondWorkspace;
        bool ephemeral;
    };
    const Case cases[] = {
        {"own connection", true, false, false},
        {"two workspaces", false, true, false},
        {"ephemeral store", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prefs p;
        // An empty path stands for the ephemeral case; the others get a store file of their own.
        auto container = firstLaunch(c.ephemeral ? QString() : storetest::tempStorePath(QStringLiteral("used.store")));
        ModelContext* context = container->mainContext();
        // The connection goes into the default workspace, so the workspace count stays at one and
        // the connection is the only thing that differs from a first launch.
        if (c.ownConnection)
            context->insert(new Connection(QUuid::createUuid(), QStringLiteral("Mine"), QString(),
                                           ConnectionKind::postgres, false, QString(),
                                           OrvelStore::defaultWorkspace(context), nullptr));
        if (c.secondWorkspace) context->insert(new Workspace(QUuid::createUuid(), QStringLiteral("Work"), false, 1));
        // save() returns an error if it fails, so false means that the extra record is written
        // before the launch looks at the library.
        ASSERT_FALSE(context->save());
        const auto outcome = launch(container.get(), c.ephemeral, p.prefs);
        EXPECT_FALSE(outcome.due);
        EXPECT_EQ(outcome.installation.installed, 0);
        EXPECT_FALSE(anyItem());
        // With an own connection the count stays at 1: the user's record is kept and no sample
        // joins it.
        EXPECT_EQ(context->count<Connection>(), c.ownConnection ? 1 : 0);
        EXPECT_FALSE(p.flagInSuite());
        EXPECT_FALSE(p.flagInCloud());
    }
}

}  // namespace sample_keyring_test
