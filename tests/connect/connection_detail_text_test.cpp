// The connection detail line, the test request built from the form, and the credential
// picker's sections and labels.

#include "form_support.h"

#include "common/prefs/OrvelPreferences.h"
#include "connect/forms/ConnectionDetailText.h"
#include "connect/forms/ConnectionForm.h"
#include "connect/engines/ConnectionTestRequest.h"
#include "connect/credentials/CredentialSections.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace connection_detail_text_test {

using namespace formtest;

// A key left out of the JSON stays unset, so a row spells out only what it is about, and `{}` is a
// connection with nothing filled in.
ConnectionFields fieldsFrom(const char* json) { return ConnectionFields::fromJSONText(QString::fromUtf8(json)); }

// Pins the whole line for each row, not parts of it. Missing values drop out together with their
// separator, and a port is shown only next to a host and only when it is not the kind's usual one:
// postgres "db1" with 5432 gives "db1", mysql "db1" with 3307 gives "db1:3307", and postgres with
// port 6000 but no host gives just the TLS part.
TEST(ConnectionDetailLine, EveryKindAndEdgeCase) {
    Credential deploy(QStringLiteral("Deploy"), CredentialType::accessKeySecret, QStringLiteral("AK"), QString(), 0);
    struct Case {
        ConnectionKind kind;
        const char* fields;
        // Decides whether `deploy` or null is passed. Its label ends the line for s3 and
        // azureBlob, while the postgres row that has a credential must not show it.
        bool withCredential;
        QString expected;
    };
    // Being a QString, it makes `"db1" + dot + "app"` a string concatenation; two bare literals
    // could not be added.
    const QString dot = QStringLiteral(" \u00b7 ");
    // Some rows settle which value wins. A duckdb path hides the database name, a dynamodb
    // endpoint hides the region, and an empty athena region counts as none. FTP on 990 with
    // implicit TLS still shows ":990", while 21 is left out. Both "verifyFull" and "verify-full"
    // read as verified; an unknown TLS word on sqlServer also gives "TLS, verified", whereas
    // postgres and oracle without a TLS value give "TLS if offered".
    const Case cases[] = {
        {ConnectionKind::postgres, R"({"host":"db1","port":5432,"database":"app"})", false,
         "db1" + dot + "app" + dot + "TLS if offered"},
        {ConnectionKind::mysql, R"({"host":"db1","port":3307,"databaseTLS":"require"})", false,
         "db1:3307" + dot + "TLS, unverified"},
        {ConnectionKind::postgres, R"({"databaseTLS":"disable"})", false, QStringLiteral("no TLS")},
        {ConnectionKind::oracle, R"({})", false, QStringLiteral("TLS if offered")},
        {ConnectionKind::postgres, R"({"databaseTLS":"prefer"})", false, QStringLiteral("TLS if offered")},
        {ConnectionKind::postgres, R"({"host":"h","databaseTLS":"verifyFull"})", false, "h" + dot + "TLS, verified"},
        {ConnectionKind::clickhouse, R"({"databaseTLS":"verify-full"})", false, QStringLiteral("TLS, verified")},
        {ConnectionKind::sqlServer, R"({"databaseTLS":"bogus"})", false, QStringLiteral("TLS, verified")},
        {ConnectionKind::postgres, R"({"port":6000})", false, QStringLiteral("TLS if offered")},
        {ConnectionKind::ssh, R"({"host":"gate","port":2222})", false, QStringLiteral("gate:2222")},
        {ConnectionKind::ssh, R"({"host":"gate","port":22})", false, QStringLiteral("gate")},
        {ConnectionKind::sftp, R"({"path":"/srv"})", false, "SFTP" + dot + "/srv"},
        {ConnectionKind::sftp, R"({"host":"h","port":2200,"path":"/srv"})", false,
         "SFTP" + dot + "h:2200" + dot + "/srv"},
        {ConnectionKind::ftp, R"({"ftpSecurity":"plain","host":"files","port":21})", false,
         QStringLiteral("ftp://files")},
        {ConnectionKind::ftp, R"({"ftpSecurity":"ftpsImplicit","host":"files","port":990})", false,
         QStringLiteral("ftps://files:990")},
        {ConnectionKind::ftp, R"({"host":"files","path":"/in"})", false, "ftps://files" + dot + "/in"},
        {ConnectionKind::webdav, R"({"webdavUsesTLS":false,"host":"dav","port":8080})", false,
         QStringLiteral("http://dav:8080")},
        {ConnectionKind::webdav, R"({"host":"dav","port":443,"path":"/remote.php"})", false,
         "https://dav" + dot + "/remote.php"},
        {ConnectionKind::smb, R"({"host":"nas","share":"team","path":"docs","port":445})", false,
         "\\\\nas\\team" + dot + "docs"},
        {ConnectionKind::smb, R"({})", false, QStringLiteral("\\\\")},
        {ConnectionKind::localFolder, R"({"path":"/data"})", false, "Local folder" + dot + "/data"},
        {ConnectionKind::localFolder, R"({})", false, QStringLiteral("Local folder")},
        {ConnectionKind::s3, R"({"bucket":"media","prefix":"reports"})", true, "s3://media/reports" + dot + "Deploy"},
        {ConnectionKind::s3, R"({})", false, QStringLiteral("s3://")},
        {ConnectionKind::azureBlob, R"({"container":"logs"})", true, "azure://logs" + dot + "Deploy"},
        {ConnectionKind::postgres, R"({"host":"db"})", true, "db" + dot + "TLS if offered"},
        {ConnectionKind::sqlite, R"({"database":"main.db"})", false, QStringLiteral("main.db")},
        {ConnectionKind::duckdb, R"({"path":"/a.duckdb","database":"x"})", false, QStringLiteral("/a.duckdb")},
        {ConnectionKind::sqlite, R"({})", false, QString()},
        {ConnectionKind::athena, R"({"region":"eu","database":"lake"})", false, "Athena" + dot + "eu" + dot + "lake"},
        {ConnectionKind::athena, R"({"region":""})", false, QStringLiteral("Athena")},
        {ConnectionKind::dynamodb, R"({"endpoint":"http://127.0.0.1:8000","region":"eu"})", false,
         "DynamoDB" + dot + "http://127.0.0.1:8000"},
        {ConnectionKind::dynamodb, R"({"region":"eu"})", false, "DynamoDB" + dot + "eu"},
        {ConnectionKind::gitRepository, R"({"path":"~/Code/x"})", false, "Git repository" + dot + "~/Code/x"},
        {ConnectionKind::svnWorkingCopy, R"({})", false, QStringLiteral("Subversion working copy")},
    };
    for (const Case& k : cases) {
        // The rows share one expectation, so a failure is told apart only by this kind and JSON
        // text.
        SCOPED_TRACE(storedForm(k.kind).toStdString() + " " + k.fields);
        EXPECT_EQ(ConnectionDetailText::detailText(k.kind, fieldsFrom(k.fields), k.withCredential ? &deploy : nullptr),
                  k.expected);
    }
}

// Opens a library at a fresh store path before each test, so records inserted by one test are not
// met by another. The fixture owns the container; `context` is a plain pointer obtained from it
// and is not deleted here.
class TestRequest : public ::testing::Test {
protected:
    void SetUp() override {
        container = openLibrary(freshStorePath());
        context = container->mainContext();
    }
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
};

// Each row makes one edit to a new form and checks the request built from it. Text is normalised
// on the way: " db1 " becomes "db1", an empty host becomes an unset one, "+6543" becomes 6543, and
// "5 4" gives no port at all. A credential id that matches no record, here a random one, is
// dropped and does not reach the request.
TEST_F(TestRequest, TheRequestIsBuiltFromTheFormAsTheSaveWouldStoreIt) {
    auto* key = new Credential(QStringLiteral("key"), CredentialType::sshKey, QStringLiteral("deploy"), QString(), 0);
    auto* odd =
        new Credential(QStringLiteral("odd"), CredentialType::usernamePassword, QStringLiteral("o"), QString(), 0);
    auto* jump = new SSHTunnel(QStringLiteral("jump"), QStringLiteral("127.0.0.1"), 2222, QStringLiteral("ju"),
                               SSHTunnelAuth::privateKey, 0);
    for (PersistentModel* m : QList<PersistentModel*>{key, odd, jump}) context->insert(m);
    // Replaces the valid type given to the constructor with a word the enum does not know. It is
    // set before the save, so the store holds it too, and the row for this credential then expects
    // the fallback to usernamePassword.
    odd->setTypeRaw(QStringLiteral("futureType"));
    // save() gives a value that tests true on failure, so false is the good outcome.
    ASSERT_FALSE(context->save());
    // Every row below expects 37 as its time-out, which ties the request to this preference.
    ASSERT_TRUE(OrvelPreferences::shared().setDouble(37, QStringLiteral("testConnectionTimeout")));

    // The functions are std::function because some rows capture `key`, `odd` or `jump` by
    // reference to reach their ids; plain function pointers could not hold those lambdas.
    struct Case {
        const char* label;
        ConnectionKind kind;
        std::function<void(ConnectionForm&)> edit;
        std::function<void(const ConnectorRequest&)> check;
    };
    const Case cases[] = {
        {"host trimmed as the save does", ConnectionKind::postgres,
         [](ConnectionForm& f) { f.setHost(QStringLiteral(" db1 ")); },
         [](const ConnectorRequest& r) { EXPECT_EQ(r.fields.host, QStringLiteral("db1")); }},
        {"no host", ConnectionKind::postgres, [](ConnectionForm& f) { f.setHost(QString()); },
         [](const ConnectorRequest& r) { EXPECT_FALSE(r.fields.host.has_value()); }},
        {"port with a blank inside", ConnectionKind::postgres,
         [](ConnectionForm& f) { f.setPort(QStringLiteral("5 4")); },
         [](const ConnectorRequest& r) { EXPECT_FALSE(r.fields.port.has_value()); }},
        {"port", ConnectionKind::postgres, [](ConnectionForm& f) { f.setPort(QStringLiteral("+6543")); },
         [](const ConnectorRequest& r) { EXPECT_EQ(r.fields.port, 6543); }},
        {"ask when connecting", ConnectionKind::postgres,
         [](ConnectionForm& f) { f.setCredentialID(askWhenConnectingID()); },
         [](const ConnectorRequest& r) {
             // "Ask when connecting" is chosen through a reserved credential id. That id must not
             // leak into the request as if it named a record: id, identity and type stay empty,
             // and only the flag is set, on the request and in its fields alike.
             EXPECT_FALSE(r.credentialID.has_value());
             EXPECT_FALSE(r.identity.has_value());
             EXPECT_FALSE(r.credentialType.has_value());
             EXPECT_TRUE(r.asksForLogin);
             EXPECT_EQ(r.fields.asksForLogin, true);
         }},
        {"a key credential", ConnectionKind::sftp, [&](ConnectionForm& f) { f.setCredentialID(key->id()); },
         [&](const ConnectorRequest& r) {
             EXPECT_EQ(r.credentialID, key->id());
             // The identity is the credential's user name, "deploy", and not its label, "key".
             EXPECT_EQ(r.identity, QStringLiteral("deploy"));
             EXPECT_EQ(r.credentialType, CredentialType::sshKey);
             EXPECT_FALSE(r.asksForLogin);
         }},
        {"an unknown credential type", ConnectionKind::postgres,
         [&](ConnectionForm& f) { f.setCredentialID(odd->id()); },
         [](const ConnectorRequest& r) { EXPECT_EQ(r.credentialType, CredentialType::usernamePassword); }},
        {"a deleted credential", ConnectionKind::postgres,
         [](ConnectionForm& f) { f.setCredentialID(QUuid::createUuid()); },
         [](const ConnectorRequest& r) { EXPECT_FALSE(r.credentialID.has_value()); }},
        {"the chosen jump host", ConnectionKind::postgres, [&](ConnectionForm& f) { f.setTunnelID(jump->id()); },
         [&](const ConnectorRequest& r) {
             // ASSERT_TRUE returns from this lambda only. That is enough to keep the next line
             // from reading an empty optional, and the loop still goes on to the remaining rows.
             ASSERT_TRUE(r.tunnel.has_value());
             EXPECT_EQ(*r.tunnel, SSHTunnelPool::Config::fromTunnel(*jump));
         }},
        {"TLS and sign-in spellings", ConnectionKind::sqlServer,
         [](ConnectionForm& f) {
             // The row sets three values at once because all of them apply to sqlServer; the row
             // after it sets the same sign-in on postgres and expects it to be left out.
             f.setTlsModeBinding(DatabaseTLSMode::verifyFull);
             f.setSqlServerAuth(SQLServerAuth::entraDeviceCode);
             f.setEntraAccount(QStringLiteral("a@b"));
         },
         [](const ConnectorRequest& r) {
             EXPECT_EQ(r.fields.databaseTLS, QStringLiteral("verifyFull"));
             EXPECT_EQ(r.fields.sqlServerAuth, QStringLiteral("entraDeviceCode"));
             EXPECT_EQ(r.fields.entraAccount, QStringLiteral("a@b"));
             // A device-code sign-in is a method of its own and does not count as asking for a
             // login.
             EXPECT_FALSE(r.asksForLogin);
         }},
        {"sign-in only for sqlServer", ConnectionKind::postgres,
         [](ConnectionForm& f) { f.setSqlServerAuth(SQLServerAuth::entraDeviceCode); },
         [](const ConnectorRequest& r) { EXPECT_FALSE(r.fields.sqlServerAuth.has_value()); }},
        {"ftp and webdav values always", ConnectionKind::ftp, [](ConnectionForm&) {},
         [](const ConnectorRequest& r) {
             // This row edits nothing, so these are the form's defaults. The WebDAV flag is filled
             // in although the kind is ftp, while databaseTLS stays unset.
             EXPECT_EQ(r.fields.ftpSecurity, QStringLiteral("ftpsExplicit"));
             EXPECT_EQ(r.fields.passiveMode, true);
             EXPECT_EQ(r.fields.webdavUsesTLS, true);
             EXPECT_FALSE(r.fields.databaseTLS.has_value());
         }},
        {"nothing of the saved connection", ConnectionKind::ssh,
         [](ConnectionForm& f) {
             f.setStartupCommand(QStringLiteral("top"));
             f.setAutomationExec(true);
             f.setAccessMode(ConnectionAccessMode::readOnly);
             f.setPinnedCertSHA256(QStringLiteral("ab"));
         },
         [](const ConnectorRequest& r) {
             // Start-up command, automation and access mode are left out of a test: the form's
             // readOnly comes back as readWrite. The pinned certificate is the exception among the
             // four edits and is passed on.
             EXPECT_FALSE(r.fields.startupCommand.has_value());
             EXPECT_FALSE(r.fields.automationExec.has_value());
             EXPECT_EQ(r.accessMode, ConnectionAccessMode::readWrite);
             EXPECT_EQ(r.fields.pinnedCertSHA256, QStringLiteral("ab"));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        // With no connection given, the form is one for a new connection, and the kind has to be
        // passed in.
        ConnectionForm form(context, nullptr, k.kind);
        // load() comes before the edit, since values set earlier could be replaced by what it
        // fills in.
        form.load();
        k.edit(form);
        const ConnectorRequest request = form.makeTestRequest();
        EXPECT_EQ(request.kind, k.kind);
        EXPECT_EQ(request.timeoutSeconds, 37);
        // These checks hold for every row, whatever its edit: a test request carries no name, no
        // connection id and no secret.
        EXPECT_TRUE(request.connectionName.isEmpty());
        EXPECT_FALSE(request.connectionID.has_value());
        EXPECT_FALSE(request.secret.has_value());
        k.check(request);
    }

    // Editing a stored connection still tests as unsaved.
    auto* stored = new Connection(QUuid::createUuid(), QStringLiteral("Stored"), QString(), ConnectionKind::postgres,
                                  false, QString(), nullptr, nullptr);
    context->insert(stored);
    ASSERT_FALSE(context->save());
    // The kind is not passed here, as the stored connection already has one.
    ConnectionForm edit(context, stored);
    edit.load();
    const ConnectorRequest request = edit.makeTestRequest();
    // The record has both an id and the name "Stored", yet the request must show neither, just as
    // for a new connection.
    EXPECT_FALSE(request.connectionID.has_value());
    EXPECT_TRUE(request.connectionName.isEmpty());
    EXPECT_EQ(request.accessMode, ConnectionAccessMode::readWrite);

    // A kind added to or taken out of this set changes the count, so the number has to move with
    // it.
    EXPECT_EQ(ConnectionTestRequest::hostRequiredKinds().size(), 10);
    EXPECT_TRUE(ConnectionTestRequest::hostRequiredKinds().contains(ConnectionKind::smb));
    EXPECT_FALSE(ConnectionTestRequest::hostRequiredKinds().contains(ConnectionKind::sqlite));
}

// Credentials are grouped by type, and the order of the groups depends on the kind: ssh puts keys
// first, sqlite puts user names and passwords first. A type with no credential gets no section,
// which is why four credentials of three types give exactly three sections.
TEST(CredentialPickerSections, PreferredTypesFirstEachGroupByLabel) {
    // Keeps the credentials alive for the whole test, as the sections hold bare pointers to them.
    // When the vector grows, it moves the unique_ptrs but not the objects, so pointers already
    // returned by make() stay valid.
    std::vector<std::unique_ptr<Credential>> owned;
    const auto make = [&](const char* label, CredentialType type) {
        owned.push_back(std::make_unique<Credential>(QString::fromUtf8(label), type, QString(), QString(), 0));
        return owned.back().get();
    };
    Credential* keyB = make("b", CredentialType::sshKey);
    Credential* login = make("login", CredentialType::usernamePassword);
    Credential* keyA = make("A", CredentialType::sshKey);
    Credential* token = make("token", CredentialType::apiToken);
    // "b" comes ahead of "A" here, so finding keyA first below shows that the group was sorted and
    // did not just keep the input order.
    const QList<Credential*> all = {keyB, login, keyA, token};

    const QList<CredentialSection> ssh = credentialSections(ConnectionKind::ssh, all);
    ASSERT_EQ(ssh.size(), 3);
    EXPECT_EQ(ssh.at(0).type, CredentialType::sshKey);
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ssh.at(0).credentials, (QList<Credential*>{keyA, keyB}));
    EXPECT_EQ(ssh.at(1).type, CredentialType::usernamePassword);
    EXPECT_EQ(ssh.at(2).type, CredentialType::apiToken);

    const QList<CredentialSection> sqlite = credentialSections(ConnectionKind::sqlite, all);
    ASSERT_EQ(sqlite.size(), 3);
    EXPECT_EQ(sqlite.at(0).type, CredentialType::usernamePassword);
    EXPECT_EQ(sqlite.at(1).type, CredentialType::sshKey);
    EXPECT_EQ(sqlite.at(2).type, CredentialType::apiToken);

    // Labels equal but for case keep the order they came in (oldest first); an unknown type
    // counts as a username and password.
    Credential* first = make("Prod", CredentialType::usernamePassword);
    Credential* second = make("prod", CredentialType::usernamePassword);
    Credential* unknown = make("aaa", CredentialType::usernamePassword);
    unknown->setTypeRaw(QStringLiteral("futureType"));
    const QList<CredentialSection> pg = credentialSections(ConnectionKind::postgres, {first, second, unknown});
    // One section, not two: the credential with the unknown type joins the others and gets no
    // group of its own.
    ASSERT_EQ(pg.size(), 1);
    // "aaa" arrived last but sorts first by label, while "Prod" and "prod" compare as equal and
    // stay in input order.
    EXPECT_EQ(pg.at(0).credentials, (QList<Credential*>{unknown, first, second}));

    EXPECT_EQ(hostLabel(ConnectionKind::localFolder), QStringLiteral("Server"));
    EXPECT_EQ(hostLabel(ConnectionKind::postgres), QStringLiteral("Host"));
    // The reserved id is pinned in full, because the form receives it in the same field as a real
    // credential's id.
    EXPECT_EQ(askWhenConnectingID(), QUuid(QStringLiteral("00000000-0000-0000-0000-00000000a5c0")));
    EXPECT_TRUE(allowsAskWhenConnecting(ConnectionKind::mysql));
    // mysql allows the choice and sqlServer does not, so being a database is not what decides it.
    EXPECT_FALSE(allowsAskWhenConnecting(ConnectionKind::sqlServer));
    EXPECT_FALSE(allowsAskWhenConnecting(ConnectionKind::s3));
}

}  // namespace connection_detail_text_test
