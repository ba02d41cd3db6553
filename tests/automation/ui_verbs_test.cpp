// The window verbs' entrance over a real window state and library store: the caller gate for
// each kind of caller, the routing table, the three target lookups with their refusal texts, the
// diff text helpers, the five tab verbs, and the audit entry of every changing verb. Requests run
// on a thread of their own, as endpoint threads do, while the test's thread turns the GUI loop.
#include "../../cli/include/ControlVerbs.h"
#include "../library/store_support.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlService.h"
#include "automation/approvals/GrantTable.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UITargets.h"
#include "automation/verbs/window/UIVerbs.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "library/records/Connection.h"
#include "library/records/ExecGrants.h"
#include "library/records/Workspace.h"
#include "shell/TabModels.h"
#include "shell/UIState.h"
#include "support/JournalSink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <atomic>
#include <iostream>
#include <thread>

namespace ui_verbs_test {

namespace {

using Json = nlohmann::json;
using TemporaryGrants::Scope;

// The audit checks at the end of the tab test expect exactly this name as the caller and
// localSocket as the source, so a change here must be made there too.
ControlCaller socketCaller() { return makeLocalSocketCaller(QStringLiteral("orvel[4242]")); }

// The callers the endpoints build: an authenticated network client, and an MCP client on this
// computer or carried by that network client.
ControlCaller networkCaller() {
    // The id is new on each call, so two calls never describe the same client. The gate cases rely
    // on the kind of caller, not on its identity.
    ControlCandidate client;
    client.id = QUuid::createUuid();
    client.name = QStringLiteral("laptop");
    return makeNetworkCaller(client, false, false);
}

// With remote set, the MCP caller carries a network caller inside it. The gate cases show that
// this alone decides some answers: ui.compare.open passes for a local agent and is refused for a
// carried one.
ControlCaller mcpCaller(bool remote) {
    return makeMCPCaller(QStringLiteral("agent"), false, remote ? std::optional(networkCaller()) : std::nullopt);
}

TabModelFactories realEditorSessions() {
    TabModelFactories f = TabModelFactories::standIns();
    f.editorSession = [] { return std::make_unique<EditorSession>(); };
    return f;
}

// Each test gets its own grant file, store and window state, but the automation center and the
// grant registry are process-wide. SetUp therefore plugs the fresh objects into them, and TearDown
// must unplug them before the next test.
class UIVerbsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        grantSuite = std::make_unique<DefaultsSuite>(dir.filePath(QStringLiteral("grants.json")));
        grants = std::make_shared<GrantTable>(*grantSuite);
        // The lookups are not handed a grant table. They find the one registered here, which is
        // how a grant made through the fixture's member changes a later lookup.
        TemporaryGrants::registerTable(grants);
        container = storetest::open(storetest::tempStorePath(QStringLiteral("uiverbs")));
        context = container->mainContext();
        ui = std::make_unique<UIState>(realEditorSessions());
        UIAutomationCenter::shared().setUI(ui.get());
        // The snapshots live in the shared center and outlast a test, so they are emptied on the
        // way in as well as on the way out. A leftover would add a browser key to ui.tab.state.
        UIAutomationCenter::shared().remoteBrowsers.clear();
        UIAutomationCenter::shared().localBrowsers.clear();
    }
    void TearDown() override {
        // This must come before ui.reset(), as the center holds a plain pointer and would
        // otherwise point at a destroyed window state.
        UIAutomationCenter::shared().setUI(nullptr);
        UIAutomationCenter::shared().remoteBrowsers.clear();
        UIAutomationCenter::shared().localBrowsers.clear();
        ui.reset();
        TemporaryGrants::registerTable(nullptr);
    }
    // Nothing is saved here. The workspace reaches the store with the next save of the context,
    // such as the one in connection().
    Workspace* workspace(const QString& name) {
        auto* w = new Workspace(QUuid::createUuid(), name, false, 0);
        context->insert(w);
        return w;
    }
    Connection* connection(const QString& name, ConnectionKind kind, Workspace* in = nullptr) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), in, nullptr);
        context->insert(c);
        // save() returns something that tests true when it fails, so a false result is the success
        // case.
        EXPECT_FALSE(context->save());
        return c;
    }
    // This replaces the whole tab list and skips the checks that ui.tab.open makes. That is how a
    // PostgreSQL connection without a login can have a tab here, while opening one through the
    // verb is refused.
    void openTabs(const QList<Connection*>& tabs) { ui->setOpenConnections(tabs); }

    // One request on an endpoint thread of its own; the GUI loop turns meanwhile.
    QByteArray rawCall(const Json& request, const std::optional<ControlCaller>& caller = socketCaller()) {
        // The request is turned to text and decoded again, so a test passes through the same
        // decoding as bytes that arrive at an endpoint.
        const std::optional<ControlRequest> decoded = ControlRequest::decode(QByteArray::fromStdString(request.dump()));
        EXPECT_TRUE(decoded.has_value());
        // The empty reply becomes a discarded JSON value in call(), so a failed decode shows up as
        // a failed expectation there and not as a parse exception.
        if (!decoded) return {};
        QByteArray reply;
        std::atomic<bool> done = false;
        // The verbs do their window work on the GUI thread, so this thread must keep turning the
        // event loop until done is set. Joining straight away could leave both threads waiting for
        // each other. The reply and callerLeft are written before the atomic flag and read after
        // the join, so they need no lock.
        std::thread endpoint([&] {
            reply = UIVerbs::dispatch(context, *decoded, caller);
            // The current caller belongs to the thread that dispatches, so it has to be read here
            // and not after the join. One left behind would be taken for the caller of the next
            // request on a reused thread.
            callerLeft = UIVerbs::currentCaller().has_value();
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        endpoint.join();
        EXPECT_FALSE(callerLeft) << "the endpoint thread still holds the caller";
        return reply;
    }
    Json call(const Json& request, const std::optional<ControlCaller>& caller = socketCaller()) {
        const QByteArray reply = rawCall(request, caller);
        // The last argument turns parse exceptions off. Text that is not JSON gives a discarded
        // value, for which is_object() is false.
        return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    }
    // The fetch asks for no order. Tests that care about the sequence sort the entries by time
    // first.
    QList<AgentAuditEntry*> audit() { return context->fetch<AgentAuditEntry>(); }
    // Runs a lookup on the GUI thread, as the verbs do.
    template <typename F>
    auto onMain(F&& f) {
        return f();
    }
    // Opening a document needs a running event loop, so this is called on the test's thread. It
    // also creates the connection's editor session if there was none, which changes what ui.state
    // can count.
    std::shared_ptr<EditorDocument> document(Connection& c, const QString& fileName, bool dirty) {
        const QString path = dir.filePath(fileName);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("text\n");
        // Closing writes the buffered text out, so that the backend finds it when it reads the
        // file.
        file.close();
        auto* session = dynamic_cast<EditorSession*>(ui->editorSession(c));
        EXPECT_NE(session, nullptr);
        auto d = session->openLocalFile(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)), 5);
        // Loading finishes while qWaitFor turns the event loop, for up to ten seconds. A document
        // that has not started yet counts as unfinished too, so the wait cannot end before loading
        // begins.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return d->loadState().kind != DocumentLoadState::Kind::loading &&
                       d->loadState().kind != DocumentLoadState::Kind::idle;
            },
            10000));
        d->setDirty(dirty);
        return d;
    }

    // Members are destroyed from the bottom up, so the order matters: the grant table goes before
    // the suite it refers to, and the directory goes last, after the suite whose file lies in it.
    QTemporaryDir dir;
    std::unique_ptr<DefaultsSuite> grantSuite;
    std::shared_ptr<GrantTable> grants;
    std::unique_ptr<ModelContainer> container;
    // Borrowed from the container and valid only as long as it lives.
    ModelContext* context = nullptr;
    std::unique_ptr<UIState> ui;
    bool callerLeft = false;
};

// The diagnostic switches on while it lives; the journal's app lines caught.
class AppLog {
public:
    // The sink is a member and so is built before this body runs. It is already listening when the
    // switches go on.
    AppLog() {
        DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
        EXPECT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), true));
        EXPECT_TRUE(prefs.setBool(LogCategories::switchKey(LogCategory::app), true));
    }
    // The keys are removed rather than set to false, so later code reads the default again.
    ~AppLog() {
        DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
        prefs.remove(QStringLiteral("debugLogging"));
        prefs.remove(LogCategories::switchKey(LogCategory::app));
    }
    // Draining empties the sink. Each call returns the app lines since the previous call, and
    // lines of other categories taken in the same drain are dropped. Tests call it once before a
    // request to throw away older lines.
    QStringList lines() {
        QStringList out;
        for (const auto& [message, category] : sink.drain())
            if (category == QLatin1String("app")) out.append(message);
        return out;
    }

private:
    orveltest::JournalSink sink;
};

// The gate gives this one text to each refused caller, including an MCP client on the same
// computer. The cases below tell a pass from a refusal by comparing with it, so any other error
// counts as a pass.
const std::string kRefusal = "ui.* commands are only available on the local socket, not over the network";

}  // namespace

// Runs the whole verb table as the local socket, then chosen requests as other callers, and last
// two names that the table does not hold. The audit count in the middle covers both of the first
// two parts, so their order and contents are tied to it.
TEST_F(UIVerbsTest, TheGateLetsTheLocalSocketAndSomeMCPVerbsThroughAndRefusesTheRest) {
    connection(QStringLiteral("db"), ConnectionKind::postgres);
    const qsizetype before = audit().size();
    // The store must start empty, because the count further down is an absolute number and not a
    // difference.
    EXPECT_EQ(before, 0);
    // The local socket reaches every row: the tab verbs answer, the later families are not built.
    for (const char* verb : ControlVerbs::windowVerbs) {
        SCOPED_TRACE(verb);
        // No tab is open, so many verbs answer with an error of their own. That is fine here: the
        // loop asks whether a verb was let in and known, not whether it succeeded.
        const Json reply = call({{"cmd", verb}, {"connection", "db"}});
        // value() throws on anything but an object, so a broken reply has to stop the test here.
        ASSERT_TRUE(reply.is_object());
        const std::string error = reply.value("error", "");
        EXPECT_NE(error, kRefusal);
        EXPECT_EQ(error.find("unknown command"), std::string::npos);
        const std::string cmd = verb;
        // rfind with position 0 can match at the start only, so it works as a starts-with test.
        // "ui.tab.open" gives 0, and a name without the prefix gives npos.
        const bool tabVerb = cmd == "ui.state" || cmd.rfind("ui.tab.", 0) == 0;
        const bool gitVerb =
            cmd.rfind("ui.git.", 0) == 0 || cmd.rfind("ui.svn.", 0) == 0 || cmd.rfind("ui.dynamo.", 0) == 0;
        const bool panelOrEditorVerb = cmd.rfind("ui.browser.", 0) == 0 || cmd.rfind("ui.local.", 0) == 0 ||
                                       cmd.rfind("ui.editor.", 0) == 0 || cmd == "ui.screenshot" ||
                                       cmd == "ui.sheet.state" || cmd == "ui.viewtree" || cmd == "ui.compare.open" ||
                                       cmd == "ui.merge.open";
        // A verb outside the families above must give exactly the not-built answer. When such a
        // verb is built, its name or prefix has to join one of the three groups.
        if (!tabVerb && !gitVerb && !panelOrEditorVerb) EXPECT_EQ(error, cmd + " is not available in this build yet");
    }
    struct Case {
        Json request;
        std::optional<ControlCaller> caller;
        bool passes;
    };
    // For a local MCP client the gate looks at arguments as well as names. A hunk passes with no
    // action or with "Stage" but not with "unstage"; a branch passes unless delete is true; force
    // turns a commit from passed to refused. A remote MCP client or a plain network client is
    // refused even for the names that a local one may use.
    const Case cases[] = {
        {{{"cmd", "ui.compare.open"}}, mcpCaller(false), true},
        {{{"cmd", "ui.git.state"}}, mcpCaller(false), true},
        {{{"cmd", "ui.git.hunk"}}, mcpCaller(false), true},
        {{{"cmd", "ui.git.hunk"}, {"action", "Stage"}}, mcpCaller(false), true},
        {{{"cmd", "ui.git.branch"}}, mcpCaller(false), true},
        {{{"cmd", "ui.git.branch"}, {"delete", false}}, mcpCaller(false), true},
        {{{"cmd", "ui.git.stage"}, {"force", true}}, mcpCaller(false), false},
        {{{"cmd", "ui.git.hunk"}, {"action", "unstage"}}, mcpCaller(false), false},
        {{{"cmd", "ui.git.branch"}, {"delete", true}}, mcpCaller(false), false},
        {{{"cmd", "ui.git.refresh"}}, mcpCaller(false), false},
        {{{"cmd", "ui.svn.state"}}, mcpCaller(false), true},
        {{{"cmd", "ui.svn.commit"}}, mcpCaller(false), true},
        {{{"cmd", "ui.svn.commit"}, {"force", true}}, mcpCaller(false), false},
        {{{"cmd", "ui.svn.refresh"}}, mcpCaller(false), false},
        {{{"cmd", "ui.merge.open"}}, mcpCaller(false), false},
        {{{"cmd", "ui.tab.open"}, {"connection", "db"}}, mcpCaller(false), false},
        {{{"cmd", "ui.state"}}, mcpCaller(false), false},
        {{{"cmd", "ui.compare.open"}}, mcpCaller(true), false},
        {{{"cmd", "ui.git.state"}}, mcpCaller(true), false},
        {{{"cmd", "ui.compare.open"}}, networkCaller(), false},
        {{{"cmd", "ui.state"}}, networkCaller(), false},
    };
    for (const char* verb : ControlVerbs::windowVerbs)
        if (std::string(verb).rfind("ui.dynamo.", 0) == 0) {
            SCOPED_TRACE(verb);
            // Unlike the Git and Subversion families, no DynamoDB verb is open to a local MCP
            // client, not even those that read.
            EXPECT_EQ(call({{"cmd", verb}}, mcpCaller(false)).value("error", ""), kRefusal);
        }
    int row = 0;
    AppLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        // Lines of the previous case are discarded, so the check below sees this request's lines
        // alone.
        log.lines();
        const Json reply = call(c.request, c.caller);
        EXPECT_EQ(reply.value("error", "") != kRefusal, c.passes) << reply.dump();
        // The line names the command and the caller. Its ending says network caller even when the
        // refused one is a local MCP client.
        const QString refusedLine = QStringLiteral("control ") + QString::fromStdString(c.request.at("cmd")) +
                                    QStringLiteral(" refused for ") + c.caller->name +
                                    QStringLiteral(": network caller");
        // The line must be there for a refused request and absent for one that passed, so both
        // directions are checked.
        EXPECT_EQ(log.lines().contains(refusedLine), !c.passes);
    }
    // The file-browser verbs and ui.editor.open refuse a missing path unrecorded.
    EXPECT_EQ(audit().size(), 17) << "the three changing tab verbs, the refusals of stage, unstage, commit and the "
                                     "three remote Git verbs, select, save and close of the editor, the screenshot, "
                                     "the refusal of ui.svn.update and the lookups of ui.dynamo.query, scan and more";
    // The seventeen add up as 3 tab verbs, 3 local and 3 remote Git refusals, 3 editor verbs, 1
    // screenshot, 1 Subversion refusal and 3 DynamoDB lookups. A verb that starts or stops
    // recording changes the sum.
    const qsizetype recorded = audit().size();
    // Routing is case-sensitive: the dispatcher's own table sends neither here, and ours knows neither.
    for (const char* cmd : {"ui.Tab.open", "ui.nothing"}) {
        EXPECT_EQ(call({{"cmd", cmd}}).value("error", ""), std::string("unknown command: ") + cmd);
        // The same name goes in a second time through a service with the window verbs installed.
        // An unknown name must read the same whether it is turned away by the service or by the
        // window verbs.
        ControlService service(context);
        UIVerbs::install(service);
        const QByteArray viaService =
            service.handle(QByteArray::fromStdString(Json{{"cmd", cmd}}.dump()), socketCaller(), std::nullopt);
        EXPECT_EQ(ControlReply::outcome(viaService), QStringLiteral("unknown command: ") + QLatin1String(cmd));
    }
    EXPECT_EQ(audit().size(), recorded) << "refusals and unknown verbs are not recorded";
}

// The checks build on one another: the tabs, access modes and grant set up in one step decide
// which refusal the next step meets, so they cannot be reordered freely.
TEST_F(UIVerbsTest, LookupsFindOneConnectionOrSayWhyNot) {
    Workspace* a = workspace(QStringLiteral("A"));
    Workspace* b = workspace(QStringLiteral("B"));
    connection(QStringLiteral("prod"), ConnectionKind::postgres, a);
    Connection* prodB = connection(QStringLiteral("prod"), ConnectionKind::postgres, b);
    connection(QStringLiteral("Solo"), ConnectionKind::postgres);
    Connection* db = connection(QStringLiteral("db"), ConnectionKind::postgres);
    openTabs({db});
    using UITargets::findLibraryConnection;
    EXPECT_EQ(findLibraryConnection(context, QStringLiteral("PROD"), std::nullopt).failure,
              QStringLiteral("PROD is ambiguous; pass a workspace"));
    // The workspace is compared without regard to case too, so "b" finds B and settles which prod
    // is meant.
    EXPECT_EQ(findLibraryConnection(context, QStringLiteral("PROD"), QStringLiteral("b")).connection, prodB);
    // A workspace that does not exist has no message of its own. It leaves no candidates, and the
    // answer is the one for an unknown name, quoted as it was typed.
    EXPECT_EQ(findLibraryConnection(context, QStringLiteral("PROD"), QStringLiteral("C")).failure,
              QStringLiteral("no connection named PROD"));
    // Names are not trimmed. The trailing space makes this a different name, and the refusal
    // repeats it.
    EXPECT_EQ(findLibraryConnection(context, QStringLiteral("solo "), std::nullopt).failure,
              QStringLiteral("no connection named solo "));
    // A present but empty workspace is not the same as none. Solo belongs to no workspace, and
    // still the empty name does not match it.
    EXPECT_EQ(findLibraryConnection(context, QStringLiteral("solo"), QString()).failure,
              QStringLiteral("no connection named solo"))
        << "an empty workspace still narrows";
    EXPECT_EQ(findLibraryConnection(context, QString(), std::nullopt).failure, QStringLiteral("missing connection"));
    EXPECT_EQ(UITargets::findOpenTab(QStringLiteral("DB"), std::nullopt).connection, db);
    // Solo is in the library, but this lookup searches the open tabs alone, so it points to
    // ui.tab.open.
    EXPECT_EQ(UITargets::findOpenTab(QStringLiteral("Solo"), std::nullopt).failure,
              QStringLiteral("no open tab named Solo; open it with ui.tab.open"));

    ControlRequest git;
    git.connection = QStringLiteral("db");
    // The tab is open and the name is right, so the kind is what fails. The refusal joins the
    // connection's kind with the noun passed in by the verb.
    EXPECT_EQ(UITargets::resolveSourceControlTab(context, git, ConnectionKind::gitRepository,
                                                 QStringLiteral("a Git repository"), false)
                  .failure,
              QStringLiteral("db is a PostgreSQL connection, not a Git repository"));

    // Access comes before the open-tab test; a live write grant opens an agents-read-only one.
    Connection* repo = connection(QStringLiteral("repo"), ConnectionKind::gitRepository);
    Connection* locked = connection(QStringLiteral("locked"), ConnectionKind::gitRepository);
    Connection* bogus = connection(QStringLiteral("bogus"), ConnectionKind::gitRepository);
    repo->setAccessMode(ConnectionAccessMode::agentsReadOnly);
    locked->setAccessMode(ConnectionAccessMode::readOnly);
    // A raw value that no known mode matches. It must count as read-only when something is to be
    // changed, so that a damaged or newer value never opens a connection for writing.
    bogus->setAccessModeRaw(QStringLiteral("bogus"));
    ASSERT_FALSE(context->save());
    // The changes flag picks the access test, and open asks for a missing tab to be made. The
    // field stays unset when open is false, as in a request that does not mention it.
    const auto resolve = [&](const QString& name, bool changes, bool open = false) {
        ControlRequest r;
        r.connection = name;
        if (open) r.open = true;
        return UITargets::resolveSourceControlTab(context, r, ConnectionKind::gitRepository,
                                                  QStringLiteral("a Git repository"), changes);
    };
    const QString readOnly = QStringLiteral(
        " is read-only: nothing may change data through it. Change Access in the connection editor to allow writes.");
    // The refusal uses the stored name, locked, although the request said LOCKED. The name lookups
    // above repeat the typed spelling instead.
    EXPECT_EQ(resolve(QStringLiteral("LOCKED"), true).failure, QStringLiteral("locked") + readOnly);
    EXPECT_EQ(resolve(QStringLiteral("bogus"), true).failure, QStringLiteral("bogus") + readOnly)
        << "an unknown access mode is read-only";
    EXPECT_EQ(resolve(QStringLiteral("bogus"), false).failure,
              QStringLiteral("no open tab named bogus; open it with ui.tab.open"))
        << "reading passes the access test";
    EXPECT_EQ(resolve(QStringLiteral("repo"), true).failure,
              QStringLiteral("repo is set to agents read-only: automation can read it but not change it. Ask the "
                             "person with request.create kind grant.write (orvel_request) and a reason, then poll "
                             "request.list for their answer; they can also change Access in the connection editor."));
    // The grant is bound to this connection's id. The same call as before now gets past the access
    // test and stops at the next one, the missing tab.
    grants->grant(Scope::write(repo->id()), GrantSpan::oneHour, QStringLiteral("w"));
    EXPECT_EQ(resolve(QStringLiteral("repo"), true).failure,
              QStringLiteral("no open tab named repo; open it with ui.tab.open"));
    const UITargets::SourceControlCheck opened = resolve(QStringLiteral("repo"), true, true);
    // Success returns the connection's id, and the tab has been opened and made active by then.
    EXPECT_EQ(opened.ready, repo->id()) << opened.failure.toStdString();
    EXPECT_EQ(ui->activeConnectionID(), repo->id());
    EXPECT_TRUE(ui->openConnections().contains(repo));

    // Two matching open tabs.
    Connection* twin = connection(QStringLiteral("Repo"), ConnectionKind::gitRepository, a);
    // The names differ in case only, so both tabs match "repo". The twin sits in workspace A,
    // which is what tells them apart below.
    openTabs({db, repo, twin});
    EXPECT_EQ(resolve(QStringLiteral("repo"), false).failure,
              QStringLiteral("repo is open more than once; pass a workspace"));
    EXPECT_EQ(UITargets::findOpenTab(QStringLiteral("REPO"), std::nullopt).failure,
              QStringLiteral("REPO is open more than once; pass a workspace"));
    EXPECT_EQ(UITargets::findOpenTab(QStringLiteral("repo"), QStringLiteral("a")).connection, twin);

    // Stands for the time before the window exists. The lookup and the whole verb must both answer
    // with a refusal instead of touching a null window.
    UIAutomationCenter::shared().setUI(nullptr);
    EXPECT_EQ(UITargets::findOpenTab(QStringLiteral("db"), std::nullopt).failure,
              QStringLiteral("the app window is not up yet"));
    EXPECT_EQ(call({{"cmd", "ui.state"}}).value("error", ""), "the app window is not up yet");
}

TEST_F(UIVerbsTest, DiffTextsAreJoinedAndClippedAtLineAndLetterBoundaries) {
    using UITargets::clipToLineBoundary;
    // The limit counts UTF-8 bytes, not letters.
    struct Case {
        QByteArray text;
        qint64 limit;
        QString expected;
        bool clipped;
    };
    // With limit 10 the first text is cut to "abc\ndefghi" and then goes back to its last newline,
    // leaving "abc\n". Without a newline the cut stays at the limit, as in "abc". The é takes
    // bytes 2 and 3, so limit 2 would split it and it is dropped whole. A text exactly as long as
    // its limit is not clipped.
    const Case cases[] = {
        {"abc\ndefghijkl\n", 10, QStringLiteral("abc\n"), true}, {"abcdef", 3, QStringLiteral("abc"), true},
        {QByteArray("a\xc3\xa9"), 2, QStringLiteral("a"), true}, {"abc", 0, QString(), true},
        {"fits\n", 5, QStringLiteral("fits\n"), false},          {"", 0, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(c.limit));
        const UITargets::ClippedText out = clipToLineBoundary(c.text, c.limit);
        EXPECT_EQ(out.text, c.expected);
        EXPECT_EQ(out.clipped, c.clipped);
    }
    // Empty parts vanish without leaving a blank line. A part gets a newline only if it lacks one,
    // so "a" gains one and "b\n" keeps its own.
    EXPECT_EQ(UITargets::joinFileDiffs({QStringLiteral("a"), QString(), QStringLiteral("b\n")}),
              QStringLiteral("a\nb\n"));
    EXPECT_EQ(UITargets::joinFileDiffs({}), QString());
    EXPECT_EQ(UITargets::joinFileDiffs({QString(), QString()}), QString());

    // Every cut of a text of two-, three- and four-byte letters is a whole-letter prefix.
    const QByteArray letters = QStringLiteral("é€😀\nжx\n漢字😀é").toUtf8();
    // The text has 26 bytes. Limit 7 falls inside the first emoji, which starts at byte 5, so at
    // most "é€" may remain. Limit 11 falls inside ж, after the newline that ends the first 10
    // bytes.
    for (qint64 limit = 0; limit <= letters.size(); ++limit) {
        SCOPED_TRACE(limit);
        const UITargets::ClippedText out = clipToLineBoundary(letters, limit);
        const QByteArray back = out.text.toUtf8();
        EXPECT_LE(back.size(), limit);
        // A split letter would decode to a replacement character, and its bytes would no longer
        // match the start of the original. That is why the result is encoded again before
        // comparing.
        EXPECT_TRUE(letters.startsWith(back)) << "cut inside a letter";
        EXPECT_EQ(out.clipped, limit < letters.size());
    }
}

// One long session with a single window state. Each step relies on the tabs and the active tab
// left by the one before, and the list of expected audit entries follows the order of the calls.
TEST_F(UIVerbsTest, TabVerbsListOpenSelectAndCloseTabsAndRecordWhatChanged) {
    Json reply = call({{"cmd", "ui.state"}});
    EXPECT_EQ(reply.at("activeTab"), "home");
    EXPECT_EQ(reply.at("tabs"), Json::array());

    Workspace* team = workspace(QStringLiteral("Team"));
    Connection* db = connection(QStringLiteral("db"), ConnectionKind::postgres, team);
    Connection* odd = connection(QStringLiteral("odd"), ConnectionKind::postgres);
    // The kind is overwritten with a name that matches none. The connection must still be listed,
    // reported as postgres.
    odd->setKindRaw(QStringLiteral("madeUpKind"));
    connection(QStringLiteral("folder"), ConnectionKind::localFolder);
    connection(QStringLiteral("unopened"), ConnectionKind::postgres);
    Connection* lite = connection(QStringLiteral("lite"), ConnectionKind::sqlite);
    ASSERT_FALSE(context->save());
    openTabs({db, odd, lite});
    document(*db, QStringLiteral("a.txt"), true);
    document(*db, QStringLiteral("b.txt"), true);
    reply = call({{"cmd", "ui.state"}});
    ASSERT_EQ(reply.at("tabs").size(), 3u) << reply.dump();
    // The whole object is compared, so an added or missing key fails as well. No tab is active
    // yet, because openTabs() sets the list without selecting.
    EXPECT_EQ(reply.at("tabs")[0], (Json{{"name", "db"},
                                         {"workspace", "Team"},
                                         {"kind", "postgres"},
                                         {"active", false},
                                         {"documents", 2},
                                         {"dirtyDocuments", 2}}));
    EXPECT_EQ(reply.at("tabs")[1].at("kind"), "postgres") << "an unknown stored kind";
    EXPECT_EQ(reply.at("tabs")[1].at("documents"), 0);

    // ui.tab.state: no snapshot, no browser or local key; a snapshot's dates in UTC.
    Connection* fresh = connection(QStringLiteral("fresh"), ConnectionKind::sqlite);
    // A connection whose documents nobody has asked for, so it starts without an editor session.
    openTabs({db, odd, lite, fresh});
    EXPECT_FALSE(ui->editorSessions().contains(fresh->id()));
    EXPECT_EQ(call({{"cmd", "ui.tab.state"}, {"connection", "fresh"}}).at("documents"), Json::array());
    EXPECT_TRUE(ui->editorSessions().contains(fresh->id())) << "reading the documents makes the session";
    openTabs({db, odd, lite});
    reply = call({{"cmd", "ui.tab.state"}, {"connection", "odd"}});
    // An exact match again, which also proves that the browser and local keys are absent and not
    // null.
    EXPECT_EQ(reply, (Json{{"ok", true},
                           {"name", "odd"},
                           {"workspace", ""},
                           {"kind", "postgres"},
                           {"active", false},
                           {"documents", Json::array()}}));
    RemoteBrowserSnapshot snapshot;
    snapshot.directory = QStringLiteral("/srv");
    RemoteEntry entry;
    entry.name = QStringLiteral("x.log");
    entry.path = QStringLiteral("/srv/x.log");
    entry.size = 12;
    // The zone is one hour ahead of UTC, so 10:30 must come out as 09:30Z below.
    entry.modified = QDateTime(QDate(2025, 3, 1), QTime(10, 30), QTimeZone(3600));
    snapshot.entries = {entry};
    snapshot.selectedPath = QStringLiteral("/srv/x.log");
    // Snapshots are kept by connection id. Putting one straight into the center lets the verb
    // report a browser without any panel being open.
    UIAutomationCenter::shared().remoteBrowsers.insert(db->id(), snapshot);
    reply = call({{"cmd", "ui.tab.state"}, {"connection", "DB"}, {"workspace", "team"}});
    EXPECT_EQ(reply.at("browser"), (Json{{"remoteDirectory", "/srv"},
                                         {"entries", Json::array({Json{{"name", "x.log"},
                                                                       {"path", "/srv/x.log"},
                                                                       {"isDirectory", false},
                                                                       {"size", 12},
                                                                       {"modified", "2025-03-01T09:30:00Z"}}})},
                                         {"truncated", false},
                                         {"selected", "/srv/x.log"}}));
    EXPECT_FALSE(reply.contains("local"));
    ASSERT_EQ(reply.at("documents").size(), 2u);
    EXPECT_EQ(reply.at("documents")[1].at("name"), "b.txt");
    EXPECT_EQ(reply.at("documents")[1].at("isDirty"), true);
    // The document opened last is the active one.
    EXPECT_EQ(reply.at("documents")[1].at("active"), true);
    EXPECT_EQ(reply.at("documents")[0].at("active"), false);

    // ui.tab.open: an open tab is not doubled; a local folder opens nothing.
    reply = call({{"cmd", "ui.tab.open"}, {"connection", "LITE"}});
    // The reply gives the stored name and not the spelling in the request. The audit entry below
    // does the opposite.
    EXPECT_EQ(reply, (Json{{"ok", true}, {"name", "lite"}, {"kind", "sqlite"}, {"active", true}}));
    EXPECT_EQ(ui->openConnections().size(), 3);
    EXPECT_EQ(ui->activeConnectionID(), lite->id());
    reply = call({{"cmd", "ui.tab.open"}, {"connection", "folder"}});
    EXPECT_EQ(reply.value("error", ""), "folder is a local folder, which opens in the file manager rather than a tab");
    EXPECT_EQ(ui->openConnections().size(), 3);
    // A connection the window refuses (no login) is no success.
    reply = call({{"cmd", "ui.tab.open"}, {"connection", "unopened"}});
    // The default is true, so a reply without an ok key would fail here as well.
    EXPECT_EQ(reply.value("ok", true), false);
    // Just the start is compared, because a reason may follow it.
    EXPECT_EQ(reply.value("error", "").rfind("unopened cannot be opened as a tab", 0), 0u) << reply.dump();
    EXPECT_EQ(ui->openConnections().size(), 3);

    // ui.tab.select: Home in any case; a library connection without a tab.
    EXPECT_EQ(call({{"cmd", "ui.tab.select"}, {"connection", "HOME"}}).at("activeTab"), "home");
    EXPECT_FALSE(ui->activeConnectionID());
    EXPECT_EQ(call({{"cmd", "ui.tab.select"}, {"connection", "db"}}).at("activeTab"), "db");
    // Leaving the connection out means Home, unlike in the lookups, where an empty name is an
    // error.
    EXPECT_EQ(call({{"cmd", "ui.tab.select"}}).at("activeTab"), "home");
    EXPECT_EQ(call({{"cmd", "ui.tab.select"}, {"connection", "unopened"}}).value("error", ""),
              "no open tab named unopened; open it with ui.tab.open");

    // ui.tab.close: dirty documents need force.
    EXPECT_EQ(call({{"cmd", "ui.tab.close"}, {"connection", "db"}}).value("error", ""),
              "db has unsaved changes (a.txt, b.txt); pass force to discard them");
    EXPECT_EQ(ui->openConnections().size(), 3);
    EXPECT_EQ(call({{"cmd", "ui.tab.close"}, {"connection", "odd"}}).at("closed"), "odd");
    EXPECT_EQ(call({{"cmd", "ui.tab.close"}, {"connection", "lite"}}).at("closed"), "lite");
    reply = call({{"cmd", "ui.tab.close"}, {"connection", "db"}, {"force", true}});
    // Home was selected before the closing began, so it is still the active tab when the last one
    // goes.
    EXPECT_EQ(reply, (Json{{"ok", true}, {"closed", "db"}, {"activeTab", "home"}}));
    EXPECT_TRUE(ui->openConnections().isEmpty());

    // One entry per changing verb, in order; the reading verbs none.
    struct Expected {
        const char* command;
        const char* connection;
        const char* workspace;
        const char* outcome;
    };
    // Names are recorded as they were typed, so LITE stays in capitals. The workspace is empty
    // even for db, which belongs to Team, because no request named one. A null outcome marks a
    // failure whose full text is not compared.
    const Expected expected[] = {
        {"ui.tab.open", "LITE", "", "ok"},
        {"ui.tab.open", "folder", "", "folder is a local folder, which opens in the file manager rather than a tab"},
        {"ui.tab.open", "unopened", "", nullptr},
        {"ui.tab.select", "HOME", "", "ok"},
        {"ui.tab.select", "db", "", "ok"},
        {"ui.tab.select", "", "", "ok"},
        {"ui.tab.select", "unopened", "", "no open tab named unopened; open it with ui.tab.open"},
        {"ui.tab.close", "db", "", "db has unsaved changes (a.txt, b.txt); pass force to discard them"},
        {"ui.tab.close", "odd", "", "ok"},
        {"ui.tab.close", "lite", "", "ok"},
        {"ui.tab.close", "db", "", "ok"},
    };
    QList<AgentAuditEntry*> entries = audit();
    // Entries may share a time. The stable sort then keeps them in the order in which they were
    // fetched.
    std::stable_sort(entries.begin(), entries.end(), [](auto* l, auto* r) { return l->at() < r->at(); });
    // This has to stop the test on a mismatch, as the loop uses the same index for both lists.
    ASSERT_EQ(entries.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const AgentAuditEntry& e = *entries[i];
        EXPECT_EQ(e.command(), QLatin1String(expected[i].command));
        EXPECT_EQ(e.connectionName(), QLatin1String(expected[i].connection));
        EXPECT_EQ(e.workspaceName(), QLatin1String(expected[i].workspace));
        if (expected[i].outcome != nullptr) EXPECT_EQ(e.outcome(), QString::fromUtf8(expected[i].outcome));
        EXPECT_EQ(e.succeeded(), expected[i].outcome != nullptr && std::string(expected[i].outcome) == "ok");
        EXPECT_EQ(e.caller(), QStringLiteral("orvel[4242]"));
        EXPECT_EQ(e.sourceRaw(), QStringLiteral("localSocket"));
        EXPECT_EQ(e.path(), QString());
        EXPECT_GE(e.durationMS(), 0);
    }
}

// Names with a line break, a zero character or great length pass through lookup, reply, journal
// and audit entry. None of these may cut, escape or split them; only the outcome text has a length
// limit.
TEST_F(UIVerbsTest, HostileNamesAreMatchedQuotedAndStoredWhole) {
    const QString huge = QString(64 * 1024, QLatin1Char('n'));
    AppLog log;
    // The second name has a zero character in the middle. Code that handled it as a C string would
    // stop after "nul".
    const QString names[] = {QStringLiteral("line\nbreak"), QStringLiteral("nul") + QChar(0) + QStringLiteral("end"),
                             huge};
    for (const QString& name : names) {
        // The trace shows 20 characters at most, so a failure with the huge name stays readable.
        SCOPED_TRACE(name.left(20).toStdString());
        Connection* c = connection(name, ConnectionKind::postgres);
        log.lines();
        EXPECT_EQ(UITargets::findLibraryConnection(context, name.toUpper(), std::nullopt).connection, c);
        const Json open = call({{"cmd", "ui.tab.select"}, {"connection", name.toStdString()}});
        const std::string expected = "no open tab named " + name.toStdString() + "; open it with ui.tab.open";
        EXPECT_EQ(open.value("error", ""), expected);
        // One journal entry, the name in it unchanged.
        const QStringList all = log.lines();
        const QStringList lines = all.filter(QStringLiteral("control ui.tab.select "));
        // A name with a line break must still give one entry. This also guards the first() below.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("control ui.tab.select ") + name + QLatin1Char(':')));
        QList<AgentAuditEntry*> entries = audit();
        std::stable_sort(entries.begin(), entries.end(), [](auto* l, auto* r) { return l->at() < r->at(); });
        ASSERT_FALSE(entries.isEmpty());
        // Entries of earlier names are still in the store, so the newest one is taken. The name is
        // kept in full even when the outcome below is shortened.
        EXPECT_EQ(entries.last()->connectionName(), name) << "stored whole";
        const QString outcome = entries.last()->outcome();
        // The texts are plain ASCII, so bytes and characters agree. The huge name makes 18 + 65536
        // + 26 = 65580 characters, of which the first 500 are stored, followed by an ellipsis as
        // the 501st. The line break name makes 54 and is stored unchanged.
        if (expected.size() > 500)
            EXPECT_EQ(outcome, QString::fromStdString(expected).left(500) + QChar(0x2026));
        else
            EXPECT_EQ(outcome, QString::fromStdString(expected));
    }
}

}  // namespace ui_verbs_test
