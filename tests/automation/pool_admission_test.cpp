// The session pool's admission rules with an injected clock and log: the keys sessions are
// grouped by, login pacing, cooldowns, credential holds, the failure texts and their log lines.

#include "../security/PrintQString.h"
#include "automation/pool/PoolAdmission.h"
#include "connect/LoginFailureText.h"
#include "telemetry/sessions/CallerContext.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace pool_admission_test {

namespace {

using namespace AutomationSessionPool;

// Called with no arguments this gives an SSH request for db.example on port 22. Passing
// std::nullopt leaves the host or port unset, which exercises the fallbacks. The credential ID is
// fixed, so signature tests can look for its exact text.
ConnectorRequest request(const std::optional<QString>& host = QStringLiteral("db.example"),
                         std::optional<int> port = 22) {
    ConnectorRequest r;
    r.kind = ConnectionKind::ssh;
    r.fields.host = host;
    r.fields.port = port;
    r.identity = QStringLiteral("deploy");
    r.secret = QStringLiteral("pw");
    r.credentialID = QUuid(QStringLiteral("{0b5c1a2e-1111-4222-8333-444455556666}"));
    r.connectionName = QStringLiteral("Prod box");
    return r;
}

// A PoolAdmission whose time stands still until advance() moves it and whose log lines land in a
// list. Both lambdas hold this, so a copied Fixture would go on reading the clock and filling the
// list of the one it was copied from.
struct Fixture {
    // 14:05:00 in the local zone, as the messages show it.
    QDateTime now = QDateTime(QDate(2026, 12, 18), QTime(14, 5, 0), QTimeZone::systemTimeZone());
    QList<ConnectionLog::Entry> lines;
    PoolAdmission admission{AdmissionConfig{}, [this] { return now; },
                            [this](const ConnectionLog::Entry& e) { lines.append(e); }};
    // The step is cut to whole milliseconds, so 0.6 s moves the clock by 600 ms. The admission
    // sees the new time at its next call, because it asks the lambda for the time and holds no
    // copy of now.
    void advance(double seconds) { now = now.addMSecs(qint64(seconds * 1000)); }
};

}  // namespace

TEST(PoolAdmissionKeys, HostKeySignatureAndFuseKey) {
    // The key is the host, trimmed and in lower case, then a bar and the port. A user name before
    // the host is dropped, so logins of different users to one machine share a key.
    EXPECT_EQ(hostKey(request(QStringLiteral(" user@DB-01 "), 2222)), QStringLiteral("db-01|2222"));
    // Everything up to the last @ goes, not just up to the first, and an unset port counts as 22.
    EXPECT_EQ(hostKey(request(QStringLiteral("a@b@Host\t"), std::nullopt)), QStringLiteral("host|22"));
    // A missing host gives an empty first part instead of a failure, so such requests all share
    // one key per port.
    EXPECT_EQ(hostKey(request(std::nullopt, std::nullopt)), QStringLiteral("|22"));
    // The colons of an IPv6 address stay as they are. With a bar before the port, the address and
    // the port can still be told apart.
    EXPECT_EQ(hostKey(request(QStringLiteral("fe80::1"), 22)), QStringLiteral("fe80::1|22"));
    // Blanks of every kind go; line breaks stay.
    EXPECT_EQ(hostKey(request(QStringLiteral("\u00A0\u2003Db\u3000"), 22)), QStringLiteral("db|22"));
    EXPECT_EQ(hostKey(request(QStringLiteral(" db\n"), 22)), QStringLiteral("db\n|22"));

    const ConnectorRequest base = request();
    ConnectorRequest otherSecret = base;
    otherSecret.secret = QStringLiteral("different");
    otherSecret.keyPassphrase = QStringLiteral("phrase");
    EXPECT_EQ(signature(base), signature(otherSecret)) << "secrets are no part of it";

    SSHTunnelPool::Config jump{
        QStringLiteral("jump"), 22, QStringLiteral("u"), false, QString(), QString(), QStringLiteral("ab"),
        QUuid::createUuid()};
    // The tunnel is set before the changes run, because most of the tunnel lambdas write through
    // r.tunnel and need a value there.
    ConnectorRequest viaJump = base;
    viaJump.tunnel = jump;
    // Each change is applied alone to a fresh copy of viaJump and must give another signature. A
    // field missing from the signature would put requests with different settings under one key,
    // so a new field that matters to a session belongs in this list.
    const std::function<void(ConnectorRequest&)> changes[] = {
        [](ConnectorRequest& r) { r.fields.database = QStringLiteral("x"); },
        [](ConnectorRequest& r) { r.fields.port = 2200; },
        [](ConnectorRequest& r) { r.kind = ConnectionKind::sftp; },
        [](ConnectorRequest& r) { r.identity = QStringLiteral("root"); },
        [](ConnectorRequest& r) { r.credentialID = QUuid::createUuid(); },
        [](ConnectorRequest& r) { r.timeoutSeconds = 30; },
        [](ConnectorRequest& r) { r.tunnel->host = QStringLiteral("jump2"); },
        [](ConnectorRequest& r) { r.tunnel->port = 2222; },
        [](ConnectorRequest& r) { r.tunnel->username = QStringLiteral("v"); },
        [](ConnectorRequest& r) { r.tunnel->usesKey = true; },
        [](ConnectorRequest& r) { r.tunnel->pinnedHostKey = QStringLiteral("cd"); },
        [](ConnectorRequest& r) { r.tunnel->secretRef = QUuid::createUuid(); },
        [](ConnectorRequest& r) { r.tunnel.reset(); },
    };
    int n = 0;
    for (const auto& change : changes) {
        ConnectorRequest changed = viaJump;
        change(changed);
        EXPECT_NE(signature(changed), signature(viaJump)) << "change " << n++;
    }
    // The jump host's own secret is left out as well, while its secretRef counts: which credential
    // is used matters, its content does not.
    ConnectorRequest tunnelSecret = viaJump;
    tunnelSecret.tunnel->secret = QStringLiteral("other");
    EXPECT_EQ(signature(tunnelSecret), signature(viaJump));
    // IDs appear in upper case and without braces, although the request was built from a
    // lower-case one in braces.
    EXPECT_TRUE(signature(base).contains(QStringLiteral("0B5C1A2E-1111-4222-8333-444455556666")));
    ConnectorRequest namedJump = viaJump;
    namedJump.tunnel->secretRef = QUuid(QStringLiteral("{0b5c1a2e-2222-4222-8333-444455556666}"));
    EXPECT_TRUE(signature(namedJump).contains(QStringLiteral(":0B5C1A2E-2222-4222-8333-444455556666")));
    // U+001F stands between the two parts. A credential hold thus belongs to one host together
    // with one set of settings, while pacing and cooldowns go by the host key alone.
    EXPECT_EQ(fuseKey(base), hostKey(base) + QChar(0x1F) + signature(base));
}

TEST(PoolAdmissionRules, PacingAndCooldowns) {
    Fixture f;
    const QString host = QStringLiteral("db|22");
    EXPECT_EQ(f.admission.reserveDialSlot(host), 0);
    // Each reservation for a host falls 1.5 s after the one before. The clock does not move here,
    // so three logins at once are told to wait 0, 1.5 and 3 s.
    EXPECT_EQ(f.admission.reserveDialSlot(host), 1.5);
    EXPECT_EQ(f.admission.reserveDialSlot(host), 3);
    EXPECT_EQ(f.admission.reserveDialSlot(QStringLiteral("other|22")), 0);

    // Reserving slots has already made a record for this host, but a record alone is no cooldown.
    EXPECT_FALSE(f.admission.cooldownRemaining(host));
    QList<double> cooldowns;
    // The length doubles with each failure in a row, from 60 s up to a cap: after 480 s the next
    // would be 960 s, which is held to 900.
    for (int i = 0; i < 6; ++i) cooldowns << f.admission.startCooldown(host);
    EXPECT_EQ(cooldowns, (QList<double>{60, 120, 240, 480, 900, 900}));
    f.admission.noteSuccess(host);
    EXPECT_EQ(f.admission.host(host)->failures, 0);
    EXPECT_TRUE(f.admission.cooldownRemaining(host)) << "a success leaves the cooldown as it was";
    // The count starts over after the success, and the new 60 s replaces the 900 s still running.
    // Were the longer one kept, the check after advance(60) would still find 840 s left.
    EXPECT_EQ(f.admission.startCooldown(host), 60);
    f.advance(60);
    EXPECT_FALSE(f.admission.cooldownRemaining(host));
}

// 59.4 s left: the message rounds to 59, the log rounds up to 60, the retry time is exact.
TEST(PoolAdmissionRules, AHostInCooldownIsRefusedWithItsRetryTime) {
    // Both rows end at 14:06:00, since the cooldown starts at 14:05:00 and lasts 60 s. Only the
    // rounding of the seconds in the message differs: 59.4 goes down and 59.5 goes up.
    const struct {
        double left;
        const char* message;
    } cases[] = {
        {59.4, "db.example stopped answering a moment ago, so Orvel is not dialing it again yet. Retry in 59 s (after "
               "14:06:00)."},
        {59.5, "db.example stopped answering a moment ago, so Orvel is not dialing it again yet. Retry in 60 s (after "
               "14:06:00)."},
    };
    for (const auto& row : cases) {
        Fixture f;
        const ConnectorRequest r = request();
        f.admission.startCooldown(hostKey(r));
        f.advance(60 - row.left);
        const std::optional<AdmissionFailure> refused = f.admission.checkCooldown(r);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->message, QString::fromUtf8(row.message));
        EXPECT_EQ(refused->hint, QString::fromUtf16(cooldownHint));
        ASSERT_TRUE(refused->retryAfter);
        // The time left is worked out in floating point, hence a tolerance where the whole numbers
        // of other tests are compared exactly.
        EXPECT_NEAR(*refused->retryAfter, row.left, 1e-9);
        ASSERT_EQ(f.lines.size(), 1);
        EXPECT_EQ(f.lines[0].event, QStringLiteral("heldOff"));
        EXPECT_EQ(f.lines[0].seconds, 60);
        EXPECT_EQ(f.lines[0].detail, QStringLiteral("cooldown"));
        EXPECT_EQ(f.lines[0].server, QStringLiteral("db.example:22"));
        EXPECT_EQ(f.lines[0].connection, QStringLiteral("Prod box"));
        // An ssh request is logged under the kind "exec". The origin is "app" because no caller
        // scope is active in this test.
        EXPECT_EQ(f.lines[0].kind, QStringLiteral("exec"));
        EXPECT_EQ(f.lines[0].origin, QStringLiteral("app"));
    }
}

TEST(PoolAdmissionRules, FailedLoginsTakeTheFirstRuleThatApplies) {
    Fixture f;
    // Host and port are both unset, so the texts below show the fallbacks: "the server" in the
    // message, ":22" in the log line and port 22 in the cooldown notice.
    ConnectorRequest r = request(std::nullopt, std::nullopt);
    r.kind = ConnectionKind::sftp;
    // Counts how often the digest is asked for. It has to stay at 1 to the end of this fixture's
    // part, since only the refused sign-in needs one.
    int digests = 0;
    const auto digest = [&] {
        ++digests;
        return QStringLiteral("d1");
    };

    // Rule 1: a refused sign-in holds the credential and pauses nothing.
    {
        // While this scope lives, log lines carry its name as caller and "automation" as origin.
        // It ends with the block, after the line checked below was written.
        ConnectionLog::TaskCallerScope scope(QStringLiteral("agent-7"));
        const auto held = f.admission.failedLogin(r, QStringLiteral("handshake failed: unable to authenticate"),
                                                  std::nullopt, digest);
        EXPECT_EQ(held.verdict, PoolAdmission::Verdict::credentialHeld);
        EXPECT_EQ(
            held.failure.message,
            QStringLiteral("handshake failed: unable to authenticate\nOrvel will not sign in with this credential on "
                           "this server again until 14:15:00 (10 min), because repeated failed sign-ins get this "
                           "computer\u2019s address banned."));
        // The fresh refusal names its end only in the text. A later attempt turned away by
        // checkHold does carry a retry time.
        EXPECT_FALSE(held.failure.retryAfter);
    }
    EXPECT_EQ(digests, 1);
    // A refused credential says nothing about the host being down, so the host itself is not
    // paused.
    EXPECT_FALSE(f.admission.cooldownRemaining(hostKey(r)));
    ASSERT_EQ(f.lines.size(), 1);
    EXPECT_EQ(f.lines[0].event, QStringLiteral("credentialHold"));
    EXPECT_EQ(f.lines[0].seconds, 600);
    EXPECT_EQ(f.lines[0].error, QStringLiteral("handshake failed: unable to authenticate"));
    EXPECT_EQ(f.lines[0].origin, QStringLiteral("automation"));
    EXPECT_EQ(f.lines[0].caller, QStringLiteral("agent-7"));
    EXPECT_EQ(f.lines[0].kind, QStringLiteral("sftp"));
    EXPECT_EQ(f.lines[0].server, QStringLiteral(":22"));

    // The same credential again is refused naming "the server"; another one lifts the hold.
    f.advance(30);
    ASSERT_TRUE(f.admission.fuse(r));
    const std::optional<AdmissionFailure> again = f.admission.checkHold(r, QStringLiteral("d1"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message,
              QStringLiteral("the server refused this credential a moment ago, so Orvel is not signing "
                             "in with it again yet. Retry after 14:15:00, or fix the credential first."));
    EXPECT_EQ(again->hint, QString::fromUtf16(credentialHint));
    // 30 s of the 600 s hold have passed, which leaves 570.
    EXPECT_EQ(again->retryAfter, 570);
    EXPECT_EQ(f.lines.last().detail, QStringLiteral("credential"));
    // A digest other than the stored "d1" means the credential was changed, so the attempt may go
    // ahead. The hold is removed and not just passed over, as the empty look-up below shows.
    EXPECT_FALSE(f.admission.checkHold(r, QStringLiteral("d2")));
    EXPECT_EQ(f.lines.last().event, QStringLiteral("credentialHoldLifted"));
    EXPECT_EQ(f.lines.last().detail, QStringLiteral("credential changed"));
    EXPECT_FALSE(f.admission.fuse(r));

    // Rule 2: stopped answering starts a cooldown with its notice.
    const auto paused =
        f.admission.failedLogin(r, QStringLiteral("i/o timeout"), QStringLiteral("check the VPN"), digest);
    EXPECT_EQ(paused.verdict, PoolAdmission::Verdict::cooldown);
    EXPECT_EQ(
        paused.failure.message,
        QStringLiteral("i/o timeout\nOrvel will not open another connection to this host for 60 s (until 14:06:30). A "
                       "host that stops answering on port 22 right after a burst of logins is usually rate "
                       "limiting; it normally lets you back in after a few minutes."));
    EXPECT_EQ(paused.failure.hint, QStringLiteral("check the VPN"));
    EXPECT_EQ(paused.failure.retryAfter, 60);
    EXPECT_EQ(f.lines.last().event, QStringLiteral("cooldown"));
    EXPECT_EQ(f.lines.last().seconds, 60);
    EXPECT_EQ(digests, 1);

    // Rule 3: refused soon after a success is a block; a host never reached passes the failure on.
    Fixture g;
    const ConnectorRequest q = request();
    // An empty digest will do here, as none of these failures is a refused sign-in. Without an
    // earlier success on record, "connection refused" starts no cooldown.
    EXPECT_EQ(g.admission.failedLogin(q, QStringLiteral("connection refused"), std::nullopt, {}).verdict,
              PoolAdmission::Verdict::passedOn);
    g.admission.noteSuccess(hostKey(q));
    g.advance(1799);
    // The window after a success is 30 minutes with its end left out: at 1799 s a refused
    // connection still counts as a block, at 1800 s it is passed on with message and hint
    // unchanged.
    EXPECT_EQ(g.admission.failedLogin(q, QStringLiteral("Could not connect"), std::nullopt, {}).verdict,
              PoolAdmission::Verdict::cooldown);
    g.admission.noteSuccess(hostKey(q));
    g.advance(1800);
    const auto other = g.admission.failedLogin(q, QStringLiteral("connection refused"), QStringLiteral("h"), {});
    EXPECT_EQ(other.verdict, PoolAdmission::Verdict::passedOn);
    EXPECT_EQ(other.failure,
              (AdmissionFailure{QStringLiteral("connection refused"), QStringLiteral("h"), std::nullopt}));
}

// An expired hold is lifted without asking for a digest; expired holds of other settings go on
// any look-up; host records stay bounded.
TEST(PoolAdmissionRules, ExpiredHoldsAndOldHostsDoNotPileUp) {
    Fixture f;
    const ConnectorRequest a = request(QStringLiteral("a"));
    const ConnectorRequest b = request(QStringLiteral("b"));
    f.admission.failedLogin(a, QStringLiteral("Sign in failed"), std::nullopt, [] { return QStringLiteral("x"); });
    f.admission.failedLogin(b, QStringLiteral("Sign in failed"), std::nullopt, [] { return QStringLiteral("y"); });
    EXPECT_EQ(f.admission.fuseCount(), 2);
    // Exactly 600 s is already the end of the hold, not its last moment.
    f.advance(600);
    EXPECT_FALSE(f.admission.fuse(a));
    EXPECT_EQ(f.lines.last().event, QStringLiteral("credentialHoldLifted"));
    EXPECT_EQ(f.lines.last().detail, QStringLiteral("expired"));
    EXPECT_EQ(f.admission.fuseCount(), 0) << "b's expired hold went too";

    // The clock stands still during these calls, so the order of use has to decide which host is
    // the oldest.
    PoolAdmission small(
        AdmissionConfig{.maxHosts = 3}, [&] { return f.now; }, [](const ConnectionLog::Entry&) {});
    for (const char* h : {"h1|22", "h2|22", "h3|22"}) small.startCooldown(QString::fromLatin1(h));
    // Using h1 again makes h2 the oldest of the three, so the fourth host pushes out h2 and not
    // the one added first.
    small.reserveDialSlot(QStringLiteral("h1|22"));
    small.reserveDialSlot(QStringLiteral("h4|22"));
    EXPECT_EQ(small.hostCount(), 3);
    EXPECT_FALSE(small.host(QStringLiteral("h2|22"))) << "the least recently used went";
    EXPECT_TRUE(small.host(QStringLiteral("h1|22")));

    Fixture big;
    // With the default configuration the limit is 1000 hosts, so the last five reservations each
    // push out an older record.
    for (int i = 0; i < 1005; ++i) big.admission.reserveDialSlot(QStringLiteral("h%1|22").arg(i));
    EXPECT_EQ(big.admission.hostCount(), 1000);
}

TEST(LoginFailureText, OneTable) {
    // In each row at most one of the three flags is set, and all three are checked, so a phrase
    // that matched two rules would fail. Case is ignored and the hint counts too: "timed" with the
    // hint "out" reads as "timed out". A bare "permission denied" is no refused sign-in; the form
    // that lists the login methods is.
    const struct {
        const char* message;
        std::optional<QString> hint;
        bool refusal, stopped, refused;
    } cases[] = {
        {"Sign in failed", std::nullopt, true, false, false},
        {"handshake failed: ssh: unable to authenticate", std::nullopt, true, false, false},
        {"permission denied", std::nullopt, false, false, false},
        {"Permission denied (publickey,password).", std::nullopt, true, false, false},
        {"i/o timeout", std::nullopt, false, true, false},
        {"read tcp: connection reset by peer", std::nullopt, false, true, false},
        {"dial tcp: connection refused", std::nullopt, false, false, true},
        {"Could not connect", std::nullopt, false, false, true},
        {"something odd", QStringLiteral("Too Many Authentication Failures"), true, false, false},
        {"timed", QStringLiteral("out"), false, true, false},
        {"timed out reading the host key", std::nullopt, false, false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.message);
        const QString message = QString::fromLatin1(row.message);
        EXPECT_EQ(isAuthRefusal(message, row.hint), row.refusal);
        EXPECT_EQ(isStoppedAnswering(message, row.hint), row.stopped);
        EXPECT_EQ(isConnectionRefused(message, row.hint), row.refused);
    }
}

}  // namespace pool_admission_test
