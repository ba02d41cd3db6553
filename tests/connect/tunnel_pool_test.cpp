/*
 * Runs the tunnel pool against a scripted core in place of the network. A test queues raw replies,
 * opens a tunnel, and compares the result, the connection log, the analytics events and the pin
 * specs the core was given. The fixture installs the scripted functions, a private known_hosts
 * path and a recording seam, and removes them afterwards. Queued replies and recorded pin specs
 * last for a whole test, so tests with several opens clear them where a later count depends on it.
 * The last test exercises the analytics ledger directly.
 */
#include "TunnelTestSupport.h"
#include "connect/CoreReply.h"
#include "connect/ssh/HostKeyRules.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "security/KnownHosts.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <mutex>

namespace tunnel_pool_test {

using namespace tunneltest;
using SSHTunnelPool::Config;
using SSHTunnelPool::Failure;
using SSHTunnelPool::Opened;

// A scripted QXSSHTunnelOpen: hands out the queued replies in turn (none: a null reply) and
// keeps the pin spec of every call.
struct ScriptedCore {
    // Guards all the fields below. It is not recursive, so a test that holds it must not call
    // calls(), script() or openOffGui until it lets go; that is why the checks sit in their own
    // blocks.
    std::mutex mutex;
    // An entry without a value is a null reply on purpose; running out of entries gives the same
    // null.
    QList<std::optional<QByteArray>> replies;
    // One entry per call, so its size is also the call count, and clearing it sets calls() back to
    // zero.
    QStringList pinSpecs;
    QList<qint64> closed;

    int calls() {
        std::lock_guard<std::mutex> hold(mutex);
        return int(pinSpecs.size());
    }
};

class TunnelPoolStub : public ::testing::Test {
protected:
    void SetUp() override {
        since_ = QDateTime::currentDateTimeUtc();
        seam_ = recordAnalytics();
        ASSERT_TRUE(dir_.isValid());
        KnownHosts::setPathOverride(dir_.filePath(QStringLiteral("known_hosts")));
        // The functions below capture this copy by value, so they share ownership of the state and
        // do not depend on the fixture's lifetime.
        auto core = core_;
        SSHTunnelPool::setCoreFunctions(
            SSHTunnelPool::CoreFunctions{[core](const char*, const char*, const char*, const char*, const char*,
                                                const char* pinSpec, const char*, int32_t, int32_t, int32_t) -> char* {
                                             std::lock_guard<std::mutex> hold(core->mutex);
                                             // Recorded before the reply is chosen, so a call that
                                             // gets a null reply still counts.
                                             core->pinSpecs.append(QString::fromUtf8(pinSpec));
                                             if (core->replies.isEmpty()) return nullptr;
                                             const std::optional<QByteArray> reply = core->replies.takeFirst();
                                             // The reply is a local that dies on return, so the
                                             // caller gets its own heap copy.
                                             return reply ? strdup(reply->constData()) : nullptr;
                                         },
                                         [core](int64_t handle) {
                                             std::lock_guard<std::mutex> hold(core->mutex);
                                             core->closed.append(handle);
                                         }});
    }
    // The core functions, the path and the seam are process-wide; leaving them set would carry
    // this script into the next test.
    void TearDown() override {
        SSHTunnelPool::setCoreFunctions(std::nullopt);
        KnownHosts::setPathOverride(std::nullopt);
        AnalyticsSeam::install(nullptr);
    }
    // Adds to the queue and does not replace it. Replies an open did not use go to the next one.
    void script(std::initializer_list<std::optional<QByteArray>> replies) {
        std::lock_guard<std::mutex> hold(core_->mutex);
        for (const auto& r : replies) core_->replies.append(r);
    }
    // Port 22 lets known_hosts lines name the bare host, and it is the port that lines() adds to
    // the host when it looks up the log.
    Config config(const QString& host) const {
        Config c;
        c.host = host;
        c.port = 22;
        c.username = QStringLiteral("u");
        c.secret = QStringLiteral("pw");
        return c;
    }
    QList<ConnectionLog::Entry> lines(const QString& host) {
        return orveltest::connectionLogLines(host + QStringLiteral(":22"), since_);
    }

    QDateTime since_;
    std::shared_ptr<RecordingSeam> seam_;
    std::shared_ptr<ScriptedCore> core_ = std::make_shared<ScriptedCore>();
    QTemporaryDir dir_;
};

// Replies and how they read: outcome, log error and address, analytics.
TEST_F(TunnelPoolStub, RepliesBecomeResultsLogLinesAndAnalytics) {
    // One reply and what it must lead to in three places: the returned result, the log line and
    // the analytics events.
    struct Case {
        const char* name;
        std::optional<QByteArray> reply;
        // A reply that reports an untrusted certificate but has no hostKey gives a Failure and not
        // a TrustChallenge, since there is no fingerprint to show.
        SSHTunnelPool::Result want;
        // The log joins error and hint into one text, while the result keeps them apart: "E" and
        // "H" are logged as "E: H", and a hint alone is logged as "H".
        std::optional<QString> logError;
        std::optional<QString> address;
        // Follows the reply's own ok and not the result: {"ok":true} without a handle is a Failure
        // to the caller, yet it is logged as ok and sends SSHTunnelOpened.
        bool logOk;
        // Empty for replies that could not be read and for an untrusted key; neither sends an
        // event.
        QStringList events;
    };
    const QString ok = QStringLiteral("SSHTunnelOpened"), failed = QStringLiteral("SSHTunnelFailed");
    const QString key(64, u'a');
    // The first six replies are unusable as a whole: null, broken JSON, no ok, or a known field of
    // the wrong type. One bad field is enough, as with kexStarted given as a number beside a valid
    // error. A field the reader does not know, like x, is ignored.
    const std::vector<Case> cases = {
        {"null",
         std::nullopt,
         Failure{"SSH core returned nothing or invalid data", std::nullopt},
         QStringLiteral("the SSH core returned nothing"),
         std::nullopt,
         false,
         {}},
        {"not json",
         QByteArray("{ok"),
         Failure{"SSH core returned nothing or invalid data", std::nullopt},
         QStringLiteral("the SSH core returned nothing"),
         std::nullopt,
         false,
         {}},
        {"no ok",
         QByteArray(R"({"error":"E"})"),
         Failure{"SSH core returned nothing or invalid data", std::nullopt},
         QStringLiteral("the SSH core returned nothing"),
         std::nullopt,
         false,
         {}},
        {"ok as text",
         QByteArray(R"({"ok":"yes","handle":1,"localPort":2})"),
         Failure{"SSH core returned nothing or invalid data", std::nullopt},
         QStringLiteral("the SSH core returned nothing"),
         std::nullopt,
         false,
         {}},
        {"handle as text",
         QByteArray(R"({"ok":true,"handle":"1","localPort":2})"),
         Failure{"SSH core returned nothing or invalid data", std::nullopt},
         QStringLiteral("the SSH core returned nothing"),
         std::nullopt,
         false,
         {}},
        {"kexStarted as number",
         QByteArray(R"({"ok":false,"error":"E","kexStarted":1})"),
         Failure{"SSH core returned nothing or invalid data", std::nullopt},
         QStringLiteral("the SSH core returned nothing"),
         std::nullopt,
         false,
         {}},
        {"success, hint, unlisted key",
         QByteArray(R"({"ok":true,"handle":7,"localPort":4000,"hint":"H","x":[1]})"),
         Opened{7, "127.0.0.1", 4000, std::nullopt},
         std::nullopt,
         std::nullopt,
         true,
         {ok}},
        {"ok without handle",
         QByteArray(R"({"ok":true})"),
         Failure{"Tunnel failed", std::nullopt},
         std::nullopt,
         std::nullopt,
         true,
         {ok}},
        {"error and hint",
         QByteArray(R"({"ok":false,"error":"E","hint":"H"})"),
         Failure{"E", QStringLiteral("H")},
         QStringLiteral("E: H"),
         std::nullopt,
         false,
         {failed}},
        {"hint only",
         QByteArray(R"({"ok":false,"hint":"H"})"),
         Failure{"Tunnel failed", QStringLiteral("H")},
         QStringLiteral("H"),
         std::nullopt,
         false,
         {failed}},
        {"dial tcp",
         QByteArray(R"({"ok":false,"error":"dial tcp 10.0.0.1:22: connect: connection refused"})"),
         Failure{"dial tcp 10.0.0.1:22: connect: connection refused", std::nullopt},
         QStringLiteral("dial tcp 10.0.0.1:22: connect: connection refused"),
         QStringLiteral("10.0.0.1:22"),
         false,
         {failed}},
        {"arrow v6",
         QByteArray(R"({"ok":false,"error":"x ->[::1]:2222 y"})"),
         Failure{"x ->[::1]:2222 y", std::nullopt},
         QStringLiteral("x ->[::1]:2222 y"),
         QStringLiteral("[::1]:2222"),
         false,
         {failed}},
        {"remoteAddress wins",
         QByteArray(R"({"ok":false,"error":"dial tcp 10.0.0.1:22: x","remoteAddress":"192.0.2.9:22"})"),
         Failure{"dial tcp 10.0.0.1:22: x", std::nullopt},
         QStringLiteral("dial tcp 10.0.0.1:22: x"),
         QStringLiteral("192.0.2.9:22"),
         false,
         {failed}},
        {"no address",
         QByteArray(R"({"ok":false,"error":"dial tcp host.example:22: x"})"),
         Failure{"dial tcp host.example:22: x", std::nullopt},
         QStringLiteral("dial tcp host.example:22: x"),
         std::nullopt,
         false,
         {failed}},
        {"untrusted without hostKey",
         QByteArray(R"({"ok":false,"error":"Host key not trusted","hint":"H","errorKind":"untrustedCertificate"})"),
         Failure{"Host key not trusted", QStringLiteral("H")},
         QStringLiteral("Host key not trusted: H"),
         std::nullopt,
         false,
         {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A host of its own for each case keeps the log lookup below at one line, although since_
        // covers the whole test.
        const QString host = QStringLiteral("reply%1.test").arg(n++);
        seam_->events.clear();
        // The ledger stops sending after five failures, and six cases here expect SSHTunnelFailed.
        // Without the reset the sixth would find no event.
        SSHAnalyticsLedger::shared().resetCounts();
        // One reply for one open, so the queue is empty again when the next case starts.
        script({c.reply});
        const SSHTunnelPool::Result got = openOffGui(config(host), QStringLiteral("db"), 5432, 5);
        EXPECT_EQ(got, c.want);
        const auto log = lines(host);
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log[0].error, c.logError);
        EXPECT_EQ(log[0].address, c.address);
        EXPECT_EQ(log[0].ok, c.logOk);
        EXPECT_EQ(log[0].kind, QStringLiteral("tunnel"));
        EXPECT_EQ(log[0].detail, QStringLiteral("jump host to db:5432"));
        EXPECT_EQ(seam_->names(), c.events);
    }
}

// A success without a port cannot be used: its tunnel is closed rather than left open.
TEST_F(TunnelPoolStub, UnusableSuccessIsClosed) {
    script({QByteArray(R"({"ok":true,"handle":9})")});
    EXPECT_EQ(openOffGui(config(QStringLiteral("noport.test")), QStringLiteral("db"), 1, 5),
              SSHTunnelPool::Result(Failure{"Tunnel failed", std::nullopt}));
    std::lock_guard<std::mutex> hold(core_->mutex);
    // The handle has been closed by the time the open returns. The caller gets a Failure without a
    // handle and could not close it.
    EXPECT_EQ(core_->closed, QList<qint64>{9});
}

// Trust challenges and the analytics they send.
TEST_F(TunnelPoolStub, TrustChallenges) {
    const QString key(64, u'b');
    Config pinned = config(QStringLiteral("trust.test"));
    // Differs from the key in the reply, so the challenge can be checked for carrying both: the
    // new key as fingerprint, this one as previousPin.
    pinned.pinnedHostKey = QString(64, u'c');
    script({QByteArray(R"({"ok":false,"error":"Host key has changed","errorKind":"certificateChanged","hostKey":")" +
                       key.toUtf8() + R"("})")});
    const auto changed = openOffGui(pinned, QStringLiteral("db"), 1, 5);
    const auto* c = std::get_if<TrustChallenge>(&changed);
    ASSERT_TRUE(c);
    // This reply has no keyType, so a general name is used. The next reply has one, and it becomes
    // the issuer.
    EXPECT_EQ(c->issuer, QStringLiteral("SSH host key"));
    EXPECT_EQ(c->host, QStringLiteral("trust.test"));
    EXPECT_EQ(c->subject, QStringLiteral("trust.test"));
    EXPECT_EQ(c->expires, QString());
    EXPECT_EQ(c->fingerprintSHA256, key);
    EXPECT_EQ(c->previousPin, pinned.pinnedHostKey);
    // A source is given for a previous pin that comes from known_hosts; this one was stored in the
    // config.
    EXPECT_EQ(c->previousPinSource, std::nullopt);
    EXPECT_EQ(seam_->names(), QStringList{QStringLiteral("SSHTunnelFailed")});
    // No known_hosts file is written in this test, so there is no listed key to retry with and the
    // core is called once.
    EXPECT_EQ(core_->calls(), 1);

    // Untrusted: no previous pin, no analytics.
    seam_->events.clear();
    script({QByteArray(R"({"ok":false,"errorKind":"untrustedCertificate","keyType":"ssh-ed25519","hostKey":")" +
                       key.toUtf8() + R"("})")});
    const auto untrusted = openOffGui(pinned, QStringLiteral("db"), 1, 5);
    ASSERT_TRUE(std::holds_alternative<TrustChallenge>(untrusted));
    EXPECT_EQ(std::get<TrustChallenge>(untrusted).issuer, QStringLiteral("ssh-ed25519"));
    // The config still holds the pin from above. The reply's errorKind decides whether a previous
    // pin is reported, not the presence of a pin.
    EXPECT_EQ(std::get<TrustChallenge>(untrusted).previousPin, std::nullopt);
    EXPECT_TRUE(seam_->names().isEmpty());
}

// The known_hosts retry: once, with the listed fingerprint alone; the second reply wins unless
// it is no reply.
TEST_F(TunnelPoolStub, KnownHostsRetryRunsOnceWithTheListedKey) {
    auto blob = [](char c) { return QByteArray(51, c); };
    // A fingerprint is the SHA-256 of the raw key blob, the same bytes that known_hosts holds as
    // base64, so both forms come from one value.
    auto hex = [](const QByteArray& b) -> QString {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
    };
    const QByteArray a = blob('a'), b = blob('b'), revoked = blob('r');
    QFile f(dir_.filePath(QStringLiteral("known_hosts")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Two usable keys of different types, and a third listed twice: once as @revoked and once as
    // an ordinary line. The ordinary line must not bring the revoked key back.
    f.write("retry.test ssh-ed25519 " + a.toBase64() + "\nretry.test ecdsa-sha2-nistp256 " + b.toBase64() +
            "\n@revoked retry.test ssh-rsa " + revoked.toBase64() + "\nretry.test ssh-rsa " + revoked.toBase64() +
            "\n");
    // Closing writes out the buffered lines; the pool reads the file by its path during the opens
    // below.
    f.close();
    auto changedTo = [](const QString& k) -> QByteArray {
        return QByteArray(
                   R"({"ok":false,"error":"Host key has changed","errorKind":"certificateChanged","hostKey":")") +
               k.toUtf8() + "\"}";
    };
    const Config c = config(QStringLiteral("retry.test"));

    // The server shows b, which is not the key of the first listed type but is in the file, so the
    // pool asks again and the second reply opens the tunnel.
    script({changedTo(hex(b)), QByteArray(R"({"ok":true,"handle":3,"localPort":4001})")});
    EXPECT_EQ(openOffGui(c, QStringLiteral("db"), 1, 5), SSHTunnelPool::Result(Opened{3, "127.0.0.1", 4001, {}}));
    {
        std::lock_guard<std::mutex> hold(core_->mutex);
        ASSERT_EQ(core_->pinSpecs.size(), 2);
        // The first call leads with the first listed key together with its type. The retry carries
        // the bare fingerprint of the key the server showed and nothing else.
        EXPECT_TRUE(core_->pinSpecs[0].startsWith(QStringLiteral("ssh-ed25519:") + hex(a)));
        EXPECT_EQ(core_->pinSpecs[1], hex(b));
        // Restarts the call count, so the total checked further down covers just the opens after
        // this point.
        core_->pinSpecs.clear();
    }
    // Both attempts are logged, the refused one and the one that opened.
    EXPECT_EQ(lines(QStringLiteral("retry.test")).size(), 2);

    // A null second reply: the first stands; a second change is never retried again.
    script({changedTo(hex(b)), std::nullopt});
    const auto first = openOffGui(c, QStringLiteral("db"), 1, 5);
    ASSERT_TRUE(std::holds_alternative<TrustChallenge>(first));
    EXPECT_EQ(std::get<TrustChallenge>(first).fingerprintSHA256, hex(b));
    // The challenge from the first reply names a, the first key in the file, as the previous pin,
    // although b is listed as well.
    EXPECT_EQ(std::get<TrustChallenge>(first).previousPin, hex(a));
    EXPECT_EQ(std::get<TrustChallenge>(first).previousPinSource, QStringLiteral("~/.ssh/known_hosts"));
    // The third reply is bait: a second retry would take it and open a tunnel.
    script({changedTo(hex(b)), changedTo(hex(a)), QByteArray(R"({"ok":true,"handle":4,"localPort":1})")});
    openOffGui(c, QStringLiteral("db"), 1, 5);
    // Two calls for the open with the null reply and two for this one, counted from the clear
    // above.
    EXPECT_EQ(core_->calls(), 4);
    {
        std::lock_guard<std::mutex> hold(core_->mutex);
        // The unused third reply would otherwise answer the next open in the loop below.
        core_->replies.clear();
    }

    // A revoked or unlisted key gets no retry; the revoked one is refused, with nothing to trust.
    for (const QString& k : {hex(revoked), QString(64, u'e')}) {
        // Calls keep adding up from here on, so each key is judged by the difference.
        const int before = core_->calls();
        script({changedTo(k)});
        const auto result = openOffGui(c, QStringLiteral("db"), 1, 5);
        // Trusting a revoked key must not be offered, so it gives a plain failure. An unlisted key
        // is still a question for the user.
        if (k == hex(revoked))
            EXPECT_EQ(result,
                      SSHTunnelPool::Result(SSHTunnelPool::Failure{HostKeyRules::revokedKeyMessage, std::nullopt}));
        else
            EXPECT_TRUE(std::holds_alternative<TrustChallenge>(result));
        EXPECT_EQ(core_->calls(), before + 1);
    }
}

// A byte that is not UTF-8 elsewhere in known_hosts (a Latin-1 comment, a Latin-1 host line for
// another host) leaves its @revoked lines in force: neither a stored pin nor a key trusted once
// of the revoked key reaches the core, and the key the server shows is refused.
TEST_F(TunnelPoolStub, ARevokedKeyStaysRevokedBesideLinesThatAreNotUTF8) {
    const QByteArray revoked(51, 'r'), other(51, 'o');
    const QString hexRevoked =
        QString::fromLatin1(QCryptographicHash::hash(revoked, QCryptographicHash::Sha256).toHex());
    const QByteArray revokedLine = "@revoked rev.test ssh-ed25519 " + revoked.toBase64() + "\n";
    // The byte \xe9 is a Latin-1 letter and, followed by a newline or a dot, not valid UTF-8. A
    // C++ hex escape takes in all hex digits after it, so keep the next character something else
    // when editing these strings.
    const QByteArray files[] = {
        "# admin: Jos\xe9\n" + revokedLine,
        "caf\xe9.test ssh-ed25519 " + other.toBase64() + "\n" + revokedLine,
        // A @revoked line for the host that cannot be read refuses any key.
        "@revoked rev.test ssh-ed25519 " + revoked.toBase64() + "\xe9\n",
    };
    // The server presents the revoked key and the core reports it as merely untrusted, so the
    // refusal has to come from the pool's own reading of known_hosts.
    const QByteArray untrusted =
        R"({"ok":false,"error":"Host key not trusted","errorKind":"untrustedCertificate","keyType":"ssh-ed25519","hostKey":")" +
        hexRevoked.toUtf8() + "\"}";
    for (const QByteArray& bytes : files) {
        SCOPED_TRACE(bytes.toStdString());
        QFile f(dir_.filePath(QStringLiteral("known_hosts")));
        // Truncating leaves the bytes of one variant alone in the file; a @revoked line left over
        // from the previous one would hide a failure.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        Config stored = config(QStringLiteral("rev.test"));
        stored.pinnedHostKey = hexRevoked;
        // The revoked key is offered as trusted in two ways: first as the pin stored in the
        // config, then as the pin argument of a single open with no stored pin.
        for (const auto& [c, once] :
             {std::pair{stored, std::optional<QString>()},
              std::pair{config(QStringLiteral("rev.test")), std::optional<QString>(hexRevoked)}}) {
            script({untrusted});
            EXPECT_EQ(openOffGui(c, QStringLiteral("db"), 1, 5, once),
                      SSHTunnelPool::Result(Failure{HostKeyRules::revokedKeyMessage, std::nullopt}));
            // Held until the end of the loop body, which comes before script() takes the lock
            // again in the next round.
            std::lock_guard<std::mutex> hold(core_->mutex);
            // The core is still called once. Its pin spec lacks the revoked fingerprint, and the
            // refusal follows from the key in the reply.
            ASSERT_EQ(core_->pinSpecs.size(), 1);
            EXPECT_FALSE(core_->pinSpecs[0].contains(hexRevoked)) << core_->pinSpecs[0].toStdString();
            // Clearing both lists lets the next round expect a single pin spec and start with its
            // own reply.
            core_->pinSpecs.clear();
            core_->replies.clear();
        }
    }
}

TEST(SSHAnalyticsLedgerTest, CapsOpenedAtThreeAndFailedAtFive) {
    auto seam = std::make_shared<RecordingSeam>();
    AnalyticsSeam::install(seam);
    // A ledger of its own starts at zero, whatever earlier tests sent through the shared one.
    SSHAnalyticsLedger ledger;
    SSHTunnelReport report;
    report.port = 2222;
    // Four opens give 3 events and seven failures give 5. The caps count separately: failures
    // still get their full five after the opened cap is reached.
    for (int i = 0; i < 4; ++i) ledger.tunnelOpened(report);
    for (int i = 0; i < 7; ++i) ledger.tunnelFailed(report);
    EXPECT_EQ(seam->names().count(QStringLiteral("SSHTunnelOpened")), 3);
    EXPECT_EQ(seam->names().count(QStringLiteral("SSHTunnelFailed")), 5);
    // The port leaves only as whether it is the default one.
    EXPECT_EQ(seam->events[0].second.value(QStringLiteral("DefaultPort")), QStringLiteral("false"));
    EXPECT_FALSE(seam->events[0].second.contains(QStringLiteral("port")));
    // There is no fixture here to remove the seam, so the test does it itself.
    AnalyticsSeam::install(nullptr);
}

}  // namespace tunnel_pool_test
