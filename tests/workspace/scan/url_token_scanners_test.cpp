// The scanners tied to no framework over small file texts: connection URLs, properties files,
// Google and Firebase files (XML and binary property lists), AWS profiles, fastlane Appfiles and
// token formats. Token fixtures are put together at run time so that no live-looking token is
// ever written in the repository.
#include "ScannerRows.h"
#include "workspace/scan/UrlTokenScanners.h"

namespace url_token_scanners_test {

using scanner_rows::db;
using scanner_rows::Expect;
using scanner_rows::Row;
using scanner_rows::runRows;
constexpr auto secret = ScanFindingKind::secret;

TEST(GenericConnectionURLScanner, Rows) {
    const QString url = QStringLiteral("mysql://u:p@h:3307/shop");
    const QList<Row> rows{
        {"yaml with a MySQL URL",
         "app.yml",
         "config/app.yml",
         "db:\n  url: " + url + "\n",
         {db("shop", "h · shop · as u", ConnectionKind::mysql, "h", 3307, "shop", "u", "p")}},
        {"scheme in capitals, encoded password",
         "x.env",
         "x.env",
         "URL='POSTGRES://u:p%40ss@h/db'",
         {db("db", "h · db · as u", ConnectionKind::postgres, "h", 5432, "db", "u", "p@ss")}},
        {"no login", "a.js", "a.js", "const u = \"postgres://h/db\";", {}},
        {"no database: titled by the host",
         "a.py",
         "a.py",
         "DSN = 'mariadb://root@db.local'",
         {db("db.local", "db.local · as root", ConnectionKind::mysql, "db.local", 3306, std::nullopt, "root")}},
        {"the same URL twice",
         "a.json",
         "a.json",
         QStringLiteral(R"({"a": "%1", "b": "%1"})").arg(url),
         {db("shop", "h · shop · as u", ConnectionKind::mysql, "h", 3307, "shop", "u", "p"),
          db("shop", "h · shop · as u", ConnectionKind::mysql, "h", 3307, "shop", "u", "p")},
         1},
        {"other schemes", "a.go", "a.go", "redis://u:p@h/0 mongodb://u:p@h/db", {}},
        // No piece of the password is ever taken for the host.
        {"a password holding @",
         "a.yml",
         "a.yml",
         "url: postgres://carol:p@ss@word@db1.example/one\n",
         {db("one", "db1.example · one · as carol", ConnectionKind::postgres, "db1.example", 5432, "one", "carol",
             "p@ss@word")}},
        {"a password without a user name",
         "a.yml",
         "a.yml",
         "url: postgres://:pw@db2.example/two\n",
         {db("two", "db2.example · two", ConnectionKind::postgres, "db2.example", 5432, "two", std::nullopt, "pw")}},
        {"the login ends at the path",
         "a.json",
         "a.json",
         R"({"u": "postgres://u:p@h1/db,x@evil"})",
         {db("db", "h1 · db · as u", ConnectionKind::postgres, "h1", 5432, "db", "u", "p")}},
    };
    runRows(GenericConnectionURLScanner(), rows);
    // A scheme and login without end, and no "@".
    const QString hostile = QStringLiteral("mysql://") + QString(400000, u'a');
    EXPECT_TRUE(GenericConnectionURLScanner().scan(hostile, "a.ts", "a.ts").isEmpty());
}

TEST(PropertiesScanner, Rows) {
    const auto signing = [](const char* name, const char* value, const char* envVar) {
        return Expect{.kind = secret,
                      .title = name,
                      .subtitle = "Android signing · key.properties",
                      .secret = value,
                      .service = "android-signing",
                      .envVar = envVar};
    };
    const auto loose = [](const char* key, const char* value, const char* envVar) {
        return Expect{.kind = secret,
                      .title = key,
                      .subtitle = "from local.properties",
                      .secret = value,
                      .envVar = envVar,
                      .ticked = false};
    };
    const QList<Row> rows{
        {"signing passwords, not repeated as loose secrets",
         "key.properties",
         "android/key.properties",
         "storePassword=store-pw-1\nkeyPassword = \"key-pw-1\"\nkeyAlias=upload\nstoreFile=upload.jks\n",
         {signing("storePassword", "store-pw-1", "STOREPASSWORD"), signing("keyPassword", "key-pw-1", "KEYPASSWORD")}},
        {"local.properties: one loose secret",
         "local.properties",
         "local.properties",
         "# DB_PASSWORD=commented-out\n! SECRET_TOKEN=commented-out\nsdk.dir=/opt/android-sdk-secret-key\n"
         "MAPS_API_KEY=abcdef\napi.key=abcdefgh\norg.gradle.jvmargs=-Xmx2048m\norg.gradle.secret_token=abcdefgh\n"
         "android.signing_password=abcdefgh\nkotlin.api_key=abcdefgh\nSHORT_TOKEN=abcde\nCOLON_TOKEN: abcdefgh\n",
         {loose("MAPS_API_KEY", "abcdef", "MAPS_API_KEY")}},
        {"dotted key",
         "local.properties",
         "local.properties",
         "app.auth_token=abcdefgh\n",
         {loose("app.auth_token", "abcdefgh", "APP_AUTH_TOKEN")}},
        {"an S3 variable in two letter cases",
         "gradle.properties",
         "gradle.properties",
         "aws_access_key_id=AKID1\nAWS_ACCESS_KEY_ID=AKID2\naws_bucket=media\n",
         {{.kind = ScanFindingKind::cloudStorage,
           .title = "media",
           .subtitle = "media · with access key",
           .engine = ConnectionKind::s3,
           .user = "AKID2",
           .bucket = "media"}}},
        {"no properties", "a.properties", "a.properties", "# only a comment\n=\nkey=\n", {}},
    };
    runRows(PropertiesScanner(), rows);
}

QString plistXml(const QString& entries, const char* top = "dict") {
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><%1>%2</%1></plist>
)")
        .arg(QString::fromLatin1(top), entries);
}

// A binary property list { API_KEY: plist-key-1, PROJECT_ID: proj-1 } whose bytes are valid
// UTF-8, as the engine hands only such files on: the first key is object 128, so the dictionary's
// marker and its first reference form one two-byte character, and everything else is ASCII.
QString binaryPlist() {
    QByteArray body("bplist00");
    const auto string = [&](const char* text) {
        body += char(0x50 + qstrlen(text));
        body += text;
    };
    QList<int> offsets(257, 0);
    offsets[0] = int(body.size());
    body += QByteArray::fromHex("d280010203");
    offsets[1] = int(body.size());
    string("PROJECT_ID");
    offsets[2] = int(body.size());
    string("plist-key-1");
    offsets[3] = int(body.size());
    string("proj-1");
    offsets[128] = int(body.size());
    string("API_KEY");
    const int table = int(body.size());
    for (int i = 0; i < offsets.size(); ++i) body += char(offsets[i] ? offsets[i] : offsets[1]);
    body += QByteArray(6, '\0') + QByteArray::fromHex("0101") + QByteArray::fromHex("0000000000000101") +
            QByteArray(8, '\0') + QByteArray(7, '\0') + char(table);
    const QString text = QString::fromUtf8(body);
    EXPECT_EQ(text.toUtf8(), body);  // survived the decoding unchanged
    return text;
}

TEST(FirebaseGCPScanner, Rows) {
    const auto firebase = [](const char* key, const char* subtitle) {
        return Expect{.kind = secret,
                      .title = "Firebase API key",
                      .subtitle = subtitle,
                      .secret = key,
                      .service = "firebase",
                      .envVar = "FIREBASE_API_KEY",
                      .ticked = false};
    };
    const QString info = QStringLiteral("GoogleService-Info.plist");
    const QString services = QStringLiteral(R"({"project_info": {"project_id": "app-1"}, "client": [
        {"api_key": [{"current_key": "shared-key"}]}, {"api_key": [{"current_key": "shared-key"}, {"current_key": ""}]},
        {"oauth_client": []}]})");
    const QList<Row> rows{
        {"XML plist",
         info,
         "ios/" + info,
         plistXml("<key>API_KEY</key><string>xml-key-1</string><key>PROJECT_ID</key><string>proj-1</string>"),
         {firebase("xml-key-1", "project proj-1")}},
        {"binary plist", info, info, binaryPlist(), {firebase("plist-key-1", "project proj-1")}},
        {"sender id as project",
         info,
         info,
         plistXml("<key>GCM_SENDER_ID</key><string>123</string><key>API_KEY</key><string>k2</string>"),
         {firebase("k2", "project 123")}},
        {"no project", info, info, plistXml("<key>API_KEY</key><string>k3</string>"), {firebase("k3", "Firebase")}},
        {"no API_KEY", info, info, plistXml("<key>PROJECT_ID</key><string>proj-1</string>"), {}},
        {"API_KEY not a text", info, info, plistXml("<key>API_KEY</key><integer>5</integer>"), {}},
        {"top-level array", info, info, plistXml("<string>API_KEY</string>", "array"), {}},
        {"not a property list", info, info, "API_KEY = k", {}},
        {"service account",
         "serviceAccount-prod.json",
         "keys/serviceAccount-prod.json",
         R"({"type": "service_account", "project_id": "p1", "private_key": "pk\ntext", "client_email": "sa@p1.iam"})",
         {{.kind = secret,
           .title = "GCP service account",
           .subtitle = "sa@p1.iam · p1",
           .secret = "pk\ntext",
           .service = "gcp",
           .envVar = "GOOGLE_APPLICATION_CREDENTIALS"}}},
        {"two clients holding one key",
         "google-services.json",
         "app/google-services.json",
         services,
         {firebase("shared-key", "project app-1"), firebase("shared-key", "project app-1")},
         1},
        {"JSON top-level array", "google-services.json", "google-services.json", "[{\"private_key\": \"x\"}]", {}},
        {"not JSON", "p-firebase-adminsdk-x.json", "p-firebase-adminsdk-x.json", "{\"private_key\": ", {}},
    };
    runRows(FirebaseGCPScanner(), rows);

    // Deeply nested lists end without findings; a binary list of 200,000 nested arrays is not
    // handed to the reader, whose recursion it would overflow.
    QByteArray deep("bplist00");
    constexpr quint32 objects = 200000;
    QByteArray table;
    const auto bigEndian = [](quint64 value, int bytes) {
        QByteArray out;
        for (int i = bytes - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xff);
        return out;
    };
    for (quint32 i = 0; i < objects; ++i) {
        table += bigEndian(quint64(deep.size()), 4);
        deep += i + 1 < objects ? char(0xa1) + bigEndian(i + 1, 4) : QByteArray(1, char(0xa0));
    }
    const quint64 tableOffset = quint64(deep.size());
    deep += table + QByteArray(6, '\0') + QByteArray::fromHex("0404") + bigEndian(objects, 8) + bigEndian(0, 8) +
            bigEndian(tableOffset, 8);
    EXPECT_TRUE(FirebaseGCPScanner::plistFindings(deep, info).isEmpty());
    EXPECT_EQ(FirebaseGCPScanner::plistFindings(binaryPlist().toUtf8(), info).size(), 1);
    EXPECT_TRUE(FirebaseGCPScanner::plistFindings("bplist00", info).isEmpty());
    QString nested = plistXml(QStringLiteral("<array>").repeated(20000), "array");
    EXPECT_TRUE(FirebaseGCPScanner().scan(nested, info, info).isEmpty());
    nested = QStringLiteral("[").repeated(200000);
    EXPECT_TRUE(FirebaseGCPScanner().scan(nested, "google-services.json", "google-services.json").isEmpty());
}

TEST(AWSSharedCredentialsScanner, Rows) {
    const auto profile = [](const char* name, const char* keyId, std::optional<QString> secretKey) {
        return Expect{.kind = ScanFindingKind::cloudStorage,
                      .title = QStringLiteral("AWS profile: ") + QString::fromLatin1(name),
                      .subtitle = "with access key",
                      .engine = ConnectionKind::s3,
                      .user = keyId,
                      .secret = secretKey};
    };
    const QList<Row> rows{
        {"two profiles and one with only a region",
         "credentials",
         "home/.aws/credentials",
         "# keys\n[default]\naws_access_key_id = AKID1\naws_secret_access_key = s1\n\n[profile ci]\n"
         "; ci runner\nAWS_ACCESS_KEY_ID=AKID2\naws_secret_access_key=s2=x\nregion = eu-west-1\n"
         "[only-region]\nregion = us-east-1\n",
         {profile("default", "AKID1", "s1"), profile("ci", "AKID2", "s2=x")}},
        {"lines before any section, and every \"profile \" removed",
         "config",
         ".aws/config",
         "aws_access_key_id=AKID0\n[profile profile  x ]\naws_access_key_id=AKID3\n",
         {profile("default", "AKID0", std::nullopt), profile(" x ", "AKID3", std::nullopt)}},
    };
    runRows(AWSSharedCredentialsScanner(), rows);
}

TEST(FastlaneAppfileScanner, Rows) {
    const auto account = [](const char* subtitle, const char* appleId) {
        return Expect{.kind = secret,
                      .title = "Apple developer account",
                      .subtitle = subtitle,
                      .secret = appleId,
                      .service = "apple",
                      .envVar = "FASTLANE_USER",
                      .ticked = false};
    };
    const QList<Row> rows{
        {"apple_id and team_id",
         "Appfile",
         "fastlane/Appfile",
         "app_identifier(\"com.x\")\napple_id(\"a@b.c\")\n  team_id( 'T1' )\n",
         {account("a@b.c · team T1", "a@b.c")}},
        {"no team", "Appfile", "Appfile", "Apple_ID('x@y')\n", {account("x@y", "x@y")}},
        {"without parentheses", "Appfile", "Appfile", "apple_id \"a@b.c\"\nteam_id \"T1\"\n", {}},
        {"not at a line start", "Appfile", "Appfile", "# apple_id(\"a@b.c\")\n", {}},
    };
    runRows(FastlaneAppfileScanner(), rows);
}

// Letters and digits in a fixed cycle, `n` of them.
QString alnum(int n) {
    static const QString cycle = QStringLiteral("aB3dE5gH7jK9mN1pQ2sT4vW6yZ8");
    QString out;
    for (int i = 0; i < n; ++i) out += cycle.at(i % cycle.size());
    return out;
}

QString pemBody(int characters) {
    // Base64 lines of 64 and a last shorter one; the line breaks count as characters.
    QString body;
    while (body.size() < characters - 1) body += (body.size() % 65 == 64) ? QStringLiteral("\n") : QStringLiteral("A");
    return body + QStringLiteral("\n");
}

TEST(TokenPatternScanner, EachPatternMatchesItsFormatAndNotANearMiss) {
    struct Case {
        const char* title;
        QString token;
        QStringList nearMisses;
    };
    const QString upper16 = QStringLiteral("ABCDEFGHJKLMNPQ2");
    const QString dashes = QStringLiteral("Ab1-_cD2-_eF3-_gH4-_iJ5-_kL6-_mN7-_oP8-_qR9");  // 43
    const Case cases[] = {
        {"GitHub token",
         "gh" + QStringLiteral("p_") + alnum(36),
         {"gh" + QStringLiteral("p_") + alnum(35), "xgh" + QStringLiteral("o_") + alnum(36),
          "gh" + QStringLiteral("u_") + alnum(36) + "_", "gh" + QStringLiteral("x_") + alnum(36)}},
        {"GitHub fine-grained token",
         "github" + QStringLiteral("_pat_") + alnum(30) + "_" + alnum(29),
         {"github" + QStringLiteral("_pat_") + alnum(59), "Github" + QStringLiteral("_pat_") + alnum(60)}},
        {"Google API key",
         "AI" + QStringLiteral("za") + alnum(20) + "_-" + alnum(13),
         {"AI" + QStringLiteral("za") + alnum(34), "AI" + QStringLiteral("za") + alnum(36), "aiza" + alnum(35)}},
        {"AWS access key id",
         "AK" + QStringLiteral("IA") + upper16,
         {"AK" + QStringLiteral("IA") + upper16.left(15), "AS" + QStringLiteral("IA") + upper16 + "X",
          "AK" + QStringLiteral("IA") + upper16.toLower()}},
        {"Stripe live key",
         "sk" + QStringLiteral("_live_") + alnum(24),
         {"sk" + QStringLiteral("_live_") + alnum(19), "sk" + QStringLiteral("_test_") + alnum(24),
          "xsk" + QStringLiteral("_live_") + alnum(24)}},
        {"Slack token",
         "xo" + QStringLiteral("xb-") + alnum(5) + "-" + alnum(12),
         {"xo" + QStringLiteral("xb-") + alnum(9), "xo" + QStringLiteral("xz-") + alnum(20)}},
        {"SendGrid API key",
         "SG" + QStringLiteral(".") + alnum(20) + "-_" + "." + dashes.left(42) + "Z",
         {"SG" + QStringLiteral(".") + alnum(22) + "." + alnum(42),
          "SG" + QStringLiteral(".") + alnum(21) + "." + alnum(43)}},
        {"npm token",
         "np" + QStringLiteral("m_") + alnum(36),
         {"np" + QStringLiteral("m_") + alnum(35), "Np" + QStringLiteral("m_") + alnum(36)}},
        {"Private key block",
         "-----BEGIN " + QStringLiteral("OPENSSH PRIVATE KEY-----\n") + pemBody(100) + "-----END",
         {"-----BEGIN " + QStringLiteral("RSA PRIVATE KEY-----\n") + pemBody(99) + "-----END RSA PRIVATE KEY-----",
          "-----BEGIN " + QStringLiteral("RSA PUBLIC KEY-----\n") + pemBody(200) + "-----END RSA PUBLIC KEY-----",
          "-----BEGIN " + QStringLiteral("PRIVATE KEY-----") + pemBody(200) + "-----END PRIVATE KEY-----"}},
    };
    const TokenPatternScanner scanner;
    ASSERT_EQ(TokenPatternScanner::patterns().size(), std::size(cases));
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const Case& c = cases[i];
        const auto& p = TokenPatternScanner::patterns().at(i);
        ASSERT_EQ(QString::fromLatin1(p.title), c.title);
        const QString service = QString::fromLatin1(p.service);
        const QString envVar = ScanText::upper(service) + "_TOKEN";
        const QString tail = i == 8 ? QStringLiteral(" RSA PRIVATE KEY-----") : QString();
        const QString text = "token: " + c.token + tail + "\n";
        scanner_rows::expectFindings(scanner.scan(text, "k.txt", "src/k.txt"),
                                     {{.kind = secret,
                                       .title = c.title,
                                       .subtitle = "in k.txt",
                                       .secret = c.token,
                                       .service = service,
                                       .envVar = envVar,
                                       .ticked = i != 8}},
                                     "src/k.txt", c.title);
        for (const QString& miss : c.nearMisses)
            EXPECT_TRUE(scanner.scan("(" + miss + ")", "k.txt", "k.txt").isEmpty())
                << c.title << " " << miss.toStdString();
    }
}

TEST(TokenPatternScanner, OncePerFileAndPrivateKeysOutsideTestPaths) {
    const TokenPatternScanner scanner;
    const QString token = "gh" + QStringLiteral("p_") + alnum(36);
    const QString pem = "-----BEGIN " + QStringLiteral("RSA PRIVATE KEY-----\n") + pemBody(130) + "-----END";
    const QString text = token + "\n" + pem + " RSA PRIVATE KEY-----\n" + token + "\n";
    const auto github = [&](const char* name) {
        return Expect{.kind = secret,
                      .title = "GitHub token",
                      .subtitle = QStringLiteral("in ") + name,
                      .secret = token,
                      .service = "github",
                      .envVar = "GITHUB_TOKEN"};
    };
    const Expect key{.kind = secret,
                     .title = "Private key block",
                     .subtitle = "in k.txt",
                     .secret = pem,
                     .service = "private-key",
                     .envVar = "PRIVATE-KEY_TOKEN",
                     .ticked = false};
    const QList<Row> rows{
        {"fixture folder", "k.txt", "tests/fixtures/k.txt", text, {github("k.txt")}},
        {"example folder", "k.txt", "example/k.txt", text, {github("k.txt")}},
        {"docs below the top", "k.txt", "a/docs/k.txt", text, {github("k.txt")}},
        {"docs directly below the root", "k.txt", "docs/k.txt", text, {github("k.txt"), key}},
        {"a second file with the same token",
         ".npmrc",
         "home/.npmrc",
         "//registry:_authToken=" + token + "\n",
         {github(".npmrc")}},
    };
    runRows(scanner, rows);
    EXPECT_TRUE(TokenPatternScanner::isTestPath("src/MockServer.kt"));
    EXPECT_FALSE(TokenPatternScanner::isTestPath("docs/k.txt"));

    // Base64 and line breaks without end after a begin marker, and word characters without a
    // boundary, end within the match time limit.
    const QString hostile = "-----BEGIN " + QStringLiteral("PRIVATE KEY-----\n") + QString(400000, u'A') + "\n\n" +
                            "github" + QStringLiteral("_pat_") + QString(100000, u'a') + "é";
    EXPECT_TRUE(scanner.scan(hostile, "k.txt", "k.txt").isEmpty());
}

}  // namespace url_token_scanners_test
