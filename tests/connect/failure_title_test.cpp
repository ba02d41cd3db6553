// The title of a failed connection attempt: one case per rule, the rules' order, and the kind's
// say in "file not found".

#include "connect/FailureTitle.h"

#include <gtest/gtest.h>

namespace failure_title_test {

// One failed attempt and its expected answer: title is the short heading, and settings is the
// expected isSettingsProblem, true where the rows blame what the user entered or chose and false
// where they blame the network, a cancel or an unknown cause.
struct TitleCase {
    const char* message;
    ConnectionKind kind;
    const char* title;
    bool settings;
};

// Most rows fit one rule; the order is held by rows that fit two. "timeout: database "shop" does
// not exist" has the words of rule 4 and of rule 6 and must come out as "Server didn't answer", so
// moving the database rule ahead of the timeout rule fails here.
TEST(FailureTitles, EachRuleAndTheirOrder) {
    using K = ConnectionKind;
    // The kind matters for "does not exist": "/tmp/a.db does not exist" on duckdb is a missing
    // file, while the postgres message about a relation falls through to "Couldn't connect". A new
    // wording needs a row here, and a second row if another rule could claim it too.
    const TitleCase cases[] = {
        // 1: sign-in, by every engine's wording; it wins over a named database.
        {"FATAL: password authentication failed for user \"orvel\"", K::postgres, "Sign-in rejected", true},
        {"Access denied for user 'orvel'@'localhost' to database 'shop'", K::mysql, "Sign-in rejected", true},
        {"Login failed for user 'sa'.", K::sqlServer, "Sign-in rejected", true},
        {"ORA-01017: invalid username/password; logon denied", K::oracle, "Sign-in rejected", true},
        {"SQLSTATE 28P01", K::postgres, "Sign-in rejected", true},
        {"SASL auth exchange failed", K::postgres, "Sign-in rejected", true},
        {"Authentication failed: bad token", K::clickhouse, "Sign-in rejected", true},
        // 2: a missing file, only on the file-based engines.
        {"unable to open database file", K::sqlite, "Database file not found", true},
        {"IO Error: No such file or directory: /x.duckdb", K::duckdb, "Database file not found", true},
        {"no database file at /tmp/a.db", K::sqlite, "Database file not found", true},
        {"/tmp/a.db does not exist", K::duckdb, "Database file not found", true},
        {"unable to open database", K::postgres, "Couldn't connect", false},
        // 3: incomplete settings.
        {"password field is missing", K::postgres, "Connection settings incomplete", true},
        {"Athena needs a region", K::athena, "Connection settings incomplete", true},
        {"no output location set", K::athena, "Connection settings incomplete", true},
        {"No credential chosen", K::mysql, "Connection settings incomplete", true},
        {"Entra sign-in is not configured", K::sqlServer, "Connection settings incomplete", true},
        // 4: no answer, before "database does not exist".
        {"No answer from 127.0.0.1:5432 after 2 seconds. Check the host.", K::postgres, "Server didn't answer", false},
        {"dial tcp 10.0.0.1:5432: i/o timeout", K::postgres, "Server didn't answer", false},
        {"connection timed out", K::mysql, "Server didn't answer", false},
        {"timeout: database \"shop\" does not exist", K::postgres, "Server didn't answer", false},
        // 5: unreachable.
        {"dial tcp 127.0.0.1:1: connect: connection refused", K::postgres, "Server unreachable", false},
        {"No route to host", K::mysql, "Server unreachable", false},
        {"Network is unreachable", K::mysql, "Server unreachable", false},
        {"dial tcp: lookup db.invalid: no such host", K::postgres, "Server unreachable", false},
        {"could not resolve host name", K::postgres, "Server unreachable", false},
        // 6: a database that is not there.
        {"FATAL: database \"shop\" does not exist", K::postgres, "Database not found", true},
        {"Unknown database 'shop'", K::mysql, "Database not found", true},
        {"relation \"t\" does not exist", K::postgres, "Couldn't connect", false},
        // 7: cancelled.
        {"Cancelled while connecting to 127.0.0.1:5432.", K::postgres, "Cancelled", false},
        // 8: anything else, the empty message too.
        {"server closed the connection unexpectedly", K::postgres, "Couldn't connect", false},
        {"Bastion host key not trusted", K::postgres, "Couldn't connect", false},
        {"", K::postgres, "Couldn't connect", false},
    };
    for (const TitleCase& c : cases) {
        // All rows share the two checks below, so the trace is what tells which message failed.
        // The checks are EXPECT, not ASSERT, so one bad row does not hide the rows after it.
        SCOPED_TRACE(c.message);
        const FailureTitle got = failureTitle(QString::fromUtf8(c.message), c.kind);
        // Through std::string the comparison is by content and a failure prints readable text.
        EXPECT_EQ(got.title.toStdString(), c.title);
        EXPECT_EQ(got.isSettingsProblem, c.settings);
    }
}

// The texts are compared exactly once lower-cased: a near spelling is no match.
TEST(FailureTitles, NearSpellingsDoNotMatch) {
    // The rows above match "timeout" and "timed out"; with a blank inside, "time out" is neither,
    // so no rule takes it.
    EXPECT_EQ(failureTitle(QStringLiteral("time out"), ConnectionKind::postgres).title,
              QStringLiteral("Couldn't connect"));
    // One l: rule 7 knows the spelling "Cancelled" alone.
    EXPECT_EQ(failureTitle(QStringLiteral("canceled"), ConnectionKind::postgres).title,
              QStringLiteral("Couldn't connect"));
    // The counterpart to the two misses: capitals make no difference, because case is folded
    // before the comparison.
    EXPECT_EQ(failureTitle(QStringLiteral("PASSWORD AUTHENTICATION FAILED"), ConnectionKind::postgres).title,
              QStringLiteral("Sign-in rejected"));
}

}  // namespace failure_title_test
