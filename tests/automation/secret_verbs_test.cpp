// secret.list and secret.get through the dispatcher, values in the keyring peer: matching by name
// and workspace, the order of the checks, one-time grants that go only to their holder, one audit
// entry per read, and a value that reaches neither the audit log nor the journal.

#include "../library/store_support.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/control/ControlService.h"
#include "automation/approvals/GrantTable.h"
#include "automation/verbs/library/SecretVerbs.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "security/KeychainStore.h"
#include "security/LibsecretBackend.h"
#include "security/SecretBackend.h"
#include "support/JournalSink.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

namespace secret_verbs_test {

namespace {

using Json = nlohmann::json;
using Scope = TemporaryGrants::Scope;
using Slot = KeychainStore::Slot;

// A distinctive text stored as the value of HIDDEN. The tests search replies, journal lines and
// audit fields for it, so a hit can only mean that the value leaked.
const QString canary = QStringLiteral("canary-7f3e-value");
// Begins with the closing quote of the name. The refusal repeats the name as the request spelled
// it, so a test puts "'hidden" or "'HIDDEN" in front, depending on what it sent.
const std::string notReadableTail =
    "' is not marked readable by automation. Ask the person with request.create kind grant.secret (orvel_request) and "
    "a reason, then poll request.list for their answer; they can also tick it readable on the secret in Orvel.";

// Builds a remote caller that may read secrets. The fresh clientID makes two clients from this
// helper different grant holders, and GetChecksInOrder clears canReadSecrets on its copy to get a
// caller without the right.
ControlCaller networkClient(const QString& name) {
    ControlCaller c;
    c.name = name;
    c.canReadSecrets = true;
    c.source = AgentSource::network;
    c.isRemote = true;
    c.clientID = QUuid::createUuid();
    return c;
}

// The Secret Service, noting every call made on the GUI thread.
class ThreadWatchingBackend final : public SecretBackend {
public:
    Lookup lookup(const QString& account) override {
        note();
        return real.lookup(account);
    }
    Status exists(const QString& account) override {
        note();
        return real.exists(account);
    }
    Status store(const QString& account, bool sync, const QByteArray& data) override {
        note();
        return real.store(account, sync, data);
    }
    Status remove(const QString& account, std::optional<bool> sync) override {
        note();
        return real.remove(account, sync);
    }
    // Atomic because the endpoint thread makes the calls while the counters belong to an object
    // that the test thread reads.
    std::atomic<int> onGuiThread{0};
    std::atomic<int> calls{0};

private:
    // Counts the call before it is forwarded, so failed lookups count too. The GUI thread is taken
    // to be the one the application object lives in.
    void note() {
        ++calls;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++onGuiThread;
    }
    LibsecretBackend real;
};

// Each test gets its own store, grant file and service, while the keyring is shared by the suite.
// Members are destroyed in reverse order: the service goes before the container whose context it
// uses, and the grant table before the suite it was built on.
class SecretVerbsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The backend is process-wide state that the thread test replaces, so each test begins by
        // putting it back.
        KeychainStore::setBackend(nullptr);
        m_grantSuite = std::make_unique<DefaultsSuite>(m_dir.filePath(QStringLiteral("grants.json")));
        m_grants = std::make_shared<GrantTable>(*m_grantSuite);
        // The table is registered globally rather than handed to the service, so TearDown has to
        // unregister it before the next test makes its own.
        TemporaryGrants::registerTable(m_grants);
        m_container = storetest::open(storetest::tempStorePath(QStringLiteral("secrets")));
        m_context = m_container->mainContext();
        m_service = std::make_unique<ControlService>(m_context);
        SecretVerbs::install(*m_service);

        // The five secrets cover the lookup cases: one name in two workspaces, one secret without
        // a workspace, one without a stored value and one that automation may not read.
        // ListDescribesWithoutValues expects them in this insertion order.
        one = workspace(QStringLiteral("One"));
        two = workspace(QStringLiteral("Two"));
        secret(QStringLiteral("GITHUB"), one, true, QStringLiteral("gh-one"));
        secret(QStringLiteral("GITHUB"), two, true, QStringLiteral("gh-two"));
        secret(QStringLiteral("loose"), nullptr, true, QStringLiteral("loose-value"));
        secret(QStringLiteral("EMPTY"), one, true, QString());
        hidden = secret(QStringLiteral("HIDDEN"), one, false, canary);
        // save() gives back an error, so a false result is success.
        ASSERT_FALSE(m_context->save());
    }
    void TearDown() override {
        // Values live in the keyring and not in the temporary store, so they would outlast the
        // test if they were not deleted by id here.
        for (const QUuid& id : m_saved) KeychainStore::deleteItem(id, Slot::secret);
        TemporaryGrants::registerTable(nullptr);
    }

    Workspace* workspace(const QString& name) {
        auto* w = new Workspace(QUuid::createUuid(), name, false, 0);
        m_context->insert(w);
        return w;
    }
    // Derives the other fields from the name: EMPTY gets the service svc-EMPTY and the variable
    // EMPTY_ENV. A null value stores no keyring item at all, which is how EMPTY comes to have
    // none.
    WorkspaceSecret* secret(const QString& name, Workspace* in, bool readable, const QString& value) {
        auto* s = new WorkspaceSecret(name, QStringLiteral("svc-") + name, name + QStringLiteral("_ENV"), in);
        s->setIsAgentReadable(readable);
        m_context->insert(s);
        if (!value.isNull()) {
            EXPECT_TRUE(KeychainStore::save(value, s->id(), Slot::secret, KeychainStore::Scope::synced));
            m_saved.append(s->id());
        }
        return s;
    }
    // Leaving out the caller means a named local client, while passing std::nullopt means no
    // caller at all, and the two get different rights. Parsing runs without exceptions, so a
    // malformed reply becomes a discarded value instead of a throw.
    Json call(const std::string& request,
              const std::optional<ControlCaller>& caller = ControlCaller::localClient(QStringLiteral("cli[7]"))) {
        const QByteArray reply = m_service->handle(QByteArray::fromStdString(request), caller, std::nullopt);
        return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    }
    QList<AgentAuditEntry*> audit() { return m_context->fetch<AgentAuditEntry>(); }

    QTemporaryDir m_dir;
    std::unique_ptr<DefaultsSuite> m_grantSuite;
    std::shared_ptr<GrantTable> m_grants;
    std::unique_ptr<ModelContainer> m_container;
    ModelContext* m_context = nullptr;
    std::unique_ptr<ControlService> m_service;
    // Ids of the secrets that got a keyring item, filled by secret() and used up by TearDown.
    QList<QUuid> m_saved;
    Workspace* one = nullptr;
    Workspace* two = nullptr;
    WorkspaceSecret* hidden = nullptr;
};

}  // namespace

TEST_F(SecretVerbsTest, ListDescribesWithoutValues) {
    const Json all = call(R"({"cmd":"secret.list"})", ControlCaller::unnamedLocal());
    // The fallback is the opposite of what is expected, so a reply without "ok" fails as well.
    ASSERT_EQ(all.value("ok", false), true);
    ASSERT_EQ(all.at("secrets").size(), 5u);
    std::vector<std::string> names;
    for (const Json& s : all.at("secrets"))
        names.push_back(s.at("name").get<std::string>() + "@" + s.at("workspace").get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"GITHUB@One", "GITHUB@Two", "loose@", "EMPTY@One", "HIDDEN@One"}));
    // The JSON library keeps object keys sorted, so comparing the dumped text is stable. It also
    // fails if the reply gains a field, which a check of single keys would miss.
    EXPECT_EQ(
        all.at("secrets").at(3).dump(),
        R"({"envVar":"EMPTY_ENV","hasValue":false,"name":"EMPTY","readable":true,"service":"svc-EMPTY","workspace":"One"})");
    // HIDDEN reports that a value exists although it may not be read: the listing tells of the
    // item without its content.
    EXPECT_EQ(all.at("secrets").at(4).at("hasValue"), true);
    EXPECT_EQ(all.at("secrets").at(4).at("readable"), false);
    EXPECT_EQ(all.dump().find("canary"), std::string::npos);
    EXPECT_EQ(all.dump().find("gh-one"), std::string::npos);

    // An unknown workspace gives an empty list and no error. Workspace names match regardless of
    // case, so "two" finds Two and its single secret.
    EXPECT_EQ(call(R"({"cmd":"secret.list","workspace":"none"})").dump(), R"({"ok":true,"secrets":[]})");
    EXPECT_EQ(call(R"({"cmd":"secret.list","workspace":"two"})").at("secrets").size(), 1u);
    EXPECT_TRUE(audit().isEmpty());  // listing is not recorded
}

// Some requests fail more than one check, and the error shows which check came first. The first
// row has neither the right nor a name and must get the rights error, so a client without the
// right learns nothing about the request.
TEST_F(SecretVerbsTest, GetChecksInOrder) {
    ControlCaller noRights = networkClient(QStringLiteral("reader"));
    noRights.canReadSecrets = false;
    const std::string rights = "this client is not allowed to read secret values";
    struct Case {
        std::string request;
        std::optional<ControlCaller> caller;
        std::string error;  // "" for a value
        std::string value;
    };
    // Names match regardless of case: "github" finds the secrets in One and Two and is refused as
    // ambiguous, while adding "tWO" leaves only the one holding gh-two. The errors repeat the name
    // as it was typed.
    const Case cases[] = {
        {R"({"cmd":"secret.get"})", noRights, rights, ""},
        {R"({"cmd":"secret.get","name":"GITHUB"})", std::nullopt, rights, ""},  // no caller gets none of the rights
        {R"({"cmd":"secret.get"})", ControlCaller::localClient(QStringLiteral("cli[7]")), "missing name", ""},
        {R"({"cmd":"secret.get","name":"nothing"})", ControlCaller::localClient(QStringLiteral("cli[7]")),
         "no secret named nothing", ""},
        {R"({"cmd":"secret.get","name":"github"})", ControlCaller::localClient(QStringLiteral("cli[7]")),
         "github is ambiguous; pass a workspace", ""},
        {R"({"cmd":"secret.get","name":"github","workspace":"tWO"})",
         ControlCaller::localClient(QStringLiteral("cli[7]")), "", "gh-two"},
        {R"({"cmd":"secret.get","name":"Loose"})", ControlCaller::localClient(QStringLiteral("cli[7]")), "",
         "loose-value"},
        {R"({"cmd":"secret.get","name":"loose","workspace":""})", ControlCaller::localClient(QStringLiteral("cli[7]")),
         "no secret named loose", ""},
        {R"({"cmd":"secret.get","name":"empty"})", ControlCaller::localClient(QStringLiteral("cli[7]")),
         "empty has no stored value", ""},
        {R"({"cmd":"secret.get","name":"hidden"})", ControlCaller::localClient(QStringLiteral("cli[7]")),
         "'hidden" + notReadableTail, ""},
    };
    for (const Case& c : cases) {
        const Json reply = call(c.request, c.caller);
        if (c.error.empty()) {
            // The whole reply is compared, so a success may carry nothing besides ok and value.
            EXPECT_EQ(reply.dump(), Json({{"ok", true}, {"value", c.value}}).dump()) << c.request;
        } else {
            EXPECT_EQ(reply.value("ok", true), false) << c.request;
            EXPECT_EQ(reply.value("error", ""), c.error) << c.request;
        }
    }
    // One audit entry per read, with the name as label and the outcome; never a value.
    const QList<AgentAuditEntry*> entries = audit();
    // Refused reads are recorded as well: the ten requests leave ten entries, of which two have
    // the outcome "ok", for gh-two and loose-value.
    ASSERT_EQ(entries.size(), qsizetype(std::size(cases)));
    QStringList outcomes;
    for (const AgentAuditEntry* e : entries) {
        EXPECT_EQ(e->command(), QStringLiteral("secret.get"));
        outcomes << e->outcome();
        // Both GITHUB values start with "gh-", so one search covers them.
        EXPECT_FALSE(e->outcome().contains(QStringLiteral("gh-")));
        EXPECT_FALSE(e->path().contains(QStringLiteral("gh-")));
    }
    EXPECT_EQ(outcomes.count(QStringLiteral("ok")), 2);
    EXPECT_TRUE(outcomes.contains(QStringLiteral("missing name")));
}

TEST_F(SecretVerbsTest, OneTimeGrantGoesOnceToItsHolder) {
    const ControlCaller agentA = networkClient(QStringLiteral("agent A"));
    const ControlCaller agentB = networkClient(QStringLiteral("agent B"));
    // The scope names the secret by its id, so a grant does not carry over to another secret of
    // the same name.
    const Scope scope = Scope::secret(hidden->id());
    const std::string refused = "'HIDDEN" + notReadableTail;

    m_grants->grant(scope, GrantSpan::once, QStringLiteral("read HIDDEN"), agentA.grantHolder());
    // B may read secrets but does not hold this grant. The refused attempt must leave it unused,
    // or any other client could spend A's permission.
    EXPECT_EQ(call(R"({"cmd":"secret.get","name":"HIDDEN"})", agentB).value("error", ""), refused);
    EXPECT_TRUE(m_grants->lookup(scope, QDateTime::currentDateTimeUtc()));  // still there for A
    EXPECT_EQ(call(R"({"cmd":"secret.get","name":"HIDDEN"})", agentA).value("value", ""), canary.toStdString());
    // The first read by A used the grant up, so the same request is refused again.
    EXPECT_EQ(call(R"({"cmd":"secret.get","name":"HIDDEN"})", agentA).value("error", ""), refused);

    // A readable secret does not use the grant.
    m_grants->grant(Scope::secret(hidden->id()), GrantSpan::once, QStringLiteral("again"), agentA.grantHolder());
    // The readable mark is enough by itself, so the read succeeds and the new one-time grant is
    // still in the table afterwards.
    hidden->setIsAgentReadable(true);
    ASSERT_FALSE(m_context->save());
    EXPECT_EQ(call(R"({"cmd":"secret.get","name":"HIDDEN"})", agentA).value("value", ""), canary.toStdString());
    EXPECT_TRUE(m_grants->lookup(scope, QDateTime::currentDateTimeUtc()));
}

TEST_F(SecretVerbsTest, TheValueReachesNoLogAndNoAuditEntry) {
    DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
    // These preferences are shared by the whole process, so the switches are removed again at the
    // end of the test.
    ASSERT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), true));
    for (const LogCategory category : LogCategories::allCases())
        ASSERT_TRUE(prefs.setBool(LogCategories::switchKey(category), true));
    // Created before the read, so that the lines written during it are collected.
    orveltest::JournalSink sink;
    hidden->setIsAgentReadable(true);
    ASSERT_FALSE(m_context->save());

    EXPECT_EQ(call(R"({"cmd":"secret.get","name":"HIDDEN","workspace":"one"})").value("value", ""),
              canary.toStdString());
    call(R"({"cmd":"secret.list"})");
    const QStringList journal = sink.messages();
    EXPECT_FALSE(journal.isEmpty());  // the switches are on: the read was logged, without its value
    for (const QString& line : journal) EXPECT_FALSE(line.contains(canary)) << line.toStdString();
    const QList<AgentAuditEntry*> entries = audit();
    // Only the secret.get left an entry, although secret.list ran as well.
    ASSERT_EQ(entries.size(), 1);
    for (const QString& text : {entries.first()->outcome(), entries.first()->path(), entries.first()->caller(),
                                entries.first()->connectionName(), entries.first()->workspaceName()})
        EXPECT_FALSE(text.contains(canary));

    prefs.remove(QStringLiteral("debugLogging"));
    for (const LogCategory category : LogCategories::allCases()) prefs.remove(LogCategories::switchKey(category));
}

// An endpoint thread reads the store through the GUI thread and the keychain on its own.
TEST_F(SecretVerbsTest, KeychainReadsStayOffTheGuiThread) {
    auto watch = std::make_shared<ThreadWatchingBackend>();
    // Installed before the thread starts, so its first keychain call is already counted.
    KeychainStore::setBackend(watch);
    QByteArray listed;
    QByteArray read;
    // The handler needs the GUI thread to reach the store, so this thread must keep processing
    // events until the flag is set. Joining at once would leave both threads waiting for each
    // other.
    std::atomic<bool> done{false};
    std::thread endpoint([&] {
        // No caller is given, only the text "cli[9]". The read below still succeeds, whereas
        // GetChecksInOrder passes neither and is refused.
        listed = m_service->handle(R"({"cmd":"secret.list"})", std::nullopt, QStringLiteral("cli[9]"));
        read = m_service->handle(R"({"cmd":"secret.get","name":"loose"})", std::nullopt, QStringLiteral("cli[9]"));
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // After the join the two replies are complete and may be read here without a lock.
    endpoint.join();
    KeychainStore::setBackend(nullptr);
    EXPECT_EQ(read, QByteArray(R"({"ok":true,"value":"loose-value"})"));
    EXPECT_NE(listed.indexOf(R"("hasValue":true)"), -1);
    // Without this, a backend that was never asked would also pass the GUI thread check.
    EXPECT_GT(watch->calls.load(), 0);
    EXPECT_EQ(watch->onGuiThread.load(), 0);
    EXPECT_EQ(audit().size(), 1);
}

}  // namespace secret_verbs_test
