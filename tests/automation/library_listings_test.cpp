// connection.list and workspace.list through the dispatcher over a store in a temp home: the
// workspace filter, kinds, sign-ins, access modes (a damaged one included) with write grants,
// the exec list, the order of names, workspace counts, and no secret in any record.

#include "../library/store_support.h"
#include "automation/control/ControlService.h"
#include "automation/approvals/GrantTable.h"
#include "automation/verbs/library/LibraryListings.h"
#include "common/prefs/DefaultsSuite.h"
#include "library/records/AutomationExec.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/Credential.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace library_listings_test {

namespace {

using Json = nlohmann::json;
using TemporaryGrants::Scope;

// Each test gets its own grant table, store and service, and asks the service for listings through
// call(). The table is also registered process-wide, so TearDown has to undo what destroying the
// members does not. Members go in reverse order of declaration: the service first, then the
// container whose context it was given, then the table and the suite it was built from, and the
// temp folder last.
class LibraryListingsTest : public ::testing::Test {
protected:
    // The order matters: the table needs its suite, the service needs the open store's context,
    // and the listing verbs must be installed before the first call.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_grantSuite = std::make_unique<DefaultsSuite>(m_dir.filePath(QStringLiteral("grants.json")));
        m_grants = std::make_shared<GrantTable>(*m_grantSuite);
        TemporaryGrants::registerTable(m_grants);
        m_container = storetest::open(storetest::tempStorePath(QStringLiteral("listings")));
        m_context = m_container->mainContext();
        m_service = std::make_unique<ControlService>(m_context);
        LibraryListings::install(*m_service);
    }
    // Both steps undo state that is reached through global functions and would otherwise carry
    // over into the next test.
    void TearDown() override {
        TemporaryGrants::registerTable(nullptr);
        // The exec list lives in appGroupDefaults(), not in a member, so ids allowed by one test
        // would stay listed after it.
        appGroupDefaults().remove(QString::fromLatin1(AutomationExec::listKey));
    }

    // The new record is handed to the context and not deleted here; the pointer stays useful for
    // linking connections to the workspace.
    Workspace* workspace(const QString& name) {
        auto* w = new Workspace(QUuid::createUuid(), name, false, 0);
        m_context->insert(w);
        return w;
    }
    // A null workspace makes a connection that belongs to none. The mode is set as raw text, not
    // as an enum value, so that a test can store a damaged one.
    Connection* connection(const QString& name, ConnectionKind kind, Workspace* in = nullptr,
                           const QString& mode = QStringLiteral("readWrite")) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), in, nullptr);
        c->setAccessModeRaw(mode);
        m_context->insert(c);
        return c;
    }
    // Saves first, so records added since the last call are in the store when the verb runs. A
    // true result from save() means failure. Text that is not JSON gives a discarded value instead
    // of an exception, and the caller's checks then fail.
    Json call(const std::string& request) {
        EXPECT_FALSE(m_context->save());
        const QByteArray reply =
            m_service->handle(QByteArray::fromStdString(request), std::nullopt, QStringLiteral("cli[1]"));
        return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    }
    // The connections' names in the order listed.
    std::vector<std::string> names(const Json& reply) {
        // at() throws when the reply has no connections key, so an error reply fails the test and
        // is not mistaken for an empty list.
        std::vector<std::string> out;
        for (const Json& c : reply.at("connections")) out.push_back(c.at("name").get<std::string>());
        return out;
    }
    // On a miss the failure is recorded and an empty object returned; a caller's at() on that
    // object then throws and ends the test.
    Json only(const Json& reply, const std::string& name) {
        for (const Json& c : reply.at("connections"))
            if (c.at("name") == name) return c;
        ADD_FAILURE() << "no connection " << name;
        return Json::object();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<DefaultsSuite> m_grantSuite;
    std::shared_ptr<GrantTable> m_grants;
    std::unique_ptr<ModelContainer> m_container;
    ModelContext* m_context = nullptr;
    std::unique_ptr<ControlService> m_service;
};

}  // namespace

TEST_F(LibraryListingsTest, WorkspaceFilterAndOrder) {
    // Json sorts its keys, so this dump puts connections before ok. The next check compares the
    // raw bytes, where ok comes first, and so pins the order actually sent.
    EXPECT_EQ(call(R"({"cmd":"connection.list"})").dump(), R"({"connections":[],"ok":true})");
    EXPECT_EQ(m_service->handle(R"({"cmd":"connection.list"})", std::nullopt, QStringLiteral("cli[1]")),
              QByteArray(R"({"ok":true,"connections":[]})"));

    Workspace* prod = workspace(QStringLiteral("Prod"));
    // Differs from the first name by a trailing space only. The filter PROD must find Prod without
    // regard to case and still leave this one out.
    Workspace* spaced = workspace(QStringLiteral("Prod "));
    connection(QStringLiteral("beta"), ConnectionKind::postgres, prod);
    connection(QStringLiteral("Alpha"), ConnectionKind::postgres, prod);
    // Belongs to no workspace, which sets apart an empty filter from an absent one in the cases
    // below.
    connection(QStringLiteral("alpha2"), ConnectionKind::postgres);
    connection(QStringLiteral("other"), ConnectionKind::mysql, spaced);

    struct Case {
        std::string request;
        std::vector<std::string> listed;
    };
    // An empty workspace string is a filter that matches nothing, not even alpha2, which has no
    // workspace; leaving the key out lists everything. Beta was inserted before Alpha, so the
    // expected order is by name, not by insertion.
    const Case cases[] = {
        {R"({"cmd":"connection.list","workspace":"PROD"})", {"Alpha", "beta"}},
        {R"({"cmd":"connection.list","workspace":""})", {}},
        {R"({"cmd":"connection.list","workspace":"Nothing"})", {}},
        {R"({"cmd":"connection.list"})", {"Alpha", "alpha2", "beta", "other"}},
    };
    for (const Case& c : cases) {
        const Json reply = call(c.request);
        EXPECT_EQ(reply.value("ok", false), true) << c.request;
        EXPECT_EQ(names(reply), c.listed) << c.request;
    }
    // A connection without a workspace still has the key, holding an empty string and not null.
    EXPECT_EQ(only(call(R"({"cmd":"connection.list"})"), "alpha2").at("workspace"), "");
}

TEST_F(LibraryListingsTest, KindsSignInsAndLogins) {
    Connection* bogus = connection(QStringLiteral("bogus"), ConnectionKind::postgres);
    // The enum cannot express an unknown kind, so the raw text is overwritten after creation. The
    // listing must fall back to postgres.
    bogus->setKindRaw(QStringLiteral("bogus"));
    connection(QStringLiteral("mssql plain"), ConnectionKind::sqlServer);
    Connection* device = connection(QStringLiteral("mssql device"), ConnectionKind::sqlServer);
    ConnectionFields deviceFields;
    deviceFields.sqlServerAuth = QStringLiteral("entraDeviceCode");
    deviceFields.host = QStringLiteral("db.example");
    deviceFields.asksForLogin = true;
    device->setFields(deviceFields);
    Connection* junk = connection(QStringLiteral("mssql junk"), ConnectionKind::sqlServer);
    ConnectionFields junkFields;
    // A sign-in method that is not recognised is listed as sql, the same as a connection with none
    // set.
    junkFields.sqlServerAuth = QStringLiteral("kerberos");
    junk->setFields(junkFields);
    Connection* mysql = connection(QStringLiteral("mysql"), ConnectionKind::mysql);
    ConnectionFields mysqlFields;
    // The same setting that gives deviceCode on SQL Server must be ignored here: signIn stays
    // empty for a MySQL connection.
    mysqlFields.sqlServerAuth = QStringLiteral("entraDeviceCode");
    mysqlFields.asksForLogin = true;
    // The word canary marks login details, here and in the credential's identity, so that a single
    // search of the reply finds either of them.
    mysqlFields.entraAccount = QStringLiteral("canary-user@example.com");
    mysql->setFields(mysqlFields);
    auto* credential = new Credential(QStringLiteral("login"), CredentialType::usernamePassword,
                                      QStringLiteral("canary-identity"), QString(), 0);
    m_context->insert(credential);
    Connection* withCredential = connection(QStringLiteral("with credential"), ConnectionKind::mysql);
    // These are the same fields as the plain mysql connection, asksForLogin included. With a
    // credential linked the listing must say false, because only the credential differs.
    withCredential->setFields(mysqlFields);
    withCredential->setCredential(credential);

    const Json reply = call(R"({"cmd":"connection.list"})");
    struct Case {
        std::string name, engine, signIn, host;
        bool asksForLogin;
    };
    const Case cases[] = {
        {"bogus", "postgres", "", "", false},
        {"mssql plain", "sqlServer", "sql", "", false},
        {"mssql device", "sqlServer", "deviceCode", "db.example", true},
        {"mssql junk", "sqlServer", "sql", "", false},
        {"mysql", "mysql", "", "", true},
        {"with credential", "mysql", "", "", false},
    };
    for (const Case& c : cases) {
        const Json record = only(reply, c.name);
        EXPECT_EQ(record.at("engine"), c.engine) << c.name;
        EXPECT_EQ(record.at("signIn"), c.signIn) << c.name;
        EXPECT_EQ(record.at("host"), c.host) << c.name;
        EXPECT_EQ(record.at("asksForLogin"), c.asksForLogin) << c.name;
        // Keys come out sorted, so comparing the whole list fails as soon as a field is added,
        // dropped or renamed in a record.
        std::vector<std::string> keys;
        for (const auto& [key, value] : record.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"access", "asksForLogin", "automationCanExec", "automationCanWrite",
                                                  "engine", "host", "name", "signIn", "workspace"}));
    }
    // No user name, identity or other login detail in any record.
    EXPECT_EQ(reply.dump().find("canary"), std::string::npos);
}

TEST_F(LibraryListingsTest, AccessWriteAndExec) {
    Connection* agents =
        connection(QStringLiteral("agents"), ConnectionKind::postgres, nullptr, QStringLiteral("agentsReadOnly"));
    // Only the case of one letter differs from readWrite. The match is exact, and a mode that is
    // not recognised must fall to readOnly, the strictest, not to the mode it resembles.
    connection(QStringLiteral("damaged"), ConnectionKind::postgres, nullptr, QStringLiteral("readwrite"));
    Connection* listed = connection(QStringLiteral("ssh listed"), ConnectionKind::ssh);
    connection(QStringLiteral("sftp unlisted"), ConnectionKind::sftp);
    Connection* readOnly =
        connection(QStringLiteral("ssh read-only"), ConnectionKind::ssh, nullptr, QStringLiteral("readOnly"));
    Connection* postgres = connection(QStringLiteral("postgres listed"), ConnectionKind::postgres);
    // Puts three connections on the exec list, two of which must still be refused: one is
    // read-only and one is not an SSH connection.
    for (const Connection* c : {listed, readOnly, postgres}) ASSERT_TRUE(setAutomationExecAllowed(true, c->id()));

    struct Case {
        std::string name, access;
        bool canWrite, canExec;
    };
    // Exec needs all three conditions: kind ssh, write access and a place on the list. The sftp
    // row lacks the kind and the listing, the read-only row lacks write access, and the postgres
    // row has both write access and a listing but the wrong kind.
    const Case before[] = {
        {"agents", "agentsReadOnly", false, false},  {"damaged", "readOnly", false, false},
        {"ssh listed", "readWrite", true, true},     {"sftp unlisted", "readWrite", true, false},
        {"ssh read-only", "readOnly", false, false}, {"postgres listed", "readWrite", true, false},
    };
    Json reply = call(R"({"cmd":"connection.list"})");
    for (const Case& c : before) {
        const Json record = only(reply, c.name);
        EXPECT_EQ(record.at("access"), c.access) << c.name;
        EXPECT_EQ(record.at("automationCanWrite"), c.canWrite) << c.name;
        EXPECT_EQ(record.at("automationCanExec"), c.canExec) << c.name;
    }
    // A live write grant opens the agents-read-only connection, not the read-only one.
    m_grants->grant(Scope::write(agents->id()), GrantSpan::oneHour, QStringLiteral("w"));
    // Both connections get the same grant, so the different results below come from their access
    // modes alone. The grant changes automationCanWrite but leaves the reported access as it was
    // stored.
    m_grants->grant(Scope::write(readOnly->id()), GrantSpan::oneHour, QStringLiteral("w"));
    reply = call(R"({"cmd":"connection.list"})");
    EXPECT_EQ(only(reply, "agents").at("automationCanWrite"), true);
    EXPECT_EQ(only(reply, "agents").at("access"), "agentsReadOnly");
    EXPECT_EQ(only(reply, "ssh read-only").at("automationCanWrite"), false);
    EXPECT_EQ(only(reply, "ssh read-only").at("automationCanExec"), false);
}

TEST_F(LibraryListingsTest, WorkspacesWithCounts) {
    // Inserted before Alpha but expected after it, so the order cannot come from insertion.
    Workspace* full = workspace(QStringLiteral("beta"));
    workspace(QStringLiteral("Alpha"));
    connection(QStringLiteral("one"), ConnectionKind::postgres, full);
    connection(QStringLiteral("two"), ConnectionKind::ssh, full);
    auto* secret = new WorkspaceSecret(QStringLiteral("TOKEN"), QString(), QString(), full);
    m_context->insert(secret);
    const Json reply = call(R"({"cmd":"workspace.list"})");
    ASSERT_EQ(reply.value("ok", false), true);
    // Comparing the whole dump checks the counts and also that the secret appears only as a
    // number: its name TOKEN would show up as a difference.
    EXPECT_EQ(
        reply.at("workspaces").dump(),
        R"([{"connections":0,"isDefault":false,"name":"Alpha","secrets":0},{"connections":2,"isDefault":false,"name":"beta","secrets":1}])");
}

}  // namespace library_listings_test
