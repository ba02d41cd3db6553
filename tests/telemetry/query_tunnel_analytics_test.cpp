// The statement and tunnel classifiers of analytics: closed values only, the decisive statement
// of a run, SQLite's result codes, and the tunnel events' caps and value rules.

#include "support/RecordingAnalytics.h"
#include "telemetry/analytics/AnalyticsService.h"
#include "telemetry/analytics/QueryAnalytics.h"
#include "telemetry/analytics/SSHAnalyticsLedger.h"

#include <gtest/gtest.h>

namespace query_tunnel_analytics_test {

using Outcome = QueryAnalytics::StatementOutcome;

// Builds an outcome that has just an error text: not cancelled, no result set, no rows. The four
// fields are given by position, so reordering them in StatementOutcome would change the meaning of
// the cases below.
Outcome failed(const char* message) { return Outcome{QString::fromUtf8(message), false, false, 0}; }

TEST(QueryAnalyticsStatements, DecisiveOutcomeAndBuckets) {
    struct Case {
        const char* name;
        QList<Outcome> outcomes;
        AnalyticsParameters expected;
    };
    // Each case lists just the keys it is about. In the second one three statements give "2-5",
    // one result set and 3 rows give "1-10", and the failure decides the outcome although a
    // cancelled statement follows it. An empty run still counts as one statement.
    const QList<Case> cases = {
        {"empty run", {}, {{"Outcome", "ok"}, {"Statements", "1"}, {"ResultSets", "0"}, {"Rows", "0"}}},
        {"second failed, third cancelled",
         {Outcome{std::nullopt, false, true, 3}, failed("ERROR: relation \"t\" does not exist (SQLSTATE 42P01)"),
          Outcome{std::nullopt, true, false, 0}},
         {{"Outcome", "failed"},
          {"Statements", "2-5"},
          {"ResultSets", "1"},
          {"Rows", "1-10"},
          {"ErrorClass", "missing-object"},
          {"ErrorCode", "42P01"}}},
        {"cancelled without a message", {Outcome{std::nullopt, true, false, 0}}, {{"Outcome", "cancelled"}}},
        {"cancelled by the server's words",
         {failed("canceling statement due to user request")},
         {{"Outcome", "cancelled"}}},
        {"no such table", {failed("no such table: t")}, {{"Outcome", "failed"}, {"ErrorClass", "missing-object"}}},
        {"sqlite busy", {failed("database is locked (5)")}, {{"ErrorClass", "locked"}, {"ErrorCode", "SQLite-5"}}},
        {"sqlite extended code",
         {failed("constraint failed (2067)")},
         {{"ErrorClass", "constraint"}, {"ErrorCode", "SQLite-19"}}},
        {"negative rows",
         {Outcome{std::nullopt, false, true, -1}, Outcome{std::nullopt, false, true, 5}},
         {{"Rows", "1-10"}, {"ResultSets", "2"}}},
    };
    for (const Case& c : cases) {
        const auto p = QueryAnalytics::statementParameters(QStringLiteral("postgres"), false,
                                                           QStringLiteral("select 1"), c.outcomes);
        // Goes through the expected keys alone, so further keys in the result don't fail a case;
        // the checks after the loop cover those that must be absent.
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(p.value(it.key()), it.value()) << c.name << " " << it.key().toStdString();
        // An error class may accompany a failed run and no other, so a cancellation by the
        // server's own words must not carry one.
        if (p.value("Outcome") != u"failed") EXPECT_FALSE(p.contains("ErrorClass")) << c.name;
        // A case that names no ErrorCode thereby demands that none is sent, for instance for "no
        // such table: t".
        if (!c.expected.contains("ErrorCode")) EXPECT_FALSE(p.contains("ErrorCode")) << c.name;
        EXPECT_EQ(p.value("DatabaseType"), "postgres");
        EXPECT_EQ(p.value("Sample"), "false");
    }
}

TEST(QueryAnalyticsStatements, ErrorClassesInTheirOrder) {
    // Several texts fit more than one class, and the earlier rule wins. "statement timeout after
    // the operation was interrupted" is "cancelled", not "timeout"; "Lock wait timeout exceeded"
    // is "timeout", not "locked"; "invalid input syntax for type integer" is "syntax", not "type".
    // Reordering the rules shifts such messages to another class. No text and blank text both give
    // "unknown", while unmatched text gives "other".
    const QList<QPair<std::optional<QString>, QString>> cases = {
        {std::nullopt, "unknown"},
        {" \n\t ", "unknown"},
        {"Query execution was interrupted", "cancelled"},
        {"ORA-01013: user requested cancel of current operation", "cancelled"},
        {"statement timeout after the operation was interrupted", "cancelled"},
        {"Lock wait timeout exceeded", "timeout"},
        {"MySQL server has gone away", "connection"},
        {"Invalid object name 'dbo.t'", "missing-object"},
        {"ERROR 1142: SELECT command denied to user", "permission"},
        {"near \"selec\": syntax error", "syntax"},
        {"Unrecognized pipeline stage name: '$bogus'", "syntax"},
        {"duplicate key value violates unique constraint", "constraint"},
        {"invalid input syntax for type integer", "syntax"},
        {"value out of range for type smallint", "type"},
        {"attempt to write a readonly database (8)", "locked"},
        {"something else entirely", "other"},
    };
    const auto analytics = QueryAnalytics::shared();
    for (const auto& [message, cls] : cases)
        EXPECT_EQ(analytics->errorClass(message), cls) << message.value_or("<none>").toStdString();
}

TEST(QueryAnalyticsStatements, ErrorCodesByTheFirstRuleThatGivesOne) {
    // The rules overlap here too. "ERROR 1146 (42S02)" yields the server's number 1146 instead of
    // the state in brackets, while the FreeTDS text yields its state 42S02. A lower-case state
    // comes back in capitals. A bracketed number counts as SQLite's when the message starts with a
    // text SQLite uses, so "not a prefix: database is locked (5)" gives nothing.
    const QList<QPair<QString, std::optional<QString>>> cases = {
        {"", std::nullopt},
        {"ORA-00942: table or view does not exist", "ORA-00942"},
        {"ERROR 1146 (42S02): Table 'x.t' doesn't exist", "1146"},
        {"pq: sqlstate 42p01", "42P01"},
        {"database is locked (5)", "SQLite-5"},
        {"disk I/O error (522)", "SQLite-10"},
        {"database is locked (5) (SQLITE_BUSY)", "SQLite-5"},
        {"not a prefix: database is locked (5)", std::nullopt},
        {"sqlite error 14 while opening", "SQLite-14"},
        {"[FreeTDS][SQL Server]123456 (42S02) Invalid object name", "42S02"},
        {"HY000: general error", "HY000"},
        {"ABCDE: letters only", std::nullopt},
        {"42S22: unknown column", "42S22"},
        {"no such table: t", std::nullopt},
    };
    const auto analytics = QueryAnalytics::shared();
    for (const auto& [message, code] : cases) EXPECT_EQ(analytics->errorCode(message), code) << message.toStdString();
    // This function returns the extended code as written. errorCode sends the primary code, which
    // is its low byte: 2067 = 8 * 256 + 19 becomes SQLite-19, and 522 = 2 * 256 + 10 becomes
    // SQLite-10.
    EXPECT_EQ(QueryAnalytics::sqliteResultCode(QStringLiteral("constraint failed (2067)")), 2067);
    EXPECT_EQ(QueryAnalytics::sqliteResultCode(QStringLiteral("constraint failed")), std::nullopt);
}

TEST(QueryAnalyticsStatements, StatementKinds) {
    // Leading blanks, comments, brackets and semicolons are passed over before the first word is
    // read, so the last case reaches WITH and gives "with". A comment that is never closed
    // swallows the rest and leaves "empty". A word outside the known list is reported as "other",
    // so that text from the user's statement isn't sent.
    const QList<QPair<std::optional<QString>, QString>> cases = {
        {"  /* note */ (SELECT 1)", "select"},
        {"-- only a comment", "empty"},
        {"/* open", "empty"},
        {"{\"find\": \"c\"}", "command"},
        {"upsert into t", "other"},
        {"123", "empty"},
        {std::nullopt, "empty"},
        {"// x\n;;WITH a AS (select 1) select * from a", "with"},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(QueryAnalytics::statementKind(text), kind) << text.value_or("<none>").toStdString();
}

// Routes events to a recorder for the length of one test. The ledger is shared by the whole
// process, so its counts are cleared both before and after; otherwise events sent by another test
// would use up the caps.
class TunnelAnalytics : public ::testing::Test {
protected:
    void SetUp() override {
        AnalyticsSeam::install(recorder);
        SSHAnalyticsLedger::shared().resetCounts();
    }
    void TearDown() override {
        SSHAnalyticsLedger::shared().resetCounts();
        // Uninstalls the recorder, so that later tests don't go on sending events to it.
        AnalyticsSeam::install(nullptr);
    }
    // GoogleTest builds a new fixture object for each test, so each one starts with an empty
    // recorder.
    std::shared_ptr<orveltest::RecordingAnalytics> recorder = std::make_shared<orveltest::RecordingAnalytics>();
};

TEST_F(TunnelAnalytics, EachEventHasItsOwnCap) {
    // The opened report needs its ok flag set, while the failure report is left at its defaults.
    SSHTunnelReport opened;
    opened.ok = true;
    SSHTunnelReport failure;
    // Each loop goes one past its cap: four opened give 3 events and six failed give 5. The
    // failures come second, so a cap shared between the two kinds would show as fewer than five.
    for (int i = 0; i < 4; ++i) SSHAnalyticsLedger::shared().tunnelOpened(opened);
    for (int i = 0; i < 6; ++i) SSHAnalyticsLedger::shared().tunnelFailed(failure);
    EXPECT_EQ(recorder->named("SSHTunnelOpened").size(), 3);
    EXPECT_EQ(recorder->named("SSHTunnelFailed").size(), 5);
}

TEST(TunnelAnalyticsValues, ServerFamiliesAndAlgorithmNames) {
    // The family comes from the software name behind the protocol prefix, with version and system
    // text cut off. The prefix is matched in either case and may be missing. A blank banner is
    // "none", whereas one with a prefix but no known software is "other".
    const QList<QPair<std::optional<QString>, QString>> banners = {
        {"SSH-2.0-OpenSSH_9.6p1 Ubuntu-3ubuntu13.5", "OpenSSH"},
        {"SSH-2.0-dropbear_2022.83", "dropbear"},
        {"SSH-2.0-Foo", "other"},
        {std::nullopt, "none"},
        {" \r\n", "none"},
        {"ssh-1.99-mod_sftp/0.9.9", "mod_sftp"},
        {"OpenSSH_8.0 without the prefix", "OpenSSH"},
        {"SSH-2.0", "other"},
    };
    for (const auto& [banner, family] : banners)
        EXPECT_EQ(SSHTunnelReport::serverFamily(banner), family) << banner.value_or("<none>").toStdString();

    // A name passes unchanged or is replaced whole, never shortened: 64 characters pass and 65
    // give "other". Blanks, non-ASCII letters and control characters also give "other". The
    // explicit length 5 keeps the NUL inside the string, where a plain literal would end at "aes".
    const QList<QPair<std::optional<QString>, QString>> names = {
        {"chacha20-poly1305@openssh.com", "chacha20-poly1305@openssh.com"},
        {"aes256-gcm_x.1", "aes256-gcm_x.1"},
        {QString(65, u'a'), "other"},
        {QString(64, u'a'), QString(64, u'a')},
        {"aes 256", "other"},
        {QStringLiteral("a\u00e9s"), "other"},
        {QString::fromUtf8("aes\0x", 5), "other"},
        {std::nullopt, "none"},
        {"", "none"},
    };
    for (const auto& [name, sent] : names) EXPECT_EQ(SSHTunnelReport::algorithmName(name), sent);
    // An error type may hold letters, dots and a star, as in a Go type name, but the hyphen in
    // "ssh-error" already makes it "other".
    EXPECT_EQ(SSHTunnelReport::errorTypeName(QStringLiteral("ssh.HandshakeError*")), "ssh.HandshakeError*");
    EXPECT_EQ(SSHTunnelReport::errorTypeName(QStringLiteral("ssh-error")), "other");
    EXPECT_EQ(SSHTunnelReport::errorTypeName(QString()), "other");
}

TEST(TunnelAnalyticsValues, FailedReportKeysAndDefaults) {
    // A report with nothing but a port must still give these six keys with usable defaults.
    // Comparing the whole map also proves that no Message, ErrorType or Disconnect key appears.
    SSHTunnelReport bare;
    bare.port = 2222;
    EXPECT_EQ(bare.failedParameters(), (AnalyticsParameters{{"Stage", "ssh"},
                                                            {"Reason", "other"},
                                                            {"Auth", "none"},
                                                            {"Server", "none"},
                                                            {"DefaultPort", "false"},
                                                            {"KexStarted", "false"}}));
    SSHTunnelReport banner = bare;
    // Having a server banner is what turns KexStarted to "true"; nothing else relevant to it
    // differs from the bare report.
    banner.serverVersion = QStringLiteral("SSH-2.0-OpenSSH_9.6");
    // A null string that was explicitly assigned must behave like no message at all and add no
    // key.
    banner.message = QString();
    banner.errorType = QString();
    banner.disconnect = QString();
    EXPECT_EQ(banner.failedParameters().value("KexStarted"), "true");
    EXPECT_FALSE(banner.failedParameters().contains("Message"));

    SSHTunnelReport full;
    full.port = 22;
    full.stage = QStringLiteral("ssh-forward");
    full.reason = QStringLiteral("forward-prohibited");
    full.auth = QStringLiteral("keyboard-interactive");
    // Message and Disconnect hold free text that could name a host or a person, so they are
    // reduced to "unknown" and "other". Stage, Reason and Auth pass because their values are on
    // the known lists.
    full.message = QStringLiteral("connection closed by 10.0.0.5");
    full.errorType = QStringLiteral("ssh.OpenChannelError");
    full.disconnect = QStringLiteral("by the admin at db-7");
    const auto p = full.failedParameters();
    EXPECT_EQ(p.value("Stage"), "ssh-forward");
    EXPECT_EQ(p.value("Reason"), "forward-prohibited");
    EXPECT_EQ(p.value("Auth"), "keyboard-interactive");
    EXPECT_EQ(p.value("Message"), "unknown");
    EXPECT_EQ(p.value("ErrorType"), "ssh.OpenChannelError");
    EXPECT_EQ(p.value("Disconnect"), "other");
    EXPECT_EQ(p.value("DefaultPort"), "true");

    // Values outside those lists fall back to the same defaults as unset ones, so a secret that
    // ended up in the auth field isn't sent on.
    SSHTunnelReport odd;
    odd.stage = QStringLiteral("handshake");
    odd.reason = QStringLiteral("bad luck");
    odd.auth = QStringLiteral("hunter2");
    EXPECT_EQ(odd.failedParameters().value("Stage"), "ssh");
    EXPECT_EQ(odd.failedParameters().value("Reason"), "other");
    EXPECT_EQ(odd.failedParameters().value("Auth"), "none");
}

TEST(TunnelAnalyticsValues, OpenedReportCarriesNoFreeText) {
    SSHTunnelReport r;
    r.ok = true;
    // The host name at the end of this banner must not survive: just "OpenSSH" is sent. The cipher
    // holds blanks and therefore becomes "other". Comparing the whole map makes any added key fail
    // the test.
    r.serverVersion = QStringLiteral("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3 host-db7.internal");
    r.auth = QStringLiteral("key");
    r.kex = QStringLiteral("curve25519-sha256");
    r.hostKeyAlgorithm = QStringLiteral("ssh-ed25519");
    r.cipher = QStringLiteral("aes 128 by alice");
    r.port = 22;
    EXPECT_EQ(r.openedParameters(), (AnalyticsParameters{{"Auth", "key"},
                                                         {"Server", "OpenSSH"},
                                                         {"Kex", "curve25519-sha256"},
                                                         {"HostKey", "ssh-ed25519"},
                                                         {"Cipher", "other"},
                                                         {"DefaultPort", "true"}}));
    // The family mod_sftp reaches the service as mod-sftp.
    SSHTunnelReport sftp;
    sftp.serverVersion = QStringLiteral("SSH-2.0-mod_sftp");
    // The loop checks nothing if the Server key is missing, so the flag makes that case fail as
    // well.
    bool seen = false;
    for (const auto& [key, value] : AnalyticsService::normalizedParameters(sftp.openedParameters()))
        if (key == u"Server") {
            EXPECT_EQ(value, "mod-sftp");
            seen = true;
        }
    EXPECT_TRUE(seen);
}

}  // namespace query_tunnel_analytics_test
