// mcp.token against the keyring peer: a token is made once, kept for this device only, and the
// same token comes back on the next call.

#include "automation/control/ControlService.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "common/prefs/DefaultsSuite.h"
#include "security/KeychainStore.h"
#include "security/KeyringTools.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace control_keyring_test {

namespace {

// Asks as the named local client cli[11], since the service gives the token to no unnamed caller.
// The parse runs with exceptions off, so text that is not JSON yields a discarded value instead of
// throwing here.
nlohmann::json tokenReply(ControlService& service) {
    const QByteArray reply = service.handle(R"({"cmd":"mcp.token"})", std::nullopt, QStringLiteral("cli[11]"));
    return nlohmann::json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
}

class ControlKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        KeychainStore::setBackend(nullptr);  // the Secret Service
        // An item left by an earlier run would be returned as it is, and the test would no longer
        // show a token being made.
        KeychainStore::deleteItem(MCPSettings::tokenItemID(), KeychainStore::Slot::secret);
        // With the switch off the reply carries the address and an error but no token.
        ASSERT_TRUE(appGroupDefaults().setBool(QStringLiteral("mcp.enabled"), true));
    }
    void TearDown() override {
        KeychainStore::deleteItem(MCPSettings::tokenItemID(), KeychainStore::Slot::secret);
        appGroupDefaults().remove(QStringLiteral("mcp.enabled"));
    }
};

}  // namespace

TEST_F(ControlKeyring, TheTokenIsMadeOnceAndKeptOnThisDevice) {
    ControlService service;
    const nlohmann::json first = tokenReply(service);
    ASSERT_EQ(first.value("ok", false), true) << first.dump();
    EXPECT_EQ(first.value("enabled", false), true);
    EXPECT_EQ(first.value("url", ""), "http://127.0.0.1:7718/mcp");
    const QString token = QString::fromStdString(first.value("token", ""));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{48}$")).match(token).hasMatch());

    // Looks into the keyring itself, past the service. Exactly one item shows that making the
    // token left no second copy under the same account.
    const auto items =
        keyringtools::search(KeychainStore::account(MCPSettings::tokenItemID(), KeychainStore::Slot::secret));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].secret, token);
    EXPECT_EQ(items[0].synchronizable, QStringLiteral("false"));

    EXPECT_EQ(tokenReply(service).value("token", ""), token.toStdString());
    // The settings read the same item directly, so the app's own server and the control reply
    // agree on one token.
    EXPECT_EQ(MCPSettings::loadOrCreateToken(), token);

    // An empty stored token is replaced by a new one.
    ASSERT_TRUE(KeychainStore::save(QString(), MCPSettings::tokenItemID(), KeychainStore::Slot::secret,
                                    KeychainStore::Scope::thisDevice));
    const QString replaced = QString::fromStdString(tokenReply(service).value("token", ""));
    EXPECT_EQ(replaced.size(), 48);
    // A different value also rules out the first token being served again from memory.
    EXPECT_NE(replaced, token);
}

}  // namespace control_keyring_test
