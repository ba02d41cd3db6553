/*
 * Runs the one-shot command path, SSHExec, against a real sshd peer, which also serves as its own
 * jump host; one test swaps in a stubbed core to see the raw arguments. The fixture points
 * KnownHosts at a temporary directory and builds requests that would log in, and each test then
 * spoils or changes a field or two. A dial yields a session, commands run on it, and closing it
 * also closes its tunnel. The core and tunnel hooks and the known_hosts path are shared static
 * state, so whatever a test replaces has to be put back before the next one.
 */
#include "../connect/SshOpen.h"
#include "database/SessionAwait.h"
#include "../connect/TunnelTestSupport.h"
#include "connect/CoreText.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "qx.h"
#include "security/KnownHosts.h"
#include "ssh/SSHConnectorEngine.h"
#include "ssh/SSHExec.h"
#include "connect/ssh/HostKeyRules.h"
#include "support/ConnectionLogLines.h"
#include "support/Futures.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>

namespace exec_peer_test {

using orveltest::resultOf;
using Kind = RemoteConnectOutcome::Kind;

// The core's tunnel functions with a record of every tunnel opened and closed.
class TunnelTable {
public:
    // The installed functions capture this object, so it has to be constructed before the dial it
    // should record and outlive every tunnel opened meanwhile. The destructor puts the real
    // functions back.
    TunnelTable() {
        SSHTunnelPool::setCoreFunctions(SSHTunnelPool::CoreFunctions{
            [this](const char* host, const char* user, const char* password, const char* key, const char* passphrase,
                   const char* pins, const char* remote, int32_t port, int32_t remotePort, int32_t timeout) {
                char* reply =
                    QXSSHTunnelOpen(host, user, password, key, passphrase, pins, remote, port, remotePort, timeout);
                const QJsonObject j = QJsonDocument::fromJson(reply).object();
                // A reply without a handle reads as 0 and is not recorded, so a failed open leaves
                // both lists untouched.
                if (const qint64 h = j.value(QStringLiteral("handle")).toInteger()) {
                    QMutexLocker hold(&mutex_);
                    open_.append(h);
                    ports_.append(j.value(QStringLiteral("localPort")).toInt());
                }
                // The reply was only read here, not freed: the pool still has to parse the same
                // buffer.
                return reply;
            },
            [this](int64_t handle) {
                // The real close runs first and without the lock. A handle missing from open()
                // therefore means QXSSHTunnelClose has already returned.
                QXSSHTunnelClose(handle);
                QMutexLocker hold(&mutex_);
                open_.removeAll(handle);
            }});
    }
    ~TunnelTable() { SSHTunnelPool::setCoreFunctions(std::nullopt); }
    QList<qint64> open() {
        QMutexLocker hold(&mutex_);
        return open_;
    }
    // Ports are added but not removed on close, which lets a test probe a tunnel's local port
    // after the tunnel is gone.
    QList<int> ports() {
        QMutexLocker hold(&mutex_);
        return ports_;
    }

private:
    QMutex mutex_;
    QList<qint64> open_;
    QList<int> ports_;
};

// True when something on loopback takes a TCP connection within 2 seconds; a refusal and a
// time-out both give false.
bool accepts(int port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    return s.waitForConnected(2000);
}

class ExecPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before anything dials, so that lines() can leave out log lines of earlier tests.
        since_ = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(dir_.isValid());
        // The file itself is not created here. Until a test writes it, no host key is listed and
        // trust rests on the pin in the request alone.
        KnownHosts::setPathOverride(dir_.filePath(QStringLiteral("known_hosts")));
        port_ = sshd_.port();
        pin_ = QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_.get("host_ed25519"))));
        // A pin is a SHA-256 in hex: 32 bytes, two digits each, 64 characters. Stopping here keeps
        // an unreadable key file from showing up later as a puzzling trust failure.
        ASSERT_EQ(pin_.size(), 64);
    }
    void TearDown() override {
        KnownHosts::setPathOverride(std::nullopt);
        // The spy in TimedOutCommandLosesTheSession refers to a local of that test, so it must not
        // stay installed once the test is over.
        SSHExec::setCoreFunctions(std::nullopt);
    }

    QString user() const { return QString::fromStdString(sshd_.get("user")); }
    QString password() const { return QString::fromStdString(sshd_.get("password")); }

    // The peer's user with its password, the host key pinned.
    ConnectorRequest request(const QString& name) const {
        ConnectorRequest r;
        r.kind = ConnectionKind::ssh;
        r.fields.host = QStringLiteral("127.0.0.1");
        r.fields.port = port_;
        r.fields.pinnedCertSHA256 = pin_;
        r.identity = user();
        r.secret = password();
        r.credentialType = CredentialType::usernamePassword;
        r.timeoutSeconds = 20;
        r.connectionName = name;
        return r;
    }
    // With pinned set to false the jump host's key is left unpinned, and a dial through it has to
    // ask for trust.
    SSHTunnelPool::Config jumpHost(bool pinned = true) const {
        SSHTunnelPool::Config c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = port_;
        c.username = user();
        c.secret = password();
        if (pinned) c.pinnedHostKey = pin_;
        return c;
    }
    // ASSERT macros work only in functions returning void, so a failed dial is reported here with
    // EXPECT and may return a null session. Callers check the pointer before they use it.
    std::shared_ptr<RemoteSession> dialed(const ConnectorRequest& r) {
        const RemoteConnectOutcome o = resultOf(SSHExec::dial(r));
        EXPECT_EQ(o.kind, Kind::connected) << o.message.toStdString();
        return o.session;
    }
    QList<ConnectionLog::Entry> lines(const QString& connection) const {
        return orveltest::connectionLogLinesOf(connection, since_);
    }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    QTemporaryDir dir_;
    QDateTime since_;
    QString pin_;
    int port_ = 0;
};

TEST_F(ExecPeer, CommandsRunAsTheServerReportsThem) {
    auto session = dialed(request(QStringLiteral("exec-table")));
    ASSERT_TRUE(session);

    // Waits for the result, so the commands below run one after another on the same session.
    auto run = [&](const QString& command, const QByteArray& in = {}, int cap = 262144) {
        return resultOf(SSHExec::run(session, command, in, 30, cap));
    };

    // A non-zero exit status is still a command that ran. Kind::failure is kept for commands that
    // could not be run at all, so the status has to be read from the output.
    const SSHExec::Result status = run(QStringLiteral("printf abc; printf err >&2; exit 3"));
    ASSERT_EQ(status.kind, SSHExec::Result::Kind::ran) << status.message.toStdString();
    EXPECT_EQ(status.output.exitCode, 3);
    EXPECT_EQ(status.output.stdoutData, QByteArray("abc"));
    EXPECT_EQ(status.output.stderrData, QByteArray("err"));
    EXPECT_EQ(status.output.signal, std::nullopt);
    EXPECT_FALSE(status.output.timedOut);

    // $$ is the remote shell's own process id: the shell ends itself by signal, and the name
    // arrives without the SIG prefix.
    const SSHExec::Result killed = run(QStringLiteral("kill -TERM $$"));
    ASSERT_EQ(killed.kind, SSHExec::Result::Kind::ran) << killed.message.toStdString();
    EXPECT_EQ(killed.output.signal, QStringLiteral("TERM"));

    // The values 0 to 255 include NUL and sequences that are not valid UTF-8. The comparison fails
    // if either direction treats the data as a C string or as text.
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b) everyByte.append(char(b));
    const SSHExec::Result echoed = run(QStringLiteral("cat"), everyByte);
    ASSERT_EQ(echoed.kind, SSHExec::Result::Kind::ran);
    EXPECT_EQ(echoed.output.stdoutData, everyByte);

    // The command writes 300000 bytes against a cap of 262144: the first 262144 are kept, the
    // other 37856 are dropped, and stdoutBytes still counts all 300000. The truncation flag
    // belongs to one stream, so stderr stays unmarked.
    const SSHExec::Result capped = run(QStringLiteral("head -c 300000 /dev/zero"), {}, 262144);
    ASSERT_EQ(capped.kind, SSHExec::Result::Kind::ran);
    EXPECT_EQ(capped.output.stdoutData, QByteArray(262144, '\0'));
    EXPECT_TRUE(capped.output.stdoutTruncated);
    EXPECT_EQ(capped.output.stdoutBytes, 300000);
    EXPECT_FALSE(capped.output.stderrTruncated);

    // A command of spaces only counts as no command and gives a failure, not an empty run.
    const SSHExec::Result blank = run(QStringLiteral("   "));
    EXPECT_EQ(blank.kind, SSHExec::Result::Kind::failure);
    EXPECT_EQ(blank.message, QStringLiteral("No command given"));

    SSHExec::close(session).waitForFinished();
}

// A time-out of 0 runs with 1 second; the core then ends the login, and the liveness check
// answers from the mark without asking the core.
TEST_F(ExecPeer, TimedOutCommandLosesTheSession) {
    auto session = dialed(request(QStringLiteral("exec-timeout")));
    ASSERT_TRUE(session);
    // Atomic because the core functions may be called from a thread other than the test's.
    std::atomic<int> aliveCalls = 0;
    SSHExec::CoreFunctions spy = SSHExec::coreFunctions();
    // Only the liveness call is replaced; the spy starts as a copy of the current functions, so
    // run and close still reach the real core.
    spy.alive = [&](int64_t h) {
        ++aliveCalls;
        return QXSSHClientAlive(h);
    };
    SSHExec::setCoreFunctions(spy);

    EXPECT_TRUE(resultOf(SSHExec::isAlive(session)));
    // The baseline: a healthy session does ask the core. The same count after the time-out then
    // proves that the second check did not.
    EXPECT_EQ(aliveCalls, 1);

    QElapsedTimer clock;
    clock.start();
    const SSHExec::Result r = resultOf(SSHExec::run(session, QStringLiteral("sleep 30"), {}, 0, 262144));
    // The limit lies well below the 30 seconds of the sleep, so the test cannot pass by waiting
    // for the command to end.
    EXPECT_LT(clock.elapsed(), 15000);
    ASSERT_EQ(r.kind, SSHExec::Result::Kind::ran) << r.message.toStdString();
    // A time-out is reported as a run with timedOut set and exit code -1, since no exit status
    // ever came. Code that looks at the kind alone would take it for a finished command.
    EXPECT_TRUE(r.output.timedOut);
    EXPECT_EQ(r.output.exitCode, -1);
    EXPECT_TRUE(session->isLost());
    EXPECT_FALSE(resultOf(SSHExec::isAlive(session)));
    EXPECT_EQ(aliveCalls, 1);
    SSHExec::close(session).waitForFinished();
}

// The user comes from the host field only when the request names none; the log line tells the
// connection and the address reached.
TEST_F(ExecPeer, UserFromTheHostField) {
    ConnectorRequest r = request(QStringLiteral("exec-user-in-host"));
    r.fields.host = user() + QStringLiteral("@127.0.0.1");
    r.identity.reset();
    auto session = dialed(r);
    ASSERT_TRUE(session);
    // The last argument, the output cap, is 0 here and the output still arrives, so 0 does not
    // mean that nothing is kept.
    EXPECT_EQ(resultOf(SSHExec::run(session, QStringLiteral("id -un"), {}, 30, 0)).output.stdoutData,
              user().toUtf8() + "\n");
    SSHExec::close(session).waitForFinished();

    const QString other = QString::fromStdString(sshd_.get("notty_user"));
    // The host field still names the first user, so the output of id shows which of the two names
    // was used for the login.
    r.identity = other;
    r.connectionName = QStringLiteral("exec-identity-wins");
    session = dialed(r);
    ASSERT_TRUE(session);
    EXPECT_EQ(resultOf(SSHExec::run(session, QStringLiteral("id -un"), {}, 30, 0)).output.stdoutData,
              other.toUtf8() + "\n");
    SSHExec::close(session).waitForFinished();

    const auto log = lines(QStringLiteral("exec-user-in-host"));
    // The second dial ran under another connection name, so exactly one line is left for this one.
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].event, QStringLiteral("login"));
    EXPECT_EQ(log[0].kind, QStringLiteral("exec"));
    EXPECT_EQ(log[0].server, QStringLiteral("127.0.0.1:%1").arg(port_));
    EXPECT_EQ(log[0].address, QStringLiteral("127.0.0.1:%1").arg(port_));
    EXPECT_EQ(log[0].ok, true);
    EXPECT_EQ(log[0].origin, QStringLiteral("app"));
    EXPECT_EQ(log[0].detail, std::nullopt);
}

// A refused login carries the core's own words, which the pool sorts by.
TEST_F(ExecPeer, RefusedLoginPassesTheCoreText) {
    ConnectorRequest r = request(QStringLiteral("exec-refused"));
    // The host key stays pinned correctly, which leaves the password as the only reason for a
    // refusal.
    r.secret = QStringLiteral("not the password");
    const RemoteConnectOutcome o = resultOf(SSHExec::dial(r));
    ASSERT_EQ(o.kind, Kind::failure);

    // The expected text is fetched by making the same refused login directly through the core, so
    // the test holds no wording of its own that could drift from the core's.
    const QJsonObject direct = resultOf(CoreCallExecutor::shared().submit(
        [&] {
            // The temporaries from toUtf8() live until the end of this full expression, so their
            // constData() pointers hold for the whole call.
            char* reply = QXSSHClientOpen("127.0.0.1", user().toUtf8().constData(), "not the password", "", "",
                                          pin_.toUtf8().constData(), port_, 20);
            const QJsonObject j = QJsonDocument::fromJson(reply).object();
            // The reply is a C allocation owned by the caller. The JSON object has its own copy of
            // the data, so it can be freed before returning.
            std::free(reply);
            return j;
        },
        CoreCallPriority::userInitiated));
    EXPECT_EQ(o.message, direct.value(QStringLiteral("error")).toString());
    EXPECT_FALSE(o.message.isEmpty());
    // The hint is optional in the core's reply. Its absence has to come out as nullopt, not as an
    // empty string.
    if (direct.contains(QStringLiteral("hint")))
        EXPECT_EQ(o.hint, direct.value(QStringLiteral("hint")).toString());
    else
        EXPECT_EQ(o.hint, std::nullopt);
    const auto log = lines(QStringLiteral("exec-refused"));
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].ok, false);
    EXPECT_TRUE(log[0].error && log[0].error->startsWith(o.message));
}

// Through a jump host whose target refuses the login: the tunnel is closed before the answer.
TEST_F(ExecPeer, JumpHostTunnelClosedWhenTheTargetRefuses) {
    TunnelTable tunnels;
    ConnectorRequest r = request(QStringLiteral("exec-jump-refused"));
    r.tunnel = jumpHost();
    // Only the target's password is spoiled. The jump host logs in with the secret in its own
    // config, so the tunnel does come up first.
    r.secret = QStringLiteral("not the password");
    const RemoteConnectOutcome o = resultOf(SSHExec::dial(r));
    ASSERT_EQ(o.kind, Kind::failure) << o.message.toStdString();
    // Shows that a tunnel really was opened; without this, the empty list below would also pass if
    // none had ever existed.
    ASSERT_EQ(tunnels.ports().size(), 1);
    EXPECT_TRUE(tunnels.open().isEmpty());
    // Asks the network as well as the record: the local forward must have stopped listening by the
    // time the dial has answered.
    EXPECT_FALSE(accepts(tunnels.ports().first()));

    const auto log = lines(QStringLiteral("exec-jump-refused"));
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].detail, QStringLiteral("via jump host 127.0.0.1"));
    EXPECT_EQ(log[0].server, QStringLiteral("127.0.0.1:%1").arg(port_));
    EXPECT_EQ(log[0].ok, false);

    // A good login through the same jump host keeps its tunnel until the session closes.
    r.secret = password();
    r.connectionName = QStringLiteral("exec-jump-ok");
    auto session = dialed(r);
    ASSERT_TRUE(session);
    // The session carries the handle of its tunnel, and it must be the one tunnel still open.
    ASSERT_TRUE(session->tunnelHandle());
    EXPECT_EQ(tunnels.open(), QList<qint64>{*session->tunnelHandle()});
    EXPECT_EQ(resultOf(SSHExec::run(session, QStringLiteral("printf via"), {}, 30, 0)).output.stdoutData,
              QByteArray("via"));
    const auto okLine = lines(QStringLiteral("exec-jump-ok"));
    ASSERT_EQ(okLine.size(), 1);
    // Behind a tunnel the core sees only the local forward, so the log leaves the address empty
    // instead of naming a misleading one.
    EXPECT_EQ(okLine[0].address, std::nullopt);
    // The wait matters: the tunnel is closed as part of closing the session, and the list is read
    // straight afterwards.
    SSHExec::close(session).waitForFinished();
    EXPECT_TRUE(tunnels.open().isEmpty());
}

// An untrusted jump host hands back its own challenge and logs no exec line; an untrusted
// target behind it names the target, not the local forward.
TEST_F(ExecPeer, ChallengesThroughAJumpHost) {
    TunnelTable tunnels;
    ConnectorRequest r = request(QStringLiteral("exec-jump-untrusted"));
    r.tunnel = jumpHost(false);
    RemoteConnectOutcome o = resultOf(SSHExec::dial(r));
    ASSERT_EQ(o.kind, Kind::needsTrust) << o.message.toStdString();
    // Jump host and target are the same server here, so the fingerprint cannot tell whose
    // challenge this is. The subject does: the plain host for the jump host, the longer "via jump
    // host" form for the target further down.
    EXPECT_EQ(o.challenge->fingerprintSHA256, pin_);
    EXPECT_EQ(o.challenge->subject, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(lines(QStringLiteral("exec-jump-untrusted")).isEmpty());

    r = request(QStringLiteral("exec-target-untrusted"));
    r.tunnel = jumpHost();
    // Now the jump host is pinned and the target is not, so the tunnel opens and the trust
    // question comes from the login behind it.
    r.fields.pinnedCertSHA256.reset();
    o = resultOf(SSHExec::dial(r));
    ASSERT_EQ(o.kind, Kind::needsTrust) << o.message.toStdString();
    EXPECT_EQ(o.challenge->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(o.challenge->subject, QStringLiteral("127.0.0.1:%1 via jump host 127.0.0.1").arg(port_));
    EXPECT_EQ(o.challenge->fingerprintSHA256, pin_);
    // Nothing was trusted before, so this is a first meeting and not a changed key.
    EXPECT_EQ(o.challenge->previousPin, std::nullopt);
    // A trust question ends the attempt like a failure does: no tunnel is kept waiting for the
    // user's answer.
    EXPECT_TRUE(tunnels.open().isEmpty());
    EXPECT_EQ(lines(QStringLiteral("exec-target-untrusted")).size(), 1);
}

// What the core is handed, against a stub: the clamped time-out, empty standard input as an
// empty text, port 22 when none is set; and no host, no call and no line.
TEST_F(ExecPeer, WhatTheCoreReceives) {
    struct Seen {
        QList<int> timeouts;
        QList<QByteArray> stdins;
        QList<int> ports;
    };
    // The stubs hold shared pointers, so the record and its mutex stay valid for as long as the
    // stubs are installed.
    auto seen = std::make_shared<Seen>();
    auto mutex = std::make_shared<QMutex>();
    SSHExec::setCoreFunctions(SSHExec::CoreFunctions{
        [seen, mutex](const char*, const char*, const char*, const char*, const char*, const char*, int32_t port,
                      int32_t) -> char* {
            QMutexLocker hold(mutex.get());
            seen->ports.append(port);
            return nullptr;
        },
        [seen, mutex](int64_t, const char* command, const char* in, int32_t timeout, int32_t) -> char* {
            QMutexLocker hold(mutex.get());
            seen->timeouts.append(timeout);
            seen->stdins.append(QByteArray(in));
            // One agreed command word makes the stub answer with a lost session; other commands
            // succeed.
            if (QByteArray(command) == "lost")
                return strdup(R"({"ok":false,"error":"The SSH connection was closed","sessionLost":true})");
            // Replies are copied with strdup because the receiver frees them; a string literal
            // must not be passed to free().
            return strdup(R"({"ok":true})");
        },
        [](int64_t) -> int64_t { return 1; }, [](int64_t) {}});

    // Built directly instead of dialled, so no login reaches the stub and the port list stays
    // empty until the dial further down.
    auto session = std::make_shared<RemoteSession>(ConnectorRequest{}, 5);
    for (qint64 t : {qint64(3600), qint64(0), qint64(-4), qint64(42)})
        EXPECT_EQ(resultOf(SSHExec::run(session, QStringLiteral("true"), {}, t, 0)).kind, SSHExec::Result::Kind::ran);
    // The time-out is held between 1 and 600 seconds: 3600 becomes 600, 0 and -4 become 1, and 42
    // passes unchanged.
    EXPECT_EQ(seen->timeouts, (QList<int>{600, 1, 1, 42}));
    EXPECT_EQ(seen->stdins, (QList<QByteArray>(4, QByteArray())));

    // A command cut at a NUL would be another command: refused before the core sees it.
    const SSHExec::Result cut = resultOf(
        SSHExec::run(session, QStringLiteral("echo safe") + QChar(u'\0') + QStringLiteral("; rm -rf x"), {}, 5, 0));
    EXPECT_EQ(cut.kind, SSHExec::Result::Kind::failure);
    EXPECT_EQ(cut.message, QStringLiteral("The command contains a NUL character"));
    // Still the four calls from the loop: the refused command did not add one.
    EXPECT_EQ(seen->timeouts.size(), 4);

    // A lost session is marked even when the reply is a failure.
    EXPECT_FALSE(session->isLost());
    const SSHExec::Result lost = resultOf(SSHExec::run(session, QStringLiteral("lost"), {}, 5, 0));
    EXPECT_EQ(lost.kind, SSHExec::Result::Kind::failure);
    EXPECT_EQ(lost.message, QStringLiteral("The SSH connection was closed"));
    EXPECT_TRUE(session->isLost());
    // The stub's liveness call would answer 1 for any handle, so false can only come from the mark
    // on the session.
    EXPECT_FALSE(resultOf(SSHExec::isAlive(session)));

    ConnectorRequest noPort = request(QStringLiteral("exec-no-port"));
    noPort.fields.port.reset();
    const RemoteConnectOutcome none = resultOf(SSHExec::dial(noPort));
    EXPECT_EQ(none.kind, Kind::failure);
    EXPECT_EQ(none.message, QStringLiteral("The SSH core returned nothing."));
    // The first and only dial to reach the stub, with the default port filled in. Its null reply
    // then gives the failure above, which is still logged.
    EXPECT_EQ(seen->ports, QList<int>{22});
    const auto log = lines(QStringLiteral("exec-no-port"));
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].server.endsWith(QStringLiteral(":22")));
    EXPECT_EQ(log[0].error, QStringLiteral("the SSH core returned nothing"));

    ConnectorRequest noHost = request(QStringLiteral("exec-no-host"));
    // A user and an @ with nothing after it leave an empty host, which is refused before the core
    // is called. The port list therefore stays at one entry.
    noHost.fields.host = QStringLiteral("ops@");
    const RemoteConnectOutcome empty = resultOf(SSHExec::dial(noHost));
    EXPECT_EQ(empty.kind, Kind::failure);
    EXPECT_EQ(empty.message, QStringLiteral("No host set."));
    EXPECT_EQ(empty.hint, std::nullopt);
    EXPECT_EQ(seen->ports.size(), 1);
    EXPECT_TRUE(lines(QStringLiteral("exec-no-host")).isEmpty());
}

// A key that known_hosts revokes is refused with its own message by the one-shot commands, the
// jump-host tunnels and the connection test: with nothing else listed, with another key listed
// (a changed key), and with the revoked key as the pin trusted once. Nothing offers to trust it.
TEST_F(ExecPeer, RevokedKeyIsRefusedByEveryOpener) {
    QFile pub(QString::fromStdString(sshd_.get("host_ed25519")));
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
    const QByteArray key = pub.readAll().trimmed();
    // known_hosts writes a host with a port of its own as [host]:port. The trailing space
    // separates it from the key type that follows.
    const QByteArray place = "[127.0.0.1]:" + QByteArray::number(port_) + " ";
    // An ed25519 key of no server.
    const QByteArray otherBlob = QByteArray::fromHex("0000000b7373682d6564323535313900000020") + QByteArray(32, '\x42');
    // The cases differ in what surrounds the revoked line. The last one lists the same key as good
    // first and puts a tab after the marker, so neither the order of lines nor the kind of blank
    // may decide the outcome.
    const struct {
        const char* name;
        QByteArray knownHosts;
    } files[] = {
        {"only the revoked line", "@revoked " + place + key + "\n"},
        {"another key listed", "@revoked " + place + key + "\n" + place + "ssh-ed25519 " + otherBlob.toBase64() + "\n"},
        {"listed plainly too", place + key + "\n@revoked\t" + place + key + "\n"},
    };
    const QString refused = HostKeyRules::revokedKeyMessage;
    for (const auto& f : files) {
        {
            // The inner block destroys the QFile, which flushes and closes it, before anything
            // reads the list.
            QFile k(dir_.filePath(QStringLiteral("known_hosts")));
            ASSERT_TRUE(k.open(QIODevice::WriteOnly | QIODevice::Truncate));
            k.write(f.knownHosts);
        }
        // Three files with two pin states make six rounds, and each round tries all three openers.
        // A pin equal to the revoked key must not override the revocation.
        for (const std::optional<QString>& pin : {std::optional<QString>(), std::optional<QString>(pin_)}) {
            SCOPED_TRACE(std::string(f.name) + (pin ? ", the key trusted once" : ", known_hosts alone"));
            ConnectorRequest r = request(QStringLiteral("exec-revoked"));
            r.fields.pinnedCertSHA256 = pin;
            const RemoteConnectOutcome o = resultOf(SSHExec::dial(r));
            EXPECT_EQ(o.kind, Kind::failure);
            EXPECT_EQ(o.message, refused);
            EXPECT_FALSE(o.challenge);

            // The config carries no pin of its own; the key trusted once goes in as the last
            // argument of open() instead.
            const SSHTunnelPool::Config jump = jumpHost(false);
            const auto opened = resultOf(CoreCallExecutor::shared().submit(
                [jump, pin] { return SSHTunnelPool::open(jump, QString(), 0, 20, pin); },
                CoreCallPriority::userInitiated));
            // Comparing the whole result rules out a trust challenge as well as an open tunnel,
            // and requires that no hint is set.
            EXPECT_EQ(opened, SSHTunnelPool::Result(SSHTunnelPool::Failure{refused, std::nullopt}));

            SSHConnectorEngine engine;
            const auto tested = orveltest::await(engine.test(r));
            ASSERT_TRUE(tested);
            EXPECT_FALSE(tested->success);
            EXPECT_EQ(tested->message, refused);
            EXPECT_FALSE(tested->trustChallenge);
        }
    }
}

}  // namespace exec_peer_test
