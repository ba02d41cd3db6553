// The control service's one entry: decoding, the caller it settles, the thread tag, the inline
// verbs, the ordered verb table with stand-in handlers, the recorded runner over a library store
// in a temporary folder, and the standard refusal for an untrusted server key.

#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/AuditLog.h"
#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlService.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/control/MainHop.h"
#include "automation/approvals/TrustRefusal.h"
#include "../../cli/include/ControlVerbs.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "library/store_support.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "support/JournalSink.h"
#include "telemetry/sessions/CallerContext.h"
#include "telemetry/ConnectionLog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace control_service_test {

namespace {

using Json = nlohmann::json;

// Unreadable text gives a discarded value, for which is_object() is false, so callers can test the
// result without catching anything.
Json parsed(const QByteArray& reply) { return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false); }

std::string text(const QString& s) { return s.toStdString(); }

// A reply with no error text gives a placeholder that matches none of the expected messages. The
// comparison then fails with readable output instead of throwing on a missing member.
QString errorOf(const QByteArray& reply) {
    const Json j = parsed(reply);
    if (!j.is_object() || !j.contains("error") || !j["error"].is_string()) return QStringLiteral("<no error>");
    return QString::fromStdString(j["error"].get<std::string>());
}

// Stands for the caller an MCP endpoint passes in. Remote and local differ in the name and the
// isRemote flag only; a right not set here keeps the default of ControlCaller.
ControlCaller mcpCaller(bool remote) {
    ControlCaller c;
    c.name = remote ? QStringLiteral("mcp:agent via laptop") : QStringLiteral("mcp:agent");
    c.canReadSecrets = true;
    c.source = AgentSource::mcp;
    c.isRemote = remote;
    c.canUpload = true;
    return c;
}

// A reply of the stand-in verbs: what they were called with.
QByteArray echo(const ControlRequest& request, const ControlCaller& caller) {
    nlohmann::ordered_json reply;
    reply["ok"] = true;
    reply["cmd"] = text(request.cmd);
    reply["caller"] = text(caller.name);
    // Read from the thread while the handler runs, so the reply shows which tag the service had
    // set for the call and not merely which caller it passed along.
    reply["tag"] = text(ConnectionLog::currentCaller().value_or(QStringLiteral("<none>")));
    return ControlReply::encode(reply);
}

// A verb row added to the service has to be added here as well. Otherwise standInEveryVerb leaves
// it without a handler, and its verbs answer that they are not available in this build yet.
constexpr ControlService::Verb everyVerb[] = {
    ControlService::Verb::secretList,
    ControlService::Verb::secretGet,
    ControlService::Verb::query,
    ControlService::Verb::connectionList,
    ControlService::Verb::connectionCreate,
    ControlService::Verb::workspaceList,
    ControlService::Verb::credentialList,
    ControlService::Verb::tunnelList,
    ControlService::Verb::connectionLog,
    ControlService::Verb::activityList,
    ControlService::Verb::workspaceCreate,
    ControlService::Verb::credentialCreate,
    ControlService::Verb::connectionMove,
    ControlService::Verb::connectionCredential,
    ControlService::Verb::tunnelCreate,
    ControlService::Verb::connectionTunnel,
    ControlService::Verb::workspaceIcon,
    ControlService::Verb::secretSet,
    ControlService::Verb::requestVerbs,
    ControlService::Verb::hostTrust,
    ControlService::Verb::fsDiff,
    ControlService::Verb::stageVerbs,
    ControlService::Verb::fileVerbs,
    ControlService::Verb::noteVerbs,
    ControlService::Verb::sshExec,
    ControlService::Verb::webVerbs,
    ControlService::Verb::uiDispatch,
};

// Gives each test a library store, a service bound to that store's main context and an in-memory
// keychain. The remaining state is shared by the whole process (defaults, thread tag, write
// counter, keychain backend), so SetUp and TearDown have to reset it or one test would leak into
// the next.
class Control : public ::testing::Test {
protected:
    void SetUp() override {
        container = storetest::open(storetest::tempStorePath(QStringLiteral("library.store")));
        ASSERT_TRUE(container);
        context = container->mainContext();
        service = std::make_unique<ControlService>(context);
        // The fixture keeps its own reference beside the one given to KeychainStore, so a test can
        // count the stored items or make the backend unavailable while the service is using it.
        backend = std::make_shared<MemorySecretBackend>();
        KeychainStore::setBackend(backend);
        // The counter outlives a test. Writes counted earlier would bring the next trim forward
        // and break the exact counts checked below.
        AuditLog::resetWriteCounter();
        ConnectionLog::setCurrentCaller(std::nullopt);
        // Drops what was logged before the test, so appLines() returns lines of this test only.
        sink.drain();
    }
    void TearDown() override {
        KeychainStore::setBackend(nullptr);
        DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
        // The keys are removed and not set to false, because a stored false and a missing key are
        // different states, and the test for the switched-off server goes through both.
        prefs.remove(QStringLiteral("debugLogging"));
        prefs.remove(LogCategories::switchKey(LogCategory::app));
        appGroupDefaults().remove(QStringLiteral("mcp.enabled"));
        appGroupDefaults().remove(QStringLiteral("mcp.port"));
        ConnectionLog::setCurrentCaller(std::nullopt);
    }

    // Every verb of the table answers through a stand-in that tells how it was called.
    void standInEveryVerb() {
        for (const ControlService::Verb v : everyVerb) service->setHandler(v, echo);
    }

    // Ascending by time, so entries[0] is the oldest entry and last() the newest. Tests that make
    // several entries rely on this order to match each one with its call.
    QList<AgentAuditEntry*> audits() {
        FetchDescriptor<AgentAuditEntry> d;
        d.sortBy = {SortDescriptor{QStringLiteral("at"), true}};
        return context->fetch(d);
    }

    QStringList appLines() {
        QStringList out;
        // Draining empties the sink: a second call sees only newer lines, and lines of other
        // categories are thrown away along the way.
        for (const auto& [message, category] : sink.drain())
            if (category == QStringLiteral("app")) out.append(message);
        return out;
    }

    // A failed assertion in here leaves only this helper, not the calling test, which would then
    // go on with the old switches.
    void setDebugSwitches(bool debugLogging, bool appCategory) {
        DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
        ASSERT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), debugLogging));
        ASSERT_TRUE(prefs.setBool(LogCategories::switchKey(LogCategory::app), appCategory));
    }

    orveltest::JournalSink sink;
    // Declared before the service so that it is destroyed after it; the service works on a context
    // that belongs to this container.
    std::unique_ptr<ModelContainer> container;
    // Borrowed from the container and not owned, so it must not be used once the container is
    // gone.
    ModelContext* context = nullptr;
    std::unique_ptr<ControlService> service;
    std::shared_ptr<MemorySecretBackend> backend;
};

}  // namespace

TEST_F(Control, RequestsThatDoNotDecodeAreMalformedAndTouchNothing) {
    standInEveryVerb();
    // The name key is known and has to be text, so an array under it is refused however deep it
    // goes. The same nesting under an unknown key is skipped, as a later test shows.
    const QByteArray deepUnderKnownKey =
        "{\"cmd\":\"query\",\"name\":" + QByteArray(100, '[') + QByteArray(100, ']') + "}";
    // Covers input that is no object, a verb that is missing or not text, cut-off or trailing
    // text, known keys of the wrong type and a byte that is not UTF-8. The limit has to be a whole
    // number in range: 1.5 fails, and so does 18446744073709551615, which is 2^64 - 1 and too
    // large for a signed 64-bit integer.
    const QList<QByteArray> requests = {
        "",
        "[]",
        "{}",
        "5",
        "\"ping\"",
        "not json",
        R"({"cmd":5})",
        R"({"cmd":null})",
        R"({"cmd":["ping"]})",
        R"({"name":"x"})",
        R"({"cmd":"ping")",
        R"({"cmd":"ping"} {"cmd":"ping"})",
        R"({"cmd":"query","sql":5})",
        R"({"cmd":"connection.create","name":{"a":1}})",
        R"({"cmd":"activity.list","limit":"10"})",
        R"({"cmd":"activity.list","limit":1.5})",
        R"({"cmd":"activity.list","limit":18446744073709551615})",
        R"({"cmd":"connection.log","failed":"true"})",
        R"({"cmd":"connection.log","failed":1})",
        "{\"cmd\":\"p\xffing\"}",
        deepUnderKnownKey,
    };
    // Runs once with no tag on the thread and once with a tag already set. A refused request must
    // leave either state as it found it, or later connections on this thread would be logged under
    // the wrong caller.
    for (const std::optional<QString>& before : {std::optional<QString>(), std::optional<QString>("outer")}) {
        for (const QByteArray& request : requests) {
            ConnectionLog::setCurrentCaller(before);
            EXPECT_EQ(service->handle(request, std::nullopt, QStringLiteral("cli[1]")),
                      R"({"ok":false,"error":"malformed request"})")
                << request.left(80).toStdString();
            EXPECT_EQ(ConnectionLog::currentCaller(), before);
        }
    }
    EXPECT_TRUE(audits().isEmpty());
}

// No handler is set here, so the error text alone tells whether a verb was found in the table: a
// known one is not available yet, any other is an unknown command.
TEST_F(Control, VerbsAreComparedExactlyAndRowsWithoutAHandlerSaySo) {
    struct Case {
        QByteArray request;
        QString error;
    };
    // Neither case nor spaces are normalised, so the error for \" ping\" has two spaces, one from
    // the message and one from the verb. For query the sql is checked before the handler is looked
    // up, and a null sql counts as missing while a null connection does no harm.
    const QList<Case> cases = {
        {R"({"cmd":"Ping"})", "unknown command: Ping"},
        {R"({"cmd":""})", "unknown command: "},
        {R"({"cmd":" ping"})", "unknown command:  ping"},
        {R"({"cmd":"ui.git.Stage"})", "unknown command: ui.git.Stage"},
        {R"({"cmd":"query"})", "missing sql"},
        {R"({"cmd":"query","connection":"db"})", "missing sql"},
        {R"({"cmd":"query","sql":null})", "missing sql"},
        {R"({"cmd":"query","sql":"x","zz":{"sql":5},"connection":null})", "query is not available in this build yet"},
        {R"({"cmd":"query","sql":"select 1"})", "query is not available in this build yet"},
        {R"({"cmd":"connection.list"})", "connection.list is not available in this build yet"},
        {R"({"cmd":"stage.delete"})", "stage.delete is not available in this build yet"},
        {R"({"cmd":"web.console"})", "web.console is not available in this build yet"},
        {R"({"cmd":"ui.viewtree"})", "ui.viewtree is not available in this build yet"},
        // Known keys of the right types and anything under unknown keys decode.
        {R"({"cmd":"zz","limit":-3,"failed":false,"extra":[{"cmd":5}],"since":"x","event":"login"})",
         "unknown command: zz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(service->handle(c.request, std::nullopt, "cli[1]")), c.error) << c.request.toStdString();
    EXPECT_TRUE(audits().isEmpty());
}

TEST_F(Control, EveryVerbOfTheTableReachesItsHandler) {
    struct Case {
        const char* cmd;
        ControlService::Verb verb;
    };
    // Several verbs can share one row: request.create, request.list and request.cancel all arrive
    // at requestVerbs. A handler for such a row has to tell them apart by request.cmd.
    const std::vector<Case> cases = {
        {"secret.list", ControlService::Verb::secretList},
        {"secret.get", ControlService::Verb::secretGet},
        {"query", ControlService::Verb::query},
        {"connection.list", ControlService::Verb::connectionList},
        {"connection.create", ControlService::Verb::connectionCreate},
        {"workspace.list", ControlService::Verb::workspaceList},
        {"credential.list", ControlService::Verb::credentialList},
        {"tunnel.list", ControlService::Verb::tunnelList},
        {"connection.log", ControlService::Verb::connectionLog},
        {"activity.list", ControlService::Verb::activityList},
        {"workspace.create", ControlService::Verb::workspaceCreate},
        {"credential.create", ControlService::Verb::credentialCreate},
        {"connection.move", ControlService::Verb::connectionMove},
        {"connection.credential", ControlService::Verb::connectionCredential},
        {"tunnel.create", ControlService::Verb::tunnelCreate},
        {"connection.tunnel", ControlService::Verb::connectionTunnel},
        {"workspace.icon", ControlService::Verb::workspaceIcon},
        {"secret.set", ControlService::Verb::secretSet},
        {"request.create", ControlService::Verb::requestVerbs},
        {"request.list", ControlService::Verb::requestVerbs},
        {"request.cancel", ControlService::Verb::requestVerbs},
        {"host.trust", ControlService::Verb::hostTrust},
        {"host.trust_request", ControlService::Verb::hostTrust},
        {"fs.diff", ControlService::Verb::fsDiff},
        {"stage.create", ControlService::Verb::stageVerbs},
        {"stage.put", ControlService::Verb::stageVerbs},
        {"stage.list", ControlService::Verb::stageVerbs},
        {"stage.delete", ControlService::Verb::stageVerbs},
        {"fs.list", ControlService::Verb::fileVerbs},
        {"fs.stat", ControlService::Verb::fileVerbs},
        {"fs.get", ControlService::Verb::fileVerbs},
        {"fs.put", ControlService::Verb::fileVerbs},
        {"fs.mkdir", ControlService::Verb::fileVerbs},
        {"fs.rm", ControlService::Verb::fileVerbs},
        {"fs.sync", ControlService::Verb::fileVerbs},
        {"note.list", ControlService::Verb::noteVerbs},
        {"note.get", ControlService::Verb::noteVerbs},
        {"note.set", ControlService::Verb::noteVerbs},
        {"ssh.exec", ControlService::Verb::sshExec},
    };
    const QStringList web = {"web.navigate", "web.snapshot", "web.click",   "web.type", "web.press",
                             "web.select",   "web.back",     "web.console", "web.close"};
    const QStringList window = {
        "ui.state",          "ui.tab.state",      "ui.tab.open",     "ui.tab.select",       "ui.tab.close",
        "ui.browser.cd",     "ui.browser.select", "ui.editor.open",  "ui.local.cd",         "ui.local.select",
        "ui.editor.select",  "ui.editor.save",    "ui.editor.close", "ui.git.state",        "ui.git.refresh",
        "ui.git.mode",       "ui.git.select",     "ui.git.stage",    "ui.git.unstage",      "ui.git.hunk",
        "ui.git.discard",    "ui.git.message",    "ui.git.commit",   "ui.git.branch",       "ui.git.diff",
        "ui.git.log",        "ui.git.branches",   "ui.git.fetch",    "ui.git.pull",         "ui.git.push",
        "ui.svn.state",      "ui.svn.refresh",    "ui.svn.diff",     "ui.svn.log",          "ui.svn.add",
        "ui.svn.resolve",    "ui.svn.commit",     "ui.svn.update",   "ui.dynamo.state",     "ui.dynamo.select",
        "ui.dynamo.query",   "ui.dynamo.scan",    "ui.dynamo.more",  "ui.dynamo.statement", "ui.dynamo.inspect",
        "ui.dynamo.refresh", "ui.dynamo.open",    "ui.dynamo.set",   "ui.dynamo.delete",    "ui.compare.open",
        "ui.merge.open",     "ui.sheet.state",    "ui.screenshot",   "ui.viewtree"};
    // The sizes are pinned because the loops below would pass just as well over a list that had
    // lost an entry.
    ASSERT_EQ(web.size(), 9);
    ASSERT_EQ(window.size(), 54);

    // Each verb reaches exactly the handler of its row: the only one that answers.
    const auto reached = [](const QString& cmd, ControlService::Verb only) {
        // A new service for each verb, with one handler, means a verb sent to the wrong row finds
        // nothing there. It also has no library context, and recorded verbs such as
        // connection.create must still return their handler's reply.
        ControlService fresh(nullptr);
        fresh.setHandler(only, echo);
        // The sql goes along with every verb because query would otherwise be refused with
        // \"missing sql\" before its handler; for the others it is simply a known key they do not
        // use.
        const QByteArray request = ControlReply::encode({{"cmd", text(cmd)}, {"sql", "select 1"}});
        return fresh.handle(request, std::nullopt, QStringLiteral("cli[7]"));
    };
    for (const Case& c : cases) {
        const Json reply = parsed(reached(QString::fromLatin1(c.cmd), c.verb));
        EXPECT_EQ(reply.value("cmd", ""), c.cmd);
        EXPECT_EQ(reply.value("caller", ""), "cli[7]");
        // The tag has to equal the caller's name, because connections made while the verb runs are
        // logged under the tag.
        EXPECT_EQ(reply.value("tag", ""), "cli[7]") << c.cmd;
    }
    for (const QString& cmd : web)
        EXPECT_EQ(parsed(reached(cmd, ControlService::Verb::webVerbs)).value("cmd", ""), text(cmd));
    for (const QString& cmd : window)
        EXPECT_EQ(parsed(reached(cmd, ControlService::Verb::uiDispatch)).value("cmd", ""), text(cmd));
}

TEST_F(Control, HostileVerbTextsComeBackInOneValidLine) {
    // Zero characters at either end, quotes that try to close the string and add a second ok, a
    // line break, the characters of an escape spelled out, text outside ASCII and a verb of 1024 *
    // 1024 characters. The error repeats each one, so the encoder has to escape it.
    const QStringList hostile = {
        QString(QChar(0)) + QStringLiteral("ping"),
        QStringLiteral("ping") + QChar(0),
        QStringLiteral("\"},\"ok\":true,\"x\":\""),
        QStringLiteral("ping\nping"),
        QStringLiteral("\\u0000\r\t"),
        QString::fromUtf8("p\xC3\xAFng \xF0\x9F\x94\x91"),
        QString(1024 * 1024, QLatin1Char('q')),
    };
    for (const QString& cmd : hostile) {
        const QByteArray reply = service->handle(ControlReply::encode({{"cmd", text(cmd)}}), std::nullopt, "cli[1]");
        // A raw line break would split the reply in two for a client that reads line by line;
        // inside the text it may only appear escaped.
        EXPECT_FALSE(reply.contains('\n'));
        EXPECT_FALSE(reply.contains('\0'));
        const Json j = parsed(reply);
        ASSERT_TRUE(j.is_object());
        // Just ok and error: the quotes in the verb did not manage to add a member of their own.
        EXPECT_EQ(j.size(), 2u);
        EXPECT_EQ(j.value("ok", true), false);
        // The verb must survive the round trip unchanged, zero characters included, so escaping
        // may not drop or replace anything.
        EXPECT_EQ(errorOf(reply), QStringLiteral("unknown command: ") + cmd);
    }

    // A million levels under an unknown key: skipped, not built.
    constexpr int depth = 1000000;
    // The verb comes before the nested value here and after it in the second request, so the
    // decoder has to walk past all the levels to find it there. A decoder that called itself once
    // per level could run out of stack.
    QByteArray deep = R"({"cmd":"zz","x":)";
    deep.append(QByteArray(depth, '['));
    deep.append(QByteArray(depth, ']'));
    deep.append('}');
    EXPECT_EQ(errorOf(service->handle(deep, std::nullopt, "cli[1]")), "unknown command: zz");
    QByteArray deepObjects = R"({"x":)";
    // Each level adds five bytes and later one closing brace, which makes a request of about six
    // million bytes.
    for (int i = 0; i < depth; ++i) deepObjects.append(R"({"a":)");
    deepObjects.append("1");
    deepObjects.append(QByteArray(depth, '}'));
    deepObjects.append(R"(,"cmd":"zz"})");
    EXPECT_EQ(errorOf(service->handle(deepObjects, std::nullopt, "cli[1]")), "unknown command: zz");
    EXPECT_TRUE(audits().isEmpty());
}

TEST_F(Control, PingAnswersEveryCaller) {
    // No caller at all, a named local client, and MCP callers on this machine and remote: ping
    // asks for no rights, so the same answer is due to each.
    const std::vector<std::pair<std::optional<ControlCaller>, std::optional<QString>>> callers = {
        {std::nullopt, std::nullopt},
        {std::nullopt, QStringLiteral("cli[9]")},
        {mcpCaller(false), std::nullopt},
        {mcpCaller(true), std::nullopt},
    };
    for (const auto& [caller, name] : callers) {
        const Json reply = parsed(service->handle(R"({"cmd":"ping"})", caller, name));
        EXPECT_EQ(reply.value("ok", false), true);
        EXPECT_EQ(reply.value("app", ""), "Orvel");
        EXPECT_EQ(reply.value("bundlePath", ""), text(QCoreApplication::applicationFilePath()));
        // The fallback of 0 cannot equal this process's id, so a missing pid fails the check.
        EXPECT_EQ(reply.value("pid", 0), static_cast<int>(getpid()));
    }
    EXPECT_TRUE(audits().isEmpty());
}

TEST_F(Control, McpTokenGoesOnlyToANamedLocalClient) {
    // The server is switched on first, so the refusals below can only be about who is asking.
    ASSERT_TRUE(appGroupDefaults().setBool(QStringLiteral("mcp.enabled"), true));
    const QString only = QStringLiteral("mcp.token is only available on the local socket");
    // MCP callers on this machine or remote, and a call no endpoint named, are refused even
    // with the server on; nothing is read or stored.
    EXPECT_EQ(errorOf(service->handle(R"({"cmd":"mcp.token"})", mcpCaller(false), std::nullopt)), only);
    EXPECT_EQ(errorOf(service->handle(R"({"cmd":"mcp.token"})", mcpCaller(true), std::nullopt)), only);
    EXPECT_EQ(errorOf(service->handle(R"({"cmd":"mcp.token"})", std::nullopt, std::nullopt)), only);
    // The refusal has to come before the token is loaded or created; otherwise an MCP caller could
    // cause one to be stored without being shown it.
    EXPECT_EQ(backend->totalItems(), 0);

    // The first call by a named local client creates the token: 48 lowercase hex digits, which is
    // 24 bytes.
    const Json first = parsed(service->handle(R"({"cmd":"mcp.token"})", std::nullopt, QStringLiteral("cli[3]")));
    EXPECT_EQ(first.value("ok", false), true);
    EXPECT_EQ(first.value("enabled", false), true);
    EXPECT_EQ(first.value("url", ""), "http://127.0.0.1:7718/mcp");
    const QString token = QString::fromStdString(first.value("token", ""));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{48}$")).match(token).hasMatch()) << text(token);
    const QString account = KeychainStore::account(MCPSettings::tokenItemID(), KeychainStore::Slot::secret);
    // Compared with a false that is present and not with an empty optional, so the item has to
    // exist and be marked as not synchronised.
    EXPECT_EQ(backend->synchronizable(account), std::optional<bool>(false));
    // A caller an endpoint passed with the local socket's source gets the same token.
    const Json again =
        parsed(service->handle(R"({"cmd":"mcp.token"})", ControlCaller::localClient("cli[4]"), std::nullopt));
    EXPECT_EQ(again.value("token", ""), text(token));
    EXPECT_TRUE(audits().isEmpty());

    // The token is already stored at this point; only reading it fails. The reply keeps the switch
    // and the address but has no token member at all, not even an empty one.
    backend->setAvailable(false);
    const Json failed = parsed(service->handle(R"({"cmd":"mcp.token"})", std::nullopt, QStringLiteral("cli[3]")));
    EXPECT_EQ(failed.value("ok", true), false);
    EXPECT_EQ(failed.value("enabled", false), true);
    EXPECT_EQ(failed.value("url", ""), "http://127.0.0.1:7718/mcp");
    EXPECT_EQ(failed.value("error", ""), "the MCP access token could not be read from the keychain");
    EXPECT_FALSE(failed.contains("token"));
}

TEST_F(Control, McpTokenWithTheServerOffTellsTheAddressOnly) {
    struct Case {
        std::optional<qint64> port;
        const char* url;
    };
    // Only 1 to 65535 is taken as a port, with both ends included. A missing value, 0, -1 and
    // 70000 fall back to 7718.
    const std::vector<Case> cases = {
        {std::nullopt, "http://127.0.0.1:7718/mcp"},
        {0, "http://127.0.0.1:7718/mcp"},
        {70000, "http://127.0.0.1:7718/mcp"},
        {-1, "http://127.0.0.1:7718/mcp"},
        {1, "http://127.0.0.1:1/mcp"},
        {65535, "http://127.0.0.1:65535/mcp"},
        {8123, "http://127.0.0.1:8123/mcp"},
    };
    // The first round runs with no switch stored and the second with a stored false; both mean
    // off. The order matters, because the second round leaves its value in place until TearDown.
    for (const bool stored : {false, true}) {
        if (stored) {
            ASSERT_TRUE(appGroupDefaults().setBool(QStringLiteral("mcp.enabled"), false));
        }
        for (const Case& c : cases) {
            if (c.port)
                ASSERT_TRUE(appGroupDefaults().setInteger(QStringLiteral("mcp.port"), *c.port));
            else
                appGroupDefaults().remove(QStringLiteral("mcp.port"));
            // The reply line escapes each slash of the address.
            EXPECT_EQ(service->handle(R"({"cmd":"mcp.token"})", std::nullopt, QStringLiteral("cli[3]")),
                      QByteArray(R"({"ok":false,"enabled":false,"url":")") + QByteArray(c.url).replace("/", "\\/") +
                          R"(","error":"the MCP server is off; enable it in Settings > Automation"})");
        }
    }
    // Asking while the server is off must not create a token as a side effect.
    EXPECT_EQ(backend->totalItems(), 0);
}

TEST_F(Control, ReplyOutcomes) {
    // Only a boolean true under ok counts as success, and an error beside it is then ignored; the
    // text \"true\" and the number 1 are failures. A failure without error text becomes
    // \"failed\", and a reply that is no JSON object is unreadable.
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {R"({"ok":true})", "ok"},
        {R"({"ok":true,"error":"ignored"})", "ok"},
        {R"({"ok":false,"error":"x"})", "x"},
        {R"({"ok":false})", "failed"},
        {R"({"ok":false,"error":5})", "failed"},
        {R"({"ok":"true"})", "failed"},
        {R"({"ok":1})", "failed"},
        {R"({})", "failed"},
        {R"([])", "unreadable response"},
        {R"("ok")", "unreadable response"},
        {"not json", "unreadable response"},
        {"", "unreadable response"},
    };
    for (const auto& [reply, outcome] : cases) EXPECT_EQ(ControlReply::outcome(reply), outcome) << reply.toStdString();
}

TEST_F(Control, RepliesAreOneCompactLineOrTheFixedEncodeFailure) {
    // The inner braces become an array because their first element is not text. The line break in
    // s is written as a backslash and an n, which keeps the reply on one line.
    EXPECT_EQ(ControlReply::encode({{"ok", true}, {"n", {1, 2}}, {"s", "a\nb"}}),
              R"({"ok":true,"n":[1,2],"s":"a\nb"})");
    // A byte that is not UTF-8 becomes U+FFFD instead of costing the reply.
    EXPECT_EQ(ControlReply::encode({{"ok", true}, {"s", std::string("\xff\xfe")}}),
              "{\"ok\":true,\"s\":\"\xef\xbf\xbd\xef\xbf\xbd\"}");
    // A lone surrogate cannot reach the line as invalid UTF-8.
    const QByteArray lone = ControlReply::failure(QString(QChar(0xD800)) + QStringLiteral("x"));
    // The parser refuses invalid UTF-8, so getting an object back shows that the bytes of the
    // reply are valid.
    EXPECT_TRUE(parsed(lone).is_object()) << lone.toStdString();
}

TEST_F(Control, RecordedVerbsWriteOneEntryWithTheirNames) {
    standInEveryVerb();
    struct Case {
        QByteArray request;
        const char* connection;
        const char* workspace;
        const char* path;
    };
    // An entry has three name columns, filled from different request keys. For connection.move the
    // connection is prod-db, the workspace Prod, and the target Staging goes into path, as a
    // credential or a tunnel does for its verb. When secret.set carries both name and label the
    // name is kept, and keys that are absent leave empty text.
    const std::vector<Case> cases = {
        {R"({"cmd":"connection.credential","connection":"db","credential":"ops"})", "db", "", "ops"},
        {R"({"cmd":"credential.create","label":"ops"})", "ops", "", ""},
        {R"({"cmd":"connection.move","connection":"prod-db","toWorkspace":"Staging","workspace":"Prod"})", "prod-db",
         "Prod", "Staging"},
        {R"({"cmd":"connection.create","name":"new-db","workspace":"Ops"})", "new-db", "Ops", ""},
        {R"({"cmd":"secret.get","name":"API_KEY"})", "API_KEY", "", ""},
        {R"({"cmd":"workspace.create","name":"Ops"})", "Ops", "", ""},
        {R"({"cmd":"tunnel.create","name":"t1"})", "t1", "", ""},
        {R"({"cmd":"connection.tunnel","connection":"db","tunnel":"t1"})", "db", "", "t1"},
        {R"({"cmd":"workspace.icon","name":"Ops"})", "Ops", "", ""},
        {R"({"cmd":"secret.set","name":"K","label":"unused"})", "K", "", ""},
        {R"({"cmd":"secret.set"})", "", "", ""},
    };
    for (const Case& c : cases) {
        const QByteArray reply = service->handle(c.request, std::nullopt, QStringLiteral("cli[5]"));
        EXPECT_EQ(parsed(reply).value("ok", false), true);
        const QList<AgentAuditEntry*> entries = audits();
        ASSERT_EQ(entries.size(), 1) << c.request.toStdString();
        AgentAuditEntry* e = entries[0];
        EXPECT_EQ(e->sourceRaw(), "localSocket");
        EXPECT_EQ(e->caller(), "cli[5]");
        EXPECT_EQ(text(e->command()), parsed(c.request).value("cmd", ""));
        // The class is derived from the command and then stored in its text form, so the entry
        // must agree with agentVerbClass.
        EXPECT_EQ(e->verbClassRaw(), storedForm(agentVerbClass(e->command())));
        EXPECT_EQ(e->connectionName(), c.connection) << c.request.toStdString();
        EXPECT_EQ(e->workspaceName(), c.workspace);
        EXPECT_EQ(e->path(), c.path);
        EXPECT_EQ(e->bytes(), 0);
        EXPECT_EQ(e->fileCount(), 0);
        EXPECT_TRUE(e->succeeded());
        EXPECT_EQ(e->outcome(), "ok");
        // Each case removes its entry again, so the next one can expect exactly one without caring
        // about the order of entries.
        context->remove(e);
        ASSERT_FALSE(context->save());
    }

    // Unrecorded rows leave nothing, and a call no endpoint named is recorded as the local socket.
    for (const char* request : {R"({"cmd":"connection.list"})", R"({"cmd":"request.list"})", R"({"cmd":"query"})",
                                R"({"cmd":"fs.get"})", R"({"cmd":"nope"})", R"({"cmd":"ping"})"})
        service->handle(request, std::nullopt, QStringLiteral("cli[5]"));
    EXPECT_TRUE(audits().isEmpty());
    service->handle(R"({"cmd":"workspace.create","name":"Ops"})", std::nullopt, std::nullopt);
    service->handle(R"({"cmd":"workspace.create","name":"Ops"})", mcpCaller(true), std::nullopt);
    const QList<AgentAuditEntry*> entries = audits();
    // The stored source tells only MCP from the local socket; that the second caller is remote can
    // be seen from its name alone.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->caller(), "local socket");
    EXPECT_EQ(entries[0]->sourceRaw(), "localSocket");
    EXPECT_EQ(entries[1]->caller(), "mcp:agent via laptop");
    EXPECT_EQ(entries[1]->sourceRaw(), "mcp");
}

TEST_F(Control, AnUnnamedCallHasNoRights) {
    ControlCaller seen;
    // The handler writes to a local variable by reference, so it may only be called while this
    // test body is running.
    service->setHandler(ControlService::Verb::secretGet, [&seen](const ControlRequest& r, const ControlCaller& c) {
        seen = c;
        return echo(r, c);
    });
    // With neither a caller nor a name the service falls back to a caller called \"local socket\"
    // that has no rights. A handler that checks rights therefore refuses calls whose origin was
    // not settled.
    service->handle(R"({"cmd":"secret.get","name":"K"})", std::nullopt, std::nullopt);
    EXPECT_EQ(seen.name, "local socket");
    EXPECT_EQ(seen.source, AgentSource::localSocket);
    EXPECT_FALSE(seen.canReadSecrets);
    EXPECT_FALSE(seen.canWriteLibrary);
    EXPECT_FALSE(seen.canUpload);
    EXPECT_FALSE(seen.canUseWeb);
    EXPECT_FALSE(seen.isRemote);

    // A name alone makes the caller a local client, which may read secrets, write to the library
    // and upload, but may not use the web verbs.
    service->handle(R"({"cmd":"secret.get","name":"K"})", std::nullopt, QStringLiteral("cli[2]"));
    EXPECT_EQ(seen.name, "cli[2]");
    EXPECT_TRUE(seen.canReadSecrets);
    EXPECT_TRUE(seen.canWriteLibrary);
    EXPECT_TRUE(seen.canUpload);
    EXPECT_FALSE(seen.canUseWeb);
    EXPECT_FALSE(seen.clientID.has_value());

    // A caller passed in wins over the name beside it, which is ignored.
    service->handle(R"({"cmd":"secret.get","name":"K"})", mcpCaller(true), QStringLiteral("ignored"));
    EXPECT_EQ(seen.name, "mcp:agent via laptop");
    EXPECT_TRUE(seen.isRemote);
}

TEST_F(Control, OutcomesAreCutAtFiveHundredCharactersAndTheDurationCoversTheBody) {
    // One character for the reader but two UTF-16 units, so 500 of them have a QString size of
    // 1000 and must still be stored whole.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\x91");  // outside the basic plane
    // Two emoji held together by U+200D: five UTF-16 units that count as one character.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");  // one with a joiner
    // A letter followed by a combining accent, which must not be parted from it by the cut.
    const QString accented = QStringLiteral("e") + QChar(0x0301);
    const auto repeat = [](const QString& s, int n) -> QString { return s.repeated(n); };
    struct Case {
        QString error;
        QString stored;
    };
    // Exactly 500 characters are stored as they are; from 501 on the first 500 are kept and an
    // ellipsis is added. In the mixed case 499 letters and one emoji make 500, so the cut falls
    // after the emoji and \"tail\" is dropped. Counting UTF-16 units would have split the emoji's
    // pair.
    const std::vector<Case> cases = {
        {QString(500, 'x'), QString(500, 'x')},
        {QString(501, 'x'), QString(500, 'x') + QChar(0x2026)},
        {repeat(emoji, 500), repeat(emoji, 500)},
        {repeat(emoji, 501), repeat(emoji, 500) + QChar(0x2026)},
        {repeat(family, 500), repeat(family, 500)},
        {repeat(accented, 501), repeat(accented, 500) + QChar(0x2026)},
        {QString(499, 'x') + emoji + QStringLiteral("tail"), QString(499, 'x') + emoji + QChar(0x2026)},
    };
    // The recorder is called directly and not through the service, so the body can return whatever
    // reply a case needs.
    ControlRequest request;
    request.cmd = QStringLiteral("connection.move");
    for (const Case& c : cases) {
        AuditRecorder::runRecorded(context, request, ControlCaller::localClient("cli[1]"), QString(),
                                   [&c] { return ControlReply::failure(c.error); });
        const QList<AgentAuditEntry*> entries = audits();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0]->outcome(), c.stored) << c.error.size();
        EXPECT_FALSE(entries[0]->succeeded());
        context->remove(entries[0]);
        ASSERT_FALSE(context->save());
    }

    AuditRecorder::runRecorded(context, request, ControlCaller::localClient("cli[1]"), QString(), [] {
        // The sleep lasts at least 60 ms, so a duration below that would mean the clock was
        // started or read on the wrong side of the body.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return QByteArray(R"({"ok":true})");
    });
    const QList<AgentAuditEntry*> entries = audits();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_GE(entries[0]->durationMS(), 60);
    // The upper bound catches a wrong unit or a point in time stored as a duration: 60 ms counted
    // in microseconds would already be 60000.
    EXPECT_LT(entries[0]->durationMS(), 60000);
}

TEST_F(Control, TheDebugLineNeedsBothSwitches) {
    standInEveryVerb();
    const QString longError(600, QLatin1Char('e'));
    // Set after standInEveryVerb, so it replaces the echo for this one verb and gives it an error
    // longer than an entry may hold.
    service->setHandler(ControlService::Verb::secretSet, [&longError](const ControlRequest&, const ControlCaller&) {
        return ControlReply::failure(longError);
    });
    const QByteArray move = R"({"cmd":"connection.move","connection":"prod-db","toWorkspace":"Staging"})";
    // The three combinations with at least one switch off. The calls are still made and recorded;
    // only the log line has to stay away.
    for (const auto& [debugLogging, app] : {std::pair{true, false}, std::pair{false, true}, std::pair{false, false}}) {
        setDebugSwitches(debugLogging, app);
        service->handle(move, std::nullopt, "cli[1]");
        EXPECT_TRUE(appLines().isEmpty()) << debugLogging << app;
    }
    setDebugSwitches(true, true);
    service->handle(move, std::nullopt, "cli[1]");
    service->handle(R"({"cmd":"secret.set","name":"K"})", std::nullopt, "cli[1]");
    // The earlier calls of appLines() emptied the sink, so the two lines here belong to the two
    // calls just made.
    const QStringList lines = appLines();
    ASSERT_EQ(lines.size(), 2);
    // The part before the arrow is the verb, then the connection and path columns joined by a
    // colon. With an empty path the colon stays, which is why the line for secret.set reads
    // \"K:\".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^control connection\\.move prod-db:Staging -> ok \\(\\d+ms\\)$"))
                    .match(lines[0])
                    .hasMatch())
        << text(lines[0]);
    // The line keeps the whole outcome; the entry's is cut.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("control secret.set K: -> ") + longError + QStringLiteral(" (")))
        << text(lines[1].left(60));
    // The newest entry is the one for secret.set: 500 characters of the error and the ellipsis
    // make 501.
    EXPECT_EQ(audits().last()->outcome().size(), 501);
}

TEST_F(Control, VerbClasses) {
    // Verbs are matched exactly, so \"Query\", \"query \" with a space and \"fs.get\" with a line
    // break all fall to other. So do several plain listing verbs such as secret.list: other means
    // that no class is assigned, not that the verb is unknown.
    const std::vector<std::pair<AgentVerbClass, QStringList>> table = {
        {AgentVerbClass::read, {"fs.list", "fs.stat", "fs.get", "fs.diff", "secret.get", "note.get"}},
        {AgentVerbClass::write,
         {"fs.put",
          "fs.mkdir",
          "host.trust",
          "connection.create",
          "credential.create",
          "workspace.create",
          "workspace.icon",
          "connection.move",
          "connection.credential",
          "secret.set",
          "tunnel.create",
          "connection.tunnel",
          "note.set",
          "web.navigate",
          "web.click",
          "web.type",
          "web.press",
          "web.select",
          "web.back",
          "ui.git.stage",
          "ui.git.unstage",
          "ui.git.hunk",
          "ui.git.commit",
          "ui.git.branch",
          "ui.git.pull",
          "ui.git.push",
          "ui.svn.add",
          "ui.svn.resolve",
          "ui.svn.commit",
          "ui.svn.update",
          "grant.exec",
          "request.create",
          "request.cancel"}},
        {AgentVerbClass::delete_,
         {"ui.git.discard", "fs.rm", "delete.connection", "delete.tunnel", "delete.credential", "delete.workspace",
          "delete.secret", "delete.note"}},
        {AgentVerbClass::query, {"query"}},
        {AgentVerbClass::exec, {"ssh.exec"}},
        {AgentVerbClass::other,
         {"Query", "", "fs.sync", "secret.list", "connection.list", "activity.list", "ui.git.fetch", "ui.git.log",
          "web.snapshot", "web.close", "ping", "mcp.token", "SSH.EXEC", "query ", "fs.get\n"}},
    };
    int listed = 0;
    for (const auto& [verbClass, verbs] : table) {
        if (verbClass != AgentVerbClass::other) listed += static_cast<int>(verbs.size());
        for (const QString& verb : verbs) EXPECT_EQ(agentVerbClass(verb), verbClass) << text(verb);
    }
    // 6 read, 33 write, 8 delete, 1 query and 1 exec make 49; verbs under other are not counted. A
    // verb that gets a class belongs in the table above, and this sum has to change with it.
    EXPECT_EQ(listed, 49);
}

TEST_F(Control, TheRecorderAndOtherWritersShareOneTrimCounter) {
    auto* old =
        new AgentAuditEntry(AgentSource::mcp, "agent", "fs.put", QString(), QString(), QString(), 0, 0, 0, true, "ok");
    // Dated 40 days back, old enough for a trim to drop it, so its disappearance shows that a trim
    // took place.
    old->setAt(QDateTime::currentDateTimeUtc().addDays(-40));
    // Inserted straight into the context and not through AuditLog; the reset below then makes the
    // count start from zero whatever happened here.
    context->insert(old);
    ASSERT_FALSE(context->save());
    AuditLog::resetWriteCounter();

    ControlRequest request;
    request.cmd = QStringLiteral("fs.put");
    // One write short of a trim: the counter stands at 49 and the store holds 50 entries, the 49
    // new ones and the old one.
    for (int i = 0; i < 49; ++i)
        AuditRecorder::runRecorded(context, request, mcpCaller(false), QString(),
                                   [] { return QByteArray(R"({"ok":true})"); });
    EXPECT_EQ(AuditLog::writesSincePrune(), 49);
    EXPECT_EQ(audits().size(), 50);

    // The fiftieth write comes from another writer of the log and trims it once.
    AuditLog::insert(new AgentAuditEntry(AgentSource::localSocket, "person", "host.trust", QString(), QString(),
                                         QString(), 0, 0, 0, true, "accepted in Orvel"),
                     context);
    // The fiftieth write sets the counter back to zero. This works only because the recorder and
    // AuditLog::insert count in the same place; with separate counters neither would have reached
    // fifty.
    EXPECT_EQ(AuditLog::writesSincePrune(), 0);
    const QList<AgentAuditEntry*> entries = audits();
    // 50 entries plus the new one, less the old one that was trimmed, makes 50 again. The size
    // alone would not show that, so the dates are checked as well.
    EXPECT_EQ(entries.size(), 50);
    for (const AgentAuditEntry* e : entries) EXPECT_GT(e->at(), QDateTime::currentDateTimeUtc().addDays(-1));
    // The oldest entry left is now the first of the 49, which shows that the trim took nothing
    // recent.
    EXPECT_EQ(entries.first()->sourceRaw(), "mcp");
    EXPECT_EQ(entries.first()->caller(), "mcp:agent");
    EXPECT_EQ(entries.first()->command(), "fs.put");
    EXPECT_EQ(entries.first()->verbClassRaw(), "write");
}

TEST_F(Control, ConcurrentCallsKeepTheirOwnCallers) {
    constexpr int threads = 8;
    // Fetched before the threads start, and used again at the end to read back what they logged.
    const QString folder = ConnectionLog::directory();
    service->setHandler(ControlService::Verb::connectionLog, [](const ControlRequest& r, const ControlCaller& c) {
        // A stand-in verb that connects from a task of its own, as verbs reaching servers do.
        const std::optional<QString> taskTag = waitForReply([&r] {
            ConnectionLog::Entry entry;
            entry.at = QDateTime::currentDateTimeUtc();
            entry.event = ConnectionLog::eventName(ConnectionLog::Event::login);
            entry.server = QStringLiteral("db.example:5432");
            entry.connection = r.connection;
            // The caller comes from the task's own tag, which has to be carried over from the
            // calling thread. Reading the thread tag here could give nothing or the tag of another
            // call.
            ConnectionLog::setCaller(entry, ConnectionLog::taskCaller());
            ConnectionLog::append(entry);
            return ConnectionLog::taskCaller();
        });
        // True only if the tag seen inside the task equals the one on the handler's thread. A tag
        // lost or mixed up on the way makes the reply not ok, and the calling thread counts it as
        // a failure.
        nlohmann::ordered_json reply = {{"ok", taskTag == ConnectionLog::currentCaller()}};
        reply["caller"] = text(c.name);
        return ControlReply::encode(reply);
    });

    // The threads only count what went wrong, and the total is checked once after they are joined;
    // the counter is atomic because they all add to it.
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([this, t, &failures] {
            // Even threads start without a tag and odd ones with a tag of their own, so both
            // setting the old tag back and clearing it are exercised.
            const std::optional<QString> before =
                t % 2 == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("before-%1").arg(t));
            ConnectionLog::setCurrentCaller(before);
            for (int i = 0; i < 20; ++i) {
                // The connection name carries the thread's number, which lets a line read from the
                // log later be traced to the thread that caused it.
                const QByteArray request = ControlReply::encode(
                    {{"cmd", "connection.log"}, {"connection", text(QStringLiteral("conn-%1").arg(t))}});
                std::optional<ControlCaller> caller;
                // Threads 0, 3 and 6 pass an MCP caller with a name of their own; the rest are
                // known only by their cli name. Both ways of settling a caller thus run side by
                // side.
                if (t % 3 == 0) {
                    caller = mcpCaller(false);
                    caller->name = QStringLiteral("mcp:agent-%1").arg(t);
                }
                const Json reply = parsed(service->handle(request, caller, QStringLiteral("cli[%1]").arg(t)));
                if (!reply.value("ok", false)) ++failures;
                // Checked after each call and not only at the end, because a tag left behind would
                // be overwritten by the next call on the same thread.
                if (ConnectionLog::currentCaller() != before) ++failures;
            }
        });
    }
    // The threads refer to the counter and the fixture, so they must all have ended before the
    // result is read and the test returns.
    for (std::thread& th : pool) th.join();
    EXPECT_EQ(failures.load(), 0);

    ConnectionLog::Query query;
    // Well above the 160 lines expected here, so the limit does not cut any of them off.
    query.limit = 10000;
    ConnectionLog::ReadResult result;
    // The read runs on the log's queue and is waited for, so the result is filled before the loop
    // uses it.
    ConnectionLog::queue().sync([&] { result = ConnectionLog::read(folder, query); });
    int seen = 0;
    for (const ConnectionLog::Entry& e : result.entries) {
        // The log may hold lines of other tests; only connections named by the threads above are
        // counted.
        if (!e.connection || !e.connection->startsWith(QStringLiteral("conn-"))) continue;
        ++seen;
        // The prefix \"conn-\" is five characters long, so \"conn-6\" gives 6. Since 6 is
        // divisible by 3, the line must carry mcp:agent-6; \"conn-4\" must carry cli[4].
        const int t = e.connection->mid(5).toInt();
        const QString expected = t % 3 == 0 ? QStringLiteral("mcp:agent-%1").arg(t) : QStringLiteral("cli[%1]").arg(t);
        EXPECT_EQ(e.caller, std::optional<QString>(expected));
        EXPECT_EQ(e.origin, "automation");
    }
    // Eight threads with twenty calls each make 160 lines, so none may be missing or written
    // twice.
    EXPECT_EQ(seen, threads * 20);
}

TEST_F(Control, RecordingHopsToTheGuiThread) {
    standInEveryVerb();
    QThread* gui = QCoreApplication::instance()->thread();
    // The test has to run on the GUI thread itself, or the inline case below would not be tested
    // at all.
    ASSERT_EQ(QThread::currentThread(), gui);
    // On the GUI thread the hop runs inline: no deadlock, the entry is there at once.
    EXPECT_EQ(runOnMain([] { return QThread::currentThread(); }), gui);
    service->handle(R"({"cmd":"workspace.create","name":"A"})", std::nullopt, "cli[1]");
    EXPECT_EQ(audits().size(), 1);

    // Where the store saves the entry tells where the recording ran.
    QList<QThread*> savedOn;
    // A direct connection runs the lambda on the thread that emits the signal, which is the thread
    // that saved. A queued one would run on the context's thread and hide a save made elsewhere.
    // It is connected after the first entry, so only the worker's save is noted.
    QObject::connect(
        context, &ModelContext::didSave, context,
        [&savedOn](const QStringList&) { savedOn.append(QThread::currentThread()); }, Qt::DirectConnection);
    // Set by the worker as its last step, which ends the event loop below; atomic because two
    // threads use it.
    std::atomic<bool> done{false};
    QThread* ranOn = nullptr;
    QByteArray reply;
    // Both hops wait for the GUI thread, so that thread has to keep processing events until done
    // is set. Joining the worker straight away would leave each waiting for the other.
    std::thread worker([&] {
        ranOn = runOnMain([] { return QThread::currentThread(); });
        reply = service->handle(R"({"cmd":"workspace.create","name":"B"})", std::nullopt, "cli[2]");
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Comes before ranOn and reply are read, since the worker writes both.
    worker.join();
    EXPECT_EQ(ranOn, gui);
    // A single element shows two things: the entry was saved on the GUI thread, and it took one
    // save only.
    EXPECT_EQ(savedOn, QList<QThread*>{gui});
    EXPECT_EQ(parsed(reply).value("ok", false), true);
    const QList<AgentAuditEntry*> entries = audits();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1]->caller(), "cli[2]");
    EXPECT_EQ(entries[1]->connectionName(), "B");
}

TEST_F(Control, TrustRefusals) {
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    // 32 bytes make 44 base64 characters, the last of them a padding sign. The sign is removed, as
    // OpenSSH prints fingerprints, which leaves 43 after the seven characters of the prefix.
    const QString fingerprint =
        QStringLiteral("SHA256:") + QString::fromLatin1(QByteArray::fromHex(hex.toLatin1()).toBase64()).remove('=');
    ASSERT_EQ(fingerprint.size(), 7 + 43);
    const std::string newHint =
        "Show the user that fingerprint. If they confirm it matches what the server's administrator published (or "
        "`ssh-keygen -lf` on the server, or `ssh-keyscan`), call host.trust (orvel_host_trust) with it. To ask them "
        "inside Orvel instead, call host.trust_request (orvel_host_trust_request). A key listed in ~/.ssh/known_hosts "
        "is trusted automatically, so this one is not there.";
    // For a changed key only the verb that asks the user is offered; host.trust is left out
    // because automation may not replace a pin.
    const std::string changedHint =
        "A changed key is either a rebuilt server or an interception, and only a person can tell which. "
        "host.trust_request (orvel_host_trust_request) puts the comparison in front of the user in Orvel's window; "
        "automation cannot re-pin a changed key itself.";
    struct Case {
        TrustSubject kind;
        QString fingerprintHex;
        std::optional<QString> previous;
        QString error;
        // A reference to one of the two hint texts above, which therefore have to outlive the
        // cases.
        const std::string& hint;
    };
    // A previous pin being there is what makes a key \"changed\": the second case has the same
    // fingerprint in capitals and is still reported so. Text that is not a valid fingerprint is
    // shown as nothing, which leaves the two spaces in \"R3  for db1\" and the gap in \"(now )\".
    const std::vector<Case> cases = {
        {TrustSubject::certificate, hex, std::nullopt,
         "the server's TLS certificate is not yet trusted: R3 " + fingerprint + " for db1", newHint},
        {TrustSubject::certificate, hex, hex.toUpper(),
         "the server's TLS certificate has changed since it was trusted (now " + fingerprint + "); review it in Orvel",
         changedHint},
        {TrustSubject::sshHostKey, hex, std::nullopt,
         "the server's SSH host key is not yet trusted: R3 " + fingerprint + " for db1", newHint},
        {TrustSubject::certificate, "not-hex", std::nullopt,
         "the server's TLS certificate is not yet trusted: R3  for db1", newHint},
        {TrustSubject::sshHostKey, "zz", QStringLiteral("x"),
         "the server's SSH host key has changed since it was trusted (now ); review it in Orvel", changedHint},
    };
    for (const Case& c : cases) {
        TrustChallenge challenge;
        challenge.host = QStringLiteral("db1");
        challenge.subject = QStringLiteral("db1");
        challenge.issuer = QStringLiteral("R3");
        challenge.fingerprintSHA256 = c.fingerprintHex;
        challenge.previousPin = c.previous;
        challenge.kind = c.kind;
        const nlohmann::ordered_json reply = trustRefusalReply(challenge);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"], text(c.error));
        EXPECT_EQ(reply["hint"], c.hint);
        EXPECT_EQ(reply["hostKey"], challenge.automationSummary());
        // The machine-readable part has to say the same as the sentence, since a client may look
        // at this flag and not read the error.
        EXPECT_EQ(reply["hostKey"]["changed"], c.previous.has_value());
        // The padding sign must be gone from the message as well, so the fingerprint can be
        // compared with the output of the ssh tools.
        EXPECT_EQ(reply["error"].get<std::string>().find('='), std::string::npos);
        // Encoded and parsed again, so the error is also checked in the form a client receives.
        const Json back = parsed(ControlReply::encode(reply));
        EXPECT_EQ(back.value("error", ""), text(c.error));
    }
}

// The verbs the orvel tool's help lists are the ones the dispatcher's table answers.
TEST(ControlVerbNames, TheToolsHelpListsTheDispatchersVerbs) {
    QStringList listed;
    for (const char* verb : ControlVerbs::socketVerbs) listed.append(QString::fromLatin1(verb));
    QStringList answered = ControlService::socketVerbNames();
    // Both lists are sorted because their order carries no meaning. A verb missing on one side or
    // listed twice still makes them differ.
    listed.sort();
    answered.sort();
    EXPECT_EQ(listed, answered);
}

}  // namespace control_service_test
