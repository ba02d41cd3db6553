// Answering automation requests on a library in a temp folder with the clock injected: what each
// approval carries out and says, failures that change nothing (a subject gone or renamed), the
// audit entry of each answer, and the waiting count.

#include "../library/store_support.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/AuditLog.h"
#include "automation/control/ControlCaller.h"
#include "automation/approvals/GrantTable.h"
#include "automation/approvals/RequestApprovals.h"
#include "automation/approvals/BadgePermission.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/approvals/RequestSubjects.h"
#include "automation/approvals/TrustRequestCenter.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/AutomationExec.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Workspace.h"
#include "library/SecretStoreSeam.h"
#include "library/records/WorkspaceSecret.h"
#include "support/JournalSink.h"
#include "support/StoreLocks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QTemporaryDir>

namespace request_approvals_test {

namespace {

using Center = AutomationRequestCenter;
using Kind = Center::Kind;
using Status = Center::Status;

// A fixed UTC instant that the injected clock starts from, so expected deadlines and durations can
// be computed exactly, for example kNow plus 3600 seconds for a one-hour grant.
const QDateTime kNow = QDateTime(QDate(2026, 12, 17), QTime(9, 30, 0), Qt::UTC);

// Gives each test its own temp folder, store, grant table and request center. The grant table and
// the center read the clock through lambdas over the member now, so assigning now moves both at
// once. A test files a request by name with file(), may change the library in between, and then
// answers it with approve() or RequestApprovals::decline().
class RequestApprovalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_suite = std::make_unique<DefaultsSuite>(m_dir.filePath(QStringLiteral("grants.json")));
        m_grants = std::make_shared<GrantTable>(*m_suite, [this] { return now; });
        // Approvals are not handed a table; they find it through this registration, which is why
        // it comes before any request is answered.
        TemporaryGrants::registerTable(m_grants);
        m_container = storetest::open();
        context = m_container->mainContext();
        center = std::make_unique<Center>(std::nullopt, [this] { return now; });
        // The rows are inserted here but left unsaved; a test saves after adding its own. The
        // Default workspace is needed as the place where connections of a deleted workspace go.
        a = new Workspace(QUuid::createUuid(), QStringLiteral("A"), false, 0);
        context->insert(a);
        context->insert(new Workspace(QUuid::createUuid(), QStringLiteral("Default"), true, 0));
        // The source is set to network and a client ID added, so the caller's grantHolder()
        // differs from the bare name cli[7]. GrantsAndTheirOutcomes relies on that difference.
        caller = ControlCaller::localClient(QStringLiteral("cli[7]"));
        caller.source = AgentSource::network;
        caller.clientID = QUuid::createUuid();
    }
    void TearDown() override {
        // Both registrations outlive the fixture, and the table's clock and the tests' count
        // callbacks capture this, so they are cleared before the members are destroyed.
        TemporaryGrants::registerTable(nullptr);
        AuditLog::setOtherRequestCount({});
    }

    Connection* connection(const QString& name, ConnectionAccessMode mode = ConnectionAccessMode::readWrite,
                           ConnectionKind kind = ConnectionKind::postgres) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), a, nullptr);
        c->setAccessMode(mode);
        context->insert(c);
        return c;
    }
    // Files a request the way request.create does.
    Center::Request file(Kind kind, const QString& subject) {
        // The name is resolved at filing time and the resolved subject travels in the request,
        // which lets an approval later tell a renamed or replaced object from the one that was
        // meant. The row must therefore exist before this call. The check is an EXPECT and does
        // not stop the helper, so an unresolved name ends in std::get throwing
        // std::bad_variant_access.
        const auto resolved = RequestSubjects::resolve(kind, subject, QString(), context);
        EXPECT_TRUE(std::holds_alternative<RequestSubjects::Subject>(resolved))
            << (std::holds_alternative<QString>(resolved) ? std::get<QString>(resolved).toStdString() : "");
        const auto r = center->makeRequest(kind, subject, QString(), QString(), caller,
                                           std::get<RequestSubjects::Subject>(resolved));
        center->add(r);
        return r;
    }
    // Without a span the approval picks the default for the kind, as correctedSpan() shows for
    // secrets: no span becomes one read. The result is empty when the request has already been
    // answered.
    std::optional<Center::Request> approve(const Center::Request& r, std::optional<GrantSpan> span = std::nullopt) {
        return RequestApprovals::approve(*center, r.id, span, context, [this] { return now; });
    }
    QList<AgentAuditEntry*> audit() { return context->fetch<AgentAuditEntry>(); }

    QTemporaryDir m_dir;
    QDateTime now = kNow;
    std::unique_ptr<DefaultsSuite> m_suite;
    std::shared_ptr<GrantTable> m_grants;
    std::unique_ptr<ModelContainer> m_container;
    ModelContext* context = nullptr;
    std::unique_ptr<Center> center;
    Workspace* a = nullptr;
    ControlCaller caller;
};

}  // namespace

TEST_F(RequestApprovalsTest, GrantsAndTheirOutcomes) {
    Connection* guarded = connection(QStringLiteral("guarded"), ConnectionAccessMode::agentsReadOnly);
    ASSERT_FALSE(context->save());
    // A lasting write grant is not given: always is cut to one hour, hence the one-hour text and
    // the deadline at kNow plus 3600 seconds.
    const auto write = approve(file(Kind::grantWrite, QStringLiteral("guarded")), GrantSpan::always);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, Status::approved);
    EXPECT_EQ(write->outcome, QStringLiteral("approved in Orvel: changes allowed for 1 hour, ") +
                                  TemporaryGrants::untilText(kNow.addSecs(3600), kNow));
    EXPECT_TRUE(m_grants->allowsWrite(guarded->id(), ConnectionAccessMode::agentsReadOnly, kNow.addSecs(3599)));

    auto* secret = new WorkspaceSecret(QStringLiteral("TOKEN"), QString(), QString(), a);
    context->insert(secret);
    ASSERT_FALSE(context->save());
    const auto once = approve(file(Kind::grantSecret, QStringLiteral("TOKEN")));
    ASSERT_TRUE(once);
    EXPECT_EQ(once->outcome, QStringLiteral("approved in Orvel: one read allowed"));
    const auto scope = TemporaryGrants::Scope::secret(secret->id());
    // The order matters: the refused use must leave the single read in place, or the requester's
    // use after it would fail.
    EXPECT_FALSE(m_grants->use(scope, QStringLiteral("cli[7]"), kNow)) << "another caller of that name";
    EXPECT_TRUE(m_grants->use(scope, caller.grantHolder(), kNow)) << "the requester holds it";

    // The same request kind with always leaves the grant table aside and sets a flag on the
    // secret's own row, which has to reach the file to last.
    const auto always = approve(file(Kind::grantSecret, QStringLiteral("TOKEN")), GrantSpan::always);
    EXPECT_EQ(always->outcome, QStringLiteral("approved in Orvel: marked readable by automation"));
    EXPECT_TRUE(secret->isAgentReadable());
    EXPECT_FALSE(context->hasChanges()) << "the flag is saved, not only set";

    const auto library = approve(file(Kind::grantLibrary, QStringLiteral("mcp:bot")), GrantSpan::oneDay);
    EXPECT_EQ(library->outcome, QStringLiteral("approved in Orvel: adding to the library allowed for 24 hours, ") +
                                    TemporaryGrants::untilText(kNow.addDays(1), kNow));
    // A day's grant outlives a restart: its row is in the suite.
    m_grants->waitForSaves();
    const QVariantList saved =
        DefaultsSuite(m_dir.filePath(QStringLiteral("grants.json"))).object(GrantTable::savedKey).toList();
    // Just the 24-hour grant is in the file: the one-hour write grant and the single read given
    // above are not written there.
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().toMap().value(QStringLiteral("value")).toString(), QStringLiteral("mcp:bot"));
    EXPECT_EQ(audit().size(), 4);
}

TEST_F(RequestApprovalsTest, DeletionsAndSubjectsGoneOrRenamed) {
    connection(QStringLiteral("x"));
    Connection* renamed = connection(QStringLiteral("y"));
    auto* other = new Workspace(QUuid::createUuid(), QStringLiteral("B"), false, 0);
    context->insert(other);
    // Built by hand because connection() puts its rows in workspace A, and this one has to be in B
    // for the move on deletion to be seen.
    Connection* mover = new Connection(QUuid::createUuid(), QStringLiteral("m"), QString(), ConnectionKind::postgres,
                                       false, QString(), other, nullptr);
    context->insert(mover);
    ASSERT_FALSE(context->save());
    const auto gone = file(Kind::deleteConnection, QStringLiteral("x"));
    const auto moved = file(Kind::deleteConnection, QStringLiteral("y"));
    const auto workspace = file(Kind::deleteWorkspace, QStringLiteral("B"));

    // "x" deleted before the answer.
    for (Connection* c : context->fetch<Connection>())
        if (c->name() == QLatin1String("x")) context->remove(c);
    ASSERT_FALSE(context->save());
    const auto failed = approve(gone);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, Status::failed);
    EXPECT_EQ(failed->outcome, QStringLiteral("approved in Orvel, but failed: no connection named 'x' (it may have "
                                              "been removed since the request was filed)"));
    ASSERT_EQ(audit().size(), 1);
    EXPECT_FALSE(audit().first()->succeeded());
    EXPECT_EQ(audit().first()->connectionName(), QStringLiteral("x"));
    EXPECT_EQ(audit().first()->sourceRaw(), QStringLiteral("network"));

    // "y" renamed and another connection took its name: nothing happens to either.
    renamed->setName(QStringLiteral("y-old"));
    // The twin has the name from the request but another ID, so a lookup by name alone would
    // delete the wrong connection.
    Connection* twin = connection(QStringLiteral("y"));
    ASSERT_FALSE(context->save());
    const auto refused = approve(moved);
    EXPECT_EQ(refused->status, Status::failed);
    EXPECT_EQ(refused->outcome, QStringLiteral("approved in Orvel, but failed: 'y' now names another connection than "
                                               "when the request was filed; nothing was changed"));
    EXPECT_TRUE(context->fetch<Connection>().contains(twin));
    EXPECT_TRUE(context->fetch<Connection>().contains(renamed));

    const auto removed = approve(workspace);
    EXPECT_EQ(removed->outcome,
              QStringLiteral("approved in Orvel: workspace removed, 1 connection moved to the default workspace"));
    // A second answer gives an empty result and adds no audit entry, so the count below stays at
    // three: the missing x, the replaced y and the removed workspace.
    EXPECT_FALSE(approve(workspace)) << "answered once only";
    EXPECT_EQ(audit().size(), 3);
}

// Whether a grant is still needed is decided at approval, not just at filing: the connection is
// read-only for automation when the request is filed and open to changes when it is answered.
TEST_F(RequestApprovalsTest, AGrantNoLongerNeededFails) {
    Connection* c = connection(QStringLiteral("w"), ConnectionAccessMode::agentsReadOnly);
    ASSERT_FALSE(context->save());
    const auto r = file(Kind::grantWrite, QStringLiteral("w"));
    c->setAccessMode(ConnectionAccessMode::readWrite);
    ASSERT_FALSE(context->save());
    const auto failed = approve(r);
    EXPECT_EQ(failed->status, Status::failed);
    EXPECT_EQ(failed->outcome,
              QStringLiteral(
                  "approved in Orvel, but failed: automation may already change 'w'; its Access is Read and write"));
}

TEST_F(RequestApprovalsTest, DecliningMeasuresFromFilingAndTheWaitingCountFollows) {
    AuditLog::setOtherRequestCount([this] { return center->pendingCount(); });
    QSignalSpy badge(&AuditLog::Badge::shared(), &AuditLog::Badge::countUpdated);
    connection(QStringLiteral("d1"));
    connection(QStringLiteral("d2"));
    ASSERT_FALSE(context->save());
    caller.source = AgentSource::localSocket;
    auto first = file(Kind::deleteConnection, QStringLiteral("d1"));
    const auto second = file(Kind::deleteConnection, QStringLiteral("d2"));
    // A stored "cli" source is audited as the local socket.
    QList<Center::Request> list = center->requests();
    // The list is a copy, so the altered source takes effect only through setRequests().
    list[0].sourceRaw = QStringLiteral("cli");
    center->setRequests(list);
    // The clock moves ten minutes between filing and answer; 600 seconds give the 600000 ms
    // expected as the audit entry's duration.
    now = kNow.addSecs(600);
    const auto declined = RequestApprovals::decline(*center, first.id, context, [this] { return now; });
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->status, Status::declined);
    EXPECT_EQ(declined->outcome, QStringLiteral("declined in Orvel"));
    ASSERT_EQ(audit().size(), 1);
    EXPECT_EQ(audit().first()->durationMS(), 600000);
    EXPECT_FALSE(audit().first()->succeeded());
    EXPECT_EQ(audit().first()->sourceRaw(), QStringLiteral("localSocket"));
    ASSERT_GE(badge.count(), 1);
    EXPECT_EQ(badge.last().at(0).toInt(), 1 + 0 /* no trust requests here */);
    center->cancel(second.id);
    AuditLog::updateDockBadge();
    EXPECT_EQ(badge.last().at(0).toInt(), 0);
}

TEST_F(RequestApprovalsTest, ALongOutcomeIsWholeInTheRequestAndCutInTheAuditEntry) {
    // The failure text repeats the name, so 600 characters push the outcome past the audit limit.
    // The entry keeps the first 500 characters and adds one ellipsis, 501 in all, while the
    // request keeps the full text.
    const QString name(600, QLatin1Char('n'));
    Connection* c = connection(name);
    ASSERT_FALSE(context->save());
    const auto r = file(Kind::deleteConnection, name);
    context->remove(c);
    ASSERT_FALSE(context->save());
    const auto failed = approve(r);
    ASSERT_TRUE(failed);
    EXPECT_GT(failed->outcome.size(), 600);
    EXPECT_TRUE(failed->outcome.endsWith(QStringLiteral("(it may have been removed since the request was filed)")));
    ASSERT_EQ(audit().size(), 1);
    EXPECT_EQ(audit().first()->outcome(), failed->outcome.left(500) + QStringLiteral("\u2026"));
}

// Checks the span rules without a store: a span the kind does not offer is replaced, and a missing
// one becomes the default. Write access is not granted for good, so always becomes one hour;
// commands may stay allowed; a deletion has no duration, so one day becomes once.
TEST(RequestApprovalSpans, TheSpanIsCorrectedBeforeCarryingOut) {
    EXPECT_EQ(RequestApprovals::correctedSpan(Kind::grantWrite, GrantSpan::always), GrantSpan::oneHour);
    EXPECT_EQ(RequestApprovals::correctedSpan(Kind::grantSecret, std::nullopt), GrantSpan::once);
    EXPECT_EQ(RequestApprovals::correctedSpan(Kind::grantExec, GrantSpan::always), GrantSpan::always);
    EXPECT_EQ(RequestApprovals::correctedSpan(Kind::deleteNote, GrantSpan::oneDay), GrantSpan::once);
}

namespace {

// The keychain as the library reaches it, noting what is deleted.
class RecordingSecrets final : public SecretStoreSeam {
public:
    bool save(const QString&, const QUuid&, SecretSlot, SecretScope) override { return true; }
    std::optional<QString> read(const QUuid&, SecretSlot) override { return std::nullopt; }
    bool deleteItem(const QUuid& owner, SecretSlot) override {
        // Asked on the deleting thread, before the item goes: is the owner's row still in the file?
        const bool stored = stillStored ? stillStored(owner) : false;
        // Deletions arrive on worker threads while the test waits for them, so the appends are
        // locked. The stillStored callback has finished before the lock is taken, so a slow read
        // of the store file does not block a test looking at the list.
        QMutexLocker locker(&lock);
        deleted.append(owner);
        if (stored) deletedWhileStored.append(owner);
        return true;
    }
    QList<QUuid> taken() {
        // Waiting for the global pool, up to five seconds, lets deletions already queued there
        // finish, so an empty result is not merely the effect of looking too early.
        QThreadPool::globalInstance()->waitForDone(5000);
        QMutexLocker locker(&lock);
        return deleted;
    }
    // Turns the event loop until n items went (the library deletes them on a worker of its own).
    QList<QUuid> takenAtLeast(qsizetype n) {
        // Gives up after five seconds and returns what has arrived by then, so a missing deletion
        // shows as a failed check in the caller and not as a hang.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            {
                QMutexLocker locker(&lock);
                if (deleted.size() >= n) return deleted;
            }
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        QMutexLocker locker(&lock);
        return deleted;
    }
    // Optional probe, called on the deleting thread. Left empty, deletions count as not stored and
    // deletedWhileStored stays empty. It is set before the object is registered, so no deletion
    // can run while it changes.
    std::function<bool(const QUuid&)> stillStored;
    QMutex lock;
    QList<QUuid> deleted;
    QList<QUuid> deletedWhileStored;
};

}  // namespace

// Another process holds the store's write lock: the save fails, is rolled back and reported,
// and no keychain item goes; once the lock is gone the same request would have to be filed anew.
TEST_F(RequestApprovalsTest, AFailedSaveChangesNothingAndSaysSo) {
    const QString path = storetest::tempStorePath(QStringLiteral("approvals-locked"));
    m_container = storetest::open(path, 200);
    // context and a still point into the container just replaced, so both are set again before
    // connection() and file() use them.
    context = m_container->mainContext();
    a = new Workspace(QUuid::createUuid(), QStringLiteral("A"), false, 0);
    context->insert(a);
    connection(QStringLiteral("kept"));
    auto* secret = new WorkspaceSecret(QStringLiteral("S"), QString(), QString(), a);
    context->insert(secret);
    ASSERT_FALSE(context->save());
    auto secrets = std::make_shared<RecordingSecrets>();
    LibrarySecrets::registerStore(secrets);
    const auto dropConnection = file(Kind::deleteConnection, QStringLiteral("kept"));
    const auto dropSecret = file(Kind::deleteSecret, QStringLiteral("S"));
    {
        orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        for (const auto& r : {dropConnection, dropSecret}) {
            const auto failed = approve(r);
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->status, Status::failed);
            EXPECT_TRUE(failed->outcome.startsWith(QStringLiteral("approved in Orvel, but failed: could not save: ")))
                << failed->outcome.toStdString();
        }
        // Read from the same context that tried to delete them: both rows are back, so the
        // rollback also covers objects in memory and not just the file.
        EXPECT_EQ(context->fetch<Connection>().size(), 1);
        EXPECT_EQ(context->fetch<WorkspaceSecret>().size(), 1);
        EXPECT_TRUE(secrets->taken().isEmpty());
    }
    // The failed request counts as answered, so the deletion is filed again. With the lock gone it
    // works, which shows that the lock was what stopped the first try.
    const auto removed = approve(file(Kind::deleteSecret, QStringLiteral("S")));
    EXPECT_EQ(removed->outcome, QStringLiteral("approved in Orvel: secret removed"));
    EXPECT_EQ(secrets->taken().size(), 2);
    // The row was saved gone before its items went: a fresh reader of the file finds no secret.
    EXPECT_TRUE(storetest::open(path)->mainContext()->fetch<WorkspaceSecret>().isEmpty());
    LibrarySecrets::registerStore(nullptr);
}

// Deletions say what they did to the connections that used the object, and a jump host's or
// secret's keychain items go only once a fresh reader of the file no longer finds its row.
TEST_F(RequestApprovalsTest, DeletionsCountWhatTheyDetachAndTakeKeychainItemsAfterTheSave) {
    const QString path = storetest::tempStorePath(QStringLiteral("approvals-deletions"));
    m_container = storetest::open(path);
    context = m_container->mainContext();
    a = new Workspace(QUuid::createUuid(), QStringLiteral("A"), false, 0);
    context->insert(a);
    context->insert(new Workspace(QUuid::createUuid(), QStringLiteral("Default"), true, 0));
    auto* jump = new SSHTunnel(QStringLiteral("jump"), QStringLiteral("bastion"), 22, QStringLiteral("u"),
                               SSHTunnelAuth::password, 0);
    context->insert(jump);
    auto* login =
        new Credential(QStringLiteral("login"), CredentialType::usernamePassword, QStringLiteral("u"), QString(), 0);
    context->insert(login);
    // The numbers of users are chosen to differ: two connections on the tunnel, one on the
    // credential and three in Crowded, so each count in the outcome texts can be told apart and
    // both singular and plural are covered.
    connection(QStringLiteral("t1"))->setTunnel(jump);
    connection(QStringLiteral("t2"))->setTunnel(jump);
    connection(QStringLiteral("c1"))->setCredential(login);
    auto* crowded = new Workspace(QUuid::createUuid(), QStringLiteral("Crowded"), false, 0);
    context->insert(crowded);
    for (const char* name : {"w1", "w2", "w3"})
        context->insert(new Connection(QUuid::createUuid(), QLatin1String(name), QString(), ConnectionKind::postgres,
                                       false, QString(), crowded, nullptr));
    auto* secret = new WorkspaceSecret(QStringLiteral("S"), QString(), QString(), a);
    context->insert(secret);
    ASSERT_FALSE(context->save());

    auto secrets = std::make_shared<RecordingSecrets>();
    // Opens the file afresh for each deletion, so it sees saved rows and not pending changes in
    // the test's context. It runs on the deleting thread and so captures just the path, by value,
    // and stays off the main context. An owner's ID does not tell its type, so tunnels,
    // credentials and secrets are searched in turn.
    secrets->stillStored = [path](const QUuid& owner) {
        const auto reader = storetest::open(path);
        for (auto* t : reader->mainContext()->fetch<SSHTunnel>())
            if (t->id() == owner) return true;
        for (auto* c : reader->mainContext()->fetch<Credential>())
            if (c->id() == owner) return true;
        for (auto* s : reader->mainContext()->fetch<WorkspaceSecret>())
            if (s->id() == owner) return true;
        return false;
    };
    LibrarySecrets::registerStore(secrets);
    // Copied now, because the row objects must not be read once the approvals below have deleted
    // them.
    const QUuid jumpID = jump->id();
    const QUuid secretID = secret->id();
    const QUuid loginID = login->id();

    const struct {
        Kind kind;
        const char* subject;
        const char* outcome;
    } cases[] = {
        {Kind::deleteTunnel, "jump", "approved in Orvel: tunnel removed, 2 connections detached"},
        {Kind::deleteCredential, "login", "approved in Orvel: credential removed, 1 connection left without a login"},
        {Kind::deleteWorkspace, "Crowded",
         "approved in Orvel: workspace removed, 3 connections moved to the default workspace"},
        {Kind::deleteSecret, "S", "approved in Orvel: secret removed"},
    };
    for (const auto& c : cases) {
        const auto done = approve(file(c.kind, QLatin1String(c.subject)));
        ASSERT_TRUE(done) << c.subject;
        EXPECT_EQ(done->status, Status::approved) << c.subject;
        EXPECT_EQ(done->outcome, QLatin1String(c.outcome)) << c.subject;
    }
    // Connections outlive the tunnel or login they used, so no pointer to a deleted row may remain
    // in them.
    for (Connection* c : context->fetch<Connection>()) {
        EXPECT_EQ(c->tunnel(), nullptr) << c->name().toStdString();
        EXPECT_EQ(c->credential(), nullptr) << c->name().toStdString();
    }
    EXPECT_TRUE(context->fetch<SSHTunnel>().isEmpty());
    EXPECT_TRUE(context->fetch<Credential>().isEmpty());

    // Deletion runs apart from the approval, so the test waits for all eight items before it
    // looks. Two belong to the secret, as in the test above; the other six are the tunnel's and
    // the credential's.
    const QList<QUuid> taken = secrets->takenAtLeast(3 + 2 + 3);
    EXPECT_TRUE(taken.contains(jumpID));
    EXPECT_TRUE(taken.contains(loginID));
    EXPECT_TRUE(taken.contains(secretID));
    EXPECT_TRUE(secrets->deletedWhileStored.isEmpty()) << "an item went while its row was still saved";
    LibrarySecrets::registerStore(nullptr);
}

namespace {

// The app-group suite keys that lasting grants write; cleared around each test.
const char* const kApprovalSuiteKeys[] = {AutomationExec::listKey, LocalFolderPolicy::enabledKey,
                                          LocalFolderPolicy::pathKey, LocalFolderPolicy::alsoAllowedKey};

// Adds the lasting settings to the fixture. They live in the app-group defaults, not in the temp
// folder, so they are cleared before each test against leftovers and again after it.
class LastingGrantsTest : public RequestApprovalsTest {
protected:
    void SetUp() override {
        RequestApprovalsTest::SetUp();
        for (const char* key : kApprovalSuiteKeys) appGroupDefaults().remove(QLatin1String(key));
        // Automation may use <tmp>/work; the folders granted below lie beside it.
        for (const char* sub : {"work", "kept", "quit"}) ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QLatin1String(sub))));
        appGroupDefaults().setBool(QLatin1String(LocalFolderPolicy::enabledKey), true);
        appGroupDefaults().setString(QLatin1String(LocalFolderPolicy::pathKey), m_dir.filePath(QStringLiteral("work")));
    }
    void TearDown() override {
        for (const char* key : kApprovalSuiteKeys) appGroupDefaults().remove(QLatin1String(key));
        RequestApprovalsTest::TearDown();
    }
    // One canonical spelling serves as the request's subject, the grant scope and the expected
    // entry in the settings list; a raw temp path could be spelled differently, for example
    // through a symbolic link.
    QString folder(const char* name) { return LocalFolderPolicy::canonicalPath(m_dir.filePath(QLatin1String(name))); }
};

}  // namespace

// "always" stores a lasting setting in place of a grant; the other spans give timed grants.
TEST_F(LastingGrantsTest, AlwaysStoresASettingAndOtherSpansGiveGrants) {
    Connection* box = connection(QStringLiteral("box"), ConnectionAccessMode::readWrite, ConnectionKind::ssh);
    auto* secret = new WorkspaceSecret(QStringLiteral("TOKEN"), QString(), QString(), a);
    context->insert(secret);
    ASSERT_FALSE(context->save());

    const auto exec = approve(file(Kind::grantExec, QStringLiteral("box")), GrantSpan::always);
    ASSERT_TRUE(exec);
    EXPECT_EQ(exec->outcome, QStringLiteral("approved in Orvel: commands allowed on this computer until turned off in "
                                            "the connection editor"));
    // The list holds IDs in upper case without braces, while QUuid::toString() gives lower case,
    // so the expected value is converted.
    EXPECT_EQ(AutomationExec::execConnections(), QStringList{box->id().toString(QUuid::WithoutBraces).toUpper()});
    EXPECT_FALSE(m_grants->lookup(TemporaryGrants::Scope::exec(box->id()), kNow)) << "a setting, not a grant";

    const QString kept = folder("kept");
    const auto always = approve(file(Kind::grantPath, kept), GrantSpan::always);
    ASSERT_TRUE(always);
    EXPECT_EQ(always->outcome, QStringLiteral("approved in Orvel: ") + kept +
                                   QStringLiteral(" usable until removed in Settings > Automation"));
    EXPECT_EQ(appGroupDefaults().object(QLatin1String(LocalFolderPolicy::alsoAllowedKey)).toStringList(),
              QStringList{kept});
    EXPECT_FALSE(m_grants->lookup(TemporaryGrants::Scope::path(kept), kNow));

    const QString quit = folder("quit");
    const auto untilQuit = approve(file(Kind::grantPath, quit), GrantSpan::untilQuit);
    ASSERT_TRUE(untilQuit);
    EXPECT_EQ(untilQuit->outcome,
              QStringLiteral("approved in Orvel: ") + quit + QStringLiteral(" usable until Orvel quits"));
    EXPECT_TRUE(m_grants->lookup(TemporaryGrants::Scope::path(quit), kNow.addYears(1)));

    const auto hour = approve(file(Kind::grantSecret, QStringLiteral("TOKEN")), GrantSpan::oneHour);
    ASSERT_TRUE(hour);
    EXPECT_EQ(hour->outcome, QStringLiteral("approved in Orvel: reads allowed for 1 hour, ") +
                                 TemporaryGrants::untilText(kNow.addSecs(3600), kNow));
    EXPECT_FALSE(secret->isAgentReadable());
    EXPECT_EQ(audit().size(), 4);
    for (const AgentAuditEntry* e : audit()) EXPECT_TRUE(e->succeeded()) << e->outcome().toStdString();
}

// The waiting count is the pending approval requests plus the pending trust requests; every
// answer or withdrawal lowers it, also under an ephemeral run, which asks for nothing else.
TEST_F(RequestApprovalsTest, TheWaitingCountCoversTrustRequestsAndEphemeralRuns) {
    AuditLog::setOtherRequestCount([this] { return center->pendingCount(); });
    QSignalSpy badge(&AuditLog::Badge::shared(), &AuditLog::Badge::countUpdated);
    Connection* d1 = connection(QStringLiteral("d1"));
    connection(QStringLiteral("d2"));
    ASSERT_FALSE(context->save());
    const auto first = file(Kind::deleteConnection, QStringLiteral("d1"));
    const auto second = file(Kind::deleteConnection, QStringLiteral("d2"));
    TrustChallenge challenge;
    challenge.host = challenge.subject = QStringLiteral("db.example:22");
    challenge.issuer = QStringLiteral("ssh-ed25519");
    challenge.fingerprintSHA256 = QString(64, QLatin1Char('a'));
    // This center is shared by the whole process, so the request filed here has to be answered
    // before the test ends, or it would add to the waiting count of later tests.
    TrustRequestCenter& trust = TrustRequestCenter::shared();
    const auto pin = trust.file(d1->id(), QStringLiteral("d1"), QStringLiteral("A"), challenge, QStringLiteral("bot"),
                                AgentSource::mcp);
    AuditLog::updateDockBadge();
    ASSERT_GE(badge.count(), 1);
    EXPECT_EQ(badge.last().at(0).toInt(), 3);

    // The variable is read at each call and not cached: isLiveRun() turns false here and true
    // again once it is unset. An ephemeral run is not the same as badges being off, so the count
    // is still emitted.
    qputenv("ORVEL_EPHEMERAL_STORE", "1");
    EXPECT_FALSE(BadgePermission::isLiveRun());
    EXPECT_FALSE(BadgePermission::badgesOff());
    ASSERT_TRUE(RequestApprovals::decline(*center, first.id, context, [this] { return now; }));
    EXPECT_EQ(badge.last().at(0).toInt(), 2) << "emitted under an ephemeral run too";
    qunsetenv("ORVEL_EPHEMERAL_STORE");
    EXPECT_TRUE(BadgePermission::isLiveRun());

    center->cancel(second.id);
    AuditLog::updateDockBadge();
    EXPECT_EQ(badge.last().at(0).toInt(), 1);
    // Declining a trust request refreshes the badge by itself, with no call to updateDockBadge()
    // as after the cancel above.
    trust.decline(pin, context);
    EXPECT_EQ(badge.last().at(0).toInt(), 0);
    EXPECT_TRUE(trust.pending().isEmpty());
}

// Each answer writes one debug line: the outcome of an approval, "declined" for a refusal.
TEST_F(RequestApprovalsTest, EachAnswerWritesOneDebugLine) {
    orveltest::JournalSink sink;
    DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
    ASSERT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(prefs.setBool(LogCategories::switchKey(LogCategory::app), true));
    // These preferences are shared by the process. The guard also runs when an ASSERT leaves the
    // test early, so debug logging does not stay on for later tests.
    const auto switchesOff = qScopeGuard([&prefs] {
        prefs.remove(QStringLiteral("debugLogging"));
        prefs.remove(LogCategories::switchKey(LogCategory::app));
    });
    connection(QStringLiteral("d1"));
    connection(QStringLiteral("d2"));
    ASSERT_FALSE(context->save());
    const auto first = file(Kind::deleteConnection, QStringLiteral("d1"));
    const auto second = file(Kind::deleteConnection, QStringLiteral("d2"));
    // Throws away what setup and filing wrote, so the second drain holds the answers' lines alone.
    sink.drain();
    ASSERT_TRUE(approve(first));
    ASSERT_TRUE(RequestApprovals::decline(*center, second.id, context, [this] { return now; }));
    QStringList lines;
    for (const auto& [message, category] : sink.drain())
        if (category == QLatin1String("app")) lines << message;
    // The approval's line ends with its whole outcome, the refusal's with a single word. The extra
    // parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(
        lines,
        (QStringList{QStringLiteral("automation request delete.connection d1: approved in Orvel: connection removed"),
                     QStringLiteral("automation request delete.connection d2 declined")}));
}

}  // namespace request_approvals_test
