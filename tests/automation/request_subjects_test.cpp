// Resolving the subject of an automation request in a library of a temp home: matching by name
// and workspace, the refusal texts exactly, ambiguous tunnels and workspaces refused, grants
// already given, and the folder rules of grant.path.

#include "../library/store_support.h"
#include "automation/GrantTable.h"
#include "automation/LocalFolderPolicy.h"
#include "automation/RequestSubjects.h"
#include "common/DefaultsSuite.h"
#include "library/Connection.h"
#include "library/Credential.h"
#include "library/SSHTunnel.h"
#include "library/Workspace.h"
#include "library/WorkspaceNote.h"
#include "library/WorkspaceSecret.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace request_subjects_test {

namespace {

using Kind = AutomationRequestCenter::Kind;
using RequestSubjects::Resolution;
using RequestSubjects::Subject;

QString refusal(const Resolution& r) {
    const QString* text = std::get_if<QString>(&r);
    return text ? *text : QStringLiteral("<found>");
}

class RequestSubjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        home = QDir(m_dir.filePath(QStringLiteral("home"))).canonicalPath();
        QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
        home = QDir(m_dir.filePath(QStringLiteral("home"))).canonicalPath();
        for (const char* sub : {"work/sub", "proj", ".ssh/inner"}) QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
        QFile file(home + QStringLiteral("/proj/file.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        m_suite = std::make_unique<DefaultsSuite>(m_dir.filePath(QStringLiteral("suite.json")));
        m_suite->setBool(QString::fromLatin1(LocalFolderPolicy::enabledKey), true);
        // The policy expands "~" with the real home, so the temp home is written out.
        m_suite->setString(QString::fromLatin1(LocalFolderPolicy::pathKey), home + QStringLiteral("/work"));
        m_grants = std::make_shared<GrantTable>(*m_suite);
        TemporaryGrants::registerTable(m_grants);
        env.suite = m_suite.get();
        env.home = home;
        m_container = storetest::open();
        context = m_container->mainContext();
        a = workspace(QStringLiteral("A"));
        b = workspace(QStringLiteral("B"));
        defaultWorkspace = new Workspace(QUuid::createUuid(), QStringLiteral("Default Workspace"), true, 0);
        context->insert(defaultWorkspace);
    }
    void TearDown() override { TemporaryGrants::registerTable(nullptr); }

    Workspace* workspace(const QString& name) {
        auto* w = new Workspace(QUuid::createUuid(), name, false, 0);
        context->insert(w);
        return w;
    }
    Connection* connection(const QString& name, Workspace* in, ConnectionAccessMode mode = ConnectionAccessMode::readWrite) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::postgres, false, QString(), in, nullptr);
        c->setAccessMode(mode);
        context->insert(c);
        return c;
    }
    Resolution resolve(Kind kind, const QString& subject, const QString& ws = {}) {
        return RequestSubjects::resolve(kind, subject, ws, context, env);
    }

    QTemporaryDir m_dir;
    QString home;
    std::unique_ptr<DefaultsSuite> m_suite;
    std::shared_ptr<GrantTable> m_grants;
    RequestSubjects::Environment env;
    std::unique_ptr<ModelContainer> m_container;
    ModelContext* context = nullptr;
    Workspace *a = nullptr, *b = nullptr, *defaultWorkspace = nullptr;
};

}  // namespace

TEST_F(RequestSubjectsTest, ConnectionsByNameAndWorkspace) {
    connection(QStringLiteral("db"), a);
    Connection* inB = connection(QStringLiteral("db"), b);
    EXPECT_EQ(refusal(resolve(Kind::deleteConnection, QStringLiteral(" DB\n"))),
              QStringLiteral("'DB' exists in 'A', 'B'; pass workspace to say which"));
    const Resolution one = resolve(Kind::deleteConnection, QStringLiteral(" DB\n"), QStringLiteral("b"));
    ASSERT_TRUE(std::holds_alternative<Subject>(one));
    EXPECT_EQ(std::get<Subject>(one).connection, inB);
    EXPECT_EQ(std::get<Subject>(one).identity(), inB->id().toString(QUuid::WithoutBraces).toUpper());
    connection(QStringLiteral("db"), nullptr);
    EXPECT_EQ(refusal(resolve(Kind::deleteConnection, QStringLiteral("db"))),
              QStringLiteral("'db' exists in 'A', 'B', ''; pass workspace to say which"));
    EXPECT_EQ(refusal(resolve(Kind::deleteConnection, QStringLiteral("nope"))), QStringLiteral("no connection named 'nope'"));
}

TEST_F(RequestSubjectsTest, DeletionRefusals) {
    context->insert(new SSHTunnel(QStringLiteral("bastion"), QStringLiteral("h1"), 22, QStringLiteral("u"), SSHTunnelAuth::password, 0));
    context->insert(new SSHTunnel(QStringLiteral("Bastion"), QStringLiteral("h2"), 22, QStringLiteral("u"), SSHTunnelAuth::password, 0));
    workspace(QStringLiteral("twin"));
    workspace(QStringLiteral("TWIN"));
    context->insert(new WorkspaceSecret(QStringLiteral("x2"), QStringLiteral("s"), QStringLiteral("E"), a));
    context->insert(new WorkspaceSecret(QStringLiteral("x2"), QStringLiteral("s"), QStringLiteral("E"), b));
    const struct {
        Kind kind;
        const char* subject;
        const char* text;
    } cases[] = {
        {Kind::deleteWorkspace, "DEFAULT WORKSPACE", "'DEFAULT WORKSPACE' is the default workspace, which cannot be deleted"},
        {Kind::deleteWorkspace, "twin", "'twin' names more than one workspace; rename one in Orvel first"},
        {Kind::deleteWorkspace, "gone", "no workspace named 'gone'"},
        {Kind::deleteTunnel, "bastion", "'bastion' names more than one tunnel; rename one in Orvel first"},
        {Kind::deleteTunnel, "gone", "no tunnel named 'gone'; see tunnel.list"},
        {Kind::deleteSecret, "x", "no secret named 'x'"},
        {Kind::grantSecret, "x", "no secret named 'x'; see secret.list"},
        {Kind::deleteSecret, "x2", "'x2' exists in 'A', 'B'; pass workspace to say which"},
        {Kind::deleteNote, "n", "no note titled 'n'; see note.list"},
        {Kind::deleteCredential, "c", "no credential named 'c'"},
        {Kind::grantLibrary, "MCP:bot", "grant.library is for MCP clients on this computer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(refusal(resolve(c.kind, QString::fromUtf8(c.subject))), QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(std::holds_alternative<Subject>(resolve(Kind::grantLibrary, QStringLiteral("mcp:bot"))));
    EXPECT_TRUE(std::holds_alternative<Subject>(resolve(Kind::deleteWorkspace, QStringLiteral("a"))));
}

TEST_F(RequestSubjectsTest, GrantsAlreadyGivenOrImpossible) {
    auto* secret = new WorkspaceSecret(QStringLiteral("x"), QStringLiteral("s"), QStringLiteral("E"), a);
    context->insert(secret);
    m_grants->grant(TemporaryGrants::Scope::secret(secret->id()), GrantSpan::once, QStringLiteral("x"), QStringLiteral("mcp:bot"));
    EXPECT_EQ(refusal(resolve(Kind::grantSecret, QStringLiteral("x"))), QStringLiteral("'x' may already be read once"));
    ASSERT_TRUE(m_grants->use(TemporaryGrants::Scope::secret(secret->id()), QStringLiteral("mcp:bot"),
                              QDateTime::currentDateTimeUtc()));
    EXPECT_TRUE(std::holds_alternative<Subject>(resolve(Kind::grantSecret, QStringLiteral("x"))));

    connection(QStringLiteral("guarded"), a, ConnectionAccessMode::agentsReadOnly);
    connection(QStringLiteral("locked"), a, ConnectionAccessMode::readOnly);
    connection(QStringLiteral("open"), a, ConnectionAccessMode::readWrite);
    connection(QStringLiteral("damaged"), a)->setAccessModeRaw(QStringLiteral("everything"));
    EXPECT_TRUE(std::holds_alternative<Subject>(resolve(Kind::grantWrite, QStringLiteral("guarded"))));
    const QString readOnlyTail =
        QStringLiteral(" is Read-only, which binds the person too; only they can change that, in the connection editor");
    EXPECT_EQ(refusal(resolve(Kind::grantWrite, QStringLiteral("locked"))), QStringLiteral("'locked'") + readOnlyTail);
    EXPECT_EQ(refusal(resolve(Kind::grantWrite, QStringLiteral("open"))),
              QStringLiteral("automation may already change 'open'; its Access is Read and write"));
    EXPECT_EQ(refusal(resolve(Kind::grantWrite, QStringLiteral("damaged"))), QStringLiteral("'damaged'") + readOnlyTail);
}

TEST_F(RequestSubjectsTest, FolderGrants) {
    const Resolution proj = resolve(Kind::grantPath, QStringLiteral("~/proj"));
    ASSERT_TRUE(std::holds_alternative<Subject>(proj)) << refusal(proj).toStdString();
    EXPECT_EQ(std::get<Subject>(proj).folder, home + QStringLiteral("/proj"));
    const QString homeTail =
        QStringLiteral(" contains the home folder; widening that far is the folder limit itself, in Settings > Automation");
    EXPECT_EQ(refusal(resolve(Kind::grantPath, home)), home + homeTail);
    EXPECT_EQ(refusal(resolve(Kind::grantPath, QStringLiteral("~"))), home + homeTail);
    EXPECT_EQ(refusal(resolve(Kind::grantPath, QStringLiteral("/"))), QStringLiteral("/") + homeTail);
    EXPECT_EQ(refusal(resolve(Kind::grantPath, QStringLiteral("rel/x"))), QStringLiteral("give the folder as an absolute path"));
    EXPECT_EQ(refusal(resolve(Kind::grantPath, home + QStringLiteral("/proj/file.txt"))),
              home + QStringLiteral("/proj/file.txt is not an existing folder"));
    EXPECT_EQ(refusal(resolve(Kind::grantPath, QStringLiteral("~/work/sub"))),
              QStringLiteral("automation may already use ") + home + QStringLiteral("/work/sub"));
    const QString inner = home + QStringLiteral("/.ssh/inner");
    EXPECT_EQ(refusal(resolve(Kind::grantPath, inner)),
              LocalFolderPolicy::localRootRefusal(*m_suite, home, inner, QStringLiteral("grant.path")));
    EXPECT_FALSE(refusal(resolve(Kind::grantPath, inner)).contains(QLatin1String("outside")));
}

}  // namespace request_subjects_test
