// The one SSH login step: what it reads from a request and the "login" line it leaves.
#include "connect/ssh/SSHLogin.h"
#include "support/ConnectionLogLines.h"
#include "telemetry/ConnectionLog.h"

#include <gtest/gtest.h>

#include <atomic>

namespace ssh_login_test {

namespace {

// The reply type that login() is instantiated with here, holding the fields the log line is drawn
// from. A Reply with ok false is a failure that was reported; an empty optional around it means
// that nothing came back at all, and the two are logged differently.
struct Reply {
    bool ok = false;
    std::optional<QString> error, hint, remoteAddress;
};

TEST(SSHLoginRecord, ReadsTargetAndSecretsFromTheRequest) {
    struct Case {
        const char* name;
        QString hostField;
        std::optional<QString> identity;
        std::optional<CredentialType> type;
        QString wantUser, wantHost;
        QByteArray wantPassword, wantKey, wantPassphrase;
    };
    const std::vector<Case> cases = {
        {"user in host", "me@h.test", std::nullopt, std::nullopt, "me", "h.test", "S", "", ""},
        {"identity wins over host's user", "me@h.test", QStringLiteral("id"), std::nullopt, "id", "h.test", "S", "",
         ""},
        {"first @ splits", "a@b@h.test", std::nullopt, std::nullopt, "a", "b@h.test", "S", "", ""},
        {"key credential", "h.test", QStringLiteral("id"), CredentialType::sshKey, "id", "h.test", "", "S", "P"},
        {"password credential keeps no passphrase", "h.test", QStringLiteral("id"), CredentialType::usernamePassword,
         "id", "h.test", "S", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorRequest request;
        request.fields.host = c.hostField;
        request.identity = c.identity;
        request.credentialType = c.type;
        // All cases carry the same secret and passphrase, so the credential type alone decides
        // where they end up. With sshKey, S is the key text and P its passphrase; without it, S is
        // the password and P must not show up anywhere.
        request.secret = QStringLiteral("S");
        request.keyPassphrase = QStringLiteral("P");
        request.timeoutSeconds = 7;
        const SSHLogin::Record r = SSHLogin::Record::from(request);
        EXPECT_EQ(r.user, c.wantUser);
        EXPECT_EQ(r.host, c.wantHost);
        // The request names no port, so this is the default.
        EXPECT_EQ(r.port, 22);
        EXPECT_EQ(r.timeoutSeconds, 7);
        EXPECT_EQ(r.password(), c.wantPassword);
        EXPECT_EQ(r.keyText(), c.wantKey);
        EXPECT_EQ(r.keyPassphrase(), c.wantPassphrase);
        // With no jump host, the place dialled is the host itself.
        EXPECT_EQ(r.dialHost(), c.wantHost);
    }
}

// Each login leaves one line: its outcome, the server's address where one can be told, and
// never the place a jump host's forward dialled.
TEST(SSHLoginStep, LogsEveryLoginOnce) {
    // One login: what the callback returns, and what the log line must say about it.
    // unnamedFailure is the text for a failed reply that brings no error of its own; the "nothing
    // returned" case sets it as well, to show that it is not used there.
    struct Case {
        const char* name;
        bool viaJump;
        std::optional<Reply> reply;
        std::optional<QString> unnamedFailure;
        bool wantOk;
        std::optional<QString> wantError, wantAddress, wantDetail;
    };
    const QString refused = QStringLiteral("dial tcp 10.0.0.1:22: connect: connection refused");
    const std::vector<Case> cases = {
        {"success", false, Reply{true, std::nullopt, std::nullopt, QStringLiteral("192.0.2.1:22")}, std::nullopt, true,
         std::nullopt, QStringLiteral("192.0.2.1:22"), std::nullopt},
        {"nothing returned", false, std::nullopt, QStringLiteral("unused"), false,
         QStringLiteral("the SSH core returned nothing"), std::nullopt, std::nullopt},
        {"error and hint", false, Reply{false, QStringLiteral("E"), QStringLiteral("H"), std::nullopt}, std::nullopt,
         false, QStringLiteral("E: H"), std::nullopt, std::nullopt},
        {"address from error", false, Reply{false, refused, std::nullopt, std::nullopt}, std::nullopt, false, refused,
         QStringLiteral("10.0.0.1:22"), std::nullopt},
        {"unnamed failure", false, Reply{false, std::nullopt, std::nullopt, std::nullopt}, QStringLiteral("It failed"),
         false, QStringLiteral("It failed"), std::nullopt, std::nullopt},
        {"jump: forward's address left out", true,
         Reply{true, std::nullopt, std::nullopt, QStringLiteral("127.0.0.1:4000")}, std::nullopt, true, std::nullopt,
         std::nullopt, QStringLiteral("via jump host bastion.test")},
    };
    // Gives each case a host of its own, login0.test, login1.test and so on, so that the search by
    // host and port below finds the line of this case alone.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the login, so the line it writes falls inside the searched time.
        const QDateTime since = QDateTime::currentDateTimeUtc();
        SSHLogin::Record record;
        record.host = QStringLiteral("login%1.test").arg(n++);
        record.port = 2222;
        record.user = QStringLiteral("u");
        record.secret = QStringLiteral("never-logged");
        if (c.viaJump)
            record.jump = SSHLogin::JumpHop{QStringLiteral("bastion.test"), QStringLiteral("127.0.0.1"), 4000};
        SSHLogin::LogLine line;
        line.kind = QStringLiteral("exec");
        line.connection = QStringLiteral("Prod");
        line.unnamedFailure = c.unnamedFailure;
        std::atomic<int> calls{0};
        QString dialled;
        const auto got = SSHLogin::login<Reply>(record, line, [&](const SSHLogin::Record& r) {
            ++calls;
            dialled = r.dialHost() + u':' + QString::number(r.dialPort());
            return c.reply;
        });
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(got.has_value(), c.reply.has_value());
        EXPECT_EQ(dialled, c.viaJump ? QStringLiteral("127.0.0.1:4000") : record.host + QStringLiteral(":2222"));
        // The line is filed under the server's own host and port even when a forward was dialled.
        // The size is asserted because log[0] is read next; two lines would be as wrong as none.
        const auto log = orveltest::connectionLogLines(record.host + QStringLiteral(":2222"), since);
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log[0].event, ConnectionLog::eventName(ConnectionLog::Event::login));
        // The event's name has to survive the way back, since a stored line holds the name and not
        // the enum value.
        EXPECT_EQ(ConnectionLog::eventFromName(log[0].event), ConnectionLog::Event::login);
        EXPECT_EQ(log[0].ok, c.wantOk);
        EXPECT_EQ(log[0].error, c.wantError);
        EXPECT_EQ(log[0].address, c.wantAddress);
        EXPECT_EQ(log[0].detail, c.wantDetail);
        EXPECT_EQ(log[0].kind, QStringLiteral("exec"));
        EXPECT_EQ(log[0].connection, QStringLiteral("Prod"));
        EXPECT_EQ(log[0].origin, QStringLiteral("app"));
        // Checks the encoded text and not just the fields looked at above, so the secret would be
        // found wherever in the line it turned up.
        const auto encoded = ConnectionLog::encode(log[0]);
        ASSERT_TRUE(encoded);
        EXPECT_FALSE(encoded->contains("never-logged"));
    }
}

}  // namespace

}  // namespace ssh_login_test
