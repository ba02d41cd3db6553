// The SSH connection test against the sshd peer (also as its own jump host), with known_hosts
// through the test override and stand-ins for the core where a reply must be made up.
#include "database/SessionAwait.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "connect/TunnelTestSupport.h"
#include "qx.h"
#include "security/KnownHosts.h"
#include "ssh/SSHConnectorEngine.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <mutex>

namespace ssh_connector_engine_test {

using Core = SSHConnectorEngine::CoreFunctions;

// "<type> <base64>" of an OpenSSH public key file, and its pin.
struct PublicKey {
    QByteArray type, base64;
    // Hashes the decoded key bytes, not the base64 text, and gives 64 lowercase hex digits. This
    // is the form in which the challenges carry a fingerprint.
    QString pin() const {
        return QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::fromBase64(base64), QCryptographicHash::Sha256).toHex());
    }
};

// Runs of blanks are folded first, so "ssh-ed25519 AAAA me@box" gives the type and the base64 text
// and the trailing comment is dropped. An unreadable file or one with fewer than two words gives
// an empty key.
PublicKey readKey(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> parts = f.readAll().simplified().split(' ');
    if (parts.size() < 2) return {};
    return {parts[0], parts[1]};
}

// What the stand-in core saw and how it answers.
struct CoreSpy {
    // Guards the three lists, which the core functions fill and the test reads. The opens counter
    // is atomic and needs no lock.
    std::mutex mutex;
    QStringList users;
    QList<int> ports;
    QList<qint64> closes;
    std::atomic_int opens{0};

    // Builds core functions that record each call in this object, which must therefore outlive
    // them. With a reply function, opening returns its made-up text and the real core is not
    // asked; without one, the call goes through. Closing goes to the real core in both cases,
    // unless a test replaces it.
    Core wrapping(std::function<char*()> reply = {}) {
        return Core{[this, reply](const char* host, const char* user, const char* password, const char* key,
                                  const char* passphrase, const char* pins, int32_t port, int32_t cols, int32_t rows,
                                  int32_t timeout, int32_t unused) -> char* {
                        {
                            // The lock covers the lists only and is released before the login,
                            // which can take seconds.
                            std::lock_guard hold(mutex);
                            users.append(QString::fromUtf8(user));
                            ports.append(port);
                        }
                        ++opens;
                        if (reply) return reply();
                        return QXSSHShellOpen(host, user, password, key, passphrase, pins, port, cols, rows, timeout,
                                              unused);
                    },
                    [this](int64_t handle) {
                        {
                            std::lock_guard hold(mutex);
                            closes.append(handle);
                        }
                        QXSSHShellClose(handle);
                    }};
    }
    qsizetype closeCount() {
        std::lock_guard hold(mutex);
        return closes.size();
    }
};

class SSHEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // Log times have millisecond steps: start this test's window after the last line an
        // earlier test can have stamped, so none of those falls inside it.
        since_ = QDateTime::currentDateTimeUtc().addMSecs(1);
        while (QDateTime::currentDateTimeUtc() < since_) QThread::usleep(100);
        ASSERT_TRUE(dir_.isValid());
        knownHosts_ = dir_.filePath(QStringLiteral("known_hosts"));
        // Starts from an empty list, so the server's key is unknown unless a test lists or pins
        // it.
        writeKnownHosts({});
        KnownHosts::setPathOverride(knownHosts_);
        port_ = sshd_.port();
        hostKey_ = readKey(sshd_.get("host_ed25519"));
        // The public half of a login key serves as some other host key: well formed, of the same
        // type, and not the one the server presents.
        otherKey_ = readKey(sshd_.get("key") + ".pub");
        ASSERT_EQ(hostKey_.pin().size(), 64);
        ASSERT_EQ(otherKey_.type, QByteArray("ssh-ed25519"));
    }
    void TearDown() override {
        // TheShellClosesBeforeTheTunnel installs a closer that refers to its locals, so it has to
        // be gone before the next test opens a tunnel.
        SSHTunnelPool::setCoreFunctions(std::nullopt);
        KnownHosts::setPathOverride(std::nullopt);
    }
    void writeKnownHosts(const QByteArray& text) {
        QFile f(knownHosts_);
        // Truncating replaces the earlier content, and the file is closed on return, so the engine
        // reads exactly this text.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // One known_hosts line in the [host]:port form, for the peer's port.
    QByteArray listing(const PublicKey& key, const QString& host = QStringLiteral("127.0.0.1")) const {
        return "[" + host.toUtf8() + "]:" + QByteArray::number(port_) + " " + key.type + " " + key.base64 + "\n";
    }
    // Carries no pin, so trust comes from known_hosts unless a test sets one.
    ConnectorRequest request(const QString& host = QStringLiteral("127.0.0.1")) const {
        ConnectorRequest r;
        r.kind = ConnectionKind::ssh;
        r.fields.host = host;
        r.fields.port = port_;
        r.identity = QString::fromStdString(sshd_.get("user"));
        r.secret = QString::fromStdString(sshd_.get("password"));
        r.credentialType = CredentialType::usernamePassword;
        r.connectionName = QStringLiteral("Test box");
        r.timeoutSeconds = 30;
        return r;
    }
    // The jump host is pinned to the right key, so a trust question in these tests comes from the
    // target unless the pin is changed on purpose.
    SSHTunnelPool::Config jump() const {
        SSHTunnelPool::Config c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = port_;
        c.username = QString::fromStdString(sshd_.get("user"));
        c.secret = QString::fromStdString(sshd_.get("password"));
        c.pinnedHostKey = hostKey_.pin();
        return c;
    }
    // Tests once and waits for the answer. By default the pins are read from known_hosts; a test
    // can pass its own provider to feed the engine other pins. A missing answer is reported and
    // turned into an empty result, so the caller's checks still run.
    ConnectionTestResult run(const ConnectorRequest& r, Core core,
                             SSHConnectorEngine::PinProvider pins = &KnownHosts::pinSpec) {
        SSHConnectorEngine engine(std::move(core), std::move(pins));
        const auto result = orveltest::await(engine.test(r));
        EXPECT_TRUE(result) << "no answer";
        return result.value_or(ConnectionTestResult{});
    }
    QList<ConnectionLog::Entry> lines(const QString& host = QStringLiteral("127.0.0.1")) const {
        return orveltest::connectionLogLines(ConnectionLog::serverKey(host, port_), since_);
    }
    // Other kinds of line can be logged for the same server, so the counts below look only at the
    // logins of the connection test.
    QList<ConnectionLog::Entry> terminalLines(const QString& host = QStringLiteral("127.0.0.1")) const {
        QList<ConnectionLog::Entry> out;
        for (const auto& e : lines(host))
            if (e.kind == QStringLiteral("terminal")) out.append(e);
        return out;
    }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    QDateTime since_;
    QTemporaryDir dir_;
    QString knownHosts_;
    int port_ = 0;
    PublicKey hostKey_, otherKey_;
    CoreSpy spy_;
};

TEST_F(SSHEngine, AnUnknownKeyAsksForTrustThenThePinnedLoginSucceeds) {
    const ConnectionTestResult first = run(request(), spy_.wrapping());
    EXPECT_FALSE(first.success);
    EXPECT_EQ(first.message, QStringLiteral("This host's key isn\u2019t trusted yet."));
    EXPECT_EQ(first.hint, std::nullopt);
    // Without a challenge the reads below would go through an empty optional, so the test stops
    // here.
    ASSERT_TRUE(first.trustChallenge);
    EXPECT_EQ(first.trustChallenge->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(first.trustChallenge->subject, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(first.trustChallenge->issuer, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(first.trustChallenge->expires, QString());
    EXPECT_EQ(first.trustChallenge->fingerprintSHA256, hostKey_.pin());
    // An unknown key has no predecessor. A previous pin is what marks a changed key in the next
    // test.
    EXPECT_EQ(first.trustChallenge->previousPin, std::nullopt);
    EXPECT_EQ(first.trustChallenge->kind, TrustSubject::sshHostKey);

    ConnectorRequest pinned = request();
    // Does what a user's consent does: the fingerprint offered in the challenge becomes the pin of
    // the next attempt.
    pinned.fields.pinnedCertSHA256 = first.trustChallenge->fingerprintSHA256;
    SSHConnectorEngine engine(spy_.wrapping(), &KnownHosts::pinSpec);
    // The value -1 would show that the callback never ran, which a count of 0 could not.
    qsizetype closedAtAnswer = -1;
    std::optional<ConnectionTestResult> second;
    // Declared after the variables the callback writes to, so it is destroyed before them and a
    // late delivery finds no context.
    QObject context;
    CoreCallExecutor::deliver(engine.test(pinned), &context, [&](ConnectionTestResult r) {
        // Sampled inside the callback because the order is the point: read after the wait, the
        // count could include a close that came after the answer.
        closedAtAnswer = spy_.closeCount();
        second = r;
    });
    ASSERT_TRUE(orveltest::waitUntil([&] { return second.has_value(); }));
    EXPECT_EQ(*second, ConnectionTestResult::succeeded(QStringLiteral("Connected to 127.0.0.1 as tester")));
    // The first run was turned away at the host key and had no shell to close, so the single close
    // belongs to the second.
    EXPECT_EQ(closedAtAnswer, 1) << "the shell must be closed before the answer";
}

TEST_F(SSHEngine, AChangedKeyNamesThePinTrustedBefore) {
    writeKnownHosts(listing(otherKey_));
    const ConnectionTestResult fromFile = run(request(), spy_.wrapping());
    EXPECT_EQ(fromFile.message, QStringLiteral("This host's key has changed since it was trusted."));
    ASSERT_TRUE(fromFile.trustChallenge);
    EXPECT_EQ(fromFile.trustChallenge->fingerprintSHA256, hostKey_.pin());
    EXPECT_EQ(fromFile.trustChallenge->previousPin, otherKey_.pin());
    // The previous pin came from the file, so the challenge says where it was recorded. A pin
    // carried by the request has no such source.
    EXPECT_EQ(fromFile.trustChallenge->previousPinSource, QStringLiteral("~/.ssh/known_hosts"));

    // As long as a real pin but not the server's. known_hosts still lists the other key in this
    // run, so getting this value back shows that the request's pin goes before the file.
    const QString stored = QString(64, u'a');
    ConnectorRequest r = request();
    r.fields.pinnedCertSHA256 = stored;
    const ConnectionTestResult fromPin = run(r, spy_.wrapping());
    EXPECT_EQ(fromPin.message, QStringLiteral("This host's key has changed since it was trusted."));
    ASSERT_TRUE(fromPin.trustChallenge);
    EXPECT_EQ(fromPin.trustChallenge->previousPin, stored);
    EXPECT_EQ(fromPin.trustChallenge->previousPinSource, std::nullopt);
}

TEST_F(SSHEngine, AStaleKnownHostsReadEarnsExactlyOneRetry) {
    // known_hosts was edited between the two reads: the pins name the old key, the file now
    // lists the server's.
    writeKnownHosts(listing(hostKey_));
    // Ignores its arguments and names the old key each time it is asked, so the second attempt
    // cannot get the right pin from here.
    const auto stale = [this](const std::optional<QString>&, const QString&, int) {
        return KnownHosts::Pins{QStringLiteral("ssh-ed25519:") + otherKey_.pin(), otherKey_.pin(),
                                KnownHosts::PinOrigin::knownHosts};
    };
    EXPECT_EQ(run(request(), spy_.wrapping(), stale),
              ConnectionTestResult::succeeded(QStringLiteral("Connected to 127.0.0.1 as tester")));
    // The first attempt fails on the old pin, the file turns out to list the key the server
    // showed, and the second attempt succeeds: two opens. The failed one is logged too, hence two
    // lines.
    EXPECT_EQ(spy_.opens.load(), 2);
    EXPECT_EQ(terminalLines().size(), 2);

    // A core that keeps saying "changed" for a listed key gets no third attempt.
    CoreSpy stubborn;
    // The made-up refusal reports the server's real key, which the file lists. The reason for a
    // retry thus holds after every attempt, and only the limit of one can stop it.
    const QByteArray reply =
        R"({"ok":false,"error":"ssh: handshake failed: host key mismatch","errorKind":"certificateChanged","keyType":"ssh-ed25519","hostKey":")" +
        hostKey_.pin().toLatin1() + R"("})";
    const ConnectionTestResult r =
        run(request(), stubborn.wrapping([reply] { return strdup(reply.constData()); }), stale);
    // One attempt and one retry; the refusal of the second goes to the user as a changed key.
    EXPECT_EQ(stubborn.opens.load(), 2);
    EXPECT_EQ(r.message, QStringLiteral("This host's key has changed since it was trusted."));
    ASSERT_TRUE(r.trustChallenge);
    EXPECT_EQ(r.trustChallenge->previousPin, otherKey_.pin());
}

TEST_F(SSHEngine, TheUserComesFromTheLoginOrTheHostField) {
    const QByteArray ok = R"({"ok":true,"handle":41,"remoteAddress":"127.0.0.1:22"})";
    CoreSpy spy;
    Core core = spy.wrapping([ok] { return strdup(ok.constData()); });
    // The handle 41 exists only in the made-up reply, so it must not be passed to the real core's
    // close.
    core.close = [](int64_t) {};

    ConnectorRequest noLogin = request(QStringLiteral("tester@127.0.0.1"));
    // With no login in the request, the part before the @ is used and the rest becomes the host.
    noLogin.identity.reset();
    EXPECT_EQ(run(noLogin, core), ConnectionTestResult::succeeded(QStringLiteral("Connected to 127.0.0.1 as tester")));

    ConnectorRequest ownLogin = request(QStringLiteral("tester@127.0.0.1"));
    ownLogin.identity = QStringLiteral("other");
    EXPECT_EQ(run(ownLogin, core), ConnectionTestResult::succeeded(QStringLiteral("Connected to 127.0.0.1 as other")));

    ConnectorRequest noPort = request();
    noPort.fields.port.reset();
    // The result does not matter here; the run is made for the port the spy records.
    run(noPort, core);
    EXPECT_EQ(spy.users, (QStringList{QStringLiteral("tester"), QStringLiteral("other"), QStringLiteral("tester")}));
    EXPECT_EQ(spy.ports.last(), 22);

    // An empty field and a bare "tester@" both leave no host. The count stays at the three opens
    // made above.
    for (const QString& host : {QString(), QStringLiteral("tester@")}) {
        EXPECT_EQ(run(request(host), core), ConnectionTestResult::failed(QStringLiteral("No host set.")));
    }
    EXPECT_EQ(spy.opens.load(), 3) << "no attempt without a host";
}

// A wrong password against the real server reads as every sign-in failure does: "Sign in
// failed", what to check, and the server's own text kept after it.
TEST_F(SSHEngine, AWrongPasswordReadsSignInFailed) {
    // With the key listed, the host check passes and the password is what the server refuses.
    writeKnownHosts(listing(hostKey_));
    ConnectorRequest wrong = request();
    wrong.secret = QStringLiteral("not the password");
    const ConnectionTestResult r = run(wrong, spy_.wrapping());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, QStringLiteral("Sign in failed"));
    ASSERT_TRUE(r.hint);
    // The advice takes the first line of the hint, and the server's text follows after the line
    // break.
    EXPECT_TRUE(r.hint->startsWith(QStringLiteral("Check the username, password, or SSH key on the credential.\n")))
        << r.hint->toStdString();
    EXPECT_TRUE(r.hint->contains(QStringLiteral("unable to authenticate"))) << r.hint->toStdString();
}

TEST_F(SSHEngine, EveryAttemptWritesOneLogLine) {
    writeKnownHosts(listing(hostKey_));
    EXPECT_TRUE(run(request(), spy_.wrapping()).success);
    {
        // Names the caller for the run inside this block only, so one of the three lines should
        // come from automation.
        ConnectionLog::TaskCallerScope scope(QStringLiteral("agent-7"));
        EXPECT_TRUE(run(request(), spy_.wrapping()).success);
    }
    // A separate spy whose open returns null, the case of a core that gives no reply at all. It
    // has to be logged like any other failure.
    CoreSpy nothing;
    EXPECT_EQ(run(request(), nothing.wrapping([] { return static_cast<char*>(nullptr); })),
              ConnectionTestResult::failed(QStringLiteral("The SSH core returned nothing.")));

    const auto logged = terminalLines();
    // The lambda lists every line found. It runs only when the count is wrong, since a passing
    // assertion does not evaluate its message.
    ASSERT_EQ(logged.size(), 3) << [&] {
        std::string all;
        for (const auto& e : logged)
            all += e.at.toString(Qt::ISODateWithMs).toStdString() + " ok=" + std::to_string(e.ok.value_or(false)) +
                   " origin=" + e.origin.toStdString() + " error=" + e.error.value_or(QString()).toStdString() + "\n";
        return all + "since " + since_.toString(Qt::ISODateWithMs).toStdString();
    }();
    // These fields hold for success and failure alike. What differs between the three lines is
    // checked after the loop.
    for (const auto& e : logged) {
        EXPECT_EQ(e.event, QStringLiteral("login"));
        EXPECT_EQ(e.kind, QStringLiteral("terminal"));
        EXPECT_EQ(e.detail, QStringLiteral("connection test"));
        EXPECT_EQ(e.server, QStringLiteral("127.0.0.1:%1").arg(port_));
        EXPECT_EQ(e.connection, QStringLiteral("Test box"));
        EXPECT_TRUE(e.durationMS.has_value());
    }
    EXPECT_EQ(logged[0].ok, true);
    EXPECT_EQ(logged[0].origin, QStringLiteral("app"));
    EXPECT_EQ(logged[0].caller, std::nullopt);
    EXPECT_EQ(logged[0].address, QStringLiteral("127.0.0.1:%1").arg(port_));
    EXPECT_EQ(logged[0].error, std::nullopt);
    EXPECT_EQ(logged[1].origin, QStringLiteral("automation"));
    EXPECT_EQ(logged[1].caller, QStringLiteral("agent-7"));
    EXPECT_EQ(logged[2].ok, false);
    EXPECT_EQ(logged[2].error, QStringLiteral("the SSH core returned nothing"));
    // Nothing came back, so no address is known and none is made up from the request.
    EXPECT_EQ(logged[2].address, std::nullopt);
}

TEST_F(SSHEngine, ARefusedPortLogsTheDialledAddress) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Listening on port 0 lets the system choose a free port. It has to be read before the close,
    // after which serverPort() gives 0.
    const int closed = probe.serverPort();
    probe.close();
    ConnectorRequest r = request();
    r.fields.port = closed;
    const ConnectionTestResult result = run(r, spy_.wrapping());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.trustChallenge, std::nullopt);
    const auto logged =
        orveltest::connectionLogLines(ConnectionLog::serverKey(QStringLiteral("127.0.0.1"), closed), since_);
    ASSERT_EQ(logged.size(), 1);
    // No connection was made that could report its address, yet the line still names the one that
    // was tried.
    EXPECT_EQ(logged[0].address, QStringLiteral("127.0.0.1:%1").arg(closed))
        << logged[0].error.value_or("").toStdString();
    EXPECT_TRUE(logged[0].error && logged[0].error->contains(QStringLiteral("dial tcp ")))
        << logged[0].error.value_or("").toStdString();
}

TEST_F(SSHEngine, ThroughTheJumpHostTheChallengeNamesTheRealHost) {
    // The target is named "localhost", which the jump host resolves; the tunnel's end is 127.0.0.1.
    ConnectorRequest r = request(QStringLiteral("localhost"));
    r.tunnel = jump();
    const ConnectionTestResult untrusted = run(r, spy_.wrapping());
    EXPECT_EQ(untrusted.message, QStringLiteral("This host's key isn\u2019t trusted yet."));
    ASSERT_TRUE(untrusted.trustChallenge);
    EXPECT_EQ(untrusted.trustChallenge->host, QStringLiteral("localhost"));
    EXPECT_EQ(untrusted.trustChallenge->subject, QStringLiteral("localhost"));
    EXPECT_EQ(untrusted.trustChallenge->fingerprintSHA256, hostKey_.pin());

    // Trusted for the real host: the answer names the host dialled, the log the real one.
    r.fields.pinnedCertSHA256 = hostKey_.pin();
    EXPECT_EQ(run(r, spy_.wrapping()),
              ConnectionTestResult::succeeded(QStringLiteral("Connected to 127.0.0.1 as tester")));
    const auto logged = terminalLines(QStringLiteral("localhost"));
    // The attempt that asked for trust is logged as well, so the successful login is the second
    // line.
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(logged[1].ok, true);
    EXPECT_EQ(logged[1].address, std::nullopt) << "through a tunnel the address comes from an error only";
}

TEST_F(SSHEngine, ABastionKeyThatNeedsReviewStopsBeforeTheTarget) {
    ConnectorRequest r = request();
    r.tunnel = jump();
    // A well-formed pin that is not the jump host's, so its key looks changed since it was
    // trusted.
    r.tunnel->pinnedHostKey = QString(64, u'b');
    const ConnectionTestResult result = run(r, spy_.wrapping());
    EXPECT_EQ(result.message, QStringLiteral("The bastion's host key needs review."));
    EXPECT_EQ(result.hint, QStringLiteral("Open the connection to review it, then test again."));
    ASSERT_TRUE(result.trustChallenge);
    // The challenge is about the bastion: it carries the pin from the tunnel's config, and the
    // request has none.
    EXPECT_EQ(result.trustChallenge->previousPin, QString(64, u'b'));
    // The target's shell was never tried, so no password was sent to it.
    EXPECT_EQ(spy_.opens.load(), 0);

    // Takes a fresh config with the right pin, so this time the tunnel fails at the login and not
    // at the key.
    r.tunnel = jump();
    r.tunnel->secret = QStringLiteral("not-the-password");
    const ConnectionTestResult failed = run(r, spy_.wrapping());
    // The prefix tells the user that the jump host refused, not the target.
    EXPECT_TRUE(failed.message.startsWith(QStringLiteral("Tunnel: "))) << failed.message.toStdString();
    EXPECT_EQ(spy_.opens.load(), 0);
}

TEST_F(SSHEngine, TheShellClosesBeforeTheTunnel) {
    std::mutex m;
    QStringList order;
    // Opening stays with the real core, and only the close is wrapped to note its turn. The lambda
    // refers to locals of this test, which TearDown accounts for by restoring the functions.
    SSHTunnelPool::setCoreFunctions(SSHTunnelPool::CoreFunctions{QXSSHTunnelOpen, [&](int64_t h) {
                                                                     {
                                                                         std::lock_guard hold(m);
                                                                         order.append(QStringLiteral("tunnel"));
                                                                     }
                                                                     QXSSHTunnelClose(h);
                                                                 }});
    Core core = spy_.wrapping();
    // Replaces the spy's own close, so the order is noted here and the real shell is still closed.
    core.close = [&](int64_t h) {
        {
            std::lock_guard hold(m);
            order.append(QStringLiteral("shell"));
        }
        QXSSHShellClose(h);
    };
    ConnectorRequest r = request();
    r.tunnel = jump();
    // With the target's key pinned the login succeeds, so there are both a shell and a tunnel to
    // close.
    r.fields.pinnedCertSHA256 = hostKey_.pin();
    EXPECT_TRUE(run(r, core).success);
    std::lock_guard hold(m);
    // The shell's connection runs through the tunnel. Closed the other way round, the tunnel would
    // cut the connection while the shell was still using it.
    EXPECT_EQ(order, (QStringList{QStringLiteral("shell"), QStringLiteral("tunnel")}));
}

}  // namespace ssh_connector_engine_test
