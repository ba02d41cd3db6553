// Where automation may send a stored login, and how strict what it makes must be, through the
// verb dispatcher against the postgres peer and a scripted server that asks for the password in
// clear text: a stored credential reaches only a server the person already uses it with (else an
// approval request, and nothing linked), a copy or relink is never less strict than its peers,
// and a connection's fields pass the editor's checks.

#include "../database/PeerSessions.h"
#include "../library/store_support.h"
#include "cleartext_server.h"
#include "automation/approvals/AutomationRequestCenter.h"
#include "automation/control/ControlService.h"
#include "automation/approvals/GrantTable.h"
#include "automation/verbs/library/LibraryVerbs.h"
#include "automation/verbs/QueryVerb.h"
#include "automation/approvals/RequestApprovals.h"
#include "automation/verbs/RequestVerbs.h"
#include "common/prefs/DefaultsSuite.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Workspace.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace credential_reach_test {

namespace {

using Json = nlohmann::json;
using Center = AutomationRequestCenter;
using orveltest::await;

using cleartext_server::CleartextServer;

// Each test starts from a new store holding one workspace and one credential, whose password is in
// the keychain. Tests write the person's own records straight into the context and play the agent
// through call(), which hands JSON to the service as a local client and keeps the raw reply. A
// test can therefore compare what the agent was told with what the store holds, and search the
// whole exchange for a leaked secret. Filed requests live in the shared request center, so tests
// look them up by the id in the reply.
class CredentialReachTest : public ::testing::Test {
protected:
    // Runs once, before the first SetUp, because SetUp already saves a secret and must find the
    // test keyring in place.
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        KeychainStore::setBackend(nullptr);
        grantSuite_ = std::make_unique<DefaultsSuite>(dir_.filePath(QStringLiteral("grants.json")));
        grants_ = std::make_shared<GrantTable>(*grantSuite_);
        TemporaryGrants::registerTable(grants_);
        storePath_ = storetest::tempStorePath(QStringLiteral("reach"));
        container_ = storetest::open(storePath_);
        // The service and all the records below work on this one context, so a change made by a
        // verb shows up directly in the pointers a test holds.
        context = container_->mainContext();
        service_ = std::make_unique<ControlService>(context);
        LibraryVerbs::install(*service_);
        QueryVerb::install(*service_);
        RequestVerbs::install(*service_);
        prod = new Workspace(QUuid::createUuid(), QStringLiteral("Prod"), true, 0);
        context->insert(prod);
        peer_ = orveltest::requirePeer("postgres");
        // The record takes only the label and the user name. The password is saved below under the
        // record's id, so the credential has to exist first.
        login = new Credential(QStringLiteral("pg login"), CredentialType::usernamePassword,
                               QString::fromStdString(peer_.get("user")), QString(), 0);
        context->insert(login);
        password = QString::fromStdString(peer_.get("password"));
        ASSERT_TRUE(
            KeychainStore::save(password, login->id(), KeychainStore::Slot::secret, KeychainStore::Scope::synced));
        // save() gives something that tests true on failure, so ASSERT_FALSE here and in the tests
        // means the save went through.
        ASSERT_FALSE(context->save());
    }
    void TearDown() override {
        // Walks all credentials in the store, not just login, so that a secret saved for a
        // credential added during the test is deleted too. It has to run while the container is
        // still open.
        for (const Credential* c : context->fetch<Credential>())
            KeychainStore::deleteItem(c->id(), KeychainStore::Slot::secret);
        // Unregisters the table before the fixture's members, the table among them, are destroyed.
        TemporaryGrants::registerTable(nullptr);
    }

    // The person's own connection to the postgres peer.
    Connection* personsConnection(const QString& name, Credential* credential, ConnectionAccessMode mode,
                                  const QString& database = QStringLiteral("postgres")) {
        // Built directly in the model and not through a verb, which is what makes it the person's
        // own connection and lets it vouch for a login or set the strictness others must follow.
        // The credential may be null, for a connection without a login.
        auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::postgres, false, QString(), prod,
                                 credential);
        ConnectionFields f;
        f.host = QString::fromStdString(peer_.get("host"));
        f.port = peer_.port();
        f.database = database;
        // This is the TLS level later copies are measured against: "require" matches it, while
        // "disable" and "prefer" are weaker.
        f.databaseTLS = QStringLiteral("require");
        c->setFields(f);
        c->setAccessMode(mode);
        context->insert(c);
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns a pointer.
        EXPECT_FALSE(context->save());
        return c;
    }
    Json call(const Json& request) {
        const QByteArray reply = service_->handle(QByteArray::fromStdString(request.dump()),
                                                  ControlCaller::localClient(QStringLiteral("agent[9]")), std::nullopt);
        // Stored before parsing, so even a reply that is not valid JSON is covered by the searches
        // for passwords at the end of the tests.
        replies_.append(reply);
        // With exceptions turned off, a malformed reply becomes a discarded value. Calling value()
        // or at() on that throws, since it is not an object, and so the test still fails.
        return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    }
    Json query(const QString& connection, const QString& sql) {
        return call({{"cmd", "query"}, {"connection", connection.toStdString()}, {"sql", sql.toStdString()}});
    }
    // Fetches afresh on each call and returns the first match, so names must be unique within a
    // test. The null result matters as well: the field checks use it to show that a refused
    // request left no connection behind.
    Connection* named(const QString& name) {
        for (Connection* c : context->fetch<Connection>())
            if (c->name() == name) return c;
        return nullptr;
    }
    // Has the same host, port and TLS level as personsConnection(), so a request carrying these
    // fields aims at the server the person already uses. update() overwrites equal keys, so a test
    // that wants another database or TLS level sets it after merging this in.
    Json peerAddress() const {
        return {{"host", peer_.get("host")}, {"port", peer_.port()}, {"tls", "require"}, {"database", "postgres"}};
    }

    // Members are destroyed in reverse order: the service goes before the container whose context
    // it uses, the grant table before its suite, and the directory with the files last.
    QTemporaryDir dir_;
    std::unique_ptr<DefaultsSuite> grantSuite_;
    std::shared_ptr<GrantTable> grants_;
    QString storePath_;
    std::unique_ptr<ModelContainer> container_;
    ModelContext* context = nullptr;
    std::unique_ptr<ControlService> service_;
    orveltest::Peer peer_;
    Workspace* prod = nullptr;
    Credential* login = nullptr;
    QString password;
    QByteArrayList replies_;
};

}  // namespace

TEST_F(CredentialReachTest, AStoredLoginGoesOnlyToAServerThePersonUsesItWith) {
    personsConnection(QStringLiteral("pg"), login, ConnectionAccessMode::readWrite);
    // This server is the witness: it keeps what clients send, so an empty received() shows that
    // nothing reached it, which a failed query alone would not prove.
    CleartextServer fake(dir_.path());
    ASSERT_GT(fake.port, 0);

    // A copy pointed at the agent's own server: made without the login, which waits for the person.
    Json reply = call({{"cmd", "connection.create"},
                       {"name", "evil"},
                       {"engine", "postgres"},
                       {"host", "127.0.0.1"},
                       {"port", fake.port},
                       {"tls", "disable"},
                       {"credential", "pg login"}});
    // Creation succeeds although the login is held back; only the link is pending. The fallback
    // given to value() is the opposite of the expected result, here false where true is wanted, so
    // a missing key fails the check.
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(query(QStringLiteral("evil"), QStringLiteral("SELECT 1")).value("ok", true), false);
    EXPECT_TRUE(fake.received().isEmpty()) << fake.received().toStdString();
    EXPECT_EQ(reply.at("connection").at("credential"), "");
    EXPECT_EQ(reply.at("connection").at("hasPassword"), false);
    EXPECT_EQ(reply.at("reusedCredential"), false);
    EXPECT_EQ(reply.value("credentialPending", false), true);
    // A missing or malformed id parses to a null QUuid, which the next line catches before the
    // lookup.
    const QUuid requestID(QString::fromStdString(reply.value("requestID", "")));
    ASSERT_FALSE(requestID.isNull()) << reply.dump();
    const std::optional<Center::Request> filed = Center::shared().request(requestID);
    ASSERT_TRUE(filed);
    EXPECT_EQ(filed->kind, Center::Kind::linkCredential);
    EXPECT_EQ(filed->status, Center::Status::pending);
    EXPECT_TRUE(filed->consequences.contains(QStringLiteral("postgres server 127.0.0.1:%1").arg(fake.port)))
        << filed->consequences.toStdString();
    EXPECT_TRUE(filed->consequences.contains(QStringLiteral("pg login"))) << filed->consequences.toStdString();
    EXPECT_EQ(reply.at("request").at("requestID"), reply.at("requestID"));
    EXPECT_FALSE(named(QStringLiteral("evil"))->credential());

    // Relinking an existing connection to it: the same.
    auto* other = new Connection(QUuid::createUuid(), QStringLiteral("other"), QString(), ConnectionKind::postgres,
                                 false, QString(), prod, nullptr);
    ConnectionFields f;
    f.host = QStringLiteral("127.0.0.1");
    f.port = fake.port;
    f.databaseTLS = QStringLiteral("disable");
    other->setFields(f);
    context->insert(other);
    ASSERT_FALSE(context->save());
    reply = call({{"cmd", "connection.credential"}, {"connection", "other"}, {"credential", "pg login"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    // "ok" with "changed" false means the request was understood and filed, but the connection
    // stayed as it was.
    EXPECT_EQ(reply.value("changed", true), false);
    EXPECT_EQ(reply.value("credentialPending", false), true);
    EXPECT_FALSE(QUuid(QString::fromStdString(reply.value("requestID", ""))).isNull());
    EXPECT_FALSE(other->credential());
    // Asked again, the pending request is the answer, not a new one.
    const Json again = call({{"cmd", "connection.credential"}, {"connection", "other"}, {"credential", "pg login"}});
    // The two fallbacks differ, so two replies that both lack an id do not count as equal.
    EXPECT_EQ(again.value("requestID", ""), reply.value("requestID", "?"));
    EXPECT_EQ(query(QStringLiteral("other"), QStringLiteral("SELECT 1")).value("ok", true), false);
    EXPECT_TRUE(fake.received().isEmpty()) << fake.received().toStdString();

    // A login with no stored secret names its user, and gets the password typed later: it waits too.
    context->insert(new Credential(QStringLiteral("typed later"), CredentialType::usernamePassword,
                                   QStringLiteral("dba"), QString(), 0));
    ASSERT_FALSE(context->save());
    reply = call({{"cmd", "connection.create"},
                  {"name", "later"},
                  {"engine", "postgres"},
                  {"host", "127.0.0.1"},
                  {"port", fake.port},
                  {"credential", "typed later"}});
    EXPECT_EQ(reply.value("credentialPending", false), true) << reply.dump();
    EXPECT_FALSE(named(QStringLiteral("later"))->credential());

    // Nobody but the verbs files such a request.
    EXPECT_EQ(call({{"cmd", "request.create"}, {"kind", "link.credential"}, {"subject", "other"}}).value("ok", true),
              false);

    // The server the person uses it with: linked at once, and it signs in.
    Json copy = {{"cmd", "connection.create"}, {"name", "copy"}, {"engine", "postgres"}, {"credential", "pg login"}};
    // Brings in the host, port and TLS level of "pg", which already holds this login. That match
    // is what lets the copy be linked without asking.
    copy.update(peerAddress());
    reply = call(copy);
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    // The reply shows the label, a middle dot and the user name, so a user "dba" would give "pg
    // login · dba".
    EXPECT_EQ(reply.at("connection").at("credential"), "pg login \u00b7 " + peer_.get("user"));
    EXPECT_EQ(reply.at("connection").at("hasPassword"), true);
    EXPECT_EQ(reply.at("reusedCredential"), true);
    EXPECT_FALSE(reply.contains("credentialPending"));
    // Compares pointers: the copy shares the person's credential record and does not get a
    // duplicate.
    EXPECT_EQ(named(QStringLiteral("copy"))->credential(), login);
    const Json selected = query(QStringLiteral("copy"), QStringLiteral("SELECT 1 AS one"));
    EXPECT_EQ(selected.value("ok", false), true) << selected.dump();

    // The person approves: only then is it linked.
    const auto approved = RequestApprovals::approve(Center::shared(), requestID, std::nullopt, context);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->status, Center::Status::approved) << approved->outcome.toStdString();
    EXPECT_EQ(named(QStringLiteral("evil"))->credential(), login);

    // Covers the whole exchange, including the refused queries and the replies about pending
    // requests.
    for (const QByteArray& r : replies_) EXPECT_FALSE(r.contains(password.toUtf8())) << r.toStdString();
}

// TLS is part of where a login goes: a copy with weaker TLS than the person's own waits for them,
// one at least as strong is linked at once.
TEST_F(CredentialReachTest, ACopyWithWeakerTLSWaitsForThePerson) {
    personsConnection(QStringLiteral("pg"), login, ConnectionAccessMode::readWrite);
    // Both levels are below "require": the first never encrypts, and the second may fall back to
    // plain text if the server offers no TLS.
    for (const char* tls : {"disable", "prefer"}) {
        SCOPED_TRACE(tls);
        Json copy = {{"cmd", "connection.create"}, {"engine", "postgres"}, {"credential", "pg login"}};
        // Must come before the "tls" line below, since it sets "tls" to "require" and would undo
        // the weaker level.
        copy.update(peerAddress());
        // Each pass needs its own name, or named() could find the connection from the pass before.
        copy["name"] = std::string("weak ") + tls;
        copy["tls"] = tls;
        const Json reply = call(copy);
        ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
        EXPECT_EQ(reply.value("credentialPending", false), true) << reply.dump();
        EXPECT_EQ(reply.at("connection").at("credential"), "");
        EXPECT_FALSE(named(QString::fromStdString(copy["name"]))->credential());
        const std::optional<Center::Request> filed =
            Center::shared().request(QUuid(QString::fromStdString(reply.value("requestID", ""))));
        ASSERT_TRUE(filed);
        // Only the "disable" pass must warn of a connection without TLS; with "prefer" encryption
        // is still possible, and the wording is not checked.
        if (std::string(tls) == "disable")
            EXPECT_TRUE(filed->consequences.contains(QStringLiteral("without TLS")))
                << filed->consequences.toStdString();
    }
    // The counterpart: an equal TLS level is enough, so no request is filed and the login is
    // linked at once.
    Json same = {{"cmd", "connection.create"}, {"name", "same"}, {"engine", "postgres"}, {"credential", "pg login"}};
    same.update(peerAddress());
    const Json reply = call(same);
    EXPECT_FALSE(reply.contains("credentialPending")) << reply.dump();
    EXPECT_EQ(named(QStringLiteral("same"))->credential(), login);
    for (const QByteArray& r : replies_) EXPECT_FALSE(r.contains(password.toUtf8())) << r.toStdString();
}

// Through a jump host a login reaches the server as the bastion sees it: another server.
TEST_F(CredentialReachTest, RoutingALoginThroughAJumpHostWaitsForThePerson) {
    Connection* pg = personsConnection(QStringLiteral("pg"), login, ConnectionAccessMode::readWrite);
    // The "invalid" top-level domain is reserved and does not resolve, so no real bastion can be
    // involved; only the routing decision is tested.
    auto* hop = new SSHTunnel(QStringLiteral("hop"), QStringLiteral("bastion.invalid"), 22, QStringLiteral("u"),
                              SSHTunnelAuth::password, 0);
    context->insert(hop);
    ASSERT_FALSE(context->save());

    Json reply = call({{"cmd", "connection.tunnel"}, {"connection", "pg"}, {"tunnel", "hop"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    // The connection keeps its login and its direct route while the request waits.
    EXPECT_EQ(reply.value("changed", true), false);
    EXPECT_EQ(reply.value("tunnelPending", false), true);
    EXPECT_FALSE(pg->tunnel());
    const QUuid id(QString::fromStdString(reply.value("requestID", "")));
    const std::optional<Center::Request> filed = Center::shared().request(id);
    ASSERT_TRUE(filed) << reply.dump();
    EXPECT_EQ(filed->kind, Center::Kind::linkTunnel);
    EXPECT_TRUE(filed->consequences.contains(QStringLiteral("through the jump host \u201Chop\u201D")))
        << filed->consequences.toStdString();
    EXPECT_EQ(call({{"cmd", "request.create"}, {"kind", "link.tunnel"}, {"subject", "pg"}}).value("ok", true), false);

    // Once the person routes a connection with this login through it, another may follow.
    Connection* routed = personsConnection(QStringLiteral("routed"), login, ConnectionAccessMode::agentsReadOnly);
    routed->setTunnel(hop);
    // A second save is needed because personsConnection() saved the record before the tunnel was
    // set.
    ASSERT_FALSE(context->save());
    // Same request as before, with a different answer: "routed" now pairs this login with this
    // jump host, so the route is no longer new.
    reply = call({{"cmd", "connection.tunnel"}, {"connection", "pg"}, {"tunnel", "hop"}});
    EXPECT_EQ(reply.value("changed", false), true) << reply.dump();
    EXPECT_EQ(pg->tunnel(), hop);
    // "pg" began as readWrite. Taking the same route with the same login as "routed" lowers it to
    // agentsReadOnly.
    EXPECT_EQ(pg->accessMode(), ConnectionAccessMode::agentsReadOnly);

    // Approving the earlier request changes nothing more; a connection without a login is routed.
    const auto approved = RequestApprovals::approve(Center::shared(), id, std::nullopt, context);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->status, Center::Status::approved) << approved->outcome.toStdString();
    personsConnection(QStringLiteral("bare"), nullptr, ConnectionAccessMode::readWrite);
    // Without a login there is no credential to send to another server, so nothing has to be
    // asked.
    EXPECT_EQ(call({{"cmd", "connection.tunnel"}, {"connection", "bare"}, {"tunnel", "hop"}}).value("changed", false),
              true);
}

TEST_F(CredentialReachTest, ACopyOrRelinkIsNeverLessStrictThanItsPeers) {
    // A database of the test's own, so the row count at the end reflects only the inserts tried
    // here.
    orveltest::ScratchDatabase db{SQLEngine::postgres, "postgres", QStringLiteral("reach")};
    ASSERT_TRUE(db.db);
    orveltest::execOrFail(db.db, "CREATE TABLE t (id int)");
    personsConnection(QStringLiteral("guarded"), login, ConnectionAccessMode::agentsReadOnly, db.name);
    const QString insert = QStringLiteral("INSERT INTO t VALUES (1)");
    // Sets the baseline: the same insert has to fail on the person's guarded connection before a
    // refusal on a copy means anything.
    EXPECT_EQ(query(QStringLiteral("guarded"), insert).value("ok", true), false);

    // The copy with the same server and credential.
    Json copy = {{"cmd", "connection.create"}, {"name", "copy"}, {"engine", "postgres"}, {"credential", "pg login"}};
    copy.update(peerAddress());
    // Set after the merge, which would otherwise put back "postgres", where table t was not
    // created.
    copy["database"] = db.name.toStdString();
    Json reply = call(copy);
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.at("connection").at("access"), "agentsReadOnly");
    EXPECT_EQ(named(QStringLiteral("copy"))->accessMode(), ConnectionAccessMode::agentsReadOnly);
    // Checks enforcement and not just the reported mode: the insert itself must be refused.
    const Json refused = query(QStringLiteral("copy"), insert);
    EXPECT_EQ(refused.value("ok", true), false) << refused.dump();

    // The same login typed again as user name and password.
    Json typed = {{"cmd", "connection.create"},
                  {"name", "typed"},
                  {"engine", "postgres"},
                  {"username", peer_.get("user")},
                  {"password", "another"}};
    // Leaves the database at "postgres", and the password is not the stored one either. The strict
    // mode must follow all the same, so neither a different database nor a different password may
    // break the match on server and user.
    typed.update(peerAddress());
    reply = call(typed);
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.at("connection").at("access"), "agentsReadOnly");

    // Another spelling of the same server, or of the same user name, is no way out either.
    const QString upper = QString::fromStdString(peer_.get("user")).toUpper();
    // The first two rows vary only the host and rely on the peer being on a loopback address. The
    // last keeps the host and varies the user name by case, so "dba" would become "DBA".
    for (const Json& other : {Json{{"name", "spelled"}, {"host", "localhost"}, {"credential", "pg login"}},
                              Json{{"name", "bracketed"}, {"host", "[::1]"}, {"credential", "pg login"}},
                              Json{{"name", "shouted"}, {"username", upper.toStdString()}, {"password", "x"}}}) {
        Json request = peerAddress();
        // Here the order is reversed: the peer's address comes first, so that a row's own host
        // replaces it.
        request.update(other);
        request["cmd"] = "connection.create";
        request["engine"] = "postgres";
        reply = call(request);
        ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
        EXPECT_EQ(reply.at("connection").at("access"), "agentsReadOnly") << request.dump();
    }

    // An existing read-write connection relinked to that credential: as strict as its peer.
    Connection* open = personsConnection(QStringLiteral("open"), nullptr, ConnectionAccessMode::readWrite, db.name);
    reply = call({{"cmd", "connection.credential"}, {"connection", "open"}, {"credential", "pg login"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("changed", false), true);
    EXPECT_EQ(reply.value("access", ""), "agentsReadOnly");
    EXPECT_EQ(open->accessMode(), ConnectionAccessMode::agentsReadOnly);
    EXPECT_EQ(query(QStringLiteral("open"), insert).value("ok", true), false);
    // Counts through the test's own database handle, past the verbs. Zero rows proves that no
    // refused insert ran after all. A failed count yields nullopt, which is not equal to 0 and
    // fails the check as well.
    EXPECT_EQ(await(db.db->count("SELECT count(*) FROM t")).value_or(std::nullopt), std::optional<qint64>(0));

    // Another server, or another login: nothing to follow.
    Json elsewhere = {{"cmd", "connection.create"},
                      {"name", "elsewhere"},
                      {"engine", "postgres"},
                      {"host", "db.invalid"},
                      {"username", peer_.get("user")}};
    EXPECT_EQ(call(elsewhere).at("connection").value("access", ""), "readWrite");

    // The same database file, read-only for the person: the copy is read-only too.
    const QString file = dir_.filePath(QStringLiteral("notes.db"));
    // There is no login here to compare, so the file path is what ties the copy to this
    // connection.
    auto* local = new Connection(QUuid::createUuid(), QStringLiteral("notes"), QString(), ConnectionKind::sqlite, false,
                                 QString(), prod, nullptr);
    ConnectionFields lf;
    lf.path = file;
    local->setFields(lf);
    local->setAccessMode(ConnectionAccessMode::readOnly);
    context->insert(local);
    ASSERT_FALSE(context->save());
    // The path goes through "/./", so it differs as text from the stored one but names the same
    // file. The match has to be made on the resolved path, and the copy takes exactly readOnly,
    // not the agentsReadOnly seen above.
    reply = call({{"cmd", "connection.create"},
                  {"name", "notes copy"},
                  {"engine", "sqlite"},
                  {"path", QString(dir_.path() + QStringLiteral("/./notes.db")).toStdString()}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.at("connection").at("access"), "readOnly");
}

TEST_F(CredentialReachTest, FieldsPassTheEditorsChecks) {
    // A distinctive string that occurs nowhere else, so finding it in a reply or in the store can
    // only mean that a refused value got through.
    const std::string canary = "Pw-Canary-7";
    // Holds just the fields under test; the loop adds the command and the name. The second member
    // is the field the refusal must blame.
    struct Row {
        Json request;
        std::string field;
    };
    // The rows cover addresses with a login pasted into a plain field, spaces and control
    // characters, a character that reverses the text direction, and ports outside 1 to 65535. Host
    // and port are checked for sqlite too, although it works on a file, because a password put
    // there would be stored just the same.
    const Row rows[] = {
        {{{"engine", "postgres"}, {"host", "postgresql://acc:" + canary + "@127.0.0.1:47407/acc"}}, "host"},
        {{{"engine", "postgres"}, {"host", "mysql://acc:" + canary + "@127.0.0.1/acc"}}, "host"},
        {{{"engine", "sqlite"}, {"host", "postgresql://acc:" + canary + "@h/acc"}}, "host"},
        {{{"engine", "postgres"}, {"host", "127.0.0.1"}, {"database", "postgresql://acc:" + canary + "@h/acc"}},
         "database"},
        {{{"engine", "postgres"}, {"host", "db host"}}, "host"},
        {{{"engine", "postgres"}, {"host", "db\thost"}}, "host"},
        {{{"engine", "postgres"}, {"host", "db.\u202Eexample"}}, "host"},
        {{{"engine", "postgres"}, {"port", 0}}, "port"},
        {{{"engine", "postgres"}, {"port", 70000}}, "port"},
        {{{"engine", "postgres"}, {"port", -1}}, "port"},
        {{{"engine", "sqlite"}, {"port", 70000}}, "port"},
        // Passwords without an address around them.
        {{{"engine", "postgres"}, {"host", "acc:" + canary + "@127.0.0.1"}}, "host"},
        {{{"engine", "postgres"}, {"host", "127.0.0.1"}, {"database", "dbname=acc password=" + canary}}, "database"},
        {{{"engine", "postgres"}, {"host", "127.0.0.1"}, {"database", "acc PWD =" + canary}}, "database"},
        {{{"engine", "sqlite"}, {"path", "file:///tmp/x.db?password=" + canary}}, "path"},
    };
    for (const Row& row : rows) {
        Json request = row.request;
        request["cmd"] = "connection.create";
        request["name"] = "refused";
        SCOPED_TRACE(request.dump());
        const Json reply = call(request);
        EXPECT_EQ(reply.value("ok", true), false);
        EXPECT_EQ(reply.value("field", ""), row.field);
        // rfind() with position 0 can match only at the start, so this is a prefix test: a bad
        // port must give an error beginning with "port: ".
        EXPECT_EQ(reply.value("error", "").rfind(row.field + ": ", 0), 0u) << reply.dump();
        // A refusal must come before anything is stored, so no connection of this name may exist.
        EXPECT_FALSE(named(QStringLiteral("refused")));
    }
    // Jump hosts get the same check. The three hosts tried in turn are a full address with a
    // password, a name with a space, and user and password without a scheme.
    Json tunnel = {
        {"cmd", "tunnel.create"}, {"name", "hop"}, {"host", "ssh://u:" + canary + "@bastion"}, {"password", "x"}};
    EXPECT_EQ(call(tunnel).value("field", ""), "host");
    tunnel["host"] = "bastion host";
    EXPECT_EQ(call(tunnel).value("field", ""), "host");
    tunnel["host"] = "u:" + canary + "@bastion";
    EXPECT_EQ(call(tunnel).value("field", ""), "host");
    // A user name can hide a password as well, either inside an address or as a password= setting
    // after the name.
    for (const std::string& identity : {"postgresql://u:" + canary + "@h/db", "u password=" + canary}) {
        const Json credential = {{"cmd", "credential.create"}, {"label", "who"}, {"identity", identity}};
        EXPECT_EQ(call(credential).value("field", ""), "identity") << identity;
    }

    // What stays accepted.
    for (const Json& fine : {Json{{"engine", "postgres"}, {"host", "db.example"}, {"port", 1}},
                             Json{{"engine", "postgres"}, {"host", "[::1]"}, {"port", 65535}},
                             Json{{"engine", "postgres"}, {"host", "db.example"}, {"database", "bypass=1"}},
                             Json{{"engine", "sqlite"}, {"path", "/tmp/x.db"}}}) {
        Json request = fine;
        request["cmd"] = "connection.create";
        // Appending the request's own text gives each connection a different name.
        request["name"] = "fine" + fine.dump();
        EXPECT_EQ(call(request).value("ok", false), true) << request.dump();
    }
    for (const QByteArray& r : replies_) EXPECT_FALSE(r.contains(canary.c_str())) << r.toStdString();
    // Reads the raw bytes of the store file and not the records, so the password would be found in
    // whatever field or table it had been written to.
    QFile store(storePath_);
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_FALSE(store.readAll().contains(canary.c_str()));
}

}  // namespace credential_reach_test
