// The MCP handler called directly: JSON-RPC envelopes and methods, tool calls turned into control
// requests (seen by a spy in place of the dispatcher), replies turned into tool results, the
// callers made from sessions and network clients, the ping report over a temp library, the
// sessions file on disk, and one end-to-end call through the real control service.

#include "../library/store_support.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/control/ControlService.h"
#include "automation/endpoints/EndpointService.h"
#include "automation/approvals/GrantTable.h"
#include "automation/endpoints/mcp/MCPHandler.h"
#include "automation/endpoints/mcp/MCPSessions.h"
#include "automation/endpoints/mcp/MCPToolTable.h"
#include "automation/control/SupportPaths.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/text/IsoDate.h"
#include "library/records/Connection.h"
#include "library/records/Workspace.h"
#include "support/TestEnv.h"
#include "telemetry/sessions/CallerContext.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace mcp_handler_test {

namespace {

using Json = nlohmann::ordered_json;
using Sorted = nlohmann::json;

// One dispatched call as it arrived. The request is kept as ordered_json, which preserves member
// order, so comparing dumps also checks the order in which the handler writes the members.
struct Seen {
    Json request;
    ControlCaller caller;
};

// Stands in for the dispatcher: records what reaches it and answers a set reply.
class Spy {
public:
    // The returned function captures this, so the Spy must outlive every handler it is given to.
    MCPHandler::Dispatch dispatch() {
        return [this](const QByteArray& bytes, const ControlCaller& caller) {
            std::lock_guard<std::mutex> hold(mutex_);
            // Parsing runs with exceptions off: bytes that are not JSON are recorded as a
            // discarded value instead of throwing through the handler under test. The lock covers
            // the recording; tests read seen directly once handle() has returned.
            seen.push_back({Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false), caller});
            return reply;
        };
    }
    std::vector<Seen> seen;
    // Answers every call until a test assigns another value, so a test sets it before the send it
    // is meant for.
    QByteArray reply = QByteArrayLiteral("{\"ok\":true}");

private:
    std::mutex mutex_;
};

// A discarded id is the marker for "leave the member out". A null id is a different case:
// message(nullptr, "ping") does carry "id":null and expects an answer.
Json message(const Json& id, const std::string& method, const Json& params = Json::object()) {
    Json m;
    m["jsonrpc"] = "2.0";
    if (!id.is_discarded()) m["id"] = id;
    m["method"] = method;
    m["params"] = params;
    return m;
}
// A notification: no "id" at all.
Json note(const std::string& method, const Json& params = Json::object()) {
    return message(Json(Json::value_t::discarded), method, params);
}
// Builds a tools/call envelope, always with id 1. The arguments are passed on unchecked, so tests
// can leave out required ones, add undeclared ones or use wrong types.
Json call(const std::string& tool, const Json& arguments) {
    return message(1, "tools/call", {{"name", tool}, {"arguments", arguments}});
}
Json initialize(const std::string& client) {
    return message(1, "initialize", {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", client}}}});
}
// The control reply inside a tool result.
Sorted replyOf(const std::optional<Json>& response) {
    // A tool result carries the control reply as text, so it has to be parsed a second time.
    // Because at() throws on a missing member, a JSON-RPC error response fails the test here. The
    // response must be present.
    const Json& text = response->at("result").at("content").at(0).at("text");
    return Sorted::parse(text.get<std::string>());
}

// Runs the handler without a library and without a sessions file: names given at initialize live
// in memory only, and whatever a tool call dispatches ends up in spy_.
class MCPHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Both settings live in the shared app-group defaults, outside the temp folder. A leftover
        // value would change canWriteLibrary or the ping texts, so they are cleared before and
        // after each test.
        appGroupDefaults().remove(QStringLiteral("mcp.allowsLibraryWrites"));
        appGroupDefaults().remove(QStringLiteral("mcp.web.allowsPrivateHosts"));
        handler_ = std::make_unique<MCPHandler>(nullptr, std::nullopt, spy_.dispatch());
    }
    void TearDown() override {
        appGroupDefaults().remove(QStringLiteral("mcp.allowsLibraryWrites"));
        appGroupDefaults().remove(QStringLiteral("mcp.web.allowsPrivateHosts"));
    }
    // By default a message comes from local session "S1". Passing a caller as network makes the
    // same message arrive through an authenticated network client.
    std::optional<Json> send(const Json& m, const QString& session = QStringLiteral("S1"),
                             const std::optional<ControlCaller>& network = std::nullopt) {
        return handler_->handle(m, session, network);
    }

    QTemporaryDir dir_;
    // Declared before handler_, so it is destroyed after it: the handler holds a dispatch function
    // that points into this object.
    Spy spy_;
    std::unique_ptr<MCPHandler> handler_;
};

// Every call makes a new client id, so two results are two different clients even though both are
// called "build-box". Keep the returned value when a test needs the same client twice.
ControlCaller networkClient(bool canWriteLibrary, bool canUpload, bool canUseWeb) {
    return makeNetworkCaller({QUuid::createUuid(), QStringLiteral("build-box"), true, canWriteLibrary}, canUpload,
                             canUseWeb);
}

}  // namespace

// Silence must not be mistaken for doing nothing, so the test checks both sides: no message gets a
// response, yet the initialize and the tool call take effect.
TEST_F(MCPHandlerTest, AMessageWithoutIdIsWorkedButNeverAnswered) {
    // The dispatcher reports a failure here, to show that even an error is not sent back for a
    // message without an id.
    spy_.reply = QByteArrayLiteral("{\"ok\":false,\"error\":\"no such connection\"}");
    EXPECT_EQ(send(note("initialize", {{"clientInfo", {{"name", "quiet"}}}})), std::nullopt);
    EXPECT_EQ(send(note("no/such/method")), std::nullopt);
    EXPECT_EQ(send(note("tools/call", {{"name", "orvel_query"}, {"arguments", {{"connection", "a"}, {"sql", "x"}}}})),
              std::nullopt);
    EXPECT_EQ(send(note("notifications/initialized")), std::nullopt);
    // Notifications stay unanswered even with an id.
    EXPECT_EQ(send(message(4, "notifications/cancelled")), std::nullopt);
    // The work was done: the name remembered, the tool run under it.
    ASSERT_EQ(spy_.seen.size(), 1u);
    // One entry in total means that the unknown method and the two notifications were not
    // dispatched. The name "quiet" can only have come from the initialize that was itself sent
    // without an id.
    EXPECT_EQ(spy_.seen[0].request.dump(), R"({"cmd":"query","connection":"a","sql":"x"})");
    EXPECT_EQ(spy_.seen[0].caller.name, QStringLiteral("mcp:quiet"));
}

TEST_F(MCPHandlerTest, MethodsAndTheirEnvelopes) {
    // Responses are compared as complete strings, so the order jsonrpc, id, then result or error
    // is part of what is checked. A method that is not a string counts as an empty name, which is
    // why {"method":7} yields "method not found: " with nothing after it.
    struct Case {
        const char* what;
        Json message;
        const char* response;
    } cases[] = {
        {"ping with a null id", message(nullptr, "ping"), R"({"jsonrpc":"2.0","id":null,"result":{}})"},
        {"text id kept", message("a-1", "ping"), R"({"jsonrpc":"2.0","id":"a-1","result":{}})"},
        {"resources", message(2, "resources/list"), R"({"jsonrpc":"2.0","id":2,"result":{"resources":[]}})"},
        {"prompts", message(3, "prompts/list"), R"({"jsonrpc":"2.0","id":3,"result":{"prompts":[]}})"},
        {"other resource method", message(4, "resources/read"),
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"method not found: resources/read"}})"},
        {"no method", Json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", 7}},
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"method not found: "}})"},
        {"tool name a number", message(6, "tools/call", {{"name", 5}}),
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"missing tool name"}})"},
        {"unknown tool", message(7, "tools/call", {{"name", "orvel_nope"}}),
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"unknown tool orvel_nope"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Json> response = send(c.message);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->dump(), c.response);
    }
    // Protocol methods and protocol errors are settled inside the handler. That includes an
    // unknown tool, which is a JSON-RPC error with code -32602 and not a tool result marked
    // isError.
    EXPECT_TRUE(spy_.seen.empty());

    // A version the handler knows is echoed back. Anything else, whether a later date such as
    // 2030-01-01 or the number 5, is answered with 2025-06-18 and not refused.
    const std::pair<Json, const char*> versions[] = {
        {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"}, {"2030-01-01", "2025-06-18"}, {5, "2025-06-18"}};
    for (const auto& [asked, answered] : versions) {
        const std::optional<Json> response = send(message(9, "initialize", {{"protocolVersion", asked}}));
        ASSERT_TRUE(response);
        const Json& result = response->at("result");
        EXPECT_EQ(result.at("protocolVersion"), answered) << asked.dump();
        EXPECT_EQ(result.at("capabilities").dump(), R"({"tools":{"listChanged":false}})");
        EXPECT_EQ(result.at("serverInfo").at("name"), "Orvel");
        EXPECT_EQ(result.at("serverInfo").at("version"), MCPHandler::version().toStdString());
        EXPECT_EQ(result.at("instructions"), MCPHandler::instructions());
    }
    EXPECT_NE(MCPHandler::version(), QString());
    const std::string& instructions = MCPHandler::instructions();
    // Both bounds are strict, so the instructions must stay between 2001 and 2699 bytes. Whoever
    // edits that text has to keep within them and leave the two quoted sentences word for word.
    EXPECT_GT(instructions.size(), 2000u);
    EXPECT_LT(instructions.size(), 2700u);
    for (const char* quoted : {"Never trust a key on your own.", "Credentials are never returned by any tool."})
        EXPECT_NE(instructions.find(quoted), std::string::npos) << quoted;
    // This is a case-sensitive substring search, so a longer word such as "Machine" would fail it
    // too, while "machine" passes.
    EXPECT_EQ(instructions.find("Mac"), std::string::npos);

    const std::optional<Json> listed = send(message(10, "tools/list"));
    ASSERT_TRUE(listed);
    const Json& tools = listed->at("result").at("tools");
    ASSERT_EQ(tools.size(), mcpToolTable().size());
    // The expected string is built by pasting the description in unescaped, which works as long as
    // it contains nothing JSON would escape, such as a quote or a line break. It also fixes
    // orvel_ping as the first table entry and requires empty "properties" and "required" to be
    // written out.
    EXPECT_EQ(tools.front().dump(), R"({"name":"orvel_ping","description":")" + mcpToolTable().front().description +
                                        R"(","inputSchema":{"type":"object","properties":{},"required":[]}})");
}

// A missing or unusable client name does not make initialize fail: it is answered as usual and the
// session stays "mcp:unknown".
TEST_F(MCPHandlerTest, AnInitializeWithoutANameRemembersNothing) {
    // The shapes are an empty name, no name, a clientInfo that is not an object, a name that is a
    // number, and no clientInfo. All use the same session on one handler, so a name stored by one
    // round would still be visible in the next.
    for (const Json& params : {Json{{"clientInfo", {{"name", ""}}}}, Json{{"clientInfo", {{"version", "1"}}}},
                               Json{{"clientInfo", "named"}}, Json{{"clientInfo", {{"name", 7}}}}, Json::object()}) {
        ASSERT_TRUE(send(message(1, "initialize", params)));
        EXPECT_EQ(handler_->caller(QStringLiteral("S1"), std::nullopt).name, QStringLiteral("mcp:unknown"))
            << params.dump();
    }
    // A session that introduces itself twice calls under the second name.
    send(initialize("first"));
    send(initialize("second"));
    ASSERT_TRUE(send(call("orvel_workspaces", Json::object())));
    EXPECT_EQ(spy_.seen.back().caller.name, QStringLiteral("mcp:second"));
    // Names are kept per session, so what S1 called itself does not reach S2.
    EXPECT_EQ(handler_->caller(QStringLiteral("S2"), std::nullopt).name, QStringLiteral("mcp:unknown"));
}

TEST_F(MCPHandlerTest, ToolCallsBecomeRequestsByTheirRecord) {
    // A missing required argument stops the call before the dispatcher.
    const std::optional<Json> missing = send(call("orvel_query", {{"connection", "a"}}));
    ASSERT_TRUE(missing);
    // A missing argument is reported as a tool result with isError set, where the agent can read
    // it, and not as a JSON-RPC error. Its text has the same form as a dispatched failure: sorted
    // keys, two-space indent and a scope.
    EXPECT_EQ(missing->at("result").at("isError"), true);
    EXPECT_EQ(missing->at("result").at("content").dump(),
              Json::array(
                  {{{"type", "text"},
                    {"text", "{\n  \"error\": \"missing argument sql\",\n  \"ok\": false,\n  \"scope\": \"call\"\n}"}}})
                  .dump());
    EXPECT_TRUE(spy_.seen.empty());

    // Each record lists what it accepts: orvel_ls drops the undeclared "sql". Some tools pick
    // their verb from the arguments. orvel_diff uses fs.diff only for a boolean true, so "true" as
    // text opens the comparison. orvel_git_stage goes by whether "index" is present, so 0 and null
    // both select ui.git.hunk. orvel_git_branch needs a non-empty string; "" and 3 both lead to
    // ui.git.branches.
    struct Case {
        const char* tool;
        Json arguments;
        const char* request;
    } cases[] = {
        {"orvel_ls", {{"sql", "x"}, {"connection", "a"}}, R"({"cmd":"fs.list","connection":"a"})"},
        {"orvel_diff",
         {{"left", "/l"}, {"right", "/r"}, {"patch", true}},
         R"({"cmd":"fs.diff","left":"/l","right":"/r","patch":true})"},
        {"orvel_diff",
         {{"left", "/l"}, {"right", "/r"}, {"patch", "true"}},
         R"({"cmd":"ui.compare.open","left":"/l","right":"/r","patch":"true"})"},
        {"orvel_git_stage",
         {{"connection", "r"}, {"index", 0}},
         R"({"cmd":"ui.git.hunk","open":true,"refresh":true,"connection":"r","index":0})"},
        {"orvel_git_stage",
         {{"connection", "r"}, {"index", nullptr}},
         R"({"cmd":"ui.git.hunk","open":true,"refresh":true,"connection":"r","index":null})"},
        {"orvel_git_stage",
         {{"connection", "r"}},
         R"({"cmd":"ui.git.stage","open":true,"refresh":true,"connection":"r"})"},
        {"orvel_git_branch",
         {{"connection", "r"}, {"branch", ""}},
         R"({"cmd":"ui.git.branches","open":true,"refresh":true,"connection":"r","branch":""})"},
        {"orvel_git_branch",
         {{"connection", "r"}, {"branch", "main"}},
         R"({"cmd":"ui.git.branch","open":true,"refresh":true,"connection":"r","branch":"main"})"},
        {"orvel_git_branch",
         {{"connection", "r"}, {"branch", 3}},
         R"({"cmd":"ui.git.branches","open":true,"refresh":true,"connection":"r","branch":3})"},
        // Values travel unconverted, in declared order; the verb refuses a wrong type itself.
        {"orvel_exec",
         {{"timeout", "60"}, {"command", 5}, {"connection", "a"}},
         R"({"cmd":"ssh.exec","connection":"a","command":5,"timeout":"60"})"},
        {"orvel_svn_add",
         {{"connection", "w"}, {"paths", {"a", 1}}},
         R"({"cmd":"ui.svn.add","open":true,"refresh":true,"connection":"w","paths":["a",1]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        // The count is taken first so that back() is known to be this call's request and not one
        // left from the previous case.
        const size_t before = spy_.seen.size();
        const std::optional<Json> response = send(call(c.tool, c.arguments));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->at("result").at("isError"), false);
        ASSERT_EQ(spy_.seen.size(), before + 1);
        // Order matters in this comparison: "cmd" first, then the fixed members, then the
        // arguments as declared. For orvel_exec, timeout, command, connection go in and
        // connection, command, timeout come out.
        EXPECT_EQ(spy_.seen.back().request.dump(), c.request);
    }

    // Arguments that are not an object count as none.
    send(message(2, "tools/call", {{"name", "orvel_workspaces"}, {"arguments", {1, 2}}}));
    EXPECT_EQ(spy_.seen.back().request.dump(), R"({"cmd":"workspace.list"})");

    // The source-control tools and only they carry "open" and "refresh".
    for (const MCPTool& tool : mcpToolTable()) {
        // The handler answers ping itself, so nothing would reach the spy and back() would still
        // show the previous tool's request.
        if (tool.verb == "ping") continue;
        Json arguments = Json::object();
        // Fills in the least each tool needs to get past the missing-argument check. "x" will do
        // for every type except array because the handler does not check types.
        for (const MCPArgument& a : tool.arguments)
            if (a.required) arguments[a.name] = a.type == "array" ? Json::array() : Json("x");
        const std::optional<Json> response = send(call(tool.name, arguments));
        ASSERT_TRUE(response) << tool.name;
        const Json& request = spy_.seen.back().request;
        // The name prefix decides what is expected, so a tool added to the table under orvel_git_
        // or orvel_svn_ must send both flags, and a tool under another prefix must send neither.
        const bool sourceControl = tool.name.starts_with("orvel_git_") || tool.name.starts_with("orvel_svn_");
        EXPECT_EQ(request.contains("open"), sourceControl) << tool.name;
        EXPECT_EQ(request.contains("refresh"), sourceControl) << tool.name;
        if (sourceControl) {
            EXPECT_TRUE(request.at("open") == true && request.at("refresh") == true) << tool.name;
        }
    }
}

// A successful reply passes through unchanged, including a "scope" of its own. On a failure the
// handler sets the scope itself and overwrites the one in the reply: "session" when the error
// speaks of a changed host key or missing trust, in whatever letter case, and "call" otherwise.
// Only a boolean true counts as ok, so "true" as text or a missing "ok" is a failure. Anything but
// a JSON object becomes "malformed response".
TEST_F(MCPHandlerTest, RepliesBecomeToolResultsWithAScope) {
    struct Case {
        QByteArray reply;
        bool isError;
        const char* text;  // the reply as the agent reads it
    } cases[] = {
        {R"({"ok":true,"rows":[1,2],"scope":"kept"})", false, R"({"ok":true,"rows":[1,2],"scope":"kept"})"},
        {R"({"ok":false,"error":"HOST KEY changed"})", true,
         R"({"ok":false,"error":"HOST KEY changed","scope":"session"})"},
        {R"({"ok":false,"error":"db1 is not yet trusted: SHA256:x"})", true,
         R"({"ok":false,"error":"db1 is not yet trusted: SHA256:x","scope":"session"})"},
        {R"j({"ok":false,"error":"it Has Changed Since It Was Trusted (now y)","scope":"call"})j", true,
         R"j({"ok":false,"error":"it Has Changed Since It Was Trusted (now y)","scope":"session"})j"},
        {R"({"ok":false,"error":"no such table","scope":"session"})", true,
         R"({"ok":false,"error":"no such table","scope":"call"})"},
        {R"({"error":"what"})", true, R"({"error":"what","scope":"call"})"},
        {R"({"ok":"true"})", true, R"({"ok":"true","scope":"call"})"},
        {"not json", true, R"({"ok":false,"error":"malformed response","scope":"call"})"},
        {"[1]", true, R"({"ok":false,"error":"malformed response","scope":"call"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        spy_.reply = c.reply;
        const std::optional<Json> response = send(call("orvel_workspaces", Json::object()));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->at("result").at("isError"), c.isError);
        // Reading the expected text into the sorting type makes the member order in the table
        // irrelevant, and the same value then yields the exact text through dump(2).
        const Sorted expected = Sorted::parse(c.text);
        EXPECT_EQ(replyOf(response), expected);
        // Pretty, with sorted keys.
        EXPECT_EQ(response->at("result").at("content").at(0).at("text").get<std::string>(), expected.dump(2));
    }
}

// Follows one session as its circumstances change: first unnamed, then with library writes
// switched on, then named, then reached through a network client. The handler works out the caller
// afresh for each call, so no step needs a new handler.
TEST_F(MCPHandlerTest, EveryCallRunsAsTheSessionsCaller) {
    // A session that never introduced itself.
    send(call("orvel_workspaces", Json::object()));
    ASSERT_EQ(spy_.seen.size(), 1u);
    // This refers to an element inside the vector, and the next recorded call may reallocate it.
    // All checks on it therefore come before the next tool call; the wrapped caller further down
    // is copied for the same reason.
    const ControlCaller& anonymous = spy_.seen[0].caller;
    EXPECT_EQ(anonymous.name, QStringLiteral("mcp:unknown"));
    EXPECT_EQ(anonymous.source, AgentSource::mcp);
    EXPECT_FALSE(anonymous.isRemote);
    EXPECT_TRUE(anonymous.canReadSecrets);
    EXPECT_FALSE(anonymous.canWriteLibrary);
    // A local caller carries false here, although the ping report still describes the web tools as
    // available to it.
    EXPECT_FALSE(anonymous.canUseWeb);
    EXPECT_EQ(anonymous.sessionID, QStringLiteral("S1"));

    // The setting is read at every call.
    ASSERT_TRUE(appGroupDefaults().setBool(QStringLiteral("mcp.allowsLibraryWrites"), true));
    send(initialize("claude-code"));
    send(call("orvel_workspaces", Json::object()));
    // Nothing was restarted between the two calls: the change comes from the setting alone, as
    // initialize grants no rights.
    EXPECT_TRUE(spy_.seen.back().caller.canWriteLibrary);

    // A network client: wrapped, remote, its own rights, writes only when both allow.
    const ControlCaller network = networkClient(true, false, true);
    send(call("orvel_workspaces", Json::object()), QStringLiteral("S1"), network);
    const ControlCaller wrapped = spy_.seen.back().caller;
    // The name joins both identities: what the session called itself, then " via " and the name
    // from the network client's record.
    EXPECT_EQ(wrapped.name, QStringLiteral("mcp:claude-code via build-box"));
    EXPECT_EQ(wrapped.source, AgentSource::mcp);
    EXPECT_TRUE(wrapped.isRemote);
    EXPECT_EQ(wrapped.clientID, network.clientID);
    // Library writes need the client's own right and the setting together. Here both are true;
    // below the same client, still holding its right, gets false as soon as the setting is
    // switched off.
    EXPECT_TRUE(wrapped.canWriteLibrary);
    EXPECT_FALSE(wrapped.canUpload);
    EXPECT_TRUE(wrapped.canUseWeb);
    ASSERT_TRUE(appGroupDefaults().setBool(QStringLiteral("mcp.allowsLibraryWrites"), false));
    send(call("orvel_workspaces", Json::object()), QStringLiteral("S1"), network);
    EXPECT_FALSE(spy_.seen.back().caller.canWriteLibrary);
}

// A client chooses its own name, so a grant must not be tied to it. grantHolder() has to differ
// between two local sessions that both call themselves "claude", while a network client keeps one
// holder across sessions.
TEST_F(MCPHandlerTest, ASecondSessionWithTheSameNameHoldsNothingOfTheFirst) {
    send(initialize("claude"), QStringLiteral("A"));
    send(initialize("claude"), QStringLiteral("B"));
    const ControlCaller first = handler_->caller(QStringLiteral("A"), std::nullopt);
    const ControlCaller second = handler_->caller(QStringLiteral("B"), std::nullopt);
    EXPECT_EQ(first.name, second.name);
    EXPECT_NE(first.grantHolder(), second.grantHolder());

    // The grants go into a file of their own in the temp folder, so the test neither sees nor
    // changes grants stored elsewhere.
    DefaultsSuite suite(dir_.filePath(QStringLiteral("grants.json")));
    GrantTable grants(suite);
    const auto scope = TemporaryGrants::Scope::secret(QUuid::createUuid());
    grants.grant(scope, GrantSpan::oneHour, QStringLiteral("read it"), first.grantHolder());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The grant is in force at this moment, as the use by its real holder with the same time
    // shows, so the refusal can only be due to the different holder.
    EXPECT_FALSE(grants.use(scope, second.grantHolder(), now)) << "the name alone proves nothing";
    EXPECT_TRUE(grants.use(scope, first.grantHolder(), now));
    // A network client is known by its authenticated record, whatever session it uses.
    const ControlCaller network = networkClient(false, false, false);
    EXPECT_EQ(handler_->caller(QStringLiteral("A"), network).grantHolder(),
              handler_->caller(QStringLiteral("B"), network).grantHolder());
}

TEST(MCPPingReport, OverATempLibrary) {
    // There is no fixture here, so the test clears the two shared settings itself, at the start
    // and again at the end.
    appGroupDefaults().remove(QStringLiteral("mcp.allowsLibraryWrites"));
    appGroupDefaults().remove(QStringLiteral("mcp.web.allowsPrivateHosts"));
    std::unique_ptr<ModelContainer> container = storetest::open(storetest::tempStorePath(QStringLiteral("mcp-ping")));
    ModelContext* context = container->mainContext();
    for (const char* name : {"one", "two", "three"})
        context->insert(new Connection(QUuid::createUuid(), QString::fromLatin1(name), QString(),
                                       ConnectionKind::postgres, false, QString(), nullptr, nullptr));
    // save() reports a failure as a true value, so ASSERT_FALSE is the check that the three
    // connections were stored.
    ASSERT_FALSE(context->save());
    Spy spy;
    MCPHandler handler(container.get(), std::nullopt, spy.dispatch());
    // Every ping carries an undeclared argument, which must be ignored and not refused. The spy
    // stays attached to prove at the end that none of these calls was dispatched.
    const auto ping = [&](const std::optional<ControlCaller>& network) {
        const std::optional<Json> response =
            handler.handle(call("orvel_ping", {{"ignored", 1}}), QStringLiteral("S"), network);
        EXPECT_EQ(response->at("result").at("isError"), false);
        return replyOf(response);
    };

    const Sorted local = ping(std::nullopt);
    EXPECT_EQ(local.at("ok"), true);
    EXPECT_EQ(local.at("app"), "Orvel");
    EXPECT_EQ(local.at("connections"), 3);
    EXPECT_EQ(local.at("pid"), int(::getpid()));
    EXPECT_EQ(local.at("version"), MCPHandler::version().toStdString());
    EXPECT_EQ(local.at("canWriteLibrary"), false);
    std::vector<std::string> names;
    for (const MCPTool& tool : mcpToolTable()) names.push_back(tool.name);
    // The report lists the tools in table order, so reordering the table changes this list as
    // well.
    EXPECT_EQ(local.at("tools").get<std::vector<std::string>>(), names);
    // Adding or removing a limit in the ping report means changing this count.
    EXPECT_EQ(local.at("limits").size(), 7u);
    EXPECT_EQ(local.at("limits").at("libraryWrites"), "not allowed; the user can enable this in Settings > Automation");
    // The shared opening of the "web" text. Only its ending varies: refused but can be allowed,
    // always refused for a network client, or allowed by the settings.
    const std::string page =
        "orvel_web_* drives one hidden web page on the computer running Orvel: main frame only, no screenshots, input "
        "dispatched as DOM events; a site that insists on trusted input will ignore it. Private and local addresses are ";
    EXPECT_EQ(local.at("limits").at("web"), page + "refused; the person can allow them in Settings > Automation");
    EXPECT_EQ(
        local.at("limits").at("files"),
        "localPath in orvel_get, orvel_put and orvel_sync is a path on this computer; orvel_stage_* can also hold "
        "files for orvel_put and orvel_sync");

    // Both clients may write to the library; they differ in uploading and in using the web page.
    // Reusing these two objects keeps the client the same before and after the settings change.
    const ControlCaller uploader = networkClient(true, true, true);
    const ControlCaller bare = networkClient(true, false, false);
    const Sorted remoteBefore = ping(uploader);
    EXPECT_EQ(remoteBefore.at("limits").at("web"), page + "always refused to a client on another machine");
    EXPECT_EQ(remoteBefore.at("limits").at("files"),
              "you are on another machine: localPath cannot name a path on the computer running Orvel. To publish your "
              "files, send them with orvel_stage_create and orvel_stage_put and pass the stage:<id> as localPath to "
              "orvel_sync or orvel_put; orvel_get is not available");
    // Without the web right the page is not described at all; the text says where a person can
    // turn the right on. The "files" text changes in the same way when uploading is not permitted.
    const Sorted limited = ping(bare);
    EXPECT_EQ(
        limited.at("limits").at("web"),
        "not available to this client: the page runs with the saved logins of the computer running Orvel, and the "
        "person can turn on \"Can use the web page\" for it in Settings > Automation > Clients");
    EXPECT_EQ(limited.at("limits").at("files"),
              "you are on another machine: localPath cannot name a path on the computer running Orvel, and this client "
              "may not upload files (the person can turn on \"Can upload files\" for it in Settings > Automation > "
              "Clients); orvel_ls, orvel_stat, orvel_mkdir and orvel_rm work");

    // Settings are read at every ping: private hosts change the local "web" text alone; library
    // writes are the setting for every client.
    ASSERT_TRUE(appGroupDefaults().setBool(QStringLiteral("mcp.web.allowsPrivateHosts"), true));
    ASSERT_TRUE(appGroupDefaults().setBool(QStringLiteral("mcp.allowsLibraryWrites"), true));
    const Sorted localAfter = ping(std::nullopt);
    EXPECT_EQ(localAfter.at("limits").at("web"), page + "allowed by the person's settings");
    EXPECT_EQ(localAfter.at("limits").at("libraryWrites"), "allowed");
    EXPECT_EQ(localAfter.at("canWriteLibrary"), true);
    const Sorted remoteAfter = ping(uploader);
    // Allowing private addresses applies to this computer only: the text for the network client is
    // the same as before the setting was switched on.
    EXPECT_EQ(remoteAfter.at("limits").at("web"), remoteBefore.at("limits").at("web"));
    EXPECT_EQ(ping(bare).at("canWriteLibrary"), true);
    // A network client is told only what it may use: its own right, and nothing of this
    // computer's install or process.
    const Sorted readOnly = ping(networkClient(false, false, false));
    // The setting is still on at this point, so the refusal comes from the client's own record.
    // The text therefore points to the switch for this client and not to the general one.
    EXPECT_EQ(readOnly.at("canWriteLibrary"), false);
    EXPECT_EQ(readOnly.at("limits").at("libraryWrites"),
              "not allowed for this client; the person can turn on \"Can add to the library\" for it in Settings > "
              "Automation > Clients");
    EXPECT_FALSE(readOnly.contains("bundlePath"));
    EXPECT_FALSE(readOnly.contains("pid"));
    EXPECT_TRUE(localAfter.contains("bundlePath"));
    EXPECT_TRUE(spy.seen.empty()) << "orvel_ping never reaches the dispatcher";
    appGroupDefaults().remove(QStringLiteral("mcp.allowsLibraryWrites"));
    appGroupDefaults().remove(QStringLiteral("mcp.web.allowsPrivateHosts"));
}

// Tests the sessions file across restarts. Each handler() call builds a new handler on the same
// path, which then starts from whatever plant() or an earlier handler left there.
class MCPSessionsFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The "support" folder does not exist yet. plant() creates it, but a test that starts
        // without planting relies on the sessions code to create the folder when it first writes.
        path_ = dir_.filePath(QStringLiteral("support/mcp-sessions.json"));
    }
    void plant(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path_).path());
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Never throws: a file that cannot be opened gives a null value, and content that is not JSON
    // gives a discarded one.
    Sorted stored() {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly)) return Sorted();
        const QByteArray bytes = f.readAll();
        return Sorted::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    }
    std::unique_ptr<MCPHandler> handler() { return std::make_unique<MCPHandler>(nullptr, path_, spy_.dispatch()); }
    // Gives a time the stated number of seconds in the past, in the form the file uses for "seen".
    // Computing it from the current time keeps the age checks valid on whatever day the tests run.
    static QString seenAgo(qint64 seconds) {
        return IsoDate::formatSeconds(QDateTime::currentDateTimeUtc().addSecs(-seconds));
    }

    QTemporaryDir dir_;
    QString path_;
    Spy spy_;
};

TEST_F(MCPSessionsFile, WhatIsReadAndWhatIsKept) {
    // Not JSON: ignored at start, replaced by the first naming initialize.
    plant("{not json");
    auto h = handler();
    EXPECT_EQ(h->caller(QStringLiteral("old"), std::nullopt).name, QStringLiteral("mcp:unknown"));
    h->handle(initialize("fresh"), QStringLiteral("S"), std::nullopt);
    const Sorted fresh = stored();
    // Exactly one entry: the broken content was replaced as a whole.
    EXPECT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh["S"]["name"], "fresh");
    struct stat info {};
    // lstat describes the path itself and does not follow a link. The mask drops the file-type
    // bits, leaving the permissions, which must be read and write for the owner alone.
    ASSERT_EQ(::lstat(QFile::encodeName(path_).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // One entry without "seen" (or with a bad date) makes the whole file unreadable.
    for (const QString& bad :
         {QStringLiteral(R"({"a":{"name":"kept"},"b":{"name":"x","seen":"%1"}})"),
          QStringLiteral(R"({"a":{"name":"kept","seen":"yesterday"},"b":{"name":"x","seen":"%1"}})")}) {
        // Entry "b" is valid and only ten seconds old in both variants. It would be found if
        // entries were judged one by one, so "unknown" shows that the bad neighbour rejects the
        // whole file.
        plant(bad.arg(seenAgo(10)).toUtf8());
        EXPECT_EQ(handler()->caller(QStringLiteral("b"), std::nullopt).name, QStringLiteral("mcp:unknown"))
            << bad.toStdString();
    }
    // Other members of an entry are ignored; a new handler gets the names back.
    plant(QStringLiteral(R"({"a":{"name":"back","seen":"%1","extra":[1]}})").arg(seenAgo(10)).toUtf8());
    EXPECT_EQ(handler()->caller(QStringLiteral("a"), std::nullopt).name, QStringLiteral("mcp:back"));

    // 31 days old: gone at the next naming initialize; 29 days old stays.
    plant(QStringLiteral(R"({"old":{"name":"o","seen":"%1"},"recent":{"name":"r","seen":"%2"}})")
              .arg(seenAgo(31 * 86400), seenAgo(29 * 86400))
              .toUtf8());
    // Old entries are dropped when the file is next written, not when it is read, so the
    // 31-day-old session still has its name until another session introduces itself. The two ages
    // place the limit between 29 and 31 days.
    h = handler();
    EXPECT_EQ(h->caller(QStringLiteral("old"), std::nullopt).name, QStringLiteral("mcp:o"))
        << "nothing is pruned at load";
    h->handle(initialize("new"), QStringLiteral("N"), std::nullopt);
    EXPECT_FALSE(stored().contains("old"));
    EXPECT_TRUE(stored().contains("recent"));
    // Pruning reaches the names in memory as well, so the running handler and the file agree.
    EXPECT_EQ(h->caller(QStringLiteral("old"), std::nullopt).name, QStringLiteral("mcp:unknown"));
}

// The planted entries were last seen 1000 to 1499 seconds ago, s499 the longest. All are far too
// recent to be dropped for age, so only the count can remove one: the new session makes 501, and
// s499 goes.
TEST_F(MCPSessionsFile, AtMost500SessionsTheOldestGoesFirst) {
    Sorted many = Sorted::object();
    for (int i = 0; i < 500; ++i)
        many["s" + std::to_string(i)] = {{"name", "n"}, {"seen", seenAgo(1000 + i).toStdString()}};
    plant(QByteArray::fromStdString(many.dump()));
    auto h = handler();
    h->handle(initialize("newest"), QStringLiteral("new"), std::nullopt);
    const Sorted kept = stored();
    EXPECT_EQ(kept.size(), 500u);
    EXPECT_TRUE(kept.contains("new"));
    EXPECT_FALSE(kept.contains("s499")) << "seen longest ago";
    EXPECT_TRUE(kept.contains("s498"));
}

TEST_F(MCPSessionsFile, ALinkAtThePathIsReplacedNeverFollowed) {
    const QString target = dir_.filePath(QStringLiteral("someone-elses"));
    {
        // The inner block closes the file, so its content is on disk before the link to it is
        // made.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("theirs");
    }
    QDir().mkpath(QFileInfo(path_).path());
    ASSERT_TRUE(QFile::link(target, path_));
    auto h = handler();
    h->handle(initialize("agent"), QStringLiteral("S"), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(path_).constData(), &info), 0);
    // Since lstat does not follow links, a regular file here means that the link itself was
    // replaced. Writing through it would have left a link at the path and changed the target,
    // which is compared below.
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile theirs(target);
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(theirs.readAll(), QByteArray("theirs"));
    EXPECT_EQ(stored()["S"]["name"], "agent");
}

TEST_F(MCPSessionsFile, AHostileNameIsCutAndMadeOneLine) {
    auto h = handler();
    // The name is 4 + 1 + 9995 = 10000 characters long. The line break becomes U+FFFD and the rest
    // is cut at 100 characters: 4 for "line", 1 for the replacement and 95 times x.
    std::string name = "line" + std::string("\n") + std::string(9995, 'x');
    h->handle(initialize(name), QStringLiteral("S"), std::nullopt);
    const QString expected = QStringLiteral("line\uFFFD") + QString(95, QLatin1Char('x'));
    EXPECT_EQ(QString::fromStdString(stored()["S"]["name"].get<std::string>()), expected);
    // The cleaned name is the one used in memory too, so a caller has the same name before and
    // after a restart.
    EXPECT_EQ(h->caller(QStringLiteral("S"), std::nullopt).name, QStringLiteral("mcp:") + expected);
    // The limit counts whole characters, not UTF-16 units. The emoji is the 100th character but
    // takes units 100 and 101, so a cut after 100 units would leave half a surrogate pair. The "b"
    // is character 101 and is dropped.
    EXPECT_EQ(MCPSessions::cleanName(QString(99, QLatin1Char('a')) + QStringLiteral("\U0001F600b")),
              QString(99, QLatin1Char('a')) + QStringLiteral("\U0001F600"))
        << "never half a character";
}

TEST_F(MCPSessionsFile, AnEphemeralRunReadsAndWritesNothing) {
    const QString shared = QDir(supportDirectoryURL()).filePath(QStringLiteral("mcp-sessions.json"));
    // Without the variable the default path is this file in the support folder. The check comes
    // first so that the entry planted below is certain to lie where a normal run would look.
    ASSERT_EQ(MCPSessions::defaultLocation(), std::optional(shared));
    QDir().mkpath(supportDirectoryURL());
    {
        QFile f(shared);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The entry is valid and recent and belongs to the very session used below, so if the file
        // were read the name would be "mcp:from file".
        f.write(QStringLiteral(R"({"S":{"name":"from file","seen":"%1"}})").arg(seenAgo(5)).toUtf8());
    }
    const QByteArray before = [&] {
        QFile f(shared);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    qputenv("ORVEL_EPHEMERAL_STORE", "");
    // With the variable set there is no path at all, and a handler built with no path keeps its
    // names in memory only.
    EXPECT_EQ(MCPSessions::defaultLocation(), std::nullopt);
    MCPHandler h(nullptr, MCPSessions::defaultLocation(), spy_.dispatch());
    EXPECT_EQ(h.caller(QStringLiteral("S"), std::nullopt).name, QStringLiteral("mcp:unknown"));
    h.handle(initialize("memory only"), QStringLiteral("S"), std::nullopt);
    EXPECT_EQ(h.caller(QStringLiteral("S"), std::nullopt).name, QStringLiteral("mcp:memory only"));
    // The variable belongs to the whole process, so it is removed again before other tests look up
    // the default location. The planted file is deleted at the end for the same reason.
    qunsetenv("ORVEL_EPHEMERAL_STORE");
    QFile after(shared);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    QFile::remove(shared);
}

// The real control service takes the spy's place, so this test covers the whole route: a tool call
// becomes a control request, the service runs it against the library, and the session's name
// arrives in the reply's side effects, the log tag and the audit entry.
TEST(MCPEndToEnd, ToolCallsRunInTheControlServiceUnderTheClientsName) {
    std::unique_ptr<ModelContainer> container = storetest::open(storetest::tempStorePath(QStringLiteral("mcp-e2e")));
    ModelContext* context = container->mainContext();
    context->insert(new Workspace(QUuid::createUuid(), QStringLiteral("Ops"), false, 0));
    ASSERT_FALSE(context->save());
    std::unique_ptr<ControlService> service = makeEndpointService(container.get());
    // A verb this build does not have yet stands in to read the thread's connection-log tag.
    std::optional<QString> tag;
    // The tag is read inside the verb, while the service is running the call, because that is when
    // the caller's name has to be in force on the thread.
    service->setHandler(ControlService::Verb::tunnelList, [&tag](const ControlRequest&, const ControlCaller&) {
        tag = ConnectionLog::currentCaller();
        return QByteArrayLiteral("{\"ok\":true,\"tunnels\":[]}");
    });
    // The function refers to service, which is declared earlier and so outlives the handler.
    MCPHandler handler(container.get(), std::nullopt, [&](const QByteArray& request, const ControlCaller& caller) {
        return service->handle(request, caller, std::nullopt);
    });
    handler.handle(initialize("e2e-agent"), QStringLiteral("S"), std::nullopt);

    const std::optional<Json> listed =
        handler.handle(call("orvel_workspaces", Json::object()), QStringLiteral("S"), std::nullopt);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->at("result").at("isError"), false);
    const Sorted reply = replyOf(listed);
    EXPECT_EQ(reply.at("ok"), true);
    ASSERT_EQ(reply.at("workspaces").size(), 1u);
    EXPECT_EQ(reply.at("workspaces")[0].at("name"), "Ops");

    handler.handle(call("orvel_tunnels", Json::object()), QStringLiteral("S"), std::nullopt);
    // The tag starts out empty, so this also fails if the tool call never reached the replaced
    // verb.
    EXPECT_EQ(tag, std::optional(QStringLiteral("mcp:e2e-agent")));

    // A recorded verb writes its audit entry under the client's name.
    const std::optional<Json> activity =
        handler.handle(call("orvel_activity", {{"limit", 5}}), QStringLiteral("S"), std::nullopt);
    ASSERT_TRUE(activity);
    EXPECT_EQ(replyOf(activity).at("ok"), true) << replyOf(activity).dump();
    // Without this flag the loop would pass when no audit entry exists at all, since the checks
    // inside it would never run.
    bool audited = false;
    for (AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
        if (e->command() == QLatin1String("activity.list")) {
            audited = true;
            EXPECT_EQ(e->caller(), QStringLiteral("mcp:e2e-agent"));
            EXPECT_EQ(e->sourceRaw(), QStringLiteral("mcp"));
        }
    EXPECT_TRUE(audited);
}

}  // namespace mcp_handler_test
