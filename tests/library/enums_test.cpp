/*
 * Checks how the library's enums turn into text and back. Two kinds of reading are kept apart:
 * JSON decoding throws on a text it does not know, while the read functions answer with a
 * fall-back of their own. The remaining tests cover the texts that go out, both for people and in
 * the core's spelling. Expected texts are written as literals, so a changed spelling or order
 * shows up as a failure.
 */
#include "library/records/LibraryEnums.h"

#include <gtest/gtest.h>

namespace enums_test {

using nlohmann::json;

TEST(LibraryEnums, StoredFormsRoundTripInDeclarationOrder) {
    // The enum type is taken from the list's elements, so one lambda serves all seven enums. The
    // size check must come first: on a mismatch it leaves the lambda before cases[i++] could run
    // past the end. Position pairs enumerator with text, so a reordered enum fails even if its
    // spellings are right.
    auto check = [](const auto& cases, std::initializer_list<const char*> stored) {
        using E = std::decay_t<decltype(cases[0])>;
        ASSERT_EQ(size_t(cases.size()), stored.size());
        int i = 0;
        for (const char* s : stored) {
            const E e = cases[i++];
            EXPECT_EQ(storedForm(e), QString::fromLatin1(s));
            EXPECT_EQ(fromStored<E>(QString::fromLatin1(s)), e);
            EXPECT_EQ(json(e), json(s));
            EXPECT_EQ(json(s).get<E>(), e);
        }
    };
    check(allCases<ConnectionAccessMode>(), {"readWrite", "agentsReadOnly", "readOnly"});
    check(allCases<ConnectionStatus>(), {"connected", "connecting", "idle", "warning", "error"});
    check(allCases<CredentialType>(), {"usernamePassword", "sshKey", "accessKeySecret", "apiToken"});
    check(allCases<SSHTunnelAuth>(), {"password", "privateKey"});
    check(allCases<FTPSecurity>(), {"ftpsExplicit", "ftpsImplicit", "plain"});
    check(allCases<DatabaseTLSMode>(), {"prefer", "disable", "require", "verifyFull"});
    check(allCases<SQLServerAuth>(),
          {"sqlLogin", "entraInteractive", "entraDeviceCode", "entraAzureCLI", "entraServicePrincipal"});
}

TEST(LibraryEnums, ReadersApplyTheirFallBacks) {
    struct AccessRow {
        const char* text;
        ConnectionAccessMode mode;
    };
    // Matching is exact. " readWrite" with its leading space is an unknown text and gives
    // readOnly; trimming it would grant write access.
    for (const auto& r :
         {AccessRow{"agentsReadOnly", ConnectionAccessMode::agentsReadOnly},
          AccessRow{"readOnly", ConnectionAccessMode::readOnly},
          AccessRow{"readWrite", ConnectionAccessMode::readWrite},
          // Unknown texts fail closed; only the empty text keeps the default.
          AccessRow{"ReadOnly", ConnectionAccessMode::readOnly}, AccessRow{"bogus", ConnectionAccessMode::readOnly},
          AccessRow{" readWrite", ConnectionAccessMode::readOnly}, AccessRow{"", ConnectionAccessMode::readWrite}})
        EXPECT_EQ(readAccessMode(QString::fromLatin1(r.text)), r.mode) << r.text;

    // Near misses in letter case do not match in these three readers: "Connected" reads as idle,
    // not as connected.
    EXPECT_EQ(readStatus("paused"), ConnectionStatus::idle);
    EXPECT_EQ(readStatus("Connected"), ConnectionStatus::idle);
    EXPECT_EQ(readCredentialType("SSHKey"), CredentialType::usernamePassword);
    EXPECT_EQ(readCredentialType("sshKey"), CredentialType::sshKey);
    EXPECT_EQ(readTunnelAuth("PrivateKey"), SSHTunnelAuth::password);
    EXPECT_EQ(readTunnelAuth("privateKey"), SSHTunnelAuth::privateKey);

    EXPECT_EQ(readFTPSecurity(std::nullopt), FTPSecurity::ftpsExplicit);
    // "PLAIN" misses the stored "plain" and falls back to explicit TLS, so a misspelling does not
    // switch encryption off.
    EXPECT_EQ(readFTPSecurity(QString("PLAIN")), FTPSecurity::ftpsExplicit);
    EXPECT_EQ(readFTPSecurity(QString("plain")), FTPSecurity::plain);
    EXPECT_EQ(readFTPSecurity(QString("ftpsImplicit")), FTPSecurity::ftpsImplicit);

    struct TLSRow {
        std::optional<QString> text;
        DatabaseTLSMode mode;
    };
    // An absent or empty text means prefer, but an unknown one means verifyFull, so "Disable" with
    // a capital does not turn TLS off. The looser spellings "verify" and "verify-ca" also end in
    // the strictest mode.
    for (const auto& r :
         {TLSRow{std::nullopt, DatabaseTLSMode::prefer}, TLSRow{QString(""), DatabaseTLSMode::prefer},
          TLSRow{QString("disable"), DatabaseTLSMode::disable}, TLSRow{QString("require"), DatabaseTLSMode::require},
          TLSRow{QString("verifyFull"), DatabaseTLSMode::verifyFull},
          TLSRow{QString("verify-full"), DatabaseTLSMode::verifyFull},
          TLSRow{QString("verify-ca"), DatabaseTLSMode::verifyFull},
          TLSRow{QString("verify"), DatabaseTLSMode::verifyFull},
          // Unknown texts keep verification on.
          TLSRow{QString("bogus"), DatabaseTLSMode::verifyFull},
          TLSRow{QString("Disable"), DatabaseTLSMode::verifyFull}})
        EXPECT_EQ(readDatabaseTLS(r.text), r.mode) << r.text.value_or("(absent)").toStdString();
    EXPECT_EQ(summaryPhrase(readDatabaseTLS(std::nullopt)), "TLS if offered");

    struct AuthRow {
        std::optional<QString> text;
        SQLServerAuth auth;
    };
    // Here the fall-back is sqlLogin. Short forms such as "azureCLI" and stored forms such as
    // "entraAzureCLI" lead to the same value; coreModeText gives the short form back.
    for (const auto& r :
         {AuthRow{std::nullopt, SQLServerAuth::sqlLogin}, AuthRow{QString("sql"), SQLServerAuth::sqlLogin},
          AuthRow{QString("bogus"), SQLServerAuth::sqlLogin},
          AuthRow{QString("interactive"), SQLServerAuth::entraInteractive},
          AuthRow{QString("deviceCode"), SQLServerAuth::entraDeviceCode},
          AuthRow{QString("azureCLI"), SQLServerAuth::entraAzureCLI},
          AuthRow{QString("servicePrincipal"), SQLServerAuth::entraServicePrincipal},
          AuthRow{QString("entraAzureCLI"), SQLServerAuth::entraAzureCLI}})
        EXPECT_EQ(readSQLServerAuth(r.text), r.auth) << r.text.value_or("(absent)").toStdString();
}

TEST(LibraryEnums, JsonDecodingIsStrict) {
    // The very text that readAccessMode maps to readOnly throws here: decoding has no fall-back,
    // so a caller has to be ready for json::exception.
    EXPECT_THROW(json("ReadOnly").get<ConnectionAccessMode>(), json::exception);
    EXPECT_THROW(json("paused").get<ConnectionStatus>(), json::exception);
    EXPECT_THROW(json("PrivateKey").get<SSHTunnelAuth>(), json::exception);
    EXPECT_THROW(json("bogus").get<DatabaseTLSMode>(), json::exception);
    EXPECT_THROW(json(1).get<FTPSecurity>(), json::exception);
    EXPECT_THROW(nlohmann::ordered_json("").get<CredentialType>(), json::exception);
    // Other parts' spellings are read, and written back in the owner's form.
    EXPECT_EQ(json(json("verify-full").get<DatabaseTLSMode>()), json("verifyFull"));
    EXPECT_EQ(json(json("interactive").get<SQLServerAuth>()), json("entraInteractive"));
}

TEST(LibraryEnums, StatusTexts) {
    // A message, when there is one, wins over the status, even over an unknown one. Without it the
    // status supplies the text, and an unknown status such as "paused" reads as Idle, in line with
    // readStatus.
    EXPECT_EQ(statusText("error", "timed out"), "timed out");
    EXPECT_EQ(statusText("error", ""), "Failed");
    EXPECT_EQ(statusText("paused", ""), "Idle");
    EXPECT_EQ(statusText("bogus", "still here"), "still here");
    EXPECT_EQ(statusText("connected", ""), "Connected");
    EXPECT_EQ(statusText("connecting", ""), QString::fromUtf8("Connecting\u2026"));
    EXPECT_EQ(statusText("warning", ""), "Needs attention");
    EXPECT_EQ(statusText("idle", ""), "Idle");
}

TEST(LibraryEnums, TitlesLabelsAndCoreTexts) {
    EXPECT_EQ(title(ConnectionAccessMode::agentsReadOnly), "Agents read-only");
    EXPECT_EQ(title(CredentialType::accessKeySecret), "Access Key & Secret");
    EXPECT_EQ(title(FTPSecurity::ftpsExplicit), QString::fromUtf8("FTPS \u00b7 Explicit TLS (recommended)"));
    EXPECT_EQ(title(SQLServerAuth::entraInteractive), "Microsoft Entra (browser, MFA)");

    // The arrays follow the declaration order of DatabaseTLSMode, since i indexes them and
    // allCases together: 3 is verifyFull, "Verify" and "verify-full". A new or moved mode means
    // changing the arrays, and a new one the loop bound too.
    const char* labels[] = {"Prefer", "Off", "Require", "Verify"};
    const char* phrases[] = {"TLS if offered", "no TLS", "TLS, unverified", "TLS, verified"};
    const char* core[] = {"prefer", "disable", "require", "verify-full"};
    for (int i = 0; i < 4; ++i) {
        const auto m = allCases<DatabaseTLSMode>()[i];
        EXPECT_EQ(label(m), labels[i]);
        // A description has to begin with its label and a middle dot, so the two texts must be
        // changed together.
        EXPECT_TRUE(description(m).startsWith(QString::fromLatin1(labels[i]) + QString::fromUtf8(" \u00b7 ")));
        EXPECT_EQ(summaryPhrase(m), phrases[i]);
        // The core text equals the stored form except for verifyFull, which it writes with a
        // hyphen.
        EXPECT_EQ(coreTLSText(m), core[i]);
    }
    EXPECT_EQ(description(DatabaseTLSMode::verifyFull),
              QString::fromUtf8("Verify \u00b7 encrypted, certificate and host name checked"));

    // The core text is absent for sqlLogin alone. No mode uses both an account and a credential,
    // and entraAzureCLI uses neither.
    struct Row {
        SQLServerAuth auth;
        std::optional<QString> core;
        bool account, credential;
    };
    for (const auto& r : {Row{SQLServerAuth::sqlLogin, std::nullopt, false, true},
                          Row{SQLServerAuth::entraInteractive, QString("interactive"), true, false},
                          Row{SQLServerAuth::entraDeviceCode, QString("deviceCode"), true, false},
                          Row{SQLServerAuth::entraAzureCLI, QString("azureCLI"), false, false},
                          Row{SQLServerAuth::entraServicePrincipal, QString("servicePrincipal"), false, true}}) {
        EXPECT_EQ(coreModeText(r.auth), r.core);
        EXPECT_EQ(usesEntraAccount(r.auth), r.account);
        EXPECT_EQ(usesCredential(r.auth), r.credential);
    }
}

TEST(LibraryEnums, AccessModeExplanations) {
    // This mode blocks nothing, so there is nothing to explain and the flag makes no difference.
    EXPECT_EQ(accessModeExplanation("Prod", ConnectionAccessMode::readWrite, true), "");
    EXPECT_EQ(accessModeExplanation("Prod", ConnectionAccessMode::readWrite, false), "");
    // One expected text serves both flag values. Adjacent literals are joined without a gap, so
    // each piece but the last carries its own trailing space.
    const QString agents =
        "Prod is set to agents read-only: automation can read it but not change it. Ask the person with "
        "request.create kind grant.write (orvel_request) and a reason, then poll request.list for their answer; "
        "they can also change Access in the connection editor.";
    EXPECT_EQ(accessModeExplanation("Prod", ConnectionAccessMode::agentsReadOnly, true), agents);
    EXPECT_EQ(accessModeExplanation("Prod", ConnectionAccessMode::agentsReadOnly, false), agents);
    // Of the three modes, readOnly is the one where the flag changes the wording: true gives the
    // longer text.
    EXPECT_EQ(accessModeExplanation("Prod", ConnectionAccessMode::readOnly, true),
              "Prod is read-only: nothing may change data through it. Change Access in the connection editor to "
              "allow writes.");
    EXPECT_EQ(accessModeExplanation("Prod", ConnectionAccessMode::readOnly, false),
              "Prod is read-only. Change Access in the connection editor to allow writes.");
}

}  // namespace enums_test
