// The workspace secrets sheet while the keyring's process is stopped (SIGSTOP): whether each value
// is stored is asked off the GUI thread, so the sheet opens, scrolls and answers menus while the
// keyring is silent, and no keychain call ever runs on the GUI thread. A private keyring, since
// stopping the shared one would stall other tests.
#include "connect/credentials/SecretPresenceCache.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "security/KeychainStore.h"
#include "security/LibsecretBackend.h"
#include "security/SecretBackend.h"
#include "security/ui/WorkspaceSecretRow.h"
#include "security/ui/WorkspaceSecretsSheet.h"
#include "support/PrivateKeyring.h"
#include "widgets/widget_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>

namespace workspace_secrets_stopped_test {

// The real backend, with the calls made on the GUI thread counted.
class GuiThreadCounter : public SecretBackend {
public:
    explicit GuiThreadCounter(std::shared_ptr<SecretBackend> inner) : inner_(std::move(inner)) {}
    Lookup lookup(const QString& account) override {
        count();
        return inner_->lookup(account);
    }
    Status exists(const QString& account) override {
        count();
        return inner_->exists(account);
    }
    Status store(const QString& account, bool synchronizable, const QByteArray& data) override {
        count();
        return inner_->store(account, synchronizable, data);
    }
    Status remove(const QString& account, std::optional<bool> synchronizable) override {
        count();
        return inner_->remove(account, synchronizable);
    }
    std::atomic<int> onGui{0};

private:
    void count() {
        if (QThread::currentThread() == qApp->thread()) ++onGui;
    }
    std::shared_ptr<SecretBackend> inner_;
};

TEST(StoppedKeyringSecretsSheet, TheSheetOpensAndScrollsWhileTheKeyringIsSilent) {
    orveltest::PrivateKeyring keyring;
    ASSERT_FALSE(keyring.address.isEmpty()) << "the private keyring did not start";
    ASSERT_GT(keyring.pid, 0);
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address.toUtf8());
    auto counter = std::make_shared<GuiThreadCounter>(std::make_shared<LibsecretBackend>());
    KeychainStore::setBackend(counter);
    widgettest::Library lib;
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    QList<QUuid> ids;
    for (int i = 0; i < 40; ++i) {
        auto* s =
            new WorkspaceSecret(QStringLiteral("secret %1").arg(i, 2, 10, QLatin1Char('0')), QString(), QString(), w);
        lib.context->insert(s);
        ids.append(s->id());
    }
    ASSERT_FALSE(lib.context->save());
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("v"), ids.first(), SecretSlot::secret, SecretScope::synced));
    counter->onGui = 0;

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    {
        orveltest::StoppedProcess stopped(keyring.pid, std::chrono::seconds(15));
        WorkspaceSecretsSheet sheet(lib.context, w);
        sheet.resize(640, 460);
        sheet.show();
        QScrollBar* bar = sheet.scrollArea()->verticalScrollBar();
        const QDeadlineTimer deadline(10000);
        while (ticks < 20 && !deadline.hasExpired()) {
            bar->setValue(bar->value() + 20);
            QTest::qWait(10);
        }
        EXPECT_GE(ticks, 20);
        EXPECT_GT(bar->value(), 0);
        // Not answered yet: neither text nor a button, and nothing to copy from the menu.
        WorkspaceSecretRow* first = sheet.rows().first();
        EXPECT_TRUE(first->statusLabel()->text().isEmpty());
        EXPECT_FALSE(first->copyButton()->isVisibleTo(first));
        QMenu* menu = sheet.rowMenu(first->secret());
        EXPECT_FALSE(menu->actions().at(1)->isEnabled());
        stopped.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.presence()->pending() == 0; }, 30000));
        EXPECT_EQ(first->statusLabel()->text(), QStringLiteral("Value stored"));
        EXPECT_EQ(sheet.rows().at(1)->statusLabel()->text(), QStringLiteral("No value"));
    }
    EXPECT_EQ(counter->onGui, 0);
    KeychainStore::deleteItem(ids.first(), SecretSlot::secret);
    KeychainStore::setBackend(nullptr);
}

}  // namespace workspace_secrets_stopped_test
