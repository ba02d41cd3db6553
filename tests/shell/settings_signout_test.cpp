// Signing out of Microsoft Entra from the Security pane while the keyring's process is stopped
// (SIGSTOP): the window keeps turning, the button claims nothing, and when the keyring never
// answers the alert says so; once it runs again the sign-out works. The keyring is a private one
// and is the first this process reaches, since stopping the shared one would stall other tests.

#include "../library/store_support.h"

#include "connect/credentials/EntraAuth.h"
#include "security/KeychainStore.h"
#include "shell/settings/SettingsPane.h"
#include "shell/ui/SettingsWindow.h"
#include "shell/ui/TrustedHostsPane.h"
#include "support/PrivateKeyring.h"
#include "window/menus/HelpCommands.h"
#include "window/menus/MainMenu.h"
#include "window/OrvelApp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>

namespace settings_signout_test {

TEST(SignOutOfEntra, AStoppedKeyringIsWaitedForAndItsSilenceReported) {
    orveltest::PrivateKeyring keyring;
    ASSERT_FALSE(keyring.address.isEmpty()) << "the private keyring did not start";
    ASSERT_GT(keyring.pid, 0);
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address.toUtf8());
    OrvelApp::registerAreas();
    auto container = storetest::open(storetest::tempStorePath(QStringLiteral("signout.store")));
    SettingsWindow::install(container->mainContext(), &HelpCommands::pendingSettingsPane);
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("cache"), EntraAuth::cacheItemID(), SecretSlot::secret,
                                    SecretScope::thisDevice));

    MainMenu::openSettingsWindow();
    auto* view = SettingsWindow::settingsWindow()->findChild<SettingsView*>();
    view->select(SettingsPane::security);
    auto* pane = qobject_cast<TrustedHostsPane*>(view->currentPane());
    ASSERT_TRUE(pane);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    {
        orveltest::StoppedProcess stopped(keyring.pid, std::chrono::seconds(90));
        QTest::mouseClick(pane->signOutButton(), Qt::LeftButton);
        const QDeadlineTimer turning(10000);
        while (ticks < 20 && !turning.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        EXPECT_GE(ticks, 20);
        EXPECT_EQ(pane->signOutButton()->text(), "Sign Out");
        EXPECT_FALSE(pane->signOutButton()->isEnabled()) << "one sign-out at a time";
        EXPECT_FALSE(pane->alert());

        // The bus gives up on the silent keyring; the pane says so and claims nothing.
        const int before = ticks;
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->alert() != nullptr; }, 85000));
        EXPECT_GT(ticks, before + 100) << "the window turned while the keyring was silent";
        EXPECT_EQ(pane->alert()->text(),
                  "Signing out of Microsoft Entra failed: the sign-in cache could not be removed from the keyring.");
        EXPECT_EQ(pane->signOutButton()->text(), "Sign Out");
        EXPECT_TRUE(pane->signOutButton()->isEnabled());
        pane->alert()->accept();
    }

    // Running again: the same button signs out.
    QTest::mouseClick(pane->signOutButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->signOutButton()->text() == "Signed Out"; }, 60000));
    EXPECT_FALSE(pane->signOutButton()->isEnabled());
    EXPECT_FALSE(KeychainStore::exists(EntraAuth::cacheItemID(), SecretSlot::secret));
    delete SettingsWindow::settingsWindow();
}

}  // namespace settings_signout_test
