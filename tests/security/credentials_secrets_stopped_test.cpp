// The credentials and secrets pages while the keyring's process is stopped (SIGSTOP): whether a
// secret item exists is asked off the GUI thread, so both pages open, scroll and search while the
// keyring is silent, and no keychain call runs on the GUI thread. A private keyring, since
// stopping the shared one would stall other tests.
#include "connect/credentials/CredentialsListModel.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "connect/credentials/SecretsListModel.h"
#include "library/records/Credential.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "security/KeychainStore.h"
#include "security/LibsecretBackend.h"
#include "security/SecretBackend.h"
#include "security/ui/CredentialRow.h"
#include "security/ui/CredentialsView.h"
#include "security/ui/SecretsView.h"
#include "support/PrivateKeyring.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/StatusIndicator.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/widget_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace credentials_secrets_stopped_test {

// The real backend, with the calls made on the GUI thread counted.
class GuiThreadCounter : public SecretBackend {
public:
    // Wraps another backend: each of the four calls is first counted by count() and then passed on
    // unchanged, so the pages still work against the real keyring.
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
        // The application object lives in the GUI thread, so comparing with its thread tells calls
        // made there from those made on a worker.
        if (QThread::currentThread() == qApp->thread()) ++onGui;
    }
    std::shared_ptr<SecretBackend> inner_;
};

// Scrolls the list while the test's own timer has to keep firing.
void scrollWhileTicking(QListView* list, int& ticks) {
    // The ticker fires on the same event loop that the list needs, so ticks can grow only while
    // that loop turns. A blocking keychain call on this thread would stop the count.
    QScrollBar* bar = list->verticalScrollBar();
    const int start = ticks;
    // Ends the loop after ten seconds if the ticks do not come, so that a stall becomes a failed
    // check.
    const QDeadlineTimer deadline(10000);
    while (ticks < start + 20 && !deadline.hasExpired()) {
        bar->setValue(bar->value() + 20);
        QTest::qWait(10);
    }
    EXPECT_GE(ticks, start + 20);
    // A scroll bar clamps its value to its range, so this fails if the list had nothing to scroll.
    EXPECT_GT(bar->value(), 0);
}

TEST(StoppedKeyringPages, BothPagesOpenScrollAndSearchWhileTheKeyringIsSilent) {
    orveltest::PrivateKeyring keyring;
    ASSERT_FALSE(keyring.address.isEmpty()) << "the private keyring did not start";
    ASSERT_GT(keyring.pid, 0);
    // Set before the backend is made and first used, because the session bus is found through this
    // variable when a client connects.
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address.toUtf8());
    auto counter = std::make_shared<GuiThreadCounter>(std::make_shared<LibsecretBackend>());
    KeychainStore::setBackend(counter);
    widgettest::Library lib;
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    QList<QUuid> credentialIDs, secretIDs;
    for (int i = 0; i < 40; ++i) {
        // Two digits padded with zeros give "login 00" to "login 39", each created one second
        // after the last, so the order is fixed.
        auto* c = new Credential(QStringLiteral("login %1").arg(i, 2, 10, QLatin1Char('0')),
                                 CredentialType::usernamePassword, QStringLiteral("user"), QString(), 0);
        c->setCreatedAt(QDateTime::fromSecsSinceEpoch(1700000000 + i));
        lib.context->insert(c);
        credentialIDs.append(c->id());
        auto* s =
            new WorkspaceSecret(QStringLiteral("secret %1").arg(i, 2, 10, QLatin1Char('0')), QString(), QString(), w);
        lib.context->insert(s);
        secretIDs.append(s->id());
    }
    ASSERT_FALSE(lib.context->save());
    ASSERT_TRUE(
        KeychainStore::save(QStringLiteral("v"), credentialIDs.first(), SecretSlot::secret, SecretScope::synced));
    // Only number 00 of each kind gets an item; the other 39 have none, which gives both answers
    // to compare at the end.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("v"), secretIDs.first(), SecretSlot::secret, SecretScope::synced));
    // The saves above ran on this thread and were counted, so the count starts again here.
    counter->onGui = 0;

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    {
        // Both pages are built after the process has been stopped, so no answer about an item can
        // reach them before release().
        orveltest::StoppedProcess stopped(keyring.pid, std::chrono::seconds(20));
        CredentialsView credentials(lib.context);
        credentials.resize(900, 500);
        credentials.show();
        SecretsView secrets(lib.context);
        secrets.resize(900, 500);
        secrets.show();
        scrollWhileTicking(credentials.list(), ticks);
        scrollWhileTicking(secrets.list(), ticks);
        // Each word on its own: "1" is in 01, 10 to 19, 21 and 31.
        credentials.searchField()->setText(QStringLiteral("login 1"));
        EXPECT_EQ(credentials.header()->subtitleLabel()->text(), QStringLiteral("13 of 40 credentials"));
        secrets.searchField()->setText(QStringLiteral("secret 0"));
        // "0" is in 00 to 09 and in 10, 20 and 30, which makes 13 of the 40.
        EXPECT_EQ(secrets.header()->subtitleLabel()->text(),
                  QStringLiteral("13 of 40 secrets, none readable by automation"));
        // Nothing answered yet: no warning, and nothing to copy.
        for (CredentialRow* row : credentials.rows()) EXPECT_FALSE(row->missingSecret()->isVisibleTo(row));
        std::unique_ptr<QMenu> menu(secrets.menuFor(secretIDs.first()));
        // While the answer is still out, the copy action is disabled even for the secret that has
        // an item.
        EXPECT_FALSE(menu->actions().at(1)->isEnabled());
        stopped.release();
        // "login 00" holds no "1", so the search has to be cleared before its row can be looked up
        // below.
        credentials.searchField()->setText(QString());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return credentials.model()->presence()->pending() == 0 && secrets.model()->presence()->pending() == 0;
            },
            30000));
        // Lets updates that were queued by the last answers reach the rows.
        QCoreApplication::processEvents();
        EXPECT_FALSE(credentials.rowOf(QStringLiteral("login 00"))->missingSecret()->isVisibleTo(&credentials));
        EXPECT_TRUE(credentials.rowOf(QStringLiteral("login 01"))->missingSecret()->isVisibleTo(&credentials));
        std::unique_ptr<QMenu> after(secrets.menuFor(secretIDs.first()));
        EXPECT_TRUE(after->actions().at(1)->isEnabled());
    }
    // Taken before the cleanup, whose deletions run on this thread and would be counted as well.
    EXPECT_EQ(counter->onGui, 0);
    KeychainStore::deleteItem(credentialIDs.first(), SecretSlot::secret);
    KeychainStore::deleteItem(secretIDs.first(), SecretSlot::secret);
    KeychainStore::setBackend(nullptr);
}

}  // namespace credentials_secrets_stopped_test
