/*
 * Opens SSH tunnels through a running sshd to a socat echo process and checks what callers, the
 * connection log and analytics see of each outcome. The fixture holds the peer, the echo target, a
 * private known_hosts file and a recording analytics seam. A test builds a config, opens through
 * it, then compares the result with the log lines written since the fixture started, so line
 * counts add up across the opens of one test. Tunnels that open are closed by handle before the
 * test ends. The lease test checks sharing by counting accepted logins in sshd's own log.
 */
#include "SshOpen.h"
#include "TunnelTestSupport.h"
#include "connect/CoreText.h"
#include "connect/ssh/SSHTunnelLeases.h"
#include "security/KnownHosts.h"
#include "support/Futures.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace tunnel_peer_test {

using namespace tunneltest;
using SSHTunnelPool::Config;

// socat echoing every connection on 127.0.0.1, as the tunnel's target.
class EchoTarget {
public:
    EchoTarget() {
        // Another process may take the port between closing the probe and socat binding it, so the
        // search runs up to five times. A port_ still 0 afterwards tells the fixture that no
        // attempt worked.
        for (int attempt = 0; attempt < 5 && !port_; ++attempt) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) continue;
            const int port = probe.serverPort();
            probe.close();
            // With fork, socat serves each connection in a child and keeps listening. Without it
            // the connection made by the readiness check below would be the last one accepted.
            process_.start(
                QStringLiteral("socat"),
                {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port), QStringLiteral("EXEC:cat")});
            if (!process_.waitForStarted(10000)) continue;
            // The wait also ends when socat exits, for example because the port was taken, so a
            // failed bind does not use up the whole wait. The second state check then tells the
            // two endings apart.
            if (orveltest::eventually([&] { return connects(port) || process_.state() != QProcess::Running; }) &&
                process_.state() == QProcess::Running)
                port_ = port;
        }
    }
    ~EchoTarget() {
        process_.kill();
        process_.waitForFinished(10000);
    }
    int port() const { return port_; }

    // Static because it also probes a tunnel's local port, where the tests wait for it to turn
    // false after a close. It blocks for up to two seconds.
    static bool connects(int port) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(port));
        return s.waitForConnected(2000);
    }

private:
    QProcess process_;
    int port_ = 0;
};

// What bytes sent through 127.0.0.1:port bring back.
QByteArray echoThrough(int port, const QByteArray& bytes) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    // Empty bytes cannot equal what the caller sent, so a failed connection shows up as a mismatch
    // in the caller's comparison.
    if (!s.waitForConnected(10000)) return {};
    s.write(bytes);
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // TCP may deliver the echo in pieces, so reading goes on until as many bytes are back as were
    // sent. After 30 seconds whatever has arrived is returned, and a partial echo fails the
    // comparison.
    while (got.size() < bytes.size() && t.elapsed() < 30000) {
        if (s.waitForReadyRead(1000)) got += s.readAll();
    }
    return got;
}

// The hex SHA-256 ssh-keygen reports for a public key file.
QString keygenFingerprint(const QString& pub) {
    QProcess p;
    p.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), pub, QStringLiteral("-E"), QStringLiteral("sha256")});
    p.waitForFinished(30000);
    const QString line = QString::fromUtf8(p.readAllStandardOutput());
    const int at = line.indexOf(QStringLiteral("SHA256:"));
    if (at < 0) return {};
    // The 7 skips the "SHA256:" prefix, and the section keeps the text up to the next space, which
    // drops the key comment and type that follow.
    const QString b64 = line.mid(at + 7).section(u' ', 0, 0);
    // The digest is printed without "=" padding: 32 bytes give 43 base64 characters, which decode
    // to the 64 hex digits that pins use here.
    return QString::fromLatin1(
        QByteArray::fromBase64(b64.toLatin1(), QByteArray::OmitTrailingEquals | QByteArray::Base64Encoding).toHex());
}

// The peer and the echo target start as members, before SetUp runs. GoogleTest builds a new
// fixture for each test, so no echo process or known_hosts file is shared between tests.
class TunnelPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before any tunnel is opened, because the tests share one server address and this
        // time keeps the lines of earlier tests out of the counts.
        since_ = QDateTime::currentDateTimeUtc();
        seam_ = recordAnalytics();
        ASSERT_TRUE(dir_.isValid());
        knownHosts_ = dir_.filePath(QStringLiteral("known_hosts"));
        // An empty file means the host starts out unlisted, and the override keeps the user's own
        // known_hosts from deciding a result.
        writeKnownHosts({});
        KnownHosts::setPathOverride(knownHosts_);
        host_ = QString::fromStdString(sshd_.get("host"));
        port_ = sshd_.port();
        pin_ = QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_.get("host_ed25519"))));
        // A SHA-256 in hex has 64 digits; any other size means the host key file was not read as
        // expected, and the pin checks would mean nothing.
        ASSERT_EQ(pin_.size(), 64);
        ASSERT_NE(echo_.port(), 0) << "socat did not start";
    }
    // Both settings are process-wide, so they are undone here. GoogleTest runs this even after a
    // fatal failure in SetUp.
    void TearDown() override {
        KnownHosts::setPathOverride(std::nullopt);
        AnalyticsSeam::install(nullptr);
    }
    // Replaces the whole file, so a test states the full known_hosts content for its next open.
    void writeKnownHosts(const QByteArray& text) {
        QFile f(knownHosts_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Leaves pinnedHostKey unset; a test that expects to get past the host key check with an empty
    // known_hosts must set it to pin_.
    Config config(const QString& user = {}) const {
        Config c;
        c.host = host_;
        c.port = port_;
        c.username = user.isEmpty() ? QString::fromStdString(sshd_.get("user")) : user;
        c.secret = QString::fromStdString(sshd_.get("password"));
        return c;
    }
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // Waits for the close to finish on the executor, so a test may check the log or the port right
    // after it.
    static void closeTunnel(qint64 handle) {
        CoreCallExecutor::shared()
            .submit([handle] { CoreText::callPlain(QXSSHTunnelClose, int64_t(handle)); }, CoreCallPriority::utility)
            .waitForFinished();
    }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    EchoTarget echo_;
    QDateTime since_;
    std::shared_ptr<RecordingSeam> seam_;
    QTemporaryDir dir_;
    QString knownHosts_, host_, pin_;
    int port_ = 0;
};

TEST_F(TunnelPeer, ForwardsThroughTheJumpHostOnLoopbackOnly) {
    Config c = config();
    // known_hosts is empty, so without this pin the open would end in a trust challenge.
    c.pinnedHostKey = pin_;
    const auto result = openOffGui(c, QStringLiteral("127.0.0.1"), echo_.port(), 20);
    ASSERT_TRUE(std::holds_alternative<SSHTunnelPool::Opened>(result));
    const auto opened = std::get<SSHTunnelPool::Opened>(result);
    EXPECT_EQ(opened.localHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(opened.hostKey, pin_);
    // The bytes go from the local port through sshd to socat and back, which proves forwarding and
    // not just a listening port.
    EXPECT_EQ(echoThrough(opened.localPort, "through the jump host\n"), QByteArray("through the jump host\n"));

    QProcess ss;
    // Asks the system which sockets listen on the port, since localHost above is only what the
    // tunnel reports about itself.
    ss.start(QStringLiteral("ss"), {QStringLiteral("-ltnH"), QStringLiteral("sport = :%1").arg(opened.localPort)});
    ASSERT_TRUE(ss.waitForFinished(30000));
    const QStringList rows = QString::fromUtf8(ss.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // The loop below would pass with no rows at all, so an empty list has to fail first.
    ASSERT_FALSE(rows.isEmpty());
    for (const QString& row : rows)
        EXPECT_EQ(row.simplified().section(u' ', 3, 3), QStringLiteral("127.0.0.1:%1").arg(opened.localPort))
            << row.toStdString();

    const auto log = orveltest::connectionLogLines(server(), since_);
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].ok, true);
    EXPECT_EQ(log[0].error, std::nullopt);
    EXPECT_EQ(seam_->names(), QStringList{QStringLiteral("SSHTunnelOpened")});
    // The real server's banner reaches analytics as its family only, with closed values.
    const AnalyticsParameters sent = seam_->events.value(0).second;
    // The full key list is compared, so a parameter added to the event fails here until it is
    // listed.
    EXPECT_EQ(sent.keys(), (QStringList{"Auth", "Cipher", "DefaultPort", "HostKey", "Kex", "Server"}));
    EXPECT_EQ(sent.value("Server"), QStringLiteral("OpenSSH"));
    EXPECT_EQ(sent.value("DefaultPort"), QStringLiteral("false"));
    for (const QString& value : sent) {
        EXPECT_FALSE(value.contains(QLatin1String("SSH-2.0"))) << value.toStdString();
        EXPECT_FALSE(value.contains(QLatin1String("OpenSSH_"))) << value.toStdString();
        EXPECT_FALSE(value.contains(u' ')) << value.toStdString();
    }

    closeTunnel(opened.handle);
    // Closing must also free the local listener; polling allows it a moment to go away.
    EXPECT_TRUE(orveltest::eventually([&] { return !EchoTarget::connects(opened.localPort); }));
}

// Untrusted and changed keys against the real server, one log line each.
TEST_F(TunnelPeer, TrustChallengesFromTheRealServer) {
    const QString target = QStringLiteral("jump host to 127.0.0.1:%1").arg(echo_.port());

    // No pin and an empty known_hosts.
    const auto untrusted = openOffGui(config(), QStringLiteral("127.0.0.1"), echo_.port(), 20);
    ASSERT_TRUE(std::holds_alternative<TrustChallenge>(untrusted));
    const auto& u = std::get<TrustChallenge>(untrusted);
    // ssh-keygen computes the expected value independently, so a mistake shared by the tunnel code
    // and the fixture's pin helper would still show.
    EXPECT_EQ(u.fingerprintSHA256, keygenFingerprint(QString::fromStdString(sshd_.get("host_ed25519"))));
    EXPECT_EQ(u.previousPin, std::nullopt);
    auto log = orveltest::connectionLogLines(server(), since_);
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].event, QStringLiteral("login"));
    EXPECT_EQ(log[0].kind, QStringLiteral("tunnel"));
    EXPECT_EQ(log[0].ok, false);
    EXPECT_EQ(log[0].server, server());
    EXPECT_EQ(log[0].detail, target);
    EXPECT_EQ(log[0].origin, QStringLiteral("app"));
    // A key seen for the first time is a question to the user, not a failure, so no event is sent.
    // The changed keys below do send SSHTunnelFailed.
    EXPECT_TRUE(seam_->names().isEmpty());

    // The tunnel's own pin of another key: no retry, no source.
    Config other = config();
    other.pinnedHostKey = QString(64, u'0');
    const auto changed = openOffGui(other, QStringLiteral("127.0.0.1"), echo_.port(), 20);
    ASSERT_TRUE(std::holds_alternative<TrustChallenge>(changed));
    EXPECT_EQ(std::get<TrustChallenge>(changed).previousPin, other.pinnedHostKey);
    EXPECT_EQ(std::get<TrustChallenge>(changed).previousPinSource, std::nullopt);
    // The count includes the line of the first open. Each attempt at the server logs a line, so a
    // hidden retry would make this 3.
    EXPECT_EQ(orveltest::connectionLogLines(server(), since_).size(), 2);
    EXPECT_EQ(seam_->names(), QStringList{QStringLiteral("SSHTunnelFailed")});

    // known_hosts lists another key for [127.0.0.1]:port.
    seam_->events.clear();
    // A port other than 22 is written as [host]:port in known_hosts; a bare host name would not
    // match this server.
    writeKnownHosts(QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 ").arg(port_).toUtf8() + QByteArray(51, 'k').toBase64() +
                    "\n");
    const auto fromFile = openOffGui(config(), QStringLiteral("127.0.0.1"), echo_.port(), 20);
    ASSERT_TRUE(std::holds_alternative<TrustChallenge>(fromFile));
    EXPECT_EQ(std::get<TrustChallenge>(fromFile).previousPinSource, QStringLiteral("~/.ssh/known_hosts"));
    EXPECT_EQ(orveltest::connectionLogLines(server(), since_).size(), 3);
    EXPECT_EQ(seam_->names(), QStringList{QStringLiteral("SSHTunnelFailed")});

    // A `pin` argument is the only pin: known_hosts, which lists the right key, is not read.
    QFile pub(QString::fromStdString(sshd_.get("host_ed25519")));
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
    // A public key file already reads "type key comment", so putting the host field in front makes
    // a complete known_hosts line.
    writeKnownHosts(QStringLiteral("[127.0.0.1]:%1 ").arg(port_).toUtf8() + pub.readAll());
    const QString wrongPin(64, u'9');
    // If the file were consulted, the listed key would match the server's and the tunnel would
    // open. The challenge shows that it was not.
    const auto pinned = openOffGui(config(), QStringLiteral("127.0.0.1"), echo_.port(), 20, wrongPin);
    ASSERT_TRUE(std::holds_alternative<TrustChallenge>(pinned));
    EXPECT_EQ(std::get<TrustChallenge>(pinned).previousPin, wrongPin);
    EXPECT_EQ(std::get<TrustChallenge>(pinned).previousPinSource, std::nullopt);
    EXPECT_EQ(orveltest::connectionLogLines(server(), since_).size(), 4);
}

// A login check, and a tunnel opened for an automation caller.
TEST_F(TunnelPeer, LoginCheckAndAutomationCaller) {
    Config c = config();
    c.pinnedHostKey = pin_;
    // An empty target host and port 0 ask for a login without forwarding. The result is still an
    // Opened with a handle that must be closed.
    const auto check = openOffGui(c, QString(), 0, 20);
    ASSERT_TRUE(std::holds_alternative<SSHTunnelPool::Opened>(check));
    closeTunnel(std::get<SSHTunnelPool::Opened>(check).handle);
    auto log = orveltest::connectionLogLines(server(), since_);
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].detail, QStringLiteral("jump host login check"));
    EXPECT_TRUE(seam_->names().isEmpty());

    const auto forAgent =
        openOffGui(c, QStringLiteral("127.0.0.1"), echo_.port(), 20, std::nullopt, QStringLiteral("agent-1"));
    ASSERT_TRUE(std::holds_alternative<SSHTunnelPool::Opened>(forAgent));
    closeTunnel(std::get<SSHTunnelPool::Opened>(forAgent).handle);
    log = orveltest::connectionLogLines(server(), since_);
    ASSERT_EQ(log.size(), 2);
    // The caller name passed to the open turns the origin from "app" into "automation" and is kept
    // in the line.
    EXPECT_EQ(log[1].origin, QStringLiteral("automation"));
    EXPECT_EQ(log[1].caller, QStringLiteral("agent-1"));
}

// Two acquisitions of one key share one login at the jump host.
TEST_F(TunnelPeer, LeasesShareOneLogin) {
    const QString user = QString::fromStdString(sshd_.get("notty_user"));
    const QString sshdLog = QString::fromStdString(sshd_.get("log"));
    auto accepted = [&] {
        QFile f(sshdLog);
        if (!f.open(QIODevice::ReadOnly)) return -1;
        // The trailing space ends the name, so a user whose name merely starts the same is not
        // counted.
        const QByteArray needle = QByteArray("Accepted password for ") + user.toUtf8() + ' ';
        return int(f.readAll().count(needle));
    };
    // The sshd log may hold logins from earlier tests, so the test compares against this count and
    // not against zero.
    const int before = accepted();
    // The close callback may run on another thread, hence the mutex. Both objects are declared
    // before leases and so are destroyed after it, which keeps them valid for a late callback.
    QMutex closedMutex;
    QList<qint64> closed;
    SSHTunnelLeases leases(std::chrono::milliseconds(200), [&](qint64 handle) {
        CoreText::callPlain(QXSSHTunnelClose, int64_t(handle));
        QMutexLocker hold(&closedMutex);
        closed.append(handle);
    });
    Config c = config(user);
    c.pinnedHostKey = pin_;
    auto acquire = [&] {
        auto f = CoreCallExecutor::shared().submit(
            [&] { return leases.acquire(c, QStringLiteral("127.0.0.1"), echo_.port(), 20); },
            CoreCallPriority::userInitiated);
        // Waiting here makes the two acquisitions run one after the other, so the second finds the
        // first one's entry. It also keeps the by-reference captures alive during the call.
        f.waitForFinished();
        return f.result();
    };
    const auto a = acquire();
    const auto b = acquire();
    ASSERT_TRUE(std::holds_alternative<SSHTunnelLeases::Lease>(a));
    ASSERT_TRUE(std::holds_alternative<SSHTunnelLeases::Lease>(b));
    const auto& la = std::get<SSHTunnelLeases::Lease>(a);
    const auto& lb = std::get<SSHTunnelLeases::Lease>(b);
    EXPECT_FALSE(la.reused);
    EXPECT_TRUE(lb.reused);
    EXPECT_EQ(leases.entryFor(la.key)->users, 2);
    // Still 1 after the second acquisition: the entry gained a user and was not opened again.
    EXPECT_EQ(leases.entryFor(la.key)->generation, 1u);
    EXPECT_EQ(echoThrough(lb.opened.localPort, "shared\n"), QByteArray("shared\n"));
    EXPECT_TRUE(orveltest::eventually([&] { return accepted() == before + 1; }));
    // The poll above gives sshd time to write its log; this reads it again and prints both numbers
    // if they differ.
    EXPECT_EQ(accepted(), before + 1);

    leases.release(la);
    leases.release(lb);
    // The exact list shows one close for two leases, carrying the handle that both shared.
    EXPECT_TRUE(orveltest::eventually([&] {
        QMutexLocker hold(&closedMutex);
        return closed == QList<qint64>{la.opened.handle};
    }));
    EXPECT_FALSE(leases.entryFor(la.key));
    EXPECT_TRUE(orveltest::eventually([&] { return !EchoTarget::connects(la.opened.localPort); }));
}

}  // namespace tunnel_peer_test
