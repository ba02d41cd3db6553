// The .env scanner over file texts: URL variables, the DB_ group, S3, App Store Connect keys and
// loose secrets.
#include "workspace/scan/DotEnvScanner.h"

#include <gtest/gtest.h>

namespace dotenv_scanner_test {

QList<ScanFinding> scanText(const QString& text, const QString& name = ".env", const QString& path = "app/.env") {
    return DotEnvScanner().scan(text, name, path);
}

TEST(DotEnvScanner, DatabaseUrls) {
    auto found = scanText("DATABASE_URL=postgres://app:pw@db:5433/shop\n");
    ASSERT_EQ(found.size(), 1);
    const ScanFinding& f = found[0];
    EXPECT_EQ(f.kind, ScanFindingKind::database);
    EXPECT_EQ(f.connectionKind, ConnectionKind::postgres);
    EXPECT_EQ(f.title, "shop");
    EXPECT_EQ(f.fields.host, "db");
    EXPECT_EQ(f.fields.port, 5433);
    EXPECT_EQ(f.username, "app");
    EXPECT_EQ(f.secretValue, "pw");
    EXPECT_EQ(f.source, "app/.env");
    EXPECT_EQ(f.subtitle, "db · shop · as app");
    EXPECT_TRUE(f.selectedByDefault);
    EXPECT_FALSE(f.detectedByAI);

    found = scanText("database_url = \"postgres://app:pw@db:5433\"\nDB_URL=redis://cache\nPOSTGRES_URL=nonsense");
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].title, "DATABASE_URL");
    EXPECT_FALSE(found[0].fields.database);
}

TEST(DotEnvScanner, DbGroup) {
    struct Case {
        const char* text;
        ConnectionKind kind;
        std::optional<int> port;
    };
    const Case cases[] = {
        {"DB_HOST=127.0.0.1\nDB_DATABASE=forge\n", ConnectionKind::mysql, 3306},
        {"DB_CONNECTION=pgsql\nDB_HOST=127.0.0.1\nDB_DATABASE=forge\n", ConnectionKind::postgres, 5432},
        {"DB_HOST=127.0.0.1\nDB_DATABASE=forge\nDB_PORT=x\nDATABASE_PORT=9999\n", ConnectionKind::mysql, 3306},
        {"DB_HOST=127.0.0.1\nDB_DATABASE=forge\nDATABASE_PORT=9999\n", ConnectionKind::mysql, 9999},
        {"DB_HOST=127.0.0.1\nDB_DATABASE=forge\nDB_CONNECTION=sqlite\n", ConnectionKind::sqlite, std::nullopt},
        {"DB_HOST=127.0.0.1\nDB_DATABASE=forge\nDB_CONNECTION=mongodb\n", ConnectionKind::mysql, 3306},
    };
    for (const Case& c : cases) {
        const auto found = scanText(QString::fromUtf8(c.text));
        ASSERT_EQ(found.size(), 1) << c.text;
        EXPECT_EQ(found[0].connectionKind, c.kind) << c.text;
        EXPECT_EQ(found[0].fields.port, c.port) << c.text;
        EXPECT_EQ(found[0].title, "forge") << c.text;
        EXPECT_EQ(found[0].fields.host, "127.0.0.1") << c.text;
    }

    auto found = scanText("db_host=h\ndb_username=u\ndb_password='s3cr3t-pass'\n");
    ASSERT_EQ(found.size(), 1);  // the password is the group's, not a loose secret
    EXPECT_EQ(found[0].title, "h");
    EXPECT_EQ(found[0].username, "u");
    EXPECT_EQ(found[0].secretValue, "s3cr3t-pass");
    EXPECT_EQ(found[0].subtitle, "h · as u");
    EXPECT_TRUE(found[0].selectedByDefault);

    found = scanText("DB_HOST=\"\"\nDB_PORT=+0\n");
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].fields.host, "");
    EXPECT_EQ(found[0].fields.port, 0);
    EXPECT_TRUE(scanText("DB_HOST=\n").isEmpty());  // ends with its only "=": no assignment

    // An exported host is not the group; a URL and a group naming the same server are two
    // findings here (the engine merges them).
    EXPECT_TRUE(scanText("export DB_HOST=h\n").isEmpty());
    found = scanText("DATABASE_URL=mysql://u@h:3306/d\nDB_HOST=h\nDB_DATABASE=d\nDB_USERNAME=u\n");
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].dedupKey(), found[1].dedupKey());
}

TEST(DotEnvScanner, CloudStorageAndAppStoreConnect) {
    auto found = scanText("AWS_ACCESS_KEY_ID=AKIAEXAMPLE1\nAWS_SECRET_ACCESS_KEY=wJalrXUtnFEMIK7MDENG\n");
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].kind, ScanFindingKind::cloudStorage);
    EXPECT_EQ(found[0].title, "Amazon S3");
    EXPECT_EQ(found[0].subtitle, "with access key");
    EXPECT_EQ(found[0].username, "AKIAEXAMPLE1");
    EXPECT_EQ(found[0].secretValue, "wJalrXUtnFEMIK7MDENG");

    found = scanText("ASC_KEY_ID=ABC123\nASC_KEY_FILEPATH=/keys/AuthKey.p8\nASC_ISSUER_ID=iss\n");
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].title, "App Store Connect API key");
    EXPECT_EQ(found[0].subtitle, "key ABC123 · issuer iss");
    EXPECT_EQ(found[0].secretValue, "/keys/AuthKey.p8");
    EXPECT_EQ(found[0].service, "app-store-connect");
    EXPECT_EQ(found[0].envVar, "ASC_KEY_ID");
    EXPECT_FALSE(found[0].selectedByDefault);

    found = scanText("APP_STORE_CONNECT_API_KEY_KEY_ID=K9\n");
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].secretValue, "K9");
    EXPECT_EQ(found[0].envVar, "ASC_KEY_ID");
}

TEST(DotEnvScanner, LooseSecrets) {
    auto found = scanText("STRIPE_SECRET_KEY=abcdef\n", ".env", ".env");
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].kind, ScanFindingKind::secret);
    EXPECT_EQ(found[0].title, "STRIPE_SECRET_KEY");
    EXPECT_EQ(found[0].subtitle, "from .env");
    EXPECT_EQ(found[0].service, "stripe");
    EXPECT_EQ(found[0].envVar, "STRIPE_SECRET_KEY");
    EXPECT_EQ(found[0].secretValue, "abcdef");
    EXPECT_FALSE(found[0].connectionKind);
    EXPECT_FALSE(found[0].selectedByDefault);

    EXPECT_TRUE(scanText("STRIPE_SECRET_KEY=abcde\nGITHUB_CLIENT_ID=abcdefgh\nDEBUG=truetrue\nAPI_TOKEN=\n").isEmpty());

    found = scanText("export API_TOKEN=abcdef\n");
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].title, "EXPORT API_TOKEN");
    EXPECT_EQ(found[0].service, "export api");

    // Quoting, comments, repeated names, a leading "#" and "=" lines.
    found = scanText("# API_TOKEN=commented\n\r\n  GH_TOKEN = \"a # b c\"  \nNPM_TOKEN=abcdef # note\n"
                     "SLACK_TOKEN=first1\nSLACK_TOKEN=second\n=orphan\n__TOKEN=abcdef\n",
                     ".env.local", "x/.env.local");
    ASSERT_EQ(found.size(), 4);
    EXPECT_EQ(found[0].secretValue, "a # b c");
    EXPECT_EQ(found[1].secretValue, "abcdef # note");
    EXPECT_EQ(found[2].secretValue, "second");
    EXPECT_EQ(found[2].subtitle, "from .env.local");
    EXPECT_EQ(found[3].service, "token");
    EXPECT_EQ(found[3].source, "x/.env.local");
}

TEST(DotEnvScanner, FileRuleAndHostileText) {
    const DotEnvScanner s;
    for (const char* yes : {".env", ".env.local", ".env.production"}) EXPECT_TRUE(s.applies(yes, "")) << yes;
    for (const char* no : {".env.example", ".env.Sample", ".env.dist", ".env.Template", ".env.tpl", "x.env", "ENV",
                           ".Env.staging", ".envrc"})
        EXPECT_FALSE(s.applies(no, "")) << no;
    EXPECT_TRUE(scanText("").isEmpty());
    EXPECT_TRUE(scanText(QString(1000, u'=')).isEmpty());
    QString nul = QStringLiteral("API_TOKEN=abc");
    nul += QChar(0);
    nul += QStringLiteral("defg\n");
    ASSERT_EQ(scanText(nul).size(), 1);
    // Many lines stay linear: every name distinct.
    QString many;
    for (int i = 0; i < 50000; ++i) many += QStringLiteral("V%1_TOKEN=abcdef%1\n").arg(i);
    EXPECT_EQ(scanText(many).size(), 50000);
}

}  // namespace dotenv_scanner_test
