/*
 * Pins how ConnectionFields, a set of optional connection settings, is read from and written to
 * JSON. Text goes in through fromJSONText, which answers unreadable input with the empty value, or
 * through fromJson, which reports failure instead. Writing leaves absent fields out and keeps the
 * order of the key table. The mode and port accessors are tested apart from storage, because they
 * supply defaults for absent or unknown values without changing the stored text.
 */
#include "library/records/ConnectionFields.h"

#include <gtest/gtest.h>

namespace fields_test {

TEST(ConnectionFields, UnreadableTextGivesTheEmptyValue) {
    // One bad member empties the whole value, not just that field. The cases cover valid JSON that
    // is no object (42, "[]"), known keys of the wrong type (a port given as text, 1 for a flag),
    // numbers that do not fit (5432.5 has a fraction, 99999999999 exceeds 32 bits), and text that
    // is cut off or goes on after the object.
    for (const char* text : {"{}", "", "null", "[]", "\"x\"", "42", R"({"port":"5432"})", R"({"host":1})",
                             R"({"passiveMode":1})", R"({"passiveMode":"true"})", R"({"port":5432.5})",
                             R"({"port":99999999999})", R"({"host":"a"} trailing)", "{\"host\":\"a\""}) {
        SCOPED_TRACE(text);
        const auto fields = ConnectionFields::fromJSONText(QString::fromUtf8(text));
        EXPECT_TRUE(fields.isEmpty());
        EXPECT_EQ(fields.toJSONText(), QString("{}"));
    }
}

TEST(ConnectionFields, UnknownMembersAreDroppedAndNullIsAbsent) {
    // An unknown key is harmless, unlike a known key of the wrong type: port survives beside x,
    // and x is not written back.
    auto fields = ConnectionFields::fromJSONText(R"({"port":5432,"x":1})");
    ConnectionFields expected;
    expected.port = 5432;
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(fields.toJSONText(), QString(R"({"port":5432})"));

    fields = ConnectionFields::fromJSONText(R"({"host":null,"database":"app"})");
    EXPECT_FALSE(fields.host);
    EXPECT_EQ(fields.database, QString("app"));
    EXPECT_EQ(fields.toJSONText(), QString(R"({"database":"app"})"));

    ConnectionFields hostOnly;
    hostOnly.host = "db.example.com";
    EXPECT_EQ(hostOnly.toJSONText(), QString(R"({"host":"db.example.com"})"));
}

TEST(ConnectionFields, EveryKeyRoundTripsInTableOrderWithSlashesEscaped) {
    // Every one of the 27 keys is set, so the round trip below covers them all. A field added
    // later has to be set here too, and the count further down raised.
    ConnectionFields f;
    f.host = "db.internal";
    f.port = 5432;
    f.database = "app";
    f.path = "/srv/a.db";
    f.region = "eu-west-1";
    f.bucket = "b";
    f.prefix = "logs/2024/";
    f.endpoint = "https://127.0.0.1:9000";
    f.pathStyleAddressing = true;
    f.ftpSecurity = "plain";
    // False is a value of its own and has to be written, not treated like an absent field.
    f.passiveMode = false;
    f.webdavUsesTLS = true;
    f.share = "public";
    f.domain = "WORKGROUP";
    f.container = "c";
    f.pinnedCertSHA256 = "ab12";
    f.databaseTLS = "verifyFull";
    f.tlsCACertificatePath = "/etc/ca.pem";
    f.tlsClientCertificatePath = "/etc/c.pem";
    f.tlsClientKeyPath = "/etc/k.pem";
    f.sqlServerAuth = "entraDeviceCode";
    f.entraAccount = "me@example.com";
    f.entraTenant = "tenant";
    f.startupCommand = "tmux new -A -s \"main\"\n";
    f.asksForLogin = true;
    f.automationExec = false;
    f.startupCommandImported = true;

    const auto text = f.toJSONText();
    // toJSONText returns an optional; the ASSERT guards each dereference that follows.
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->startsWith(R"({"host":"db.internal","port":5432,"database":"app","path":"\/srv\/a.db",)"))
        << text->toStdString();
    EXPECT_TRUE(text->endsWith(R"("asksForLogin":true,"automationExec":false,"startupCommandImported":true})"))
        << text->toStdString();
    // Inside the raw string, \n is a backslash and the letter n, so this checks that the line
    // break was written in escaped form.
    EXPECT_TRUE(text->contains(R"("startupCommand":"tmux new -A -s \"main\"\n")")) << text->toStdString();
    EXPECT_EQ(ConnectionFields::fromJSONText(*text), f);

    // Members come out in the order of the key table.
    const auto json = f.toJson();
    QStringList keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys << QString::fromStdString(it.key());
    QStringList expected;
    // The callback takes const auto& because the fields differ in type; only the key matters here.
    ConnectionFields::forEachKey(f, [&](const char* key, const auto&) { expected << key; });
    EXPECT_EQ(keys.size(), 27);
    // Compared as lists, so the same keys in another order would fail.
    EXPECT_EQ(keys, expected);

    ConnectionFields pathOnly;
    pathOnly.path = "/srv/a.db";
    EXPECT_EQ(pathOnly.toJSONText(), QString(R"({"path":"\/srv\/a.db"})"));
    EXPECT_EQ(ConnectionFields::fromJSONText(R"({"path":"\/srv\/a.db"})").path, QString("/srv/a.db"));
    ConnectionFields unicode;
    unicode.host = QString::fromUtf8("d\u00e9j\u00e0-vu.example");
    EXPECT_EQ(ConnectionFields::fromJSONText(*unicode.toJSONText()), unicode);
}

TEST(ConnectionFields, EqualityIsExactAndAbsentDiffersFromFalse) {
    // An optional flag has three states. Unset and false differ here although both may look like
    // "off", because the accessors can read an unset flag as true, as passiveModeOn does.
    ConnectionFields a, b;
    b.automationExec = false;
    EXPECT_NE(a, b);
    a.automationExec = false;
    EXPECT_EQ(a, b);
    a.host = "Host";
    b.host = "host";
    EXPECT_NE(a, b);
    b.host = "Host";
    EXPECT_EQ(a, b);
}

TEST(ConnectionFields, ReadingRulesForAbsentValues) {
    const ConnectionFields empty;
    EXPECT_EQ(empty.ftpSecurityMode(), FTPSecurity::ftpsExplicit);
    EXPECT_EQ(empty.databaseTLSMode(), DatabaseTLSMode::prefer);
    EXPECT_EQ(empty.sqlServerAuthMode(), SQLServerAuth::sqlLogin);
    EXPECT_TRUE(empty.passiveModeOn());
    EXPECT_TRUE(empty.webdavUsesTLSOn());
    // An absent port falls back to the kind's default, 3306 for mysql. S3 has none, so the answer
    // stays empty.
    EXPECT_EQ(empty.portOrDefault(ConnectionKind::mysql), 3306);
    EXPECT_EQ(empty.portOrDefault(ConnectionKind::s3), std::nullopt);

    const auto f = ConnectionFields::fromJSONText(
        R"({"port":2222,"ftpSecurity":"PLAIN","databaseTLS":"verify-full","sqlServerAuth":"interactive","passiveMode":false})");
    EXPECT_EQ(f.portOrDefault(ConnectionKind::ssh), 2222);
    // Matching is case-sensitive here: "PLAIN" is not "plain", so the mode falls back to
    // ftpsExplicit as if nothing were stored. The other two texts are accepted as alternative
    // spellings.
    EXPECT_EQ(f.ftpSecurityMode(), FTPSecurity::ftpsExplicit);
    EXPECT_EQ(f.databaseTLSMode(), DatabaseTLSMode::verifyFull);
    EXPECT_EQ(f.sqlServerAuthMode(), SQLServerAuth::entraInteractive);
    EXPECT_FALSE(f.passiveModeOn());
    // The stored text itself is kept as written.
    EXPECT_EQ(f.databaseTLS, QString("verify-full"));
}

TEST(ConnectionFields, AValueThatCannotBeEncodedIsRefused) {
    ConnectionFields f;
    f.host = QString(QChar(0xD800));  // a lone surrogate has no UTF-8 form
    // Failure is nullopt and thus distinct from "{}", the text of a value with no fields set.
    EXPECT_EQ(f.toJSONText(), std::nullopt);
}

TEST(ConnectionFields, NestedJsonDecodingIsStrict) {
    const auto ok = ConnectionFields::fromJson(nlohmann::ordered_json::parse(R"({"host":"h","extra":[1]})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->host, QString("h"));
    // Where fromJSONText would give an empty value, fromJson gives nullopt, so the caller can tell
    // bad input from an object without fields.
    EXPECT_FALSE(ConnectionFields::fromJson(nlohmann::ordered_json::parse(R"({"asksForLogin":"yes"})")));
    EXPECT_FALSE(ConnectionFields::fromJson(nlohmann::ordered_json::array()));
}

}  // namespace fields_test
