// connection.create, credential.create and credential.list through the real control socket (socat
// sends each request line) over a temp library and the keyring peer: the library-write gate for
// every kind of caller, the request rules, the secret written first and taken back when the
// reply is not ok, the verb's own objects taken back from the main context (the person's
// unsaved edits stay), key files named only by clients on this computer, and the lookups.

#include "library_verbs_fixture.h"

#include <QFileInfo>

#include <limits>
#include <pwd.h>
#include <sys/syscall.h>
#include <thread>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace library_verbs_test {

namespace {

using namespace library_verbs_fixture;

const std::string textA =
    "this client is not allowed to modify the library. Ask the person with request.create kind grant.library "
    "(orvel_request) and a reason, then poll request.list for their answer; they can also turn on adding to the "
    "library in Settings > Automation.";
const std::string textB =
    "this client is not allowed to modify the library. The person can allow it for this device in Settings > "
    "Automation.";
const std::string allEngines =
    "athena, azureBlob, clickhouse, duckdb, dynamodb, ftp, gitRepository, localFolder, mysql, oracle, postgres, s3, "
    "sftp, smb, sqlServer, sqlite, ssh, svnWorkingCopy, webdav";

using LibraryVerbsTest = LibraryVerbsFixture;

}  // namespace

TEST_F(LibraryVerbsTest, TheGateDecidesForEveryKindOfCaller) {
    workspace(QStringLiteral("Prod"));
    ASSERT_FALSE(context->save());
    DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
    ASSERT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(prefs.setBool(LogCategories::switchKey(LogCategory::app), true));
    orveltest::JournalSink sink;

    // No caller at all is the app itself.
    EXPECT_FALSE(LibraryWriteFrame::libraryWriteRefusal(std::nullopt, QStringLiteral("connection.create")));

    const auto grantedName = QStringLiteral("mcp:granted");
    grants_->grant(TemporaryGrants::Scope::library(grantedName), GrantSpan::once, QStringLiteral("adds"));
    grants_->grant(TemporaryGrants::Scope::library(QStringLiteral("net")), GrantSpan::oneHour, QStringLiteral("adds"));
    grants_->grant(TemporaryGrants::Scope::library(QStringLiteral("mcp:far")), GrantSpan::oneHour,
                   QStringLiteral("adds"));
    struct Row {
        const char* what;
        std::optional<ControlCaller> as;
        std::string error;  // "" when allowed
    };
    const Row rows[] = {
        {"the socket's own client", std::nullopt, ""},
        {"a writer", caller(QStringLiteral("mcp:w"), AgentSource::mcp, false, true), ""},
        {"remote on the socket", caller(QStringLiteral("x"), AgentSource::localSocket, true, false), textB},
        {"remote mcp, granted", caller(QStringLiteral("mcp:far"), AgentSource::mcp, true, false), textB},
        {"network, granted", caller(QStringLiteral("net"), AgentSource::network, false, false), textB},
        {"local mcp without a grant", caller(QStringLiteral("mcp:none"), AgentSource::mcp, false, false), textA},
        {"local mcp with a once grant", caller(grantedName, AgentSource::mcp, false, false), ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string name = "c" + std::to_string(++n);
        const Json reply = send({{"cmd", "connection.create"}, {"name", name}, {"engine", "sqlite"}}, row.as);
        if (row.error.empty()) {
            EXPECT_EQ(reply.value("ok", false), true) << row.what << reply.dump();
        } else {
            EXPECT_EQ(reply.value("error", ""), row.error) << row.what;
        }
    }
    // The once grant was looked at, not used up.
    EXPECT_TRUE(grants_->lookup(TemporaryGrants::Scope::library(grantedName), QDateTime::currentDateTimeUtc()));
    EXPECT_TRUE(
        sink.messages().contains(QStringLiteral("control connection.create refused for mcp:none: not permitted")));
    // Refusals are audited like every reply.
    bool audited = false;
    for (const AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
        audited |= e->caller() == QLatin1String("mcp:none") && e->outcome().toStdString() == textA;
    EXPECT_TRUE(audited);
    EXPECT_EQ(error({{"cmd", "credential.create"}, {"label", "x"}},
                    caller(QStringLiteral("n"), AgentSource::network, true, false)),
              textB);
    prefs.remove(QStringLiteral("debugLogging"));
    prefs.remove(LogCategories::switchKey(LogCategory::app));
}

TEST_F(LibraryVerbsTest, ConnectionCreateReadsTheRequestByItsRules) {
    workspace(QStringLiteral("Prod"));
    ASSERT_FALSE(context->save());
    struct Row {
        Json request;
        std::string error;                                     // "" for a success
        std::function<void(const ConnectionFields&)> check{};  // of the stored fields
        std::string field{};                                   // the refused field the reply names
    };
    const std::string portRange = "port: The port must be a number from 1 to 65535.";
    const Row rows[] = {
        {{{"engine", "sqlserver"}}, "unknown engine 'sqlserver'; expected one of: " + allEngines},
        {{{"engine", "PostgreSQL"}}, "unknown engine 'PostgreSQL'; expected one of: " + allEngines},
        {{{"engine", " postgres\n"}, {"tls", "VERIFY-FULL"}},
         "",
         [](const ConnectionFields& f) { EXPECT_EQ(f.databaseTLS, QStringLiteral("verify-full")); }},
        {{{"engine", "postgres"}, {"tls", "prefer"}},
         "",
         [](const ConnectionFields& f) { EXPECT_FALSE(f.databaseTLS); }},
        {{{"engine", "postgres"}, {"tls", "verify_full"}},
         "tls must be one of prefer, disable, require, verify-full, and only for a database engine"},
        {{{"engine", "ssh"}, {"tls", "require"}},
         "tls must be one of prefer, disable, require, verify-full, and only for a database engine"},
        {{{"engine", "dynamodb"}, {"tls", "require"}},
         "",
         [](const ConnectionFields& f) { EXPECT_EQ(f.databaseTLS, QStringLiteral("require")); }},
        {{{"engine", "sqlServer"}, {"signIn", "DeviceCode"}},
         "signIn must be one of sql, interactive, deviceCode, azureCLI, servicePrincipal, and only for sqlServer"},
        {{{"engine", "postgres"}, {"signIn", "sql"}},
         "signIn must be one of sql, interactive, deviceCode, azureCLI, servicePrincipal, and only for sqlServer"},
        {{{"engine", "sqlServer"}, {"signIn", "interactive"}},
         "signIn interactive needs entraAccount, the Microsoft Entra account (an email)"},
        {{{"engine", "sqlServer"}, {"signIn", "azureCLI"}, {"entraAccount", "a@b.c"}, {"entraTenant", " t1 "}},
         "",
         [](const ConnectionFields& f) {
             EXPECT_EQ(f.sqlServerAuth, QStringLiteral("azureCLI"));
             EXPECT_FALSE(f.entraAccount);
             EXPECT_EQ(f.entraTenant, QStringLiteral("t1"));
         }},
        {{{"engine", "sqlServer"}, {"signIn", "deviceCode"}, {"entraAccount", "a@b.c"}},
         "",
         [](const ConnectionFields& f) { EXPECT_EQ(f.entraAccount, QStringLiteral("a@b.c")); }},
        {{{"engine", "sqlServer"}, {"entraAccount", "a@b.c"}, {"entraTenant", "t"}},
         "",
         [](const ConnectionFields& f) { EXPECT_FALSE(f.sqlServerAuth || f.entraAccount || f.entraTenant); }},
        {{{"engine", "postgres"}}, "", [](const ConnectionFields& f) { EXPECT_EQ(f.port, 5432); }},
        {{{"engine", "sqlite"}, {"path", " /tmp/x.db "}},
         "",
         [](const ConnectionFields& f) {
             EXPECT_FALSE(f.port);
             EXPECT_EQ(f.path, QStringLiteral("/tmp/x.db"));
         }},
        {{{"engine", "postgres"}, {"port", 70000}}, portRange, {}, "port"},
        {{{"engine", "postgres"}, {"port", 0}}, portRange, {}, "port"},
        {{{"engine", "postgres"}, {"port", 4294972592LL}}, portRange, {}, "port"},
        {{{"engine", "postgres"}, {"port", 65535}}, "", [](const ConnectionFields& f) { EXPECT_EQ(f.port, 65535); }},
        {{{"engine", "postgres"}, {"credential", "c"}, {"password", "p"}},
         "pass either credential (to reuse an existing one) or username/password (to make one), not both"},
        {{{"engine", "postgres"}, {"workspace", "nope"}},
         "no workspace named 'nope'; existing workspaces are 'Prod'. Create it first with workspace.create if that is what "
         "you meant."},
        {{{"engine", ""}}, "missing engine"},
    };
    int n = 0;
    for (const Row& row : rows) {
        Json request = row.request;
        request["cmd"] = "connection.create";
        const std::string name = "row" + std::to_string(++n);
        request["name"] = " " + name + "\n";
        const Json reply = send(request);
        SCOPED_TRACE(request.dump());
        if (!row.error.empty()) {
            Json expected = {{"ok", false}, {"error", row.error}};
            if (!row.field.empty()) expected["field"] = row.field;
            EXPECT_EQ(reply.dump(), expected.dump());
            EXPECT_FALSE(connectionNamed(QString::fromStdString(name)));
            continue;
        }
        ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
        EXPECT_EQ(reply.at("connection").at("name"), name);
        const Connection* made = connectionNamed(QString::fromStdString(name));
        ASSERT_TRUE(made);
        EXPECT_EQ(made->workspace()->name(), QStringLiteral("Prod"));
        EXPECT_EQ(made->accessModeRaw(), QStringLiteral("readWrite"));
        EXPECT_EQ(made->iconColorIndex(), -1);
        EXPECT_FALSE(made->credential());
        row.check(made->fields());
    }
    // The password's secret-store item of a refused request was never written (no password here).
    EXPECT_TRUE(backend_->takeStored().isEmpty());
    EXPECT_EQ(error({{"cmd", "connection.create"}, {"engine", "postgres"}}), "missing name");
    EXPECT_EQ(backend_->onGuiThread.load(), 0);

    // A credential together with a password is refused before the secret store or the store:
    // the verb answers while the GUI thread runs nothing and asks the secret store nothing.
    const int calls = backend_->calls.load();
    for (const Json& login :
         {Json{{"password", "p"}}, Json{{"username", "u"}}, Json{{"username", "u"}, {"password", "p"}}}) {
        Json request = login;
        request["cmd"] = "connection.create";
        request["name"] = "both";
        request["engine"] = "postgres";
        request["credential"] = "shared";
        const std::optional<ControlRequest> decoded = ControlRequest::decode(QByteArray::fromStdString(request.dump()));
        ASSERT_TRUE(decoded);
        const Json reply = answerWithoutTheGuiThread([this, decoded] {
            return LibraryVerbs::connectionCreate(context, *decoded, makeLocalSocketCaller(QStringLiteral("cli")));
        });
        EXPECT_EQ(reply.value("error", ""),
                  "pass either credential (to reuse an existing one) or username/password (to make one), not both");
    }
    EXPECT_EQ(backend_->calls.load(), calls);
}

TEST_F(LibraryVerbsTest, ConnectionCreateReusesOrMakesTheLogin) {
    Workspace* prod = workspace(QStringLiteral("Prod"));
    Credential* existing = credential(QStringLiteral("shared"), QStringLiteral("alice"), QStringLiteral("pw-1"));
    ASSERT_FALSE(context->save());
    const qsizetype before = context->fetch<Credential>().size();
    backend_->takeStored();

    Json reply = send({{"cmd", "connection.create"},
                       {"name", "a"},
                       {"engine", "postgres"},
                       {"username", "alice"},
                       {"password", "pw-1"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.at("reusedCredential"), true);
    EXPECT_EQ(reply.at("connection").at("hasPassword"), true);
    EXPECT_EQ(reply.at("connection").at("credential"), "shared \u00b7 alice");
    EXPECT_EQ(connectionNamed(QStringLiteral("a"))->credential(), existing);
    EXPECT_TRUE(backend_->takeStored().isEmpty());
    EXPECT_EQ(context->fetch<Credential>().size(), before);

    // Another letter case is another user name.
    reply = send({{"cmd", "connection.create"},
                  {"name", "b"},
                  {"engine", "postgres"},
                  {"username", "ALICE"},
                  {"password", "pw-1"}});
    EXPECT_EQ(reply.at("reusedCredential"), false);
    EXPECT_EQ(reply.at("connection").at("credential"), "b \u00b7 ALICE");

    // A client that may write the library but not read secrets learns nothing about stored ones.
    const ControlCaller writerOnly = caller(QStringLiteral("net"), AgentSource::network, true, true, false);
    reply = send({{"cmd", "connection.create"},
                  {"name", "c"},
                  {"engine", "postgres"},
                  {"username", "alice"},
                  {"password", "pw-1"}},
                 writerOnly);
    EXPECT_EQ(reply.at("reusedCredential"), false);
    EXPECT_NE(connectionNamed(QStringLiteral("c"))->credential(), existing);

    // Blanks are a password, stored as sent.
    reply = send({{"cmd", "connection.create"}, {"name", "d"}, {"engine", "postgres"}, {"password", "   "}});
    const Credential* blanks = connectionNamed(QStringLiteral("d"))->credential();
    ASSERT_TRUE(blanks);
    EXPECT_EQ(item(blanks->id(), Slot::secret), QStringLiteral("   "));
    EXPECT_EQ(blanks->identity(), QString());

    // A named credential used with no such server waits for the person; one that is, is linked at
    // once and says whether it holds a password.
    reply = send({{"cmd", "connection.create"}, {"name", "e"}, {"engine", "s3"}, {"credential", " SHARED "}});
    EXPECT_EQ(reply.at("reusedCredential"), false);
    EXPECT_EQ(reply.value("credentialPending", false), true);
    EXPECT_EQ(reply.at("connection").at("hasPassword"), false);
    reply = send({{"cmd", "connection.create"}, {"name", "e2"}, {"engine", "postgres"}, {"credential", " SHARED "}});
    EXPECT_EQ(reply.at("reusedCredential"), true);
    EXPECT_EQ(reply.at("connection").at("hasPassword"), true);

    // A name already in the workspace (letter case ignored): nothing of the request stays.
    auto* db = new Connection(QUuid::createUuid(), QStringLiteral("DB"), QString(), ConnectionKind::postgres, false,
                              QString(), prod, nullptr);
    context->insert(db);
    ASSERT_FALSE(context->save());
    backend_->takeStored();
    const qsizetype credentials = context->fetch<Credential>().size();
    EXPECT_EQ(error({{"cmd", "connection.create"},
                     {"name", "db "},
                     {"engine", "postgres"},
                     {"username", "u"},
                     {"password", "fresh"}}),
              "a connection named 'db' already exists in workspace 'Prod'");
    expectNoItemsLeft();
    EXPECT_EQ(context->fetch<Credential>().size(), credentials);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(backend_->onGuiThread.load(), 0);
    for (const QByteArray& r : replies_) EXPECT_FALSE(r.contains("pw-1") || r.contains("fresh")) << r.toStdString();
}

TEST_F(LibraryVerbsTest, AnEmptyLibraryGetsTheDefaultWorkspaceOnlyWhenNoneIsNamed) {
    EXPECT_EQ(error({{"cmd", "connection.create"}, {"name", "x"}, {"engine", "sqlite"}, {"workspace", "Prod"}}),
              "there are no workspaces yet; create one with workspace.create");
    EXPECT_TRUE(context->fetch<Workspace>().isEmpty());

    // A refusal after the default workspace was made takes it back too.
    EXPECT_EQ(error({{"cmd", "connection.create"}, {"name", "x"}, {"engine", "sqlite"}, {"credential", "nope"}}),
              "no credential 'nope'; there are no credentials yet; create one with credential.create");
    EXPECT_TRUE(context->fetch<Workspace>().isEmpty());
    EXPECT_FALSE(context->hasChanges());

    const Json reply = send({{"cmd", "connection.create"}, {"name", "x"}, {"engine", "sqlite"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.at("createdWorkspace"), true);
    EXPECT_EQ(reply.at("connection").at("workspace"), "Default Workspace");
    const QList<Workspace*> all = context->fetch<Workspace>();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first()->id(), QUuid(QStringLiteral("D0000000-0000-4000-A000-000000000001")));
    EXPECT_TRUE(all.first()->isDefault());
}

// Another process holds the store's write lock: the save fails, the verb takes back its own
// credential and connection and the password's item, and the person's unsaved rename stays.
TEST_F(LibraryVerbsTest, AFailedSaveTakesBackOnlyTheVerbsOwnChanges) {
    Workspace* prod = workspace(QStringLiteral("Prod"));
    Workspace* other = workspace(QStringLiteral("Other"));
    ASSERT_FALSE(context->save());
    other->setName(QStringLiteral("Other, renamed in an open sheet"));
    backend_->takeStored();
    {
        orveltest::LockingCli cli(storePath_, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        const std::string text = error({{"cmd", "connection.create"},
                                        {"name", "x"},
                                        {"engine", "postgres"},
                                        {"username", "u"},
                                        {"password", "secret-pw"}});
        EXPECT_EQ(text.rfind("could not save: ", 0), 0u) << text;
        const std::string key = error({{"cmd", "credential.create"}, {"label", "k"}, {"secret", "token-1"}});
        EXPECT_EQ(key.rfind("could not save: ", 0), 0u) << key;
    }
    expectNoItemsLeft();
    EXPECT_FALSE(connectionNamed(QStringLiteral("x")));
    EXPECT_TRUE(context->fetch<Credential>().isEmpty());
    EXPECT_TRUE(prod->connections().isEmpty());
    EXPECT_EQ(other->name(), QStringLiteral("Other, renamed in an open sheet"));
    EXPECT_TRUE(context->hasChanges());
}

TEST_F(LibraryVerbsTest, WithoutTheSecretServiceNothingIsCreated) {
    workspace(QStringLiteral("Prod"));
    ASSERT_FALSE(context->save());
    backend_->off = true;
    EXPECT_EQ(error({{"cmd", "connection.create"}, {"name", "x"}, {"engine", "postgres"}, {"password", "p"}}),
              "the password could not be written to the keychain; nothing was created");
    EXPECT_EQ(error({{"cmd", "credential.create"}, {"label", "k"}, {"secret", "s"}}),
              "the secret could not be written to the keychain; nothing was created");
    EXPECT_TRUE(context->fetch<Connection>().isEmpty());
    EXPECT_TRUE(context->fetch<Credential>().isEmpty());
}

TEST_F(LibraryVerbsTest, CredentialCreateChecksTypeSecretAndName) {
    ASSERT_TRUE(QDir().mkpath(home_ + QStringLiteral("/keys")));
    const QString keyPath = home_ + QStringLiteral("/keys/id_ed25519");
    QFile key(keyPath);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    key.close();
    const QString fifo = home_ + QStringLiteral("/keys/fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const std::string pem = "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n";

    Json reply = send({{"cmd", "credential.create"}, {"name", "deploy"}, {"secret", "pw deploy"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(
        reply.at("credential").dump(),
        R"({"hasSecret":true,"identity":"","label":"deploy","qualifiedLabel":"deploy","type":"usernamePassword"})");
    EXPECT_TRUE(
        backend_->wasSynced(KeychainStore::account(credentialLabelled(QStringLiteral("deploy"))->id(), Slot::secret)));

    const std::string unknownType = "'; expected one of: accessKeySecret, apiToken, sshKey, usernamePassword";
    EXPECT_EQ(error({{"cmd", "credential.create"}, {"label", "a"}, {"type", "SSHKey"}}),
              "unknown credential type 'SSHKey" + unknownType);
    EXPECT_EQ(error({{"cmd", "credential.create"}, {"label", "a"}, {"type", ""}}),
              "unknown credential type '" + unknownType);
    backend_->takeStored();
    EXPECT_EQ(
        error(
            {{"cmd", "credential.create"}, {"label", "a"}, {"type", "apiToken"}, {"secret", "t"}, {"passphrase", "p"}}),
        "passphrase only applies to an sshKey credential, not apiToken");
    EXPECT_TRUE(backend_->takeStored().isEmpty());

    struct KeyRow {
        std::string label;
        std::string secret;
        std::string stored;  // "" when refused with `error`
        std::string error;
    };
    const KeyRow keys[] = {
        {"path", " ~/keys/id_ed25519 ", "file://" + keyPath.toStdString(), ""},
        {"dots", QString(home_ + QStringLiteral("/keys/../keys/./id_ed25519")).toStdString(),
         "file://" + keyPath.toStdString(), ""},
        {"missing", "~/keys/missing", "", "no readable key file at " + home_.toStdString() + "/keys/missing"},
        {"fifo", "~/keys/fifo", "", "no readable key file at " + fifo.toStdString()},
        {"folder", "~/keys", "", "no readable key file at " + home_.toStdString() + "/keys"},
        {"pem", pem, pem, ""},
        {"reference", "file://" + keyPath.toStdString(), "file://" + keyPath.toStdString(), ""},
        {"relative reference", "file://x", "", "a key file must be named by an absolute path or one under ~/"},
    };
    for (const KeyRow& row : keys) {
        SCOPED_TRACE(row.label);
        QElapsedTimer clock;
        clock.start();
        reply = send({{"cmd", "credential.create"},
                      {"label", row.label},
                      {"type", "sshKey"},
                      {"secret", row.secret},
                      {"passphrase", "pp"}});
        EXPECT_LT(clock.elapsed(), 5000);
        const Credential* made = credentialLabelled(QString::fromStdString(row.label));
        if (!row.error.empty()) {
            EXPECT_EQ(reply.value("error", ""), row.error);
            EXPECT_FALSE(made);
            continue;
        }
        ASSERT_TRUE(made) << reply.dump();
        EXPECT_EQ(item(made->id(), Slot::secret), QString::fromStdString(row.stored));
        EXPECT_EQ(item(made->id(), Slot::passphrase), QStringLiteral("pp"));
        // A key and its passphrase stay on this device.
        EXPECT_FALSE(backend_->wasSynced(KeychainStore::account(made->id(), Slot::secret)));
        EXPECT_FALSE(backend_->wasSynced(KeychainStore::account(made->id(), Slot::passphrase)));
        EXPECT_TRUE(backend_->takeStored().contains(KeychainStore::account(made->id(), Slot::passphrase)));
    }

    // The same label and identity in other letter cases: refused, and its items are taken back.
    credential(QStringLiteral("Deploy"), QStringLiteral("alice"));
    ASSERT_FALSE(context->save());
    backend_->takeStored();
    EXPECT_EQ(error({{"cmd", "credential.create"},
                     {"label", "deploy"},
                     {"identity", "Alice"},
                     {"secret", "s3cr3t"},
                     {"type", "sshKey"},
                     {"passphrase", "pp"}}),
              "a credential 'deploy \u00b7 Alice' already exists");
    expectNoItemsLeft();
    // Another login under a taken label, however it hides behind invisible characters: refused.
    for (const char* label : {"deploy", "DEPLOY", "de\u200bploy", "\ufeffdeploy\u2060"}) {
        EXPECT_EQ(error({{"cmd", "credential.create"}, {"label", label}, {"identity", "bob"}, {"secret", "s3cr3t"}}),
                  "a credential labelled 'deploy' already exists; choose another label")
            << label;
        expectNoItemsLeft();
    }
    reply = send({{"cmd", "credential.create"}, {"label", "fre\u200bsh"}, {"identity", "bob"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.at("credential").at("label"), "fresh");

    for (const QByteArray& r : replies_)
        for (const char* secret : {"pw deploy", "s3cr3t", "BEGIN OPENSSH", "\"pp\"", "id_ed25519"})
            EXPECT_FALSE(r.contains(secret)) << r.toStdString();
}

// A client on another computer may not name a file on this one: refused before any file is
// opened (an inotify watch on the folder sees nothing).
TEST_F(LibraryVerbsTest, OnlyClientsOnThisComputerNameKeyFiles) {
    const QString folder = home_ + QStringLiteral("/.ssh");
    QFile key(folder + QStringLiteral("/id_ed25519"));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("key");
    key.close();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS), 0);
    const std::string mend = "a key file can only be named by a client on this computer; send the key itself";
    for (const ControlCaller& far : {caller(QStringLiteral("net"), AgentSource::network, true, true),
                                     caller(QStringLiteral("mcp:x via net"), AgentSource::mcp, true, true)}) {
        for (const char* secret : {"~/.ssh/id_ed25519", " /etc/passwd ", "file:///etc/hostname"}) {
            EXPECT_EQ(
                error({{"cmd", "credential.create"}, {"label", "k"}, {"type", "sshKey"}, {"secret", secret}}, far),
                mend);
        }
    }
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0);
    ::close(watch);
    EXPECT_TRUE(context->fetch<Credential>().isEmpty());

    // Key text itself is fine from anywhere; the local socket may name the file.
    EXPECT_EQ(send({{"cmd", "credential.create"}, {"label", "k"}, {"type", "sshKey"}, {"secret", "key text"}},
                   caller(QStringLiteral("net"), AgentSource::network, true, true))
                  .value("ok", false),
              true);
    ASSERT_TRUE(QDir().mkpath(home_ + QStringLiteral("/keys")));
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/id_ed25519"), home_ + QStringLiteral("/keys/id_ed25519")));
    EXPECT_EQ(send({{"cmd", "credential.create"}, {"label", "k2"}, {"type", "sshKey"}, {"secret", "~/keys/id_ed25519"}})
                  .value("ok", false),
              true);
}

// A key file named by an automation caller is judged by the local folder policy before it is
// opened: protected folders and places outside the folder limit are refused in the same words
// whether or not the file is there, for tunnels as for credentials.
TEST_F(LibraryVerbsTest, KeyFilesFollowTheLocalFolderPolicy) {
    for (const QString& path :
         QStringList{home_ + QStringLiteral("/.ssh/id_ed25519"), home_ + QStringLiteral("/.aws/config"),
                     home_ + QStringLiteral("/keys/id_ed25519")}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile key(path);
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    }
    const QString outside = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/outside-%1").arg(serial_);
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile far(outside + QStringLiteral("/id_rsa"));
    ASSERT_TRUE(far.open(QIODevice::WriteOnly));
    far.write("key");
    far.close();
    // A link inside the allowed folder to a protected key is judged where it leads.
    ASSERT_TRUE(QFile::link(home_ + QStringLiteral("/.ssh/id_ed25519"), home_ + QStringLiteral("/keys/link")));

    struct Pair {
        std::string present;
        std::string absent;
    };
    const Pair pairs[] = {
        {"~/.ssh/id_ed25519", "~/.ssh/id_missing"},
        {"~/.aws/config", "~/.aws/nothing"},
        {outside.toStdString() + "/id_rsa", outside.toStdString() + "/id_missing"},
        {"file://" + outside.toStdString() + "/id_rsa", "file://" + outside.toStdString() + "/id_missing"},
        {"file://" + home_.toStdString() + "/.ssh/id_ed25519", "file://" + home_.toStdString() + "/.ssh/id_missing"},
    };
    const auto refusal = [&](const Json& request) {
        const std::string text = error(request);
        EXPECT_EQ(text.rfind(request.value("cmd", "") + " refused: ", 0), 0u) << text;
        return text;
    };
    const auto withoutName = [](std::string text, const std::string& name) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name))
            text.erase(at, name.size());
        return text;
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.present);
        for (const char* cmd : {"credential.create", "tunnel.create"}) {
            Json request = {
                {"cmd", cmd}, {"name", "k"}, {"host", "bastion"}, {"type", "sshKey"}, {"auth", "privateKey"}};
            request["secret"] = pair.present;
            const std::string present = refusal(request);
            request["secret"] = pair.absent;
            const std::string absent = refusal(request);
            EXPECT_EQ(withoutName(present, QFileInfo(QString::fromStdString(pair.present)).fileName().toStdString()),
                      withoutName(absent, QFileInfo(QString::fromStdString(pair.absent)).fileName().toStdString()));
        }
    }
    EXPECT_NE(refusal({{"cmd", "credential.create"}, {"label", "l"}, {"type", "sshKey"}, {"secret", "~/keys/link"}})
                  .find("/.ssh"),
              std::string::npos);
    EXPECT_TRUE(context->fetch<Credential>().isEmpty());
    EXPECT_TRUE(backend_->takeStored().isEmpty());

    // Inside the allowed folder a key is taken, by path or by reference.
    EXPECT_EQ(send({{"cmd", "credential.create"}, {"label", "ok"}, {"type", "sshKey"}, {"secret", "~/keys/id_ed25519"}})
                  .value("ok", false),
              true);
    EXPECT_EQ(send({{"cmd", "credential.create"},
                    {"label", "ok2"},
                    {"type", "sshKey"},
                    {"secret", "file://" + home_.toStdString() + "/keys/id_ed25519"}})
                  .value("ok", false),
              true);
}

// An ordinary user, who cannot read every file as root can, gets the very same answers for key
// files the policy refuses: the refusal comes before any look at the file.
TEST_F(LibraryVerbsTest, KeyFileRefusalsReadTheSameForAnOrdinaryUser) {
    for (const QString& path :
         QStringList{home_ + QStringLiteral("/.ssh/id_ed25519"), home_ + QStringLiteral("/keys/id")}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile key(path);
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("key");
    }
    const QString outside =
        QString::fromStdString(orveltest::testHome()) + QStringLiteral("/elsewhere-%1").arg(serial_);
    ASSERT_TRUE(QDir().mkpath(outside));
    const QStringList named{
        QStringLiteral("~/.ssh/id_ed25519"), QStringLiteral("~/.ssh/none"), outside + QStringLiteral("/id"),
        QStringLiteral("file://") + home_ + QStringLiteral("/.ssh/id_ed25519"), QStringLiteral("/etc/shadow")};
    const ControlCaller local = makeLocalSocketCaller(QStringLiteral("cli"));
    const auto answers = [&] {
        QStringList out;
        for (const QString& secret : named) {
            const auto reference =
                LibraryWriteFrame::keyFileReference(secret, local, QStringLiteral("credential.create"));
            const QByteArray* refusal = std::get_if<QByteArray>(&reference);
            out.append(refusal ? QString::fromUtf8(*refusal) : QStringLiteral("accepted"));
        }
        return out;
    };
    const QStringList asRoot = answers();
    for (const QString& answer : asRoot)
        EXPECT_TRUE(answer.contains(QLatin1String("refused: "))) << answer.toStdString();
    if (::geteuid() != 0) return;  // an ordinary user already ran it
    const passwd* peer = ::getpwnam("orvel-peer");
    ASSERT_TRUE(peer) << "the set-up script's user orvel-peer is missing";
    QStringList asPeer;
    bool switched = false;
    std::thread worker([&] {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
            ::syscall(SYS_setresgid, peer->pw_gid, peer->pw_gid, peer->pw_gid) != 0 ||
            ::syscall(SYS_setresuid, peer->pw_uid, peer->pw_uid, peer->pw_uid) != 0)
            return;
        switched = ::geteuid() == peer->pw_uid;
        asPeer = answers();
    });
    worker.join();
    ASSERT_TRUE(switched);
    EXPECT_EQ(::geteuid(), 0u);
    EXPECT_EQ(asPeer, asRoot);
}

TEST_F(LibraryVerbsTest, ColourIndexesAreStoredAsSentAndDrawnWithinThePalette) {
    const qint64 cases[] = {-1, 7, qint64(1) << 62, std::numeric_limits<qint64>::min()};
    int n = 0;
    for (const qint64 index : cases) {
        const std::string label = "c" + std::to_string(++n);
        ASSERT_EQ(send({{"cmd", "credential.create"}, {"label", label}, {"colorIndex", index}}).value("ok", false),
                  true);
        const Credential* made = credentialLabelled(QString::fromStdString(label));
        ASSERT_TRUE(made);
        EXPECT_EQ(made->colorIndex(), index);
        EXPECT_TRUE(sharedPalette().contains(workspacePaletteColor(made->colorIndex())));
        EXPECT_EQ(connectionPaletteColor(made->colorIndex()).has_value(), index == 7);
    }
    EXPECT_EQ(workspacePaletteColor(std::numeric_limits<qint64>::min()), sharedPalette().at(8));
    EXPECT_EQ(workspacePaletteColor(-1), sharedPalette().at(1));
}

TEST_F(LibraryVerbsTest, CredentialListDescribesWithoutSecrets) {
    EXPECT_EQ(send({{"cmd", "credential.list"}}).dump(), R"({"credentials":[],"ok":true})");
    Workspace* prod = workspace(QStringLiteral("Prod"));
    Workspace* test = workspace(QStringLiteral("Test"));
    Credential* beta = credential(QStringLiteral("beta"), QStringLiteral("b"), QStringLiteral("beta-secret"));
    credential(QStringLiteral("Alpha"), QString(), QStringLiteral("alpha-secret"));
    Credential* alpha2 = credential(QStringLiteral("alpha2"), QStringLiteral("x"), QStringLiteral("alpha2-secret"));
    alpha2->setTypeRaw(QStringLiteral("somethingNew"));
    for (Workspace* w : {prod, test})
        context->insert(new Connection(QUuid::createUuid(), QStringLiteral("uses beta"), QString(), ConnectionKind::ssh,
                                       false, QString(), w, beta));
    ASSERT_FALSE(context->save());
    KeychainStore::deleteItem(alpha2->id(), Slot::secret);
    backend_->onGuiThread = 0;

    const Json all = send({{"cmd", "credential.list"}});
    ASSERT_EQ(all.at("credentials").size(), 3u);
    EXPECT_EQ(all.at("credentials").at(0).at("label"), "Alpha");
    EXPECT_EQ(
        all.at("credentials").at(1).dump(),
        R"({"hasSecret":false,"identity":"x","label":"alpha2","qualifiedLabel":"alpha2 · x","type":"usernamePassword","usedBy":0})");
    EXPECT_EQ(all.at("credentials").at(2).at("usedBy"), 2);
    EXPECT_EQ(all.at("credentials").at(2).at("hasSecret"), true);

    for (const char* filter : {"prod", "TEST"}) {
        const Json some = send({{"cmd", "credential.list"}, {"workspace", filter}});
        ASSERT_EQ(some.at("credentials").size(), 1u) << filter;
        EXPECT_EQ(some.at("credentials").at(0).at("label"), "beta");
    }
    for (const char* filter : {"", "nope", " prod"})
        EXPECT_EQ(send({{"cmd", "credential.list"}, {"workspace", filter}}).dump(), R"({"credentials":[],"ok":true})");
    for (const QByteArray& r : replies_) EXPECT_FALSE(r.contains("-secret")) << r.toStdString();
    // Whether each secret exists was asked off the GUI thread.
    EXPECT_EQ(backend_->onGuiThread.load(), 0);
}

TEST_F(LibraryVerbsTest, LookupsListWhatExists) {
    for (const char* name : {"b", "A", "a2"}) workspace(QString::fromLatin1(name));
    credential(QStringLiteral("x"), QStringLiteral("alice"));
    Credential* bob = credential(QStringLiteral("x"), QStringLiteral("bob"));
    credential(QStringLiteral("y \u00b7 z"), QString());
    credential(QStringLiteral("y"), QStringLiteral("z"));
    // The person's own connection with bob's login, to the server the picked one names.
    context->insert(new Connection(QUuid::createUuid(), QStringLiteral("bob's"), QString(), ConnectionKind::ssh, false,
                                   QString(), nullptr, bob));
    ASSERT_FALSE(context->save());

    EXPECT_EQ(
        error({{"cmd", "connection.create"}, {"name", "c"}, {"engine", "ssh"}, {"workspace", "zzz"}}),
        "no workspace named 'zzz'; existing workspaces are 'A', 'a2', 'b'. Create it first with workspace.create if "
        "that is what you meant.");
    EXPECT_EQ(error({{"cmd", "connection.create"}, {"name", "c"}, {"engine", "ssh"}, {"credential", "x"}}),
              "'x' is ambiguous; pass one of: 'x \u00b7 alice', 'x \u00b7 bob'");
    EXPECT_EQ(error({{"cmd", "connection.create"}, {"name", "c"}, {"engine", "ssh"}, {"credential", "Y \u00b7 Z"}}),
              "'Y \u00b7 Z' is ambiguous; pass one of: 'y \u00b7 z', 'y \u00b7 z'");
    EXPECT_EQ(
        error({{"cmd", "connection.create"}, {"name", "c"}, {"engine", "ssh"}, {"credential", "w"}}),
        "no credential 'w'; existing credentials are 'x \u00b7 alice', 'x \u00b7 bob', 'y \u00b7 z', 'y \u00b7 z'");
    const Json picked = send({{"cmd", "connection.create"},
                              {"name", "c"},
                              {"engine", "ssh"},
                              {"credential", "X \u00b7 BOB"},
                              {"workspace", " A\n"}});
    ASSERT_EQ(picked.value("ok", false), true) << picked.dump();
    EXPECT_EQ(connectionNamed(QStringLiteral("c"))->credential(), bob);
    EXPECT_EQ(connectionNamed(QStringLiteral("c"))->workspace()->name(), QStringLiteral("A"));

    QStringList names{QStringLiteral("b"), QStringLiteral("\U0001F600"), QStringLiteral("\uFFFD"), QStringLiteral("A")};
    EXPECT_EQ(LibraryWriteFrame::unknownWorkspaceMessage(QString(), names),
              QStringLiteral("no default workspace; name one of: 'A', 'b', '\uFFFD', '\U0001F600'"));
}

}  // namespace library_verbs_test
