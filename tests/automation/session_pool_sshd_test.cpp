// The session pool with its real dialers against the sshd peer, behind a relay of the test's own
// (other tests sign in to the same sshd): one login serves three commands, and a session whose
// server side was killed while parked fails its probe and is replaced by a new login.

#include "../connect/SshOpen.h"
#include "automation/AutomationSessionPool.h"
#include "automation/BackendSessionDialer.h"
#include "files/RemoteFileBackend.h"
#include "security/KeychainStore.h"
#include "ssh/SSHExec.h"
#include "ssh/SSHExecDialer.h"
#include "support/Futures.h"
#include "support/Peers.h"
#include "support/TcpRelay.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <unistd.h>
#include <mutex>
#include <set>

namespace session_pool_sshd_test {

namespace {

using namespace AutomationSessionPool;
using orveltest::resultOf;

// TCP connections of /proc/net/tcp as (local port, remote port, socket inode).
struct TcpLine {
    int local = 0, remote = 0;
    QString inode;
};
QList<TcpLine> tcpLines() {
    QList<TcpLine> out;
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    f.readLine();
    while (!f.atEnd()) {
        const QStringList parts = QString::fromLatin1(f.readLine()).simplified().split(QLatin1Char(' '));
        if (parts.size() < 10) continue;
        out.append({parts[1].section(QLatin1Char(':'), 1).toInt(nullptr, 16),
                    parts[2].section(QLatin1Char(':'), 1).toInt(nullptr, 16), parts[9]});
    }
    return out;
}

std::set<int> pidsHolding(const QString& inode) {
    std::set<int> pids;
    const QString wanted = QStringLiteral("socket:[") + inode + QLatin1Char(']');
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int n = pid.toInt(&number);
        if (!number) continue;
        const QDir fds(QStringLiteral("/proc/") + pid + QStringLiteral("/fd"));
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
            char target[128] = {};
            const QByteArray path = fds.filePath(fd).toLocal8Bit();
            if (readlink(path.constData(), target, sizeof target - 1) > 0 && wanted == QLatin1String(target))
                pids.insert(n);
        }
    }
    return pids;
}

class PoolPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        pin_ = QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_.get("host_ed25519"))));
        credential_ = QUuid::createUuid();
        ASSERT_TRUE(KeychainStore::save(QString::fromStdString(sshd_.get("password")), credential_, SecretSlot::secret,
                                        SecretScope::thisDevice));
        pool_ = Pool::create(Config{}, Pool::Seams{[this] { return now(); }, [this](double s) { advance(s); },
                                                   [this](const ConnectionLog::Entry& e) {
                                                       std::lock_guard hold(m_);
                                                       lines_.append(e);
                                                   },
                                                   [](double, std::function<void()>) {}, {}});
    }
    void TearDown() override { KeychainStore::deleteItem(credential_, SecretSlot::secret); }

    QDateTime now() const {
        std::lock_guard hold(m_);
        return clock_;
    }
    void advance(double seconds) {
        std::lock_guard hold(m_);
        clock_ = clock_.addMSecs(qint64(seconds * 1000));
    }
    QStringList leaseDetails() const {
        std::lock_guard hold(m_);
        QStringList out;
        for (const auto& e : lines_)
            if (e.event == QStringLiteral("lease") || e.event == QStringLiteral("closed"))
                out.append(e.event + QLatin1Char(' ') + e.detail.value_or(QString()));
        return out;
    }
    ConnectorRequest snapshot(ConnectionKind kind) const {
        ConnectorRequest r;
        r.kind = kind;
        r.fields.host = QStringLiteral("127.0.0.1");
        r.fields.port = relay_.port();
        r.fields.pinnedCertSHA256 = pin_;
        r.identity = QString::fromStdString(sshd_.get("user"));
        r.credentialID = credential_;
        r.credentialType = CredentialType::usernamePassword;
        r.timeoutSeconds = 20;
        r.connectionName = QStringLiteral("pooled");
        return r;
    }
    // The relay's connections to sshd, by their local ports (sockets of this process only).
    std::set<int> relayPorts() const {
        std::set<int> ours;
        QSet<QString> inodes;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
            char target[128] = {};
            const QByteArray path = fds.filePath(fd).toLocal8Bit();
            if (readlink(path.constData(), target, sizeof target - 1) > 0) {
                const QString t = QString::fromLatin1(target);
                if (t.startsWith(QStringLiteral("socket:["))) inodes.insert(t.mid(8).chopped(1));
            }
        }
        for (const TcpLine& line : tcpLines())
            if (line.remote == sshd_.port() && inodes.contains(line.inode)) ours.insert(line.local);
        return ours;
    }
    int acceptedFrom(int port) const {
        QFile log(QString::fromStdString(sshd_.get("log")));
        if (!log.open(QIODevice::ReadOnly)) return -1;
        const QByteArray text = log.readAll();
        int n = 0;
        for (const QByteArray& line : text.split('\n'))
            if (line.contains("Accepted ") && line.contains(QByteArray(QByteArray(" port ") + QByteArray::number(port) + QByteArray(" ")))) ++n;
        return n;
    }
    // Kills sshd's processes of the session that came in from `port`.
    void killServerSide(int port) {
        std::set<int> pids;
        for (const TcpLine& line : tcpLines())
            if (line.local == sshd_.port() && line.remote == port)
                for (int pid : pidsHolding(line.inode)) pids.insert(pid);
        ASSERT_FALSE(pids.empty());
        for (int pid : pids) ::kill(pid, SIGKILL);
    }

    // Three rounds on one login, then the parked session's server side killed and probed.
    void roundsAndDeadProbe(const std::shared_ptr<const PooledSessionDialer>& dialer, ConnectionKind kind,
                            const std::function<bool(const std::shared_ptr<RemoteSession>&)>& command) {
        const QUuid id = QUuid::createUuid();
        const ConnectorRequest r = snapshot(kind);
        for (int round = 0; round < 3; ++round) {
            Acquisition a = pool_->acquire(id, signature(r), r, dialer);
            ASSERT_EQ(a.kind, Acquisition::Kind::lease) << a.message.toStdString();
            EXPECT_EQ(a.lease.fresh(), round == 0);
            EXPECT_TRUE(command(a.lease.session()));
        }
        EXPECT_EQ(relay_.connections(), 1);
        const std::set<int> ports = relayPorts();
        ASSERT_EQ(ports.size(), 1u);
        const int port = *ports.begin();
        EXPECT_EQ(acceptedFrom(port), 1);
        EXPECT_EQ(leaseDetails(), (QStringList{QStringLiteral("lease new login"), QStringLiteral("lease reused"),
                                               QStringLiteral("lease reused")}));

        killServerSide(port);
        advance(21);
        Acquisition again = pool_->acquire(id, signature(r), r, dialer);
        ASSERT_EQ(again.kind, Acquisition::Kind::lease) << again.message.toStdString();
        EXPECT_TRUE(again.lease.fresh());
        EXPECT_TRUE(command(again.lease.session()));
        EXPECT_EQ(leaseDetails().mid(3), (QStringList{QStringLiteral("closed deadProbe"), QStringLiteral("lease new login")}));
        EXPECT_EQ(relay_.connections(), 2);
    }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    orveltest::TcpRelay relay_{sshd_.get("host"), sshd_.port()};
    QUuid credential_;
    QString pin_;
    mutable std::mutex m_;
    QDateTime clock_ = QDateTime::currentDateTimeUtc();
    QList<ConnectionLog::Entry> lines_;
    std::shared_ptr<Pool> pool_;
};

}  // namespace

TEST_F(PoolPeer, ExecDialerReusesOneLoginAndReplacesADeadOne) {
    roundsAndDeadProbe(std::make_shared<SSHExecDialer>(), ConnectionKind::ssh, [](const auto& session) {
        const SSHExec::Result run = resultOf(SSHExec::run(session, QStringLiteral("printf pooled"), {}, 30, 0));
        return run.output.stdoutData == QByteArray("pooled");
    });
}

TEST_F(PoolPeer, BackendDialerReusesOneLoginAndReplacesADeadOne) {
    const std::shared_ptr<RemoteFileBackend> backend = remoteFileBackend(ConnectionKind::sftp);
    ASSERT_TRUE(backend);
    roundsAndDeadProbe(std::make_shared<BackendSessionDialer>(backend), ConnectionKind::sftp, [&](const auto& session) {
        const RemoteStatOutcome stat = resultOf(backend->stat(session, QStringLiteral("/")));
        return stat.kind == RemoteStatOutcome::Kind::found;
    });
}

}  // namespace session_pool_sshd_test
