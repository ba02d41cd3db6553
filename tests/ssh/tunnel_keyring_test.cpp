// The jump-host editor against gnome-keyring in a private D-Bus session.
#include "support/Peers.h"
#include "tunnel_sheet_support.h"

#include <gtest/gtest.h>

namespace tunnel_keyring_test {

using namespace tunnelsheet;

class TunnelKeyring : public ::testing::Test {
protected:
    // The keyring is prepared once, before the first test of the suite.
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    // Null drops a backend set earlier in the same program, so an in-memory one cannot answer in
    // place of the real keyring.
    void SetUp() override { KeychainStore::setBackend(nullptr); }
};

TEST_F(TunnelKeyring, CreateStoresTheTrimmedTunnelAndOnlyItsPassword) {
    widgettest::Library lib;
    QList<QString> order;
    SSHTunnel* heard = nullptr;
    TunnelEditorSheet sheet(lib.context, nullptr);
    QObject::connect(&sheet, &TunnelEditorSheet::saved, [&](SSHTunnel* t) {
        heard = t;
        order.append(sheet.isVisible() ? QStringLiteral("onSave while open") : QStringLiteral("onSave after close"));
    });
    // Both handlers add to one list, so the list shows the order: the saved signal must come while
    // the sheet is still open, and only then the close.
    QObject::connect(&sheet, &QDialog::finished, &sheet, [&] { order.append(QStringLiteral("closed")); });
    sheet.show();
    fill(sheet, QStringLiteral("  Acme  "), QStringLiteral(" bastion.test "), QStringLiteral(" deploy "),
         QStringLiteral("pw"));
    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isVisible(); }, waitMs));
    EXPECT_EQ(order, (QList<QString>{QStringLiteral("onSave while open"), QStringLiteral("closed")}));

    const QList<SSHTunnel*> tunnels = lib.context->fetch<SSHTunnel>();
    ASSERT_EQ(tunnels.size(), 1);
    SSHTunnel* t = tunnels[0];
    // The signal hands out the very object the library fetches, not a copy of it.
    EXPECT_EQ(heard, t);
    EXPECT_EQ(t->name(), QStringLiteral("Acme"));
    EXPECT_EQ(t->host(), QStringLiteral("bastion.test"));
    EXPECT_EQ(t->username(), QStringLiteral("deploy"));
    EXPECT_EQ(t->authRaw(), QStringLiteral("password"));
    EXPECT_EQ(t->port(), 22);
    EXPECT_EQ(KeychainStore::read(t->id(), SecretSlot::secret), QStringLiteral("pw"));
    EXPECT_FALSE(KeychainStore::exists(t->id(), SecretSlot::passphrase));

    // Opened again, the form shows the stored password.
    TunnelEditorSheet again(lib.context, t);
    // This sheet is never shown, so loading the secrets must not depend on that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.secretsLoaded(); }, waitMs));
    EXPECT_EQ(again.passwordField()->text(), QStringLiteral("pw"));
    // The keyring does not go away with the library, so the test removes its item itself; later
    // tests then start without it.
    KeychainStore::deleteItem(t->id(), SecretSlot::secret);
}

}  // namespace tunnel_keyring_test
