// Network client authentication against the keyring peer: tokens of enabled clients only, exact
// lengths, the upload and web lists compared exactly, a caller that is remote, a locked
// collection, and no keychain access at all for an empty token.

#include "../library/store_support.h"
#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/text/UuidText.h"
#include "library/records/ServerUser.h"
#include "security/KeychainStore.h"
#include "security/KeyringTools.h"
#include "security/LibsecretBackend.h"
#include "security/SecretBackend.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <thread>

#include <atomic>

namespace network_client_auth_test {

namespace {

using NetworkClientAuth::AuthRefusal;
using Slot = KeychainStore::Slot;

// Counts every call that reaches the keychain.
class CountingBackend final : public SecretBackend {
public:
    // Answers with a default-made result, so a caller gets no stored token from this backend
    // whichever id it asks for.
    Lookup lookup(const QString&) override {
        ++calls;
        return {};
    }
    Status exists(const QString&) override {
        ++calls;
        return Status::notFound;
    }
    Status store(const QString&, bool, const QByteArray&) override {
        ++calls;
        return Status::ok;
    }
    Status remove(const QString&, std::optional<bool>) override {
        ++calls;
        return Status::ok;
    }
    // The four overrides share this one counter, so a zero rules out a lookup, an existence check,
    // a store and a removal together.
    std::atomic<int> calls{0};
};

// Gives each test its own preferences file and library store. The keyring is set up once for the
// suite and outlives a single test, which is why the ids of stored tokens are collected in m_saved
// and removed at the end.
class NetworkClientAuthTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        KeychainStore::setBackend(nullptr);
        m_suite = std::make_unique<DefaultsSuite>(m_dir.filePath(QStringLiteral("suite.json")));
        m_container = storetest::open(storetest::tempStorePath(QStringLiteral("auth")));
        m_context = m_container->mainContext();
    }
    void TearDown() override {
        for (const QUuid& id : m_saved) KeychainStore::deleteItem(id, Slot::secret);
        KeychainStore::setBackend(nullptr);
    }
    // Creates a client in the store and, when a token is given, its keychain item under the
    // client's id. A null token means that no item is written, which is how the "no token" client
    // is made.
    ServerUser* client(const QString& name, const QString& token, bool enabled = true, bool secrets = false,
                       bool library = false) {
        auto* user = new ServerUser(name, enabled, secrets, library);
        m_context->insert(user);
        // A successful save gives a false value, here and in the other tests that check save().
        // The client is saved before its token is stored.
        EXPECT_FALSE(m_context->save());
        if (!token.isNull()) {
            EXPECT_TRUE(KeychainStore::save(token, user->id(), Slot::secret, KeychainStore::Scope::thisDevice));
            m_saved.append(user->id());
        }
        return user;
    }
    // The result holds either a ControlCaller or an AuthRefusal, so the tests check which of the
    // two it is before they read it.
    NetworkClientAuth::Result auth(const QString& token) {
        return NetworkClientAuth::authenticateNetworkClient(m_context, token, *m_suite);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<DefaultsSuite> m_suite;
    std::unique_ptr<ModelContainer> m_container;
    ModelContext* m_context = nullptr;
    // Ids with a token in the keychain. A test that removes its items itself has to clear this
    // list, as the locked-collection test does.
    QList<QUuid> m_saved;
};

}  // namespace

TEST(ConstantTimeEquals, ComparesEveryByteAndTheLength) {
    struct Case {
        QByteArray a, b;
        bool equal;
    };
    // The values with a zero byte pass their length, because a QByteArray made from a plain
    // literal ends at the first zero. With "a\0b" cut to "a" the two sides would look equal and
    // the case would prove nothing.
    const Case cases[] = {
        {"", "", true},
        {"token", "token", true},
        {"token", "tokex", false},
        {"token", "token!", false},
        {"token", "toke", false},
        {QByteArray("a\0b", 3), QByteArray("a\0c", 3), false},
        {QByteArray("a\0", 2), "a", false},  // a missing byte is not a zero byte
        {"\xff\xfe", "\xff\xfe", true},
    };
    // Printed as hex, since some of the values contain zero bytes or bytes that are not text.
    for (const Case& c : cases)
        EXPECT_EQ(NetworkClientAuth::constantTimeEquals(c.a, c.b), c.equal) << c.a.toHex().toStdString();
}

TEST_F(NetworkClientAuthTest, EmptyTokenNeverReachesTheKeychain) {
    client(QStringLiteral("first"), QStringLiteral("secret-one"));
    // Installed after the client and its token were stored, so the count covers the authentication
    // alone. The existing enabled client matters: with no client at all there would be no token to
    // look up anyway.
    auto counting = std::make_shared<CountingBackend>();
    KeychainStore::setBackend(counting);
    const auto result = auth(QString());
    ASSERT_TRUE(std::holds_alternative<AuthRefusal>(result));
    EXPECT_EQ(std::get<AuthRefusal>(result), AuthRefusal::unknown);
    EXPECT_EQ(counting->calls.load(), 0);
}

TEST_F(NetworkClientAuthTest, TheEnabledClientWhoseTokenMatches) {
    // The two enabled clients differ in each right, so picking the wrong one shows up in the flags
    // as well as in the name and id.
    ServerUser* first = client(QStringLiteral("first"), QStringLiteral("token-of-first"), true, false, false);
    ServerUser* second = client(QStringLiteral("second"), QStringLiteral("token-of-second"), true, true, true);
    client(QStringLiteral("disabled"), QStringLiteral("token-of-disabled"), false, true, true);
    client(QStringLiteral("no token"), QString());
    // The first client is listed in lower case and the second exactly as uuidText() writes it.
    // Only the second may upload afterwards, which shows that the entries are not folded before
    // they are compared.
    ASSERT_TRUE(m_suite->setObject(NetworkClientAuth::uploadClientsKey,
                                   QStringList{uuidText(first->id()).toLower(), uuidText(second->id())}));
    ASSERT_TRUE(m_suite->setObject(NetworkClientAuth::webClientsKey, QStringList{uuidText(first->id()).toLower()}));

    const auto result = auth(QStringLiteral("token-of-second"));
    ASSERT_TRUE(std::holds_alternative<ControlCaller>(result));
    const ControlCaller caller = std::get<ControlCaller>(result);
    EXPECT_EQ(caller.name, QStringLiteral("second"));
    EXPECT_EQ(caller.source, AgentSource::network);
    EXPECT_TRUE(caller.isRemote);
    EXPECT_EQ(caller.clientID, second->id());
    EXPECT_TRUE(caller.canReadSecrets);
    EXPECT_TRUE(caller.canWriteLibrary);
    EXPECT_TRUE(caller.canUpload);
    EXPECT_FALSE(caller.canUseWeb);

    const auto firstCaller = auth(QStringLiteral("token-of-first"));
    ASSERT_TRUE(std::holds_alternative<ControlCaller>(firstCaller));
    EXPECT_FALSE(std::get<ControlCaller>(firstCaller).canUpload);  // listed in lower case only
    EXPECT_FALSE(std::get<ControlCaller>(firstCaller).canUseWeb);
    EXPECT_FALSE(std::get<ControlCaller>(firstCaller).canReadSecrets);

    // One character too many, one too few, another case, a lone blank, and the right token of a
    // disabled client. They share one refusal, so a caller cannot learn from the answer that a
    // token belongs to a disabled client.
    for (const QString& token :
         {QStringLiteral("token-of-disabled"), QStringLiteral("token-of-second!"), QStringLiteral("token-of-secon"),
          QStringLiteral("TOKEN-OF-SECOND"), QStringLiteral(" ")}) {
        const auto refused = auth(token);
        ASSERT_TRUE(std::holds_alternative<AuthRefusal>(refused)) << token.toStdString();
        EXPECT_EQ(std::get<AuthRefusal>(refused), AuthRefusal::unknown) << token.toStdString();
    }
}

// The listener's thread: the clients are fetched on the GUI thread, the tokens read on its own.
TEST_F(NetworkClientAuthTest, FromTheListenersThread) {
    ServerUser* remote = client(QStringLiteral("remote"), QStringLiteral("token-remote"));
    std::optional<NetworkClientAuth::Result> result;
    std::atomic<bool> done{false};
    // The main thread must not go straight to join(): the listener waits for work that runs on the
    // main thread, so both would wait for each other. The loop below keeps handling events until
    // done is set, and done is set after result is written.
    std::thread listener([&] {
        result = auth(QStringLiteral("token-remote"));
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    listener.join();
    ASSERT_TRUE(result && std::holds_alternative<ControlCaller>(*result));
    EXPECT_EQ(std::get<ControlCaller>(*result).clientID, remote->id());
}

// A collection of its own, so locking it never disturbs other tests sharing the keyring.
TEST_F(NetworkClientAuthTest, LockedCollectionIsKeychainLocked) {
    const QString password = QStringLiteral("auth-lock-test");
    const QString collection = keyringtools::createCollection(QStringLiteral("Orvel auth lock test"), password);
    ASSERT_FALSE(collection.isEmpty());
    // Set before client() runs, so that the token is written into this collection and is locked
    // along with it.
    KeychainStore::setBackend(std::make_shared<LibsecretBackend>(collection));
    client(QStringLiteral("locked"), QStringLiteral("token-locked"));
    ASSERT_TRUE(keyringtools::lockWithDbusSend(collection));
    const auto result = auth(QStringLiteral("token-locked"));
    ASSERT_TRUE(std::holds_alternative<AuthRefusal>(result));
    EXPECT_EQ(std::get<AuthRefusal>(result), AuthRefusal::keychainLocked);
    // Succeeding with the same token after the unlock shows that the refusal came from the lock
    // and not from a token that was lost or stored elsewhere.
    ASSERT_TRUE(keyringtools::unlockCollection(collection, password));
    EXPECT_TRUE(std::holds_alternative<ControlCaller>(auth(QStringLiteral("token-locked"))));
    // The items go while the collection still exists, and the list is emptied so that TearDown
    // does not try to delete them again once the collection is gone.
    for (const QUuid& id : m_saved) KeychainStore::deleteItem(id, Slot::secret);
    m_saved.clear();
    keyringtools::deleteCollection(collection);
}

}  // namespace network_client_auth_test
