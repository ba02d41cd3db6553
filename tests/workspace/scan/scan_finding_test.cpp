// Scan findings: merge keys, the database summary, symbols and verdicts, and the engine's merge.
#include "workspace/scan/ScanFinding.h"
#include "workspace/scan/WorkspaceScanEngine.h"

#include <gtest/gtest.h>

namespace scan_finding_test {

ScanFinding database(const char* host, std::optional<int> port, const char* db, const char* user) {
    ScanFinding f;
    f.kind = ScanFindingKind::database;
    f.connectionKind = ConnectionKind::postgres;
    f.fields.host = QString::fromUtf8(host);
    f.fields.port = port;
    if (db) f.fields.database = QString::fromUtf8(db);
    if (user) f.username = QString::fromUtf8(user);
    return f;
}

TEST(ScanFindingKeys, DatabaseKeysIgnoreWhatIsNotTheServerAndLogin) {
    ScanFinding a = database("db", 5432, "shop", "app");
    ScanFinding b = a;
    b.id = QUuid::createUuid();
    b.title = "other";
    b.source = "x/.env";
    b.secretValue = "pw";
    b.subtitle = "changed";
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.dedupKey(), b.dedupKey());
    EXPECT_EQ(a.dedupKey(), "db:postgres:db|5432|shop|app");
    EXPECT_EQ(database("db", std::nullopt, "shop", "app").dedupKey(), database("db", 0, "shop", "app").dedupKey());
    EXPECT_NE(database("db", 5432, "shop", "app").dedupKey(), database("db", 5433, "shop", "app").dedupKey());
    EXPECT_NE(a.dedupKey(), database("db", 5432, "shop", "root").dedupKey());

    ScanFinding file = database("", std::nullopt, nullptr, nullptr);
    file.connectionKind.reset();
    file.fields.path = "/p/app.sqlite";
    EXPECT_TRUE(file.dedupKey().startsWith("db:?:"));
    EXPECT_EQ(file.dedupKey(), "db:?:|0|/p/app.sqlite|");
}

TEST(ScanFindingKeys, OtherKindsAndSecretsKeepNoValue) {
    ScanFinding git;
    git.kind = ScanFindingKind::gitRepository;
    git.title = "repo";
    EXPECT_EQ(git.dedupKey(), "git:repo");
    git.fields.path = "/p/repo";
    EXPECT_EQ(git.dedupKey(), "git:/p/repo");
    ScanFinding svn = git;
    svn.kind = ScanFindingKind::svnWorkingCopy;
    EXPECT_EQ(svn.dedupKey(), "svn:/p/repo");
    ScanFinding s3;
    s3.kind = ScanFindingKind::cloudStorage;
    s3.fields.bucket = "b";
    s3.fields.region = "r";
    s3.username = "AK";
    EXPECT_EQ(s3.dedupKey(), "s3:b|r||AK");

    ScanFinding s;
    s.kind = ScanFindingKind::secret;
    s.title = "T";
    EXPECT_EQ(s.dedupKey(), "secret:T:0");
    s.envVar = "API_TOKEN";
    s.secretValue = "hunter2-very-secret";
    ScanFinding same = s, other = s;
    same.title = "else";
    other.secretValue = "another-value";
    EXPECT_EQ(s.dedupKey(), same.dedupKey());
    EXPECT_NE(s.dedupKey(), other.dedupKey());
    EXPECT_TRUE(s.dedupKey().startsWith("secret:API_TOKEN:"));
    EXPECT_FALSE(s.dedupKey().contains("hunter2"));
}

TEST(ScanFindingKeys, SummarySymbolsAndVerdicts) {
    EXPECT_EQ(database("localhost", std::nullopt, nullptr, "app").databaseSummary(), "localhost · as app");
    EXPECT_EQ(database("localhost", std::nullopt, nullptr, "").databaseSummary(), "localhost");
    EXPECT_EQ(database("", 1, "", nullptr).databaseSummary(), " · ");
    EXPECT_EQ(database("h", 1, "d", "u").databaseSummary(), "h · d · as u");

    ScanFinding f = database("h", 1, "d", "u");
    EXPECT_EQ(f.symbolName(), symbolName(ConnectionKind::postgres));
    f.connectionKind.reset();
    EXPECT_EQ(f.symbolName(), "cylinder.split.1x2.fill");
    f.kind = ScanFindingKind::secret;
    EXPECT_EQ(f.symbolName(), "key.fill");
    f.kind = ScanFindingKind::gitRepository;
    EXPECT_EQ(f.symbolName(), "arrow.triangle.branch");

    EXPECT_EQ(scanAIVerdictFromText("real"), ScanAIVerdict::real);
    EXPECT_EQ(scanAIVerdictFromText("placeholder"), ScanAIVerdict::placeholder);
    EXPECT_FALSE(scanAIVerdictFromText("Real"));
    EXPECT_EQ(storedForm(ScanAIVerdict::uncertain), "uncertain");

    ScanCancelFlag flag;
    EXPECT_FALSE(flag.isCancelled());
    flag.cancel();
    EXPECT_TRUE(flag.isCancelled());
}

TEST(ScanFindingKeys, MergeKeepsFirstPlaceAndPrefersTheOneWithThePassword) {
    ScanFinding first = database("db", 5432, "shop", "app");
    first.title = "first";
    ScanFinding middle;
    middle.kind = ScanFindingKind::secret;
    middle.envVar = "X_TOKEN";
    middle.secretValue = "abcdef";
    ScanFinding second = database("db", 5432, "shop", "app");
    second.title = "second";
    second.secretValue = "pw";
    ScanFinding third = database("db", 0, "shop", "app");
    third.title = "third";
    third.secretValue = "other";
    ScanFinding fourth = database("db", std::nullopt, "shop", "app");
    fourth.title = "fourth";
    fourth.secretValue = "more";
    ScanFinding emptyPassword = database("h", 1, "d", "u");
    emptyPassword.secretValue = "";
    ScanFinding withPassword = emptyPassword;
    withPassword.secretValue = "pw";

    const auto merged =
        WorkspaceScanEngine::deduplicate({first, middle, second, third, fourth, emptyPassword, withPassword, middle});
    ASSERT_EQ(merged.size(), 4);
    EXPECT_EQ(merged[0].title, "second");  // replaced in the first one's place
    EXPECT_EQ(merged[0].secretValue, "pw");
    EXPECT_EQ(merged[1].envVar, "X_TOKEN");
    EXPECT_EQ(merged[2].title, "third");  // port 0 and no port are one; the first with a password stays
    EXPECT_EQ(merged[3].secretValue, "pw");
}

}  // namespace scan_finding_test
