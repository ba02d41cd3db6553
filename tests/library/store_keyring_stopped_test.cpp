// Deleting records with secrets while the keyring's process is stopped (SIGSTOP): the records
// are saved away at once and the calling thread keeps turning its event loop; the keychain items
// go once the keyring answers again. The keyring here is a private one, since stopping the shared
// one would stall every other test that uses it.

#include "store_support.h"

#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "security/KeychainStore.h"
#include "support/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace store_keyring_stopped_test {

using namespace storetest;

namespace {

using orveltest::PrivateKeyring;
using Stopped = orveltest::StoppedProcess;

int present(const QUuid& owner) {
    int n = 0;
    for (auto slot : {SecretSlot::secret, SecretSlot::passphrase, SecretSlot::primary})
        if (KeychainStore::exists(owner, slot)) ++n;
    return n;
}

}  // namespace

TEST(StoppedKeyring, DeletionsSaveAtOnceAndTheEventLoopKeepsTurning) {
    PrivateKeyring keyring;
    ASSERT_FALSE(keyring.address.isEmpty()) << "the private keyring did not start";
    ASSERT_GT(keyring.pid, 0);
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address.toUtf8());
    KeychainStore::setBackend(nullptr);
    KeychainStore::registerWithLibrary();

    const QString path = tempStorePath(QStringLiteral("stopped.store"));
    auto container = open(path);
    ModelContext* context = container->mainContext();
    auto* credential =
        new Credential(QStringLiteral("login"), CredentialType::usernamePassword, QStringLiteral("u"), QString(), 0);
    auto* tunnel = new SSHTunnel(QStringLiteral("J"), QStringLiteral("127.0.0.1"), 22, QStringLiteral("u"),
                                 SSHTunnelAuth::privateKey, 0);
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 1);
    auto* secret = new WorkspaceSecret(QStringLiteral("Token"), QString(), QString(), workspace);
    context->insert(credential);
    context->insert(tunnel);
    context->insert(workspace);
    context->insert(secret);
    ASSERT_FALSE(context->save());
    const QList<QUuid> owners{credential->id(), tunnel->id(), secret->id()};
    for (const QUuid& owner : owners)
        for (auto slot : {SecretSlot::secret, SecretSlot::passphrase, SecretSlot::primary})
            ASSERT_TRUE(KeychainStore::save(QStringLiteral("s3cret"), owner, slot, SecretScope::synced));

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    int reported = 0;
    bool allRemoved = true;
    auto done = [&](bool all) {
        ++reported;
        allRemoved = allRemoved && all;
    };
    {
        Stopped stopped(keyring.pid, std::chrono::seconds(15));
        QElapsedTimer took;
        took.start();
        ASSERT_FALSE(OrvelStore::deleteCredential(credential, context, done));
        ASSERT_FALSE(OrvelStore::deleteTunnel(tunnel, context, done));
        ASSERT_FALSE(OrvelStore::deleteWorkspace(workspace, context, done));
        // Nothing above waited on the bus.
        EXPECT_LT(took.elapsed(), 2000);

        // The loop turns while the keyring does not answer.
        const int before = ticks;
        const QDeadlineTimer deadline(10000);
        while (ticks < before + 20 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        EXPECT_GE(ticks, before + 20);
        EXPECT_EQ(reported, 0) << "a stopped keyring cannot have answered";

        // The records are saved away already: saved first, secrets after.
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(context->count<Credential>(), 0);
        EXPECT_EQ(context->count<SSHTunnel>(), 0);
        EXPECT_EQ(context->count<WorkspaceSecret>(), 0);
    }

    // Running again, the keyring answers and the outcome comes back by a queued call.
    const QDeadlineTimer deadline(120000);
    while (reported < 3 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(reported, 3);
    EXPECT_TRUE(allRemoved);
    for (const QUuid& owner : owners) EXPECT_EQ(present(owner), 0);
}

}  // namespace store_keyring_stopped_test
