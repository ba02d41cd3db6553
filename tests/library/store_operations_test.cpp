// The library-wide operations on a real store: the default workspace, deletions with their
// keychain items (through the keychain store over its in-memory backend), moving, duplicating,
// tags by name and new jump hosts; and saves that another sqlite3 process makes fail.

#include "support/JournalSink.h"
#include "support/StoreLocks.h"
#include "store_support.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"

#include <gtest/gtest.h>

namespace store_operations_test {

using namespace storetest;
using namespace orveltest;

namespace {

// Inserts a plain postgres connection without a credential and leaves the saving to the caller, so
// several records can go into one save. A null workspace makes an orphan, which some tests need.
Connection* addConnection(ModelContext* context, const QString& name, Workspace* workspace) {
    auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::postgres, false, QString(),
                             workspace, nullptr);
    context->insert(c);
    return c;
}

// Counts the context's successful saves.
struct SaveCount {
    // The slot captures this, so the counter has to stay where it was built for as long as it is
    // connected. Counting starts here: saves made while a test sets up its records beforehand are
    // not included.
    explicit SaveCount(ModelContext* context)
        : connection(QObject::connect(context, &ModelContext::didSave, context, [this] { ++saves; })) {}
    // The context can outlive the counter, and a later save would then write to a counter that is
    // gone.
    ~SaveCount() { QObject::disconnect(connection); }
    QMetaObject::Connection connection;
    int size() const { return saves; }
    int saves = 0;
};

// Keeps the order of the list, so a test can check the order of connections as well as which ones
// are there.
QStringList names(const QList<Connection*>& connections) {
    QStringList out;
    for (const Connection* c : connections) out.append(c->name());
    return out;
}

// Builds the name under which the backend holds an item: the id in upper case without braces, then
// the suffix. For the default workspace's id and ".primary" that is
// D0000000-0000-4000-A000-000000000001.primary.
QString account(const QUuid& id, const char* suffix = "") {
    return id.toString(QUuid::WithoutBraces).toUpper() + QLatin1String(suffix);
}

// Stores the owner's three items.
void storeItems(const QUuid& owner) {
    // All three slots are filled, whatever kind of record the owner is, so that a deletion which
    // skips a slot is noticed. A failed assertion leaves only this helper and not the test that
    // called it.
    for (auto slot : {SecretSlot::secret, SecretSlot::passphrase, SecretSlot::primary})
        ASSERT_TRUE(KeychainStore::save(QStringLiteral("s3cret"), owner, slot, SecretScope::synced));
}

// Gives each test its own empty in-memory keychain and its own store, so counts of records and
// items start from zero. Tests that need a file to share with a second process or container open
// another store beside this one.
class StoreOperations : public ::testing::Test {
protected:
    void SetUp() override {
        // The backend is in place before the store is opened, so the tests' secrets go to memory
        // and not to a real keyring.
        backend = std::make_shared<MemorySecretBackend>();
        KeychainStore::setBackend(backend);
        KeychainStore::registerWithLibrary();
        container = open();
        context = container->mainContext();
    }
    void TearDown() override {
        // The store is closed while its keychain is still set. After that the process-wide
        // settings are cleared, so that tests that run later in the same process do not inherit
        // this backend.
        container.reset();
        KeychainStore::setBackend(nullptr);
        LibrarySecrets::registerStore(nullptr);
    }
    // Asks the backend directly by item name and does not go through KeychainStore, so the naming
    // of the items is checked along with their number. The plain name belongs to the secret slot,
    // the two suffixes to the others.
    int itemsOf(const QUuid& owner) const {
        return backend->count(account(owner)) + backend->count(account(owner, ".passphrase")) +
               backend->count(account(owner, ".primary"));
    }

    // The test keeps its own handle on the backend that KeychainStore uses, to count items and to
    // make removals fail.
    std::shared_ptr<MemorySecretBackend> backend;
    std::unique_ptr<ModelContainer> container;
    // Belongs to the container and is not valid after the container has been reset.
    ModelContext* context = nullptr;
};

}  // namespace

// First an empty store, where the workspace has to be made, then a store with two flagged
// workspaces, where one has to be chosen.
TEST_F(StoreOperations, EnsureDefaultWorkspaceMakesExactlyOneAndTheOldestFlaggedOneWins) {
    SaveCount saves(context);
    ASSERT_FALSE(OrvelStore::ensureDefaultWorkspace(context));
    ASSERT_EQ(context->count<Workspace>(), 1);
    Workspace* made = OrvelStore::defaultWorkspace(context);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id(), defaultWorkspaceID());
    // Spelled out beside the comparison with defaultWorkspaceID(), so that a change to the id
    // itself fails here too. The two checks together fix the value and not just the agreement of
    // two calls.
    EXPECT_EQ(made->id().toString(QUuid::WithoutBraces).toUpper(),
              QStringLiteral("D0000000-0000-4000-A000-000000000001"));
    EXPECT_EQ(made->name(), QStringLiteral("Default Workspace"));
    EXPECT_TRUE(made->isDefault());
    EXPECT_EQ(made->colorIndex(), 3);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(saves.size(), 1);
    // A second call finds nothing to do: the count of saves stays at 1, so calling it repeatedly
    // does not write to the store.
    ASSERT_FALSE(OrvelStore::ensureDefaultWorkspace(context));
    EXPECT_EQ(context->count<Workspace>(), 1);
    EXPECT_EQ(saves.size(), 1);

    // Two flagged default, the newer one first in the store: the older wins, takes in the newer
    // one's connections (the merge runs first) and adopts the orphans.
    auto fresh = open();
    ModelContext* c = fresh->mainContext();
    auto* newer = new Workspace(QUuid::createUuid(), QStringLiteral("Newer"), true, 0);
    newer->setCreatedAt(QDateTime::currentDateTimeUtc());
    auto* older = new Workspace(QUuid::createUuid(), QStringLiteral("Older"), true, 0);
    // Three days apart, so the comparison of ages does not hang on two clock readings taken
    // moments from each other.
    older->setCreatedAt(QDateTime::currentDateTimeUtc().addDays(-3));
    c->insert(newer);
    c->insert(older);
    Connection* orphan = addConnection(c, QStringLiteral("orphan"), nullptr);
    // Sits in the workspace that is going to be merged away, while the orphan has no workspace at
    // all. Both have to end up in the older one, by different routes.
    Connection* placed = addConnection(c, QStringLiteral("placed"), newer);
    ASSERT_FALSE(c->save());
    // The choice is the same before the merge, while both flagged workspaces still exist.
    EXPECT_EQ(OrvelStore::defaultWorkspace(c), older);
    ASSERT_FALSE(OrvelStore::ensureDefaultWorkspace(c));
    EXPECT_EQ(c->count<Workspace>(), 1);
    EXPECT_EQ(orphan->workspace(), older);
    EXPECT_EQ(placed->workspace(), older);
    EXPECT_FALSE(c->hasChanges());
}

TEST_F(StoreOperations, DeletingWorkspacesKeepsTheDefaultAndMovesConnectionsIntoIt) {
    // The default is never deleted here, and nothing is saved.
    ASSERT_FALSE(OrvelStore::ensureDefaultWorkspace(context));
    Workspace* home = OrvelStore::defaultWorkspace(context);
    SaveCount saves(context);
    // Refusing to delete the default is not reported as an error; the call simply does nothing,
    // which the count of 0 saves confirms.
    ASSERT_FALSE(OrvelStore::deleteWorkspace(home, context));
    EXPECT_FALSE(home->isDeleted());
    EXPECT_EQ(saves.size(), 0);

    // Another workspace: its connections move in their order, its notes and secrets go with
    // it, and its secrets' items leave the keychain; other owners keep theirs.
    auto* team = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 1);
    context->insert(team);
    // Added as "b" and then "a", so a move that sorted by name would be noticed.
    addConnection(context, QStringLiteral("b"), team);
    addConnection(context, QStringLiteral("a"), team);
    auto* note = new WorkspaceNote(QStringLiteral("Runbook"), QStringLiteral("text"), team);
    auto* token =
        new WorkspaceSecret(QStringLiteral("GitHub"), QStringLiteral("github"), QStringLiteral("GITHUB_TOKEN"), team);
    // Belongs to the default workspace, to show that only the deleted workspace's secrets lose
    // their items.
    auto* kept = new WorkspaceSecret(QStringLiteral("Kept"), QString(), QString(), home);
    context->insert(note);
    context->insert(token);
    context->insert(kept);
    ASSERT_FALSE(context->save());
    // Copied now, because the secret is deleted along with its workspace and its items are still
    // to be counted afterwards.
    const QUuid tokenID = token->id();
    storeItems(tokenID);
    storeItems(kept->id());
    ASSERT_EQ(itemsOf(tokenID), 3);

    // The keychain part is reported through done after the save, so the items are counted once the
    // call has settled.
    ASSERT_FALSE(settled([&](auto done) { return OrvelStore::deleteWorkspace(team, context, done); }));
    EXPECT_EQ(names(home->connections()), QStringList({QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(context->count<Workspace>(), 1);
    EXPECT_EQ(context->count<WorkspaceNote>(), 0);
    // Two secrets existed; the one left is the one in the default workspace.
    EXPECT_EQ(context->count<WorkspaceSecret>(), 1);
    EXPECT_EQ(itemsOf(tokenID), 0);
    EXPECT_EQ(itemsOf(kept->id()), 3);
    EXPECT_FALSE(context->hasChanges());

    // With no default workspace left, one is made first and takes the connections.
    auto bare = open();
    ModelContext* c = bare->mainContext();
    // Not flagged as default, so the store holds no default workspace when the deletion starts.
    auto* only = new Workspace(QUuid::createUuid(), QStringLiteral("Only"), false, 0);
    c->insert(only);
    Connection* moved = addConnection(c, QStringLiteral("x"), only);
    ASSERT_FALSE(c->save());
    ASSERT_FALSE(settled([&](auto done) { return OrvelStore::deleteWorkspace(only, c, done); }));
    Workspace* made = OrvelStore::defaultWorkspace(c);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id(), defaultWorkspaceID());
    EXPECT_EQ(made->colorIndex(), 3);
    EXPECT_EQ(moved->workspace(), made);
    // One workspace before and one after, but not the same one: the default was made and the old
    // one removed.
    EXPECT_EQ(c->count<Workspace>(), 1);
}

// The last part makes the keychain refuse, to show that a record's deletion does not depend on its
// items being removed.
TEST_F(StoreOperations, DeletingCredentialsAndJumpHostsRemovesTheirThreeItemsAfterTheSave) {
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("W"), false, 0);
    context->insert(workspace);
    auto* credential = new Credential(QStringLiteral("Prod login"), CredentialType::usernamePassword,
                                      QStringLiteral("admin"), QString(), 0);
    auto* other = new Credential(QStringLiteral("Other"), CredentialType::apiToken, QString(), QString(), 1);
    auto* tunnel = new SSHTunnel(QStringLiteral("Bastion"), QStringLiteral("127.0.0.1"), 2222, QStringLiteral("ops"),
                                 SSHTunnelAuth::privateKey, 0);
    context->insert(credential);
    context->insert(other);
    context->insert(tunnel);
    Connection* a = addConnection(context, QStringLiteral("a"), workspace);
    Connection* b = addConnection(context, QStringLiteral("b"), workspace);
    // One connection uses both records and the other only the jump host, so the second deletion
    // has to clear two links.
    a->setCredential(credential);
    a->setTunnel(tunnel);
    b->setTunnel(tunnel);
    ASSERT_FALSE(context->save());
    for (const QUuid& owner : {credential->id(), other->id(), tunnel->id()}) storeItems(owner);

    const QUuid credentialID = credential->id();
    ASSERT_FALSE(settled([&](auto done) { return OrvelStore::deleteCredential(credential, context, done); }));
    EXPECT_EQ(context->count<Credential>(), 1);
    // Deleting a credential empties the link and leaves the connection itself in place, hence
    // still 2 connections.
    EXPECT_EQ(a->credential(), nullptr);
    EXPECT_EQ(context->count<Connection>(), 2);
    EXPECT_EQ(itemsOf(credentialID), 0);
    EXPECT_EQ(itemsOf(other->id()), 3);

    const QUuid tunnelID = tunnel->id();
    ASSERT_FALSE(settled([&](auto done) { return OrvelStore::deleteTunnel(tunnel, context, done); }));
    EXPECT_EQ(context->count<SSHTunnel>(), 0);
    EXPECT_EQ(a->tunnel(), nullptr);
    EXPECT_EQ(b->tunnel(), nullptr);
    EXPECT_EQ(itemsOf(tunnelID), 0);
    EXPECT_FALSE(context->hasChanges());

    // An item that cannot be removed stays behind and is logged; the deletion itself stands.
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    // Both switches are turned on, the general one and the one for the keychain category, so that
    // the keychain's messages reach the sink.
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::keychain), true));
    JournalSink sink(QStringLiteral("ops-keychain"));
    // From here on removals fail while the items can still be counted.
    backend->setFailRemoves(true);
    const QUuid otherID = other->id();
    // Starts as true, so the false expected below can only have come from the reported outcome.
    bool allRemoved = true;
    // No error is returned although no item could be removed: the return value speaks for the
    // record's save, and the flag for the items.
    ASSERT_FALSE(settled([&](auto done) { return OrvelStore::deleteCredential(other, context, done); }, &allRemoved));
    EXPECT_FALSE(allRemoved);
    backend->setFailRemoves(false);
    EXPECT_EQ(context->count<Credential>(), 0);
    EXPECT_EQ(itemsOf(otherID), 3);
    const auto lines = sink.drain();
    // One line for each of the three items. The second is about the passphrase, so the items are
    // worked through in the order secret, passphrase, primary.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1].first,
              QStringLiteral("keychain: could not delete the item %1 of a deleted record; it stays behind")
                  .arg(account(otherID, ".passphrase")));
    EXPECT_EQ(lines[1].second, QStringLiteral("keychain"));
    suite.remove(QStringLiteral("debugLogging"));
}

// Ids arrive as text, so both the form of the text and the state of the connection decide what is
// moved.
TEST_F(StoreOperations, MoveConnectionsMovesOnlyWhatCanMove) {
    auto* from = new Workspace(QUuid::createUuid(), QStringLiteral("From"), false, 0);
    auto* to = new Workspace(QUuid::createUuid(), QStringLiteral("To"), false, 1);
    context->insert(from);
    context->insert(to);
    Connection* there = addConnection(context, QStringLiteral("there"), to);
    Connection* movable = addConnection(context, QStringLiteral("movable"), from);
    ASSERT_FALSE(context->save());
    SaveCount saves(context);

    const QString thereID = there->id().toString(QUuid::WithoutBraces).toUpper();
    // Each entry is passed over for a reason of its own: text that is no id, an id that no
    // connection has, a connection already in the target, and an id in the wrong form.
    const QStringList nothing{QStringLiteral("not-a-uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces), thereID,
                              movable->id().toString()};  // the last one in braces is no UUID text
    const auto none = OrvelStore::moveConnections(nothing, to, context);
    // The value tells whether anything was moved and ok() whether an error occurred. Nothing to
    // move is therefore false without an error, and nothing is saved.
    EXPECT_FALSE(none.value);
    EXPECT_TRUE(none.ok());
    EXPECT_EQ(saves.size(), 0);
    EXPECT_EQ(movable->workspace(), from);

    const auto one =
        OrvelStore::moveConnections({movable->id().toString(QUuid::WithoutBraces).toLower(), thereID}, to, context);
    EXPECT_TRUE(one.value);
    EXPECT_TRUE(one.ok());
    EXPECT_EQ(saves.size(), 1);
    EXPECT_EQ(movable->workspace(), to);
    EXPECT_FALSE(context->hasChanges());
}

// The source differs from a blank connection in its links, fields, access mode, icon, favourite
// mark and last use, so any of these carried over by mistake would show.
TEST_F(StoreOperations, DuplicateCopiesOnlyNameDetailKindWorkspaceAndCredential) {
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("W"), false, 0);
    auto* credential =
        new Credential(QStringLiteral("login"), CredentialType::usernamePassword, QStringLiteral("u"), QString(), 0);
    auto* tunnel = new SSHTunnel(QStringLiteral("J"), QStringLiteral("127.0.0.1"), 22, QStringLiteral("u"),
                                 SSHTunnelAuth::password, 0);
    auto* tag = new Tag(QStringLiteral("prod"), 0);
    context->insert(workspace);
    context->insert(credential);
    context->insert(tunnel);
    context->insert(tag);
    auto* prod = new Connection(QUuid::createUuid(), QStringLiteral("Prod"), QStringLiteral("main db"),
                                ConnectionKind::mysql, true, QStringLiteral("yesterday"), workspace, credential);
    context->insert(prod);
    prod->setTunnel(tunnel);
    prod->addToTags(tag);
    // Host and port are set so that the "{}" expected in the copy shows they were left out and not
    // just empty in the source.
    ConnectionFields fields;
    fields.host = QStringLiteral("127.0.0.1");
    fields.port = 3306;
    prod->setFields(fields);
    prod->setAccessMode(ConnectionAccessMode::readOnly);
    prod->setIconSymbol(QStringLiteral("bolt"));
    prod->setIconColorIndex(4);
    ASSERT_FALSE(context->save());

    const auto copied = OrvelStore::duplicateConnection(prod, context);
    ASSERT_TRUE(copied.ok());
    Connection* copy = copied.value;
    ASSERT_TRUE(copy);
    // The copy needs an id of its own, since ids are what tells two connections with the same
    // details apart.
    EXPECT_NE(copy->id(), prod->id());
    EXPECT_EQ(copy->name(), QStringLiteral("Prod copy"));
    EXPECT_EQ(copy->detail(), QStringLiteral("main db"));
    EXPECT_EQ(copy->kindRaw(), QStringLiteral("mysql"));
    EXPECT_EQ(copy->workspace(), workspace);
    EXPECT_EQ(copy->credential(), credential);
    EXPECT_EQ(copy->fieldsJSON(), QStringLiteral("{}"));
    EXPECT_EQ(copy->tunnel(), nullptr);
    EXPECT_TRUE(copy->tags().isEmpty());
    EXPECT_FALSE(copy->isFavorite());
    EXPECT_TRUE(copy->lastUsed().isEmpty());
    // The source is read-only, but the copy starts with the ordinary access mode.
    EXPECT_EQ(copy->accessModeRaw(), QStringLiteral("readWrite"));
    EXPECT_TRUE(copy->iconSymbol().isEmpty());
    EXPECT_EQ(copy->iconColorIndex(), -1);
    // The copy already has its row in the store, so the caller has no save of its own to make.
    EXPECT_NE(copy->rowKey(), 0);

    // A kind text that names no kind is copied as postgres.
    prod->setKindRaw(QStringLiteral("cassandra"));
    ASSERT_FALSE(context->save());
    EXPECT_EQ(OrvelStore::duplicateConnection(prod, context).value->kindRaw(), QStringLiteral("postgres"));
}

// Trimming applies to the name that is asked for and not to the names stored, which the padded tag
// brings out.
TEST_F(StoreOperations, TagNamedTrimsSpacesAndTabsAndComparesIgnoringCase) {
    auto* prod = new Tag(QStringLiteral("prod"), 0);
    auto* padded = new Tag(QStringLiteral(" staging"), 1);
    auto* dev = new Tag(QStringLiteral("dev"), 2);
    for (Tag* t : {prod, padded, dev}) context->insert(t);
    ASSERT_FALSE(context->save());
    SaveCount saves(context);

    // " Prod " is trimmed to "Prod", which equals the stored "prod" once case is ignored. A tag
    // that is found is returned as it is, without a save.
    EXPECT_EQ(OrvelStore::tagNamed(QStringLiteral(" Prod "), context).value, prod);
    EXPECT_EQ(OrvelStore::tagNamed(QStringLiteral("\tDEV\t"), context).value, dev);
    EXPECT_EQ(saves.size(), 0);

    // The stored name is not trimmed: "staging" does not find " staging" and is made, as the
    // fourth tag, with colour index 3.
    const auto made = OrvelStore::tagNamed(QStringLiteral("\t Staging "), context);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(made.value);
    // Case is ignored for finding a tag but kept for making one, so the new name stays as it was
    // typed.
    EXPECT_EQ(made.value->name(), QStringLiteral("Staging"));
    EXPECT_EQ(made.value->colorIndex(), 3);
    EXPECT_EQ(saves.size(), 1);
    EXPECT_EQ(context->count<Tag>(), 4);

    // Only spaces and tabs are trimmed, and an empty name is not refused.
    EXPECT_EQ(OrvelStore::tagNamed(QStringLiteral("qa\n"), context).value->name(), QStringLiteral("qa\n"));
    // Two spaces trim down to nothing. By now there are five tags, the three from the start,
    // "Staging" and the one ending in a line break, so the new one gets index 5.
    const auto empty = OrvelStore::tagNamed(QStringLiteral("  "), context);
    ASSERT_TRUE(empty.value);
    EXPECT_EQ(empty.value->name(), QString());
    EXPECT_EQ(empty.value->colorIndex(), 5);
}

TEST_F(StoreOperations, NewTunnelIsBlankOnPort22WithTheCountAsColour) {
    // The two existing jump hosts take colours 0 and 1 and use ports 2200 and 2201, so neither the
    // 2 nor the 22 expected below can have been copied from one of them.
    for (int i = 0; i < 2; ++i)
        context->insert(new SSHTunnel(QStringLiteral("J%1").arg(i), QStringLiteral("127.0.0.1"), 2200 + i,
                                      QStringLiteral("u"), SSHTunnelAuth::privateKey, i));
    ASSERT_FALSE(context->save());
    const auto made = OrvelStore::newTunnel(context);
    ASSERT_TRUE(made.ok());
    SSHTunnel* tunnel = made.value;
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel->colorIndex(), 2);
    EXPECT_EQ(tunnel->port(), 22);
    EXPECT_EQ(tunnel->authRaw(), QStringLiteral("password"));
    EXPECT_TRUE(tunnel->name().isEmpty());
    EXPECT_TRUE(tunnel->host().isEmpty());
    EXPECT_TRUE(tunnel->username().isEmpty());
    // The blank jump host is saved at once, before it has a name or a host.
    EXPECT_NE(tunnel->rowKey(), 0);
    EXPECT_EQ(context->count<SSHTunnel>(), 3);
}

// Every operation whose save another process makes fail reports the error, leaves the context
// as it was, and deletes no keychain item.
TEST_F(StoreOperations, ASaveThatFailsIsReportedAndTheContextIsBackAsBefore) {
    // Another process can lock only a store that is a file, so this test opens its own and works
    // with c, not with the fixture's context.
    const QString path = tempStorePath(QStringLiteral("ops.store"));
    auto fileStore = open(path, 200);
    ModelContext* c = fileStore->mainContext();
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 1);
    c->insert(workspace);
    auto* target = new Workspace(QUuid::createUuid(), QStringLiteral("Target"), false, 2);
    c->insert(target);
    auto* credential =
        new Credential(QStringLiteral("login"), CredentialType::usernamePassword, QStringLiteral("u"), QString(), 0);
    auto* tunnel = new SSHTunnel(QStringLiteral("J"), QStringLiteral("127.0.0.1"), 22, QStringLiteral("u"),
                                 SSHTunnelAuth::password, 0);
    c->insert(credential);
    c->insert(tunnel);
    Connection* conn = addConnection(c, QStringLiteral("Prod"), workspace);
    conn->setCredential(credential);
    conn->setTunnel(tunnel);
    auto* secret = new WorkspaceSecret(QStringLiteral("Token"), QString(), QString(), workspace);
    c->insert(secret);
    // Together with the missing default workspace this gives ensureDefaultWorkspace something to
    // write; with nothing to save it could not fail.
    Connection* orphan = addConnection(c, QStringLiteral("orphan"), nullptr);
    ASSERT_FALSE(c->save());
    for (const QUuid& owner : {credential->id(), tunnel->id(), secret->id()}) storeItems(owner);
    // A text picture of the whole context, taken right after a good save. Each failed operation
    // has to bring the context back to exactly this.
    const QString before = dump(c);

    // Brings the operations to one shape. Those that return a value with an error check the value
    // inside their own lambda and pass only the error on, so the loop can treat them all alike.
    struct Case {
        const char* label;
        std::function<std::optional<StoreError>()> run;
    };
    const Case cases[] = {
        {"ensureDefaultWorkspace", [&] { return OrvelStore::ensureDefaultWorkspace(c); }},
        {"deleteWorkspace", [&] { return OrvelStore::deleteWorkspace(workspace, c); }},
        {"deleteCredential", [&] { return OrvelStore::deleteCredential(credential, c); }},
        {"deleteTunnel", [&] { return OrvelStore::deleteTunnel(tunnel, c); }},
        {"moveConnections",
         [&] {
             // The connection could move to this target, so the save is really attempted and the
             // false comes from its failure.
             const auto r = OrvelStore::moveConnections({conn->id().toString(QUuid::WithoutBraces)}, target, c);
             EXPECT_FALSE(r.value);
             return r.error;
         }},
        {"duplicateConnection",
         [&] {
             const auto r = OrvelStore::duplicateConnection(conn, c);
             EXPECT_EQ(r.value, nullptr);
             return r.error;
         }},
        {"tagNamed",
         [&] {
             const auto r = OrvelStore::tagNamed(QStringLiteral("new"), c);
             EXPECT_EQ(r.value, nullptr);
             return r.error;
         }},
        {"newTunnel",
         [&] {
             const auto r = OrvelStore::newTunnel(c);
             EXPECT_EQ(r.value, nullptr);
             return r.error;
         }},
    };
    {
        LockingCli cli(path, writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the write lock";
        // The cases share one context, so each starts from what the one before left behind. The
        // comparison with the first dump after every case shows which operation did not put things
        // back.
        for (const Case& k : cases) {
            SCOPED_TRACE(k.label);
            const std::optional<StoreError> error = k.run();
            // Stops the test when no error came back, since the next line reads it.
            ASSERT_TRUE(error);
            EXPECT_EQ(storeErrorKindName(error->kind), QStringLiteral("busy")) << error->message.toStdString();
            EXPECT_FALSE(c->hasChanges());
            EXPECT_EQ(dump(c), before);
        }
        // The objects are the same ones, linked as before.
        EXPECT_EQ(conn->credential(), credential);
        EXPECT_EQ(conn->tunnel(), tunnel);
        EXPECT_EQ(conn->workspace(), workspace);
        EXPECT_EQ(orphan->workspace(), nullptr);
        EXPECT_EQ(workspace->secrets(), QList<WorkspaceSecret*>{secret});
        // In a deletion the items go only after a save that worked, so all nine are still there.
        for (const QUuid& owner : {credential->id(), tunnel->id(), secret->id()}) EXPECT_EQ(itemsOf(owner), 3);

        // Changes the context already held are not lost when the operation cannot save.
        workspace->setName(QStringLiteral("Renamed, unsaved"));
        ASSERT_TRUE(OrvelStore::deleteCredential(credential, c));
        EXPECT_FALSE(credential->isDeleted());
        EXPECT_EQ(workspace->name(), QStringLiteral("Renamed, unsaved"));
        EXPECT_EQ(itemsOf(credential->id()), 3);
    }
    // With the lock gone, the same operation goes through and saves both.
    const QUuid credentialID = credential->id();
    ASSERT_FALSE(settled([&](auto done) { return OrvelStore::deleteCredential(credential, c, done); }));
    EXPECT_EQ(itemsOf(credentialID), 0);
    // Reading the file afresh shows that the earlier rename was written along with the deletion
    // and did not just stay in memory.
    fileStore.reset();
    auto reopened = open(path);
    EXPECT_EQ(reopened->mainContext()->count<Credential>(), 0);
    QStringList workspaceNames;
    for (Workspace* w : reopened->mainContext()->fetch<Workspace>()) workspaceNames.append(w->name());
    EXPECT_TRUE(workspaceNames.contains(QStringLiteral("Renamed, unsaved")));
}

// A record another process deleted meanwhile: deleting it here fails as changed elsewhere,
// is rolled back and leaves the keychain alone.
TEST_F(StoreOperations, ARecordDeletedElsewhereFailsTheOperationAsChangedElsewhere) {
    const QString path = tempStorePath(QStringLiteral("elsewhere.store"));
    auto fileStore = open(path);
    ModelContext* c = fileStore->mainContext();
    auto* credential =
        new Credential(QStringLiteral("login"), CredentialType::usernamePassword, QStringLiteral("u"), QString(), 0);
    c->insert(credential);
    // Gives the credential a link that the deletion clears, so there is something to restore when
    // it fails.
    Connection* conn = addConnection(c, QStringLiteral("Prod"), nullptr);
    conn->setCredential(credential);
    ASSERT_FALSE(c->save());
    storeItems(credential->id());
    {
        // A second container on the same file stands in for the other process. It removes the
        // record through its context and not through OrvelStore, so the three items are not
        // touched on this side.
        auto other = open(path);
        auto credentials = other->mainContext()->fetch<Credential>();
        ASSERT_EQ(credentials.size(), 1);
        other->mainContext()->remove(credentials.first());
        ASSERT_FALSE(other->mainContext()->save());
    }

    // The first context has not heard of the removal and still holds the record, so the conflict
    // comes to light only when it saves.
    const auto error = OrvelStore::deleteCredential(credential, c);
    ASSERT_TRUE(error);
    EXPECT_EQ(storeErrorKindName(error->kind), QStringLiteral("changedElsewhere")) << error->message.toStdString();
    EXPECT_FALSE(c->hasChanges());
    // The undo restores what this context knew, so the link is back although the file no longer
    // has that credential.
    EXPECT_EQ(conn->credential(), credential);
    // The items are kept because this side's save did not succeed, even though the record is
    // already gone from the file.
    EXPECT_EQ(itemsOf(credential->id()), 3);
}

}  // namespace store_operations_test
