// The remembered remote user and token of a git tab, against gnome-keyring in a private D-Bus
// session (the keyring peer).
#include "scm/GitTabModel.h"

#include "common/prefs/DefaultsSuite.h"
#include "library/records/Connection.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QUuid>

namespace git_remote_token_test {

namespace {

QString tokenOf(const GitTabModel& model) {
    QFuture<QString> token = model.storedRemoteToken();
    if (!QTest::qWaitFor([&] { return token.isFinished(); }, 60000)) return QStringLiteral("(no answer)");
    return token.result();
}

class GitRemoteToken : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        KeychainStore::setBackend(nullptr);  // the Secret Service
        connection = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Repo"), QString(),
                                                  ConnectionKind::gitRepository, false, QString(), nullptr, nullptr);
    }
    void TearDown() override {
        KeychainStore::deleteItem(connection->id(), SecretSlot::secret);
        for (const QString& key : userKeys()) appGroupDefaults().remove(key);
    }
    QStringList userKeys() const {
        const QString id = connection->id().toString(QUuid::WithoutBraces);
        return {QStringLiteral("gitRemoteUser.") + id.toLower(), QStringLiteral("gitRemoteUser.") + id.toUpper()};
    }
    std::unique_ptr<Connection> connection;
};

}  // namespace

TEST_F(GitRemoteToken, TheItemAndTheUserUnderTheUpperCaseId) {
    GitTabModel model(connection.get());
    EXPECT_EQ(tokenOf(model), QString());
    EXPECT_EQ(model.rememberedRemoteUser(), QString());

    // The lower-case spelling of the id is not the key.
    ASSERT_TRUE(appGroupDefaults().setString(userKeys().at(0), QStringLiteral("lower")));
    EXPECT_EQ(model.rememberedRemoteUser(), QString());
    ASSERT_TRUE(appGroupDefaults().setString(userKeys().at(1), QStringLiteral("alice")));
    EXPECT_EQ(model.rememberedRemoteUser(), QStringLiteral("alice"));
    ASSERT_TRUE(appGroupDefaults().setInteger(userKeys().at(1), 7));
    EXPECT_EQ(model.rememberedRemoteUser(), QStringLiteral("7"));

    const QString token = QStringLiteral("ghp_\"tok'en\u00e9");
    ASSERT_TRUE(KeychainStore::save(token, connection->id(), SecretSlot::secret, SecretScope::synced));
    EXPECT_EQ(KeychainStore::account(connection->id(), SecretSlot::secret),
              connection->id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(tokenOf(model), token);

    // Another slot of the same owner is not the token.
    ASSERT_TRUE(KeychainStore::deleteItem(connection->id(), SecretSlot::secret));
    ASSERT_TRUE(
        KeychainStore::save(QStringLiteral("other"), connection->id(), SecretSlot::passphrase, SecretScope::synced));
    EXPECT_EQ(tokenOf(model), QString());
    KeychainStore::deleteItem(connection->id(), SecretSlot::passphrase);
}

}  // namespace git_remote_token_test
