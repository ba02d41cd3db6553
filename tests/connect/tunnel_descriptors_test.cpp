// The app's jump-host tunnels give their sockets back: pool opens closed without a connection,
// and lease cycles that carry one connection each.
#include "SshOpen.h"
#include "TunnelTestSupport.h"
#include "connect/CoreText.h"
#include "connect/ssh/SSHTunnelLeases.h"
#include "security/KnownHosts.h"
#include "support/Futures.h"
#include "support/OpenSockets.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace tunnel_descriptors_test {

using namespace tunneltest;
using SSHTunnelPool::Config;

// Enough repeats that a socket lost in each cycle stands out: 20 extra at the end, not one.
constexpr int kCycles = 20;

// The first line the target (sshd itself, which speaks first) sends through a local port.
QByteArray bannerThrough(int port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    // No connection gives an empty banner, which the caller's startsWith check then rejects.
    if (!s.waitForConnected(10000)) return {};
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // The line may arrive in pieces, so reading goes on until a newline or until ten seconds have
    // passed. The short waits let the time limit be checked in between.
    while (!got.contains('\n') && t.elapsed() < 10000)
        if (s.waitForReadyRead(500)) got += s.readAll();
    return got;
}

// Gives each test a temporary known_hosts file, a recording analytics seam and the pin of the sshd
// peer. TearDown() undoes the two process-wide settings.
class TunnelDescriptors : public ::testing::Test {
protected:
    void SetUp() override {
        seam_ = recordAnalytics();
        ASSERT_TRUE(dir_.isValid());
        // Opening for writing creates an empty file, so no host key stored earlier plays a part.
        QFile f(dir_.filePath(QStringLiteral("known_hosts")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        KnownHosts::setPathOverride(f.fileName());
        pin_ = QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_.get("host_ed25519"))));
        // A SHA-256 value in hex is 64 characters long; a peer key that couldn't be read is caught
        // here, before any dialling.
        ASSERT_EQ(pin_.size(), 64);
    }
    void TearDown() override {
        KnownHosts::setPathOverride(std::nullopt);
        AnalyticsSeam::install(nullptr);
    }
    Config config() const {
        Config c;
        c.host = QString::fromStdString(sshd_.get("host"));
        c.port = sshd_.port();
        c.username = QString::fromStdString(sshd_.get("user"));
        c.secret = QString::fromStdString(sshd_.get("password"));
        c.pinnedHostKey = pin_;
        return c;
    }

    // Initialised with the fixture object, before SetUp() reads the host key from it.
    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    std::shared_ptr<RecordingSeam> seam_;
    QTemporaryDir dir_;
    QString pin_;
};

TEST_F(TunnelDescriptors, PoolOpensClosedWithoutAConnectionLeaveNoSocket) {
    auto cycle = [&] {
        const auto result = openOffGui(config(), QStringLiteral("127.0.0.1"), sshd_.port(), 20);
        if (!std::holds_alternative<SSHTunnelPool::Opened>(result)) return false;
        const qint64 handle = std::get<SSHTunnelPool::Opened>(result).handle;
        // Closing also runs on the pool, and the wait makes sure it has returned before the next
        // cycle or the count.
        CoreCallExecutor::shared()
            .submit([handle] { CoreText::callPlain(QXSSHTunnelClose, int64_t(handle)); }, CoreCallPriority::utility)
            .waitForFinished();
        return true;
    };
    ASSERT_TRUE(cycle());  // the first one also sets up what lives for the whole process
    const int before = orveltest::openSockets();
    for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(cycle()) << i;
    // Sockets may take a moment to disappear after a close, so the count is given time to come
    // back to the starting value.
    EXPECT_LE(orveltest::socketsSettleAt(before), before);
}

TEST_F(TunnelDescriptors, LeaseCyclesLeaveNoSocket) {
    // The mutex and the counter are declared before leases, whose close callback refers to them,
    // so they are destroyed after it.
    QMutex closedMutex;
    int closed = 0;
    // One millisecond of idle time makes a released tunnel close almost at once. The counter rises
    // after the close call returns, so a new count means that close is finished.
    SSHTunnelLeases leases(std::chrono::milliseconds(1), [&](qint64 handle) {
        CoreText::callPlain(QXSSHTunnelClose, int64_t(handle));
        QMutexLocker hold(&closedMutex);
        ++closed;
    });
    const Config c = config();
    auto cycle = [&](int number) {
        auto f = CoreCallExecutor::shared().submit(
            [&] { return leases.acquire(c, QStringLiteral("127.0.0.1"), sshd_.port(), 20); },
            CoreCallPriority::userInitiated);
        f.waitForFinished();
        const auto acquired = f.result();
        if (!std::holds_alternative<SSHTunnelLeases::Lease>(acquired)) return false;
        const auto lease = std::get<SSHTunnelLeases::Lease>(acquired);
        // The target is sshd itself, so an SSH banner proves that bytes really crossed the tunnel.
        // The lease is released even if none came.
        const bool carried = bannerThrough(lease.opened.localPort).startsWith("SSH-2.0-");
        leases.release(lease);
        // Each cycle's tunnel is closed before the next one opens.
        return orveltest::eventually([&] {
                   QMutexLocker hold(&closedMutex);
                   // number is the running total of closes, one per cycle. The banner result is
                   // tested after this, so a failed cycle still waits for its tunnel to close.
                   return closed == number;
               }) &&
               carried;
    };
    ASSERT_TRUE(cycle(1));
    const int before = orveltest::openSockets();
    // Cycle 1 was the warm-up, so numbers 2 to 21 give 20 measured cycles that match the total of
    // closes.
    for (int i = 2; i <= kCycles + 1; ++i) ASSERT_TRUE(cycle(i)) << i;
    EXPECT_LE(orveltest::socketsSettleAt(before), before);
}

}  // namespace tunnel_descriptors_test
