// The credential sheet while the keyring's process is stopped (SIGSTOP): the secrets are read off
// the GUI thread, so the event loop keeps turning and the sheet fills once the keyring answers.
// The keyring is a private one, since stopping the shared one would stall other tests.
#include "library/records/Credential.h"
#include "security/KeychainStore.h"
#include "security/ui/CredentialEditorSheet.h"
#include "connect/credentials/CredentialEditorModel.h"
#include "support/PrivateKeyring.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/widget_support.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace credential_editor_stopped_test {

// The keyring's process stopped while the sheet reads its secrets: the event loop keeps turning.
TEST(StoppedKeyringCredentialEditor, TheSheetLoadsWithoutStallingTheEventLoop) {
    orveltest::PrivateKeyring keyring;
    ASSERT_FALSE(keyring.address.isEmpty()) << "the private keyring did not start";
    ASSERT_GT(keyring.pid, 0);
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address.toUtf8());
    KeychainStore::setBackend(nullptr);
    widgettest::Library lib;
    auto* credential =
        new Credential(QStringLiteral("db"), CredentialType::usernamePassword, QStringLiteral("u"), QString(), 0);
    lib.context->insert(credential);
    ASSERT_FALSE(lib.context->save());
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("pw"), credential->id(), SecretSlot::secret, SecretScope::synced));

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    {
        orveltest::StoppedProcess stopped(keyring.pid, std::chrono::seconds(15));
        CredentialEditorSheet sheet(lib.context, credential, nullptr);
        sheet.show();
        const QDeadlineTimer deadline(10000);
        while (ticks < 20 && !deadline.hasExpired()) QTest::qWait(10);
        EXPECT_GE(ticks, 20);
        EXPECT_FALSE(sheet.model()->secretsLoaded());
        EXPECT_FALSE(sheet.confirmButton()->isEnabled());
        stopped.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.model()->secretsLoaded(); }, 30000));
        EXPECT_EQ(sheet.secretField()->text(), QStringLiteral("pw"));
    }
    KeychainStore::deleteItem(credential->id(), SecretSlot::secret);
    KeychainStore::setBackend(nullptr);
}

}  // namespace credential_editor_stopped_test
