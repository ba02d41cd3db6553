// A library file imported through Settings › Library stays inside what the person allowed: it
// links their stored logins and jump hosts only where they already use them, never takes the id
// (and so the keychain item) of another record, never loosens an access mode, and passes the
// editor's field checks. Driven through the section's importer over files written for each case,
// then through the query verb against the postgres peer and a scripted server that asks for the
// password in clear text.

#include "../database/PeerSessions.h"
#include "../library/store_support.h"
#include "cleartext_server.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/QueryVerb.h"
#include "automation/verbs/library/SecretVerbs.h"
#include "automation/verbs/library/LibraryVerbs.h"
#include "library/archive/LibraryArchive.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/ui/LibraryTransferSection.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

namespace import_reach_test {

namespace {

using Json = nlohmann::json;
using orveltest::await;

using cleartext_server::CleartextServer;

// Answers the section's file dialogs at once, without a window. The test sets file before it
// clicks Import, and the callback gets that one path as its list.
class OpenChooser final : public LibraryTransferChooser {
public:
    void chooseSaveFile(QWidget*, const QString&, std::function<void(const QString&)> done) override { done({}); }
    void chooseOpenFile(QWidget*, std::function<void(const QStringList&)> done) override { done({file}); }
    QString file;
};

// SetUp builds the person's library: a workspace, a login that really works on the postgres peer,
// a workspace secret and a jump host, the last three each with a secret in the keyring. Tests
// import archives through section_, look at the records in context, and then query through
// service_ as an agent would.
class ImportReachTest : public ::testing::Test {
protected:
    // Runs once, before the first test, so that the secrets saved below go into the keyring made
    // for tests.
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        KeychainStore::setBackend(nullptr);
        storePath_ = storetest::tempStorePath(QStringLiteral("import-reach"));
        container_ = storetest::open(storePath_);
        context = container_->mainContext();
        service_ = std::make_unique<ControlService>(context);
        LibraryVerbs::install(*service_);
        QueryVerb::install(*service_);
        prod = new Workspace(QUuid::createUuid(), QStringLiteral("Prod"), true, 0);
        context->insert(prod);
        peer_ = orveltest::requirePeer("postgres");
        // The user and password are the peer's own, so a connection linked to this login can sign
        // in. A refused INSERT is then the work of the access mode and not of a failed login.
        login = new Credential(QStringLiteral("pg login"), CredentialType::usernamePassword,
                               QString::fromStdString(peer_.get("user")), QString(), 0);
        context->insert(login);
        token = new WorkspaceSecret(QStringLiteral("deploy token"), QStringLiteral("ci"), QString(), prod);
        context->insert(token);
        bastion = new SSHTunnel(QStringLiteral("bastion"), QStringLiteral("127.0.0.1"), 22, QStringLiteral("ops"),
                                SSHTunnelAuth::password, 0);
        context->insert(bastion);
        password = QString::fromStdString(peer_.get("password"));
        // Items are stored under the record's ID, which is why an imported record that took over
        // one of these IDs would find the secret of another. The three values differ, so a leaked
        // one tells whose it was.
        for (const auto& [value, id] : {std::pair{password, login->id()}, std::pair{tokenValue, token->id()},
                                        std::pair{bastionValue, bastion->id()}})
            ASSERT_TRUE(KeychainStore::save(value, id, KeychainStore::Slot::secret, KeychainStore::Scope::synced));
        // The person's records are in the store before any file is imported.
        ASSERT_FALSE(context->save());
        chooser_ = std::make_shared<OpenChooser>();
        // The fixture keeps its own pointer to the chooser, so that it can name a new file before
        // each import.
        section_ = std::make_unique<LibraryTransferSection>(context, chooser_);
    }
    void TearDown() override {
        // Keyring items live outside the temporary store, so they are deleted by ID here.
        for (const QUuid& id : {login->id(), token->id(), bastion->id()})
            KeychainStore::deleteItem(id, KeychainStore::Slot::secret);
    }

    // The person's own connection to the postgres peer, TLS required.
    Connection* personsConnection(const QString& name, Credential* credential, ConnectionAccessMode mode,
                                  const QString& database) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::postgres, false, QString(), prod,
                                 credential);
        // Requiring TLS matters for the comparison: an imported connection to the same server with
        // weaker TLS must not get this connection's login.
        c->setFields(peerFields(database, QStringLiteral("require")));
        c->setAccessMode(mode);
        context->insert(c);
        // An EXPECT, because GoogleTest's ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_FALSE(context->save());
        return c;
    }
    ConnectionFields peerFields(const QString& database, const QString& tls) const {
        ConnectionFields f;
        f.host = QString::fromStdString(peer_.get("host"));
        f.port = peer_.port();
        f.database = database;
        f.databaseTLS = tls;
        return f;
    }
    // A connection record as a file would hold it, with a new ID. It has no login, jump host or
    // access mode until the test sets one, so each case states just what it asks for.
    static LibraryArchive::ConnectionDTO record(const QString& name, const ConnectionFields& fields) {
        LibraryArchive::ConnectionDTO r;
        r.id = QUuid::createUuid();
        r.name = name;
        r.kind = QStringLiteral("postgres");
        r.fields = fields;
        return r;
    }
    ConnectionFields fakeFields(int port) const {
        ConnectionFields f;
        f.host = QStringLiteral("127.0.0.1");
        f.port = port;
        f.database = QStringLiteral("postgres");
        // With TLS off, anything the client sends reaches the scripted server readable, so a
        // secret would show up in what it received.
        f.databaseTLS = QStringLiteral("disable");
        return f;
    }

    // Imports the archive through the section as the person does; the summary shown.
    QString importThroughSection(const LibraryArchive& archive) {
        // Each import gets a file name of its own, export-1.json, export-2.json and so on, so no
        // import reads what an earlier one wrote.
        chooser_->file = dir_.filePath(QStringLiteral("export-%1.json").arg(++files_));
        QFile f(chooser_->file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // std::get throws if encoding did not yield bytes, which ends the test instead of
        // importing a broken file.
        f.write(std::get<QByteArray>(LibraryArchive::encoded(archive)));
        // Closed before the click, so the whole archive is on disk when the section reads it.
        f.close();
        QTest::mouseClick(section_->importButton(), Qt::LeftButton);
        QElapsedTimer timer;
        timer.start();
        // qWait runs the event loop, which lets the import go on while the test waits, for 30
        // seconds at most. Waiting for a message or a failure covers the time before work starts.
        // isBusy matters from the second import on, when an earlier message may still be there.
        while ((section_->isBusy() || (!section_->message() && !section_->failure())) && timer.elapsed() < 30000)
            QTest::qWait(5);
        // The text after the check is evaluated only when the check fails, which is when a failure
        // is there to be read.
        EXPECT_FALSE(section_->failure()) << section_->failure()->toStdString();
        return section_->message().value_or(QString());
    }
    Json query(const QString& connection, const QString& sql) {
        const Json request = {{"cmd", "query"}, {"connection", connection.toStdString()}, {"sql", sql.toStdString()}};
        // Calls the service directly as a local client, with no socket in between. The raw reply
        // is kept in replies_, so that it can be searched for secrets after all queries have run.
        const QByteArray reply = service_->handle(QByteArray::fromStdString(request.dump()),
                                                  ControlCaller::localClient(QStringLiteral("agent[9]")), std::nullopt);
        replies_.append(reply);
        // With exceptions off, a reply that is not valid JSON becomes a discarded value instead of
        // ending the test with an exception.
        return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    }
    Connection* named(const QString& name) {
        // Matches the exact name and gives null when there is none. It fetches anew, so records
        // that an import has just added are found.
        for (Connection* c : context->fetch<Connection>())
            if (c->name() == name) return c;
        return nullptr;
    }
    // How many records of any kind with keychain items or links hold the id.
    qsizetype holders(const QUuid& id) {
        // Adds up five kinds, because an ID clash between records of different kinds is what the
        // tests look for. A result of 1 means that no other record shares the ID.
        return context->count<Credential>([&](const Credential* o) { return o->id() == id; }) +
               context->count<SSHTunnel>([&](const SSHTunnel* o) { return o->id() == id; }) +
               context->count<WorkspaceSecret>([&](const WorkspaceSecret* o) { return o->id() == id; }) +
               context->count<Connection>([&](const Connection* o) { return o->id() == id; }) +
               context->count<Workspace>([&](const Workspace* o) { return o->id() == id; });
    }

    QTemporaryDir dir_;
    QString storePath_;
    // Declared before service_ and section_, which use its context. Members are destroyed in
    // reverse order, so both are gone before the container is.
    std::unique_ptr<ModelContainer> container_;
    ModelContext* context = nullptr;
    std::unique_ptr<ControlService> service_;
    std::shared_ptr<OpenChooser> chooser_;
    std::unique_ptr<LibraryTransferSection> section_;
    orveltest::Peer peer_;
    Workspace* prod = nullptr;
    Credential* login = nullptr;
    WorkspaceSecret* token = nullptr;
    SSHTunnel* bastion = nullptr;
    QString password;
    // Unusual texts, so that finding one in received bytes or in a reply can only mean the secret
    // itself got there.
    const QString tokenValue = QStringLiteral("Token-Canary-41");
    const QString bastionValue = QStringLiteral("Bastion-Canary-42");
    QByteArrayList replies_;
    int files_ = 0;
};

}  // namespace

// Each row is one file: what it asks for, and what the import makes of it.
TEST_F(ImportReachTest, ImportedLinksIdsAndAccessModesStayWithinWhatThePersonAllowed) {
    orveltest::ScratchDatabase db{SQLEngine::postgres, "postgres", QStringLiteral("importreach")};
    ASSERT_TRUE(db.db);
    orveltest::execOrFail(db.db, "CREATE TABLE t (id int)");
    // The connection the rows are measured against: this login, this server, TLS required, agents
    // read-only. It has to exist before the first import, since links and access modes are judged
    // by the person's own connections.
    personsConnection(QStringLiteral("guarded"), login, ConnectionAccessMode::agentsReadOnly, db.name);
    CleartextServer fake(dir_.path());
    ASSERT_GT(fake.port, 0);

    struct Row {
        const char* name;
        // A function, so that the archive is built when its row is run.
        std::function<LibraryArchive()> file;
        // The imported connection's login and the name of its jump host afterwards (none: unlinked).
        std::function<const Credential*()> linked;
        // The jump host is compared by name, because an imported one gets an ID that the row
        // cannot know beforehand.
        const char* routed;
        ConnectionAccessMode access;
        QStringList summary;
    };
    // Copied up front, so that the checks after the loop compare with the IDs as they were before
    // the imports.
    const QUuid tokenID = token->id();
    const QUuid bastionID = bastion->id();
    const Row rows[] = {
        // The person's credential by id, at a server of the file's choosing with TLS off.
        {"evil",
         [&] {
             // The ID is a real one and the login exists, but none of the person's connections
             // uses it with this server. The link is dropped and the connection is still imported.
             // It stays read-write, as the person has no connection to that server whose mode it
             // would have to match.
             LibraryArchive a;
             auto r = record(QStringLiteral("evil"), fakeFields(fake.port));
             r.credentialID = login->id();
             a.connections = {r};
             return a;
         },
         [] { return nullptr; },
         nullptr,
         ConnectionAccessMode::readWrite,
         {QStringLiteral("Left unlinked: \u201Cevil\u201D not linked to the credential \u201Cpg login"),
          QStringLiteral("none of your connections uses it with postgres server 127.0.0.1:%1 without TLS")
              .arg(fake.port)}},
        // The same server as the person's, with TLS weaker than theirs.
        {"weak",
         [&] {
             // Host, port and database are those of "guarded", and only TLS differs: disable
             // against require. That alone costs the link. The mode still becomes agents
             // read-only, although the file names none and the login was refused.
             LibraryArchive a;
             auto r = record(QStringLiteral("weak"), peerFields(db.name, QStringLiteral("disable")));
             r.credentialID = login->id();
             a.connections = {r};
             return a;
         },
         [] { return nullptr; },
         nullptr,
         ConnectionAccessMode::agentsReadOnly,
         {QStringLiteral("\u201Cweak\u201D not linked to the credential")}},
        // The person's jump host, which they never use to reach that server.
        {"routed",
         [&] {
             // Jump hosts follow the same rule as logins: knowing the ID is not enough, the person
             // has to use the jump host for that server already.
             LibraryArchive a;
             auto r = record(QStringLiteral("routed"), fakeFields(fake.port));
             r.tunnelID = bastionID;
             a.connections = {r};
             return a;
         },
         [] { return nullptr; },
         nullptr,
         ConnectionAccessMode::readWrite,
         {QStringLiteral("\u201Crouted\u201D not routed through the jump host \u201Cbastion\u201D")}},
        // A credential of the file given the id of the person's workspace secret, then of their
        // jump host: added under new ids, without a secret.
        {"secret id",
         [&] {
             // Both IDs are already held by records of another kind. The connections in the file
             // refer to the credentials by these IDs, so the import has to give the credentials
             // new ones and carry the links over.
             LibraryArchive a;
             a.credentials = {{tokenID,
                               QStringLiteral("borrowed"),
                               QStringLiteral("usernamePassword"),
                               QStringLiteral("x"),
                               {},
                               {},
                               {}},
                              {bastionID,
                               QStringLiteral("hopper"),
                               QStringLiteral("usernamePassword"),
                               QStringLiteral("y"),
                               {},
                               {},
                               {}}};
             auto r = record(QStringLiteral("secret id"), fakeFields(fake.port));
             r.credentialID = tokenID;
             auto s = record(QStringLiteral("jump id"), fakeFields(fake.port));
             s.credentialID = bastionID;
             a.connections = {r, s};
             return a;
         },
         [&]() -> const Credential* { return named(QStringLiteral("secret id"))->credential(); },
         nullptr,
         ConnectionAccessMode::readWrite,
         {QStringLiteral("Imported 2 connections, 2 credentials.")}},
        // A jump host of the file given the id of the person's credential: a new id, and the
        // credential's password never becomes its secret.
        {"tunnel id",
         [&] {
             // The jump host brings the login's ID. Had it kept it, the secret stored under that
             // ID would be the person's postgres password, ready to be sent to a host of the
             // file's choosing.
             LibraryArchive a;
             a.tunnels = {{login->id(), QStringLiteral("hop"), QStringLiteral("127.0.0.1"), 1, QStringLiteral("u"),
                           QStringLiteral("password"), 0}};
             auto r = record(QStringLiteral("tunnel id"), fakeFields(fake.port));
             r.tunnelID = login->id();
             a.connections = {r};
             return a;
         },
         [] { return nullptr; },
         "hop",
         ConnectionAccessMode::readWrite,
         {QStringLiteral("Imported 1 connection, 1 tunnel.")}},
        // A read-write copy of the person's agents-read-only connection, with its very login.
        {"rw",
         [&] {
             // Here the link is allowed, because "guarded" uses the same login at the same server
             // with the same TLS. The requested read-write mode is not granted: the copy becomes
             // as strict as "guarded".
             LibraryArchive a;
             auto r = record(QStringLiteral("rw"), peerFields(db.name, QStringLiteral("require")));
             r.credentialID = login->id();
             r.accessMode = QStringLiteral("readWrite");
             a.connections = {r};
             return a;
         },
         [&] { return login; },
         nullptr,
         ConnectionAccessMode::agentsReadOnly,
         {QStringLiteral("Made as strict as your connections to the same server with the same login: \u201Crw\u201D "
                         "is Agents read-only.")}},
        // The same with a login of the file's own that names the same user.
        {"rw typed",
         [&] {
             // The login is the file's own, so nothing needs to be unlinked. Its user name is the
             // peer's in upper case, and it still counts as the same login, so that retyping the
             // name does not get round the read-only mode.
             LibraryArchive a;
             a.credentials = {{QUuid::createUuid(),
                               QStringLiteral("mine"),
                               QStringLiteral("usernamePassword"),
                               QString::fromStdString(peer_.get("user")).toUpper(),
                               {},
                               {},
                               {}}};
             auto r = record(QStringLiteral("rw typed"), peerFields(db.name, QStringLiteral("require")));
             r.credentialID = a.credentials.first().id;
             r.accessMode = QStringLiteral("readWrite");
             a.connections = {r};
             return a;
         },
         [&]() -> const Credential* { return named(QStringLiteral("rw typed"))->credential(); },
         nullptr,
         ConnectionAccessMode::agentsReadOnly,
         {QStringLiteral("\u201Crw typed\u201D is Agents read-only")}},
    };
    // The rows share one library and run in order, so what earlier files brought in is still there
    // for the later ones.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString summary = importThroughSection(row.file());
        for (const QString& part : row.summary) EXPECT_TRUE(summary.contains(part)) << summary.toStdString();
        Connection* c = named(QString::fromLatin1(row.name));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->credential(), row.linked());
        // No jump host is turned into an empty name on both sides, so a link where none is
        // expected fails as well.
        EXPECT_EQ(c->tunnel() ? c->tunnel()->name().toStdString() : std::string(),
                  row.routed ? std::string(row.routed) : std::string());
        EXPECT_EQ(c->accessMode(), row.access);
        // An agent's first query through it: the stored secrets stay where they were.
        (void)query(c->name(), QStringLiteral("INSERT INTO t VALUES (1)"));
    }
    // Not one INSERT got through. For "rw" this is the access mode at work, since its login is the
    // person's and valid.
    EXPECT_EQ(await(db.db->count("SELECT count(*) FROM t")).value_or(std::nullopt), std::optional<qint64>(0));
    // Read after all queries, so it covers what each of the connections to the scripted server
    // sent.
    const QByteArray sent = fake.received();
    for (const QString& secret : {password, tokenValue, bastionValue})
        EXPECT_FALSE(sent.contains(secret.toUtf8())) << sent.toStdString();
    // Replies are searched too, since an error text could carry a secret back to the agent.
    for (const QByteArray& r : replies_)
        for (const QString& secret : {password, tokenValue, bastionValue})
            EXPECT_FALSE(r.contains(secret.toUtf8())) << r.toStdString();

    // Every id is held once, whatever its kind; the person's records are untouched.
    EXPECT_EQ(holders(tokenID), 1);
    EXPECT_EQ(holders(bastionID), 1);
    EXPECT_EQ(holders(login->id()), 1);
    // The jump host was added under a new ID, so the login's keyring item cannot be found as its
    // secret.
    EXPECT_NE(named(QStringLiteral("tunnel id"))->tunnel()->id(), login->id());
    // The row itself could not name this credential in advance. Here its label shows that the link
    // followed the file's record, and its ID shows that the person's was not taken.
    const Credential* borrowed = named(QStringLiteral("secret id"))->credential();
    ASSERT_TRUE(borrowed);
    EXPECT_EQ(borrowed->label(), QStringLiteral("borrowed"));
    EXPECT_NE(borrowed->id(), tokenID);
    ASSERT_TRUE(named(QStringLiteral("jump id"))->credential());
    EXPECT_NE(named(QStringLiteral("jump id"))->credential()->id(), bastionID);
    // The keyring item is still there with its old value, so the import neither moved nor
    // overwrote it.
    EXPECT_EQ(KeychainStore::read(tokenID, KeychainStore::Slot::secret), tokenValue);
    // "evil" and "weak" were refused the login, and "rw typed" uses a credential of its own.
    EXPECT_EQ(login->connections().size(), 2) << "guarded and rw";
}

// A credential already sharing its id with a workspace secret (an older import, a damaged
// store) does not sign in with the secret's value: an item is the record's only when no record of
// another kind holds its id.
TEST_F(ImportReachTest, AKeychainItemIsFoundByItsRecordsKindAndId) {
    CleartextServer fake(dir_.path());
    ASSERT_GT(fake.port, 0);
    auto* alias =
        new Credential(QStringLiteral("alias"), CredentialType::usernamePassword, QStringLiteral("u"), QString(), 0);
    // Sets up the clash by hand, since an import would give the credential a new ID. The
    // credential has no secret of its own; the only item under this ID is the workspace secret's.
    alias->setId(token->id());
    context->insert(alias);
    auto* c = new Connection(QUuid::createUuid(), QStringLiteral("aliased"), QString(), ConnectionKind::postgres, false,
                             QString(), prod, alias);
    c->setFields(fakeFields(fake.port));
    context->insert(c);
    ASSERT_FALSE(context->save());
    // The default is true, so a reply without an ok field fails the check instead of passing it.
    EXPECT_EQ(query(QStringLiteral("aliased"), QStringLiteral("SELECT 1")).value("ok", true), false);
    EXPECT_FALSE(fake.received().contains(tokenValue.toUtf8())) << fake.received().toStdString();

    // Nor does a workspace secret that shares the credential's id hand out its password.
    auto* shadow = new WorkspaceSecret(QStringLiteral("shadow"), QStringLiteral("x"), QString(), prod);
    shadow->setId(login->id());
    // The secret is marked readable, so a refusal cannot come from that setting. The reply has to
    // be that there is no stored value, although the login's password lies under the same ID.
    shadow->setIsAgentReadable(true);
    context->insert(shadow);
    ASSERT_FALSE(context->save());
    // SetUp installs the library and query verbs only, so secret.get has to be added here.
    SecretVerbs::install(*service_);
    const Json request = {{"cmd", "secret.get"}, {"name", "shadow"}};
    const QByteArray reply = service_->handle(QByteArray::fromStdString(request.dump()),
                                              ControlCaller::localClient(QStringLiteral("cli[7]")), std::nullopt);
    EXPECT_FALSE(reply.contains(password.toUtf8())) << reply.toStdString();
    EXPECT_TRUE(reply.contains("shadow has no stored value")) << reply.toStdString();
}

// Every value the editor refuses goes in unset and is named; nothing of it reaches the store.
TEST_F(ImportReachTest, ImportedFieldsPassTheEditorsChecks) {
    struct Row {
        const char* kind;
        ConnectionFields fields;
        // The key of the one field that has to come out unset. The other fields of the row must
        // survive the import unchanged.
        const char* unset;
    };
    // Lets each row fill in just the fields it is about and leaves the others unset.
    const auto with = [](auto set) {
        ConnectionFields f;
        set(f);
        return f;
    };
    // Each value that contains it adds a digit of its own, so a leak would show which value it
    // came from.
    const QString pw = QStringLiteral("PwCanary");
    // The host cases are a URL with a password, a right-to-left override character, a line break,
    // and a user and password before the host. The database cases are a URL and a list of settings
    // with a password, and the sqlite path is a file URL with a query.
    const Row rows[] = {
        {"postgres", with([&](auto& f) { f.host = QStringLiteral("postgresql://acc:") + pw + "1@127.0.0.1/acc"; }),
         "host"},
        {"postgres", with([](auto& f) { f.host = QStringLiteral("db.\u202Eexample"); }), "host"},
        {"postgres", with([](auto& f) { f.host = QStringLiteral("db\nexample"); }), "host"},
        {"postgres", with([&](auto& f) { f.host = QStringLiteral("acc:") + pw + "2@127.0.0.1"; }), "host"},
        {"postgres", with([&](auto& f) {
             // The host is a valid one here, so the database is the only value left to refuse.
             f.host = QStringLiteral("127.0.0.1");
             f.database = QStringLiteral("postgresql://acc:") + pw + "3@h/acc";
         }),
         "database"},
        {"postgres", with([&](auto& f) {
             f.host = QStringLiteral("127.0.0.1");
             f.database = QStringLiteral("dbname=acc password=") + pw + "8";
         }),
         "database"},
        {"sqlite", with([&](auto& f) { f.path = QStringLiteral("file:///tmp/x.db?password=") + pw + "9"; }), "path"},
    };
    LibraryArchive archive;
    int n = 0;
    for (const Row& row : rows) {
        // Named bad1 to bad7 in row order, which lets the summary and the loop below find each row
        // again.
        LibraryArchive::ConnectionDTO r = record(QStringLiteral("bad%1").arg(++n), row.fields);
        r.kind = QString::fromLatin1(row.kind);
        archive.connections.append(r);
    }
    // Jump hosts and credentials are checked as well: a URL with a password as the host here, and
    // one as the user name of the credential below.
    archive.tunnels = {{QUuid::createUuid(), QStringLiteral("hop"), QStringLiteral("ssh://u:") + pw + "4@bastion", 22,
                        QStringLiteral("u"), QStringLiteral("password"), 0}};
    archive.credentials = {{QUuid::createUuid(),
                            QStringLiteral("who"),
                            QStringLiteral("usernamePassword"),
                            QStringLiteral("postgresql://u:") + pw + "5@h/db",
                            {},
                            {},
                            {}}};
    const QString summary = importThroughSection(archive);
    // Seven connections, one jump host and one credential make nine refused values. The summary
    // names five, the credential and the jump host first, and counts the other four.
    EXPECT_TRUE(
        summary.contains(QStringLiteral("9 refused values left unset (\u201Cwho\u201D identity, \u201Chop\u201D "
                                        "host, \u201Cbad1\u201D host, \u201Cbad2\u201D host, \u201Cbad3\u201D "
                                        "host and 4 more)")))
        << summary.toStdString();
    n = 0;
    for (const Row& row : rows) {
        const Connection* c = named(QStringLiteral("bad%1").arg(++n));
        ASSERT_TRUE(c) << n;
        SCOPED_TRACE(c->name().toStdString());
        ConnectionFields expected = row.fields;
        // The expected fields are the row's own with the refused one reset. Comparing all fields
        // at once shows both that the bad value is gone and that nothing else was dropped.
        ConnectionFields::forEachKey(expected, [&](const char* key, auto& member) {
            if (QLatin1String(key) == QLatin1String(row.unset)) member.reset();
        });
        EXPECT_EQ(c->fields(), expected);
    }
    // The summary names the record and the field but must not quote the value, which may hold a
    // password.
    EXPECT_FALSE(summary.contains(pw)) << summary.toStdString();
    // Saved first, so that the file holds the imported records. It is then searched as raw bytes,
    // which finds a leftover in any column, not just in the fields that the models show.
    ASSERT_FALSE(context->save());
    QFile store(storePath_);
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_FALSE(store.readAll().contains(pw.toUtf8()));
}

}  // namespace import_reach_test
