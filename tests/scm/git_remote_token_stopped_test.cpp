// A git tab's stored token read while the keyring's process is stopped (SIGSTOP): the answer is
// "" once the bus gives up, and the GUI thread's loop turns all the while. The keyring is a
// private one, since stopping the shared one would stall every other test that uses it.
#include "scm/GitTabModel.h"

#include "library/records/Connection.h"
#include "security/KeychainStore.h"
#include "support/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QUuid>

#include <chrono>

namespace git_remote_token_stopped_test {

TEST(GitRemoteTokenStopped, AStoppedKeyringGivesNoTokenAndTheLoopKeepsTurning) {
    orveltest::PrivateKeyring keyring;
    ASSERT_FALSE(keyring.address.isEmpty()) << "the private keyring did not start";
    ASSERT_GT(keyring.pid, 0);
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address.toUtf8());
    KeychainStore::setBackend(nullptr);

    Connection connection(QUuid::createUuid(), QStringLiteral("Repo"), QString(), ConnectionKind::gitRepository, false,
                          QString(), nullptr, nullptr);
    ASSERT_TRUE(
        KeychainStore::save(QStringLiteral("s3cret"), connection.id(), SecretSlot::secret, SecretScope::synced));
    GitTabModel model(&connection);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    {
        orveltest::StoppedProcess stopped(keyring.pid, std::chrono::seconds(120));
        QFuture<QString> token = model.storedRemoteToken();
        // The loop turns while the keyring does not answer.
        const QDeadlineTimer turning(2000);
        while (!turning.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_GE(ticks, 20);
        EXPECT_FALSE(token.isFinished()) << "a stopped keyring cannot have answered";
        const QDeadlineTimer deadline(110000);
        while (!token.isFinished() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        ASSERT_TRUE(token.isFinished());
        EXPECT_EQ(token.result(), QString());
    }
    KeychainStore::deleteItem(connection.id(), SecretSlot::secret);
}

}  // namespace git_remote_token_stopped_test
