// Resolving the subject of an automation request in a library of a temp home: matching by name
// and workspace, the refusal texts exactly, ambiguous tunnels and workspaces refused, grants
// already given, and the folder rules of grant.path.

#include "../library/store_support.h"
#include "automation/approvals/GrantTable.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/control/ControlCaller.h"
#include "automation/approvals/RequestConsequences.h"
#include "automation/approvals/RequestSubjects.h"
#include "common/text/ByteCount.h"
#include "common/prefs/DefaultsSuite.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace request_subjects_test {

namespace {

using Kind = AutomationRequestCenter::Kind;
using RequestSubjects::Resolution;
using RequestSubjects::Subject;

// Turns either result into text. A resolution that unexpectedly succeeds yields "<found>", so the
// comparison fails with a readable message and no exception from the variant.
QString refusal(const Resolution& r) {
    const QString* text = std::get_if<QString>(&r);
    return text ? *text : QStringLiteral("<found>");
}

// Members are destroyed in reverse order: the container first, then the grant table, then the
// suite it was built from, and the directory last. Keep that order when adding members. The raw
// pointers to the context, workspaces and suite own nothing.
class RequestSubjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        home = QDir(m_dir.filePath(QStringLiteral("home"))).canonicalPath();
        QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
        // canonicalPath gives an empty string for a folder that does not exist, so it has to be
        // read after mkpath. It also resolves links in the temp path, and the expected refusal
        // texts are built from this resolved form.
        home = QDir(m_dir.filePath(QStringLiteral("home"))).canonicalPath();
        // One folder for each rule: work/sub lies inside the allowed root set below, proj outside
        // it, and .ssh/inner is refused on its own account.
        for (const char* sub : {"work/sub", "proj", ".ssh/inner"})
            QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
        QFile file(home + QStringLiteral("/proj/file.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        m_suite = std::make_unique<DefaultsSuite>(m_dir.filePath(QStringLiteral("suite.json")));
        // Turns the folder limit on with home/work as its root. Without it, the tests could not
        // tell folders inside the limit from those outside.
        m_suite->setBool(QString::fromLatin1(LocalFolderPolicy::enabledKey), true);
        // The policy expands "~" with the real home, so the temp home is written out.
        m_suite->setString(QString::fromLatin1(LocalFolderPolicy::pathKey), home + QStringLiteral("/work"));
        m_grants = std::make_shared<GrantTable>(*m_suite);
        // The registered table is shared by the whole process. TearDown clears it so that a later
        // test does not meet grants from this one.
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

    // Adds a workspace without checking the name, which is how tests create two that differ only
    // in case.
    Workspace* workspace(const QString& name) {
        auto* w = new Workspace(QUuid::createUuid(), name, false, 0);
        context->insert(w);
        return w;
    }
    // Passing null as the workspace makes a connection that belongs to none; refusals then show
    // its place as ''.
    Connection* connection(const QString& name, Workspace* in,
                           ConnectionAccessMode mode = ConnectionAccessMode::readWrite) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::postgres, false, QString(), in,
                                 nullptr);
        c->setAccessMode(mode);
        context->insert(c);
        return c;
    }
    // An empty workspace means that none was named, so a subject found in several places is
    // refused as ambiguous.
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
    // The subject is trimmed and matched without regard to case, so " DB\n" finds both "db"
    // connections. The refusal quotes the trimmed text as typed, 'DB', not the stored name.
    EXPECT_EQ(refusal(resolve(Kind::deleteConnection, QStringLiteral(" DB\n"))),
              QStringLiteral("'DB' exists in 'A', 'B'; pass workspace to say which"));
    const Resolution one = resolve(Kind::deleteConnection, QStringLiteral(" DB\n"), QStringLiteral("b"));
    ASSERT_TRUE(std::holds_alternative<Subject>(one));
    EXPECT_EQ(std::get<Subject>(one).connection, inB);
    // The identity is the object's id in upper case without braces. Unlike the name, it tells the
    // two "db" connections apart.
    EXPECT_EQ(std::get<Subject>(one).identity(), inB->id().toString(QUuid::WithoutBraces).toUpper());
    connection(QStringLiteral("db"), nullptr);
    EXPECT_EQ(refusal(resolve(Kind::deleteConnection, QStringLiteral("db"))),
              QStringLiteral("'db' exists in 'A', 'B', ''; pass workspace to say which"));
    EXPECT_EQ(refusal(resolve(Kind::deleteConnection, QStringLiteral("nope"))),
              QStringLiteral("no connection named 'nope'"));
}

TEST_F(RequestSubjectsTest, DeletionRefusals) {
    // These two tunnels differ only in case. Tunnels, like the twin workspaces below, have no
    // enclosing workspace that could decide between them, so the refusal asks for a rename.
    context->insert(new SSHTunnel(QStringLiteral("bastion"), QStringLiteral("h1"), 22, QStringLiteral("u"),
                                  SSHTunnelAuth::password, 0));
    context->insert(new SSHTunnel(QStringLiteral("Bastion"), QStringLiteral("h2"), 22, QStringLiteral("u"),
                                  SSHTunnelAuth::password, 0));
    workspace(QStringLiteral("twin"));
    workspace(QStringLiteral("TWIN"));
    // The same key in two workspaces gives an ambiguous "x2". It also shows that names match
    // whole: asking for "x" below finds no secret, although "x2" begins with it.
    context->insert(new WorkspaceSecret(QStringLiteral("x2"), QStringLiteral("s"), QStringLiteral("E"), a));
    context->insert(new WorkspaceSecret(QStringLiteral("x2"), QStringLiteral("s"), QStringLiteral("E"), b));
    // One row per refusal. Texts differ by kind even for the same subject: for a missing "x",
    // grant.secret points to secret.list and delete.secret does not.
    const struct {
        Kind kind;
        const char* subject;
        const char* text;
    } cases[] = {
        {Kind::deleteWorkspace, "DEFAULT WORKSPACE",
         "'DEFAULT WORKSPACE' is the default workspace, which cannot be deleted"},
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
    // The same client in lower case is accepted, so the "mcp:" prefix is compared with case,
    // unlike the names of library objects; the next line finds workspace "A" by "a".
    EXPECT_TRUE(std::holds_alternative<Subject>(resolve(Kind::grantLibrary, QStringLiteral("mcp:bot"))));
    EXPECT_TRUE(std::holds_alternative<Subject>(resolve(Kind::deleteWorkspace, QStringLiteral("a"))));
}

TEST_F(RequestSubjectsTest, GrantsAlreadyGivenOrImpossible) {
    auto* secret = new WorkspaceSecret(QStringLiteral("x"), QStringLiteral("s"), QStringLiteral("E"), a);
    context->insert(secret);
    // The grant is tied to the secret's id; the name passed along is not the scope. resolve is
    // given no caller, so an open grant for one client refuses the request whoever files it.
    m_grants->grant(TemporaryGrants::Scope::secret(secret->id()), GrantSpan::once, QStringLiteral("x"),
                    QStringLiteral("mcp:bot"));
    EXPECT_EQ(refusal(resolve(Kind::grantSecret, QStringLiteral("x"))), QStringLiteral("'x' may already be read once"));
    // Using the grant spends it, since its span is once. After that the same secret can be
    // requested again, as the next check shows.
    ASSERT_TRUE(m_grants->use(TemporaryGrants::Scope::secret(secret->id()), QStringLiteral("mcp:bot"),
                              QDateTime::currentDateTimeUtc()));
    EXPECT_TRUE(std::holds_alternative<Subject>(resolve(Kind::grantSecret, QStringLiteral("x"))));

    // One connection per access mode, plus one with an unknown raw mode. Of the four, only the one
    // that is read-only for agents leaves anything to ask for.
    connection(QStringLiteral("guarded"), a, ConnectionAccessMode::agentsReadOnly);
    connection(QStringLiteral("locked"), a, ConnectionAccessMode::readOnly);
    connection(QStringLiteral("open"), a, ConnectionAccessMode::readWrite);
    // An access mode that cannot be recognised counts as Read-only, the strictest one. It must not
    // fall back to a mode that lets automation write.
    connection(QStringLiteral("damaged"), a)->setAccessModeRaw(QStringLiteral("everything"));
    EXPECT_TRUE(std::holds_alternative<Subject>(resolve(Kind::grantWrite, QStringLiteral("guarded"))));
    const QString readOnlyTail = QStringLiteral(
        " is Read-only, which binds the person too; only they can change that, in the connection editor");
    EXPECT_EQ(refusal(resolve(Kind::grantWrite, QStringLiteral("locked"))), QStringLiteral("'locked'") + readOnlyTail);
    EXPECT_EQ(refusal(resolve(Kind::grantWrite, QStringLiteral("open"))),
              QStringLiteral("automation may already change 'open'; its Access is Read and write"));
    EXPECT_EQ(refusal(resolve(Kind::grantWrite, QStringLiteral("damaged"))),
              QStringLiteral("'damaged'") + readOnlyTail);
}

TEST_F(RequestSubjectsTest, FolderGrants) {
    const Resolution proj = resolve(Kind::grantPath, QStringLiteral("~/proj"));
    ASSERT_TRUE(std::holds_alternative<Subject>(proj)) << refusal(proj).toStdString();
    // "~" is expanded with the home in env, so the subject carries an absolute path inside the
    // temp home, not the "~" form that was asked for.
    EXPECT_EQ(std::get<Subject>(proj).folder, home + QStringLiteral("/proj"));
    const QString homeTail = QStringLiteral(
        " contains the home folder; widening that far is the folder limit itself, in Settings > Automation");
    // The home folder itself, "~" and "/" get the same refusal, because each contains the home
    // folder. The text names the path after expansion, so "~" is reported as the full home path.
    EXPECT_EQ(refusal(resolve(Kind::grantPath, home)), home + homeTail);
    EXPECT_EQ(refusal(resolve(Kind::grantPath, QStringLiteral("~"))), home + homeTail);
    EXPECT_EQ(refusal(resolve(Kind::grantPath, QStringLiteral("/"))), QStringLiteral("/") + homeTail);
    EXPECT_EQ(refusal(resolve(Kind::grantPath, QStringLiteral("rel/x"))),
              QStringLiteral("give the folder as an absolute path"));
    // The path exists but is a file, so existence alone is not enough for a folder grant.
    EXPECT_EQ(refusal(resolve(Kind::grantPath, home + QStringLiteral("/proj/file.txt"))),
              home + QStringLiteral("/proj/file.txt is not an existing folder"));
    // work/sub lies under the allowed root home/work, so a grant would add nothing and the request
    // is refused.
    EXPECT_EQ(refusal(resolve(Kind::grantPath, QStringLiteral("~/work/sub"))),
              QStringLiteral("automation may already use ") + home + QStringLiteral("/work/sub"));
    const QString inner = home + QStringLiteral("/.ssh/inner");
    // The expected text comes from the policy itself, so the test fixes which rule answers and not
    // its wording.
    EXPECT_EQ(refusal(resolve(Kind::grantPath, inner)),
              LocalFolderPolicy::localRootRefusal(*m_suite, home, inner, QStringLiteral("grant.path")));
    // Lying outside the limit is no ground for refusal here: ~/proj lies outside too and is
    // accepted, since widening the limit is what this grant is for.
    EXPECT_FALSE(refusal(resolve(Kind::grantPath, inner)).contains(QLatin1String("outside")));
}

namespace {

// Gives the consequence text of a found subject. A refusal comes back wrapped as "<refused: ...>",
// so a failed comparison shows why the subject did not resolve.
QString said(const Resolution& r) {
    const Subject* s = std::get_if<Subject>(&r);
    return s ? RequestConsequences::consequences(*s)
             : QStringLiteral("<refused: ") + std::get<QString>(r) + QLatin1Char('>');
}

}  // namespace

TEST_F(RequestSubjectsTest, ConsequencesOfDeletions) {
    auto* login = new Credential(QStringLiteral("Prod login"), CredentialType::usernamePassword,
                                 QStringLiteral("admin"), QString(), 0);
    auto* bastion = new SSHTunnel(QStringLiteral("bastion"), QStringLiteral("h"), 22, QStringLiteral("u"),
                                  SSHTunnelAuth::password, 0);
    context->insert(login);
    context->insert(bastion);
    Connection* prod = connection(QStringLiteral("prod"), a);
    prod->setCredential(login);
    prod->setTunnel(bastion);
    connection(QStringLiteral("bare"), a);
    // Each attached object adds its own clause. "bare" has neither a credential nor a tunnel, so
    // its text stops after the first statement.
    EXPECT_EQ(
        said(resolve(Kind::deleteConnection, QStringLiteral("prod"))),
        QStringLiteral("Removes the connection from the library; its credential \u201CProd login\u201D stays; its "
                       "tunnel \u201Cbastion\u201D stays."));
    EXPECT_EQ(said(resolve(Kind::deleteConnection, QStringLiteral("bare"))),
              QStringLiteral("Removes the connection from the library."));
    // Only "prod" uses the tunnel, so the sentence is in the singular and "bare" is not listed.
    EXPECT_EQ(
        said(resolve(Kind::deleteTunnel, QStringLiteral("bastion"))),
        QStringLiteral("This connection routes through it and will fall back to connecting directly:\n\u2022  prod"));
    // Added out of order and in another workspace than "prod". The credential's text must count
    // users across workspaces, 3 + 1 = 4, and list them sorted.
    for (const char* name : {"b", "A", "c"}) connection(QString::fromLatin1(name), b)->setCredential(login);
    EXPECT_EQ(said(resolve(Kind::deleteCredential, QStringLiteral("prod login"))),
              QStringLiteral("These 4 connections use it and will have no login until another is attached:\n"
                             "\u2022  A\n\u2022  b\n\u2022  c\n\u2022  prod"));

    Workspace* full = workspace(QStringLiteral("full"));
    // Counts of 3, 2 and 1 put plural and singular clauses in one sentence. The workspace after
    // this one has one of each, so all three take the singular.
    for (int i = 0; i < 3; ++i) connection(QStringLiteral("w%1").arg(i), full);
    for (int i = 0; i < 2; ++i)
        context->insert(new WorkspaceSecret(QStringLiteral("s%1").arg(i), QString(), QString(), full));
    context->insert(new WorkspaceNote(QStringLiteral("n"), QStringLiteral("x"), full));
    EXPECT_EQ(said(resolve(Kind::deleteWorkspace, QStringLiteral("full"))),
              QStringLiteral("3 connections move to the default workspace; 2 secrets are deleted from the keychain; 1 "
                             "note is deleted."));
    Workspace* single = workspace(QStringLiteral("single"));
    connection(QStringLiteral("only"), single);
    context->insert(new WorkspaceSecret(QStringLiteral("s"), QString(), QString(), single));
    context->insert(new WorkspaceNote(QStringLiteral("n1"), QString(), single));
    EXPECT_EQ(
        said(resolve(Kind::deleteWorkspace, QStringLiteral("single"))),
        QStringLiteral("1 connection moves to the default workspace; 1 secret is deleted from the keychain; 1 note "
                       "is deleted."));
    // With nothing inside, the text says so in one sentence and leaves out the clauses for secrets
    // and notes.
    workspace(QStringLiteral("empty"));
    EXPECT_EQ(said(resolve(Kind::deleteWorkspace, QStringLiteral("empty"))),
              QStringLiteral("No connections are in it."));
    // A note without a workspace shows an empty name between the quotes. Its body is empty, so the
    // size is that of 0 bytes, taken from formatByteCount so that the test does not fix how sizes
    // are written.
    context->insert(new WorkspaceNote(QStringLiteral("loose"), QString(), nullptr));
    EXPECT_EQ(said(resolve(Kind::deleteNote, QStringLiteral("loose"))),
              QStringLiteral("Removes the note and its ") + formatByteCount(0) +
                  QStringLiteral(" of text from \u201C\u201D on every device. It cannot be recovered unless it is in a "
                                 "library export."));
}

// delete.note finds notes as note.get does: by the trimmed title, a blank one as "Untitled Note".
TEST_F(RequestSubjectsTest, NotesByTheNoteVerbsLookup) {
    auto* blank = new WorkspaceNote(QStringLiteral(" \n"), QString(), a);
    context->insert(blank);
    // The stored title is trimmed too: "plan " in A and "Plan" in B both answer to "plan", which
    // makes it ambiguous until a workspace is given.
    context->insert(new WorkspaceNote(QStringLiteral("plan "), QString(), a));
    context->insert(new WorkspaceNote(QStringLiteral("Plan"), QString(), b));
    const Resolution untitled = resolve(Kind::deleteNote, QStringLiteral("untitled note"));
    ASSERT_TRUE(std::holds_alternative<Subject>(untitled)) << refusal(untitled).toStdString();
    EXPECT_EQ(std::get<Subject>(untitled).note, blank);
    EXPECT_EQ(refusal(resolve(Kind::deleteNote, QStringLiteral("plan"))),
              QStringLiteral("'plan' is a note in 'A', 'B'; pass workspace to say which"));
    EXPECT_TRUE(
        std::holds_alternative<Subject>(resolve(Kind::deleteNote, QStringLiteral("plan"), QStringLiteral("a"))));
}

TEST_F(RequestSubjectsTest, ConsequencesOfGrantsAndTheFiledRequest) {
    auto* box = new Connection(QUuid::createUuid(), QStringLiteral("box"), QString(), ConnectionKind::ssh, false,
                               QString(), a, nullptr);
    context->insert(box);
    const QString exec = said(resolve(Kind::grantExec, QStringLiteral("box")));
    // Only the beginning is compared, so the text that follows may change without breaking this
    // test. The filed request further down has to carry the whole of it.
    EXPECT_TRUE(
        exec.startsWith(QStringLiteral("Lets the orvel CLI and AI agents on this computer run any command on the "
                                       "server as the account Orvel signs in with, without asking again")))
        << exec.toStdString();
    context->insert(new WorkspaceSecret(QStringLiteral("loose"), QString(), QString(), nullptr));
    const QString read = said(resolve(Kind::grantSecret, QStringLiteral("loose")));
    EXPECT_TRUE(read.startsWith(QStringLiteral("Hands the value of \u201Cloose\u201D to the agent that asked.")))
        << read.toStdString();

    ControlCaller caller = ControlCaller::localClient(QStringLiteral("cli[9]"));
    // Changes the source but not the name. The filed request must then say "mcp" as its source and
    // still "cli[9]" as its requester, so the two are taken from separate fields.
    caller.source = AgentSource::mcp;
    // No store path, so nothing is written, and no clock is passed, so the filing time is not the
    // fixed one of the other tests.
    AutomationRequestCenter center(std::nullopt);
    const Resolution resolved = resolve(Kind::grantExec, QStringLiteral(" box\n"));
    ASSERT_TRUE(std::holds_alternative<Subject>(resolved));
    // Gets the subject as typed, with its blanks, next to the resolved one. The request has to
    // keep the trimmed "box" and the connection's id, so a later rename does not change which
    // object it means.
    const auto request = center.makeRequest(Kind::grantExec, QStringLiteral(" box\n"), QString(), QStringLiteral("why"),
                                            caller, std::get<Subject>(resolved));
    EXPECT_EQ(request.subject, QStringLiteral("box"));
    EXPECT_EQ(request.subjectID, box->id().toString(QUuid::WithoutBraces).toUpper());
    // The consequences are stored as text in the request, equal to what was computed for the same
    // connection above.
    EXPECT_EQ(request.consequences, exec);
    EXPECT_EQ(request.sourceRaw, QStringLiteral("mcp"));
    EXPECT_EQ(request.requester, QStringLiteral("cli[9]"));
    EXPECT_EQ(request.status, AutomationRequestCenter::Status::pending);
    // The filing time is cut to whole seconds, the precision the store writes, so a request equals
    // its copy read back from the file.
    EXPECT_EQ(request.at.time().msec(), 0);
}

}  // namespace request_subjects_test
