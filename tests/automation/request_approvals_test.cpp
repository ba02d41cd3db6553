// Answering automation requests on a library in a temp folder with the clock injected: what each
// approval carries out and says, failures that change nothing (a subject gone or renamed), the
// audit entry of each answer, and the waiting count.

#include "../library/store_support.h"
#include "automation/AgentAuditEntry.h"
#include "automation/AuditLog.h"
#include "automation/ControlCaller.h"
#include "automation/GrantTable.h"
#include "automation/RequestApprovals.h"
#include "automation/RequestSubjects.h"
#include "common/DefaultsSuite.h"
#include "library/Connection.h"
#include "library/Workspace.h"
#include "library/SecretStoreSeam.h"
#include "library/WorkspaceSecret.h"
#include "support/StoreLocks.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTemporaryDir>

namespace request_approvals_test {

namespace {

using Center = AutomationRequestCenter;
using Kind = Center::Kind;
using Status = Center::Status;

const QDateTime kNow = QDateTime(QDate(2026, 12, 17), QTime(9, 30, 0), Qt::UTC);

class RequestApprovalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_suite = std::make_unique<DefaultsSuite>(m_dir.filePath(QStringLiteral("grants.json")));
        m_grants = std::make_shared<GrantTable>(*m_suite, [this] { return now; });
        TemporaryGrants::registerTable(m_grants);
        m_container = storetest::open();
        context = m_container->mainContext();
        center = std::make_unique<Center>(std::nullopt, [this] { return now; });
        a = new Workspace(QUuid::createUuid(), QStringLiteral("A"), false, 0);
        context->insert(a);
        context->insert(new Workspace(QUuid::createUuid(), QStringLiteral("Default"), true, 0));
        caller = ControlCaller::localClient(QStringLiteral("cli[7]"));
        caller.source = AgentSource::network;
        caller.clientID = QUuid::createUuid();
    }
    void TearDown() override {
        TemporaryGrants::registerTable(nullptr);
        AuditLog::setOtherRequestCount({});
    }

    Connection* connection(const QString& name, ConnectionAccessMode mode = ConnectionAccessMode::readWrite) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::postgres, false, QString(), a, nullptr);
        c->setAccessMode(mode);
        context->insert(c);
        return c;
    }
    // Files a request the way request.create does.
    Center::Request file(Kind kind, const QString& subject) {
        const auto resolved = RequestSubjects::resolve(kind, subject, QString(), context);
        EXPECT_TRUE(std::holds_alternative<RequestSubjects::Subject>(resolved))
            << (std::holds_alternative<QString>(resolved) ? std::get<QString>(resolved).toStdString() : "");
        const auto r = center->makeRequest(kind, subject, QString(), QString(), caller,
                                           std::get<RequestSubjects::Subject>(resolved));
        center->add(r);
        return r;
    }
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
    EXPECT_FALSE(m_grants->use(scope, QStringLiteral("cli[7]"), kNow)) << "another caller of that name";
    EXPECT_TRUE(m_grants->use(scope, caller.grantHolder(), kNow)) << "the requester holds it";

    const auto always = approve(file(Kind::grantSecret, QStringLiteral("TOKEN")), GrantSpan::always);
    EXPECT_EQ(always->outcome, QStringLiteral("approved in Orvel: marked readable by automation"));
    EXPECT_TRUE(secret->isAgentReadable());

    const auto library = approve(file(Kind::grantLibrary, QStringLiteral("mcp:bot")), GrantSpan::oneDay);
    EXPECT_EQ(library->outcome, QStringLiteral("approved in Orvel: adding to the library allowed for 24 hours, ") +
                                    TemporaryGrants::untilText(kNow.addDays(1), kNow));
    EXPECT_EQ(audit().size(), 4);
}

TEST_F(RequestApprovalsTest, DeletionsAndSubjectsGoneOrRenamed) {
    connection(QStringLiteral("x"));
    Connection* renamed = connection(QStringLiteral("y"));
    auto* other = new Workspace(QUuid::createUuid(), QStringLiteral("B"), false, 0);
    context->insert(other);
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
    EXPECT_FALSE(approve(workspace)) << "answered once only";
    EXPECT_EQ(audit().size(), 3);
}

TEST_F(RequestApprovalsTest, AGrantNoLongerNeededFails) {
    Connection* c = connection(QStringLiteral("w"), ConnectionAccessMode::agentsReadOnly);
    ASSERT_FALSE(context->save());
    const auto r = file(Kind::grantWrite, QStringLiteral("w"));
    c->setAccessMode(ConnectionAccessMode::readWrite);
    ASSERT_FALSE(context->save());
    const auto failed = approve(r);
    EXPECT_EQ(failed->status, Status::failed);
    EXPECT_EQ(failed->outcome,
              QStringLiteral("approved in Orvel, but failed: automation may already change 'w'; its Access is Read and write"));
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
    list[0].sourceRaw = QStringLiteral("cli");
    center->setRequests(list);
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
        QMutexLocker locker(&lock);
        deleted.append(owner);
        return true;
    }
    QList<QUuid> taken() {
        QThreadPool::globalInstance()->waitForDone(5000);
        QMutexLocker locker(&lock);
        return deleted;
    }
    QMutex lock;
    QList<QUuid> deleted;
};

}  // namespace

// Another process holds the store's write lock: the save fails, is rolled back and reported,
// and no keychain item goes; once the lock is gone the same request would have to be filed anew.
TEST_F(RequestApprovalsTest, AFailedSaveChangesNothingAndSaysSo) {
    const QString path = storetest::tempStorePath(QStringLiteral("approvals-locked"));
    m_container = storetest::open(path, 200);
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
        EXPECT_EQ(context->fetch<Connection>().size(), 1);
        EXPECT_EQ(context->fetch<WorkspaceSecret>().size(), 1);
        EXPECT_TRUE(secrets->taken().isEmpty());
    }
    const auto removed = approve(file(Kind::deleteSecret, QStringLiteral("S")));
    EXPECT_EQ(removed->outcome, QStringLiteral("approved in Orvel: secret removed"));
    EXPECT_EQ(secrets->taken().size(), 2);
    // The row was saved gone before its items went: a fresh reader of the file finds no secret.
    EXPECT_TRUE(storetest::open(path)->mainContext()->fetch<WorkspaceSecret>().isEmpty());
    LibrarySecrets::registerStore(nullptr);
}

}  // namespace request_approvals_test
