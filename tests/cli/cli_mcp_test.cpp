// `orvel mcp` as built: driven by the official MCP TypeScript client against the real loopback
// MCP server and the control socket with the real dispatcher (the token regenerated between two
// calls, the server switched off), and against stand-ins: a socket server naming another
// address, and a scripted HTTP server (401, 202, 500, a body past the bound, the session's DELETE).

#include "../library/store_support.h"
#include "automation/approvals/ApprovalPrompter.h"
#include "automation/endpoints/CLIServer.h"
#include "automation/approvals/ClientGate.h"
#include "automation/control/ControlService.h"
#include "automation/endpoints/AutomationKeepAwake.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPServer.h"
#include "automation/endpoints/mcp/MCPSessions.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/control/SupportPaths.h"
#include "cli_run.h"
#include "common/prefs/DefaultsSuite.h"
#include "security/KeychainStore.h"
#include "support/LoopbackPort.h"
#include "support/Peers.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <sstream>
#include <thread>

namespace cli_mcp_test {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The path of the built tool is fixed at compile time, so the tests run the real executable and
// not its functions in this process.
const std::string builtTool = ORVEL_CLI_BINARY;

// Answers yes at once, inside present(), so a request that reaches the gate never waits for a
// person. Nothing stays on screen, which is why dismiss() has nothing to do.
class AllowingPrompter : public ApprovalPrompter {
public:
    void present(const ClientIdentity&, Answer onAnswer) override { onAnswer(true); }
    void dismiss(const QString&) override {}
};

// With port 0 the kernel picks a free port, which portOf() then reads back. Returns -1 when bind
// or listen fails; otherwise the caller owns the descriptor. Once listen() has succeeded, the
// kernel completes connections into the backlog even if nobody calls accept().
int listenOn(const char* address, int port = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The kernel stores the port in network byte order, so it is converted before it is put into a
// URL.
int portOf(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// The MCP server binds its port later: one from below the automatic range, which no other
// program's connection takes in between (one that bind(0) handed out and freed was taken).
int freePort() { return orveltest::quietLoopbackPort(); }

// Parsing does not throw: a line that is not JSON becomes a discarded value and still counts, so
// the size checks see stray output too. A final newline adds no element: "a\nb\n" gives two.
std::vector<Json> jsonLines(const std::string& out) {
    std::vector<Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line, nullptr, false));
    return lines;
}

class CliMcp : public ::testing::Test {
protected:
    // A new serial number gives each test its own gate file, so an answer stored by one test
    // cannot decide another.
    void SetUp() override {
        ::setenv("ORVEL_SOCKET_NAME", "cli-mcp.sock", 1);
        ++serial_;
        suite_ = std::make_unique<DefaultsSuite>(QString::fromStdString(orveltest::testHome()) +
                                                 QStringLiteral("/gate-%1.json").arg(serial_));
        gate_ = std::make_unique<ClientGate>(*suite_, 30s);
        ClientGate::registerPrompter(std::make_shared<AllowingPrompter>());
    }
    // Runs after a failed ASSERT as well, and the tests start different parts, hence the null
    // checks. The servers are stopped first and the accept thread joined after that, because that
    // thread is the one running listen().
    void TearDown() override {
        if (controller_) controller_->stop();
        if (mcp_) mcp_->stop();
        if (socket_) socket_->stop();
        // Destroying a std::thread that is still joinable ends the process, so the join must come
        // before the fixture goes away.
        if (accept_.joinable()) accept_.join();
        ClientGate::registerPrompter(nullptr);
    }
    // Returns once listen() has reported its result, so a client started afterwards finds the
    // socket ready. It must stay a void function, because ASSERT_EQ returns without a value.
    void startSocket(CLIServer::Handler handler) {
        CLIServer::Options options;
        options.gate = gate_.get();
        socket_ = CLIServer::make(std::move(handler), options);
        // The promise is shared because a std::promise cannot be copied, while both the thread's
        // lambda and the callback need it.
        auto started = std::make_shared<std::promise<CLIServer::StartResult>>();
        auto result = started->get_future();
        // The thread holds its own shared_ptr to the server, so the object stays alive for as long
        // as listen() runs.
        accept_ = std::thread([server = socket_, started] {
            server->listen([started](const CLIServer::StartResult& r) { started->set_value(r); });
        });
        ASSERT_EQ(result.get().kind, CLIServer::StartResult::Kind::listening);
    }
    void startMcp(const QString& token) {
        MCPServer::Options options;
        options.sessionStore = std::optional<QString>(sessions_);
        mcp_ = MCPServer::make(container_.get(), token, options);
        std::optional<MCPServer::StartResult> result;
        mcp_->start(port_, [&](const MCPServer::StartResult& r) { result = r; });
        ASSERT_TRUE(result);
        ASSERT_EQ(result->kind, MCPServer::StartResult::Kind::listening) << result->message.toStdString();
    }
    // The real dispatcher over a temp store; the MCP switches in the app-group suite.
    void startApp(bool mcpOn) {
        // The control socket is started whether or not MCP is on; with mcpOn false the helper can
        // still ask over it and be told that the server is off.
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("cli-mcp-%1").arg(serial_)));
        sessions_ =
            QString::fromStdString(orveltest::testHome()) + QStringLiteral("/mcp-%1/mcp-sessions.json").arg(serial_);
        port_ = freePort();
        // Both settings are written before the service and the controller exist, so neither can
        // start with values left by an earlier test.
        appGroupDefaults().setBool(QStringLiteral("mcp.enabled"), mcpOn);
        appGroupDefaults().setInteger(QStringLiteral("mcp.port"), port_);
        service_ = std::make_unique<ControlService>(container_->mainContext());
        // The handler keeps a raw pointer. That holds because service_ is declared before socket_
        // and is therefore destroyed after it.
        ControlService* service = service_.get();
        startSocket([service](const QByteArray& request, const QString& clientName) {
            return service->handle(request, std::nullopt, clientName);
        });
        if (mcpOn) {
            // The keyring is switched before the controller starts, since that start takes its
            // token from the keychain.
            orveltest::useTestKeyring();
            KeychainStore::setBackend(nullptr);
            settings_ = std::make_unique<MCPSettings>(&appGroupDefaults());
            controller_ = std::make_unique<MCPController>(settings_.get(), &keepAwake_);
            controller_->setContainer(container_.get());
            // A fatal failure in a nested function returns from that function alone; this macro
            // passes it on, so startApp() stops here too.
            ASSERT_NO_FATAL_FAILURE(startController());
        }
    }
    // The app's own start and restart of the MCP server, token from the keychain.
    void startController() {
        controller_->start();
        const QString listening = QStringLiteral("Listening at http://127.0.0.1:%1/mcp").arg(port_);
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (controller_->status() != listening && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(controller_->status(), listening) << controller_->lastError().value_or(QString()).toStdString();
    }
    // The client script, the GUI thread pumping; `step` runs between pumps.
    Json runClient(const std::string& handshake, const std::function<void()>& step = {}) {
        const QString sdk =
            qEnvironmentVariable("ORVEL_MCP_SDK", QStringLiteral("/opt/orvel-peers/@modelcontextprotocol/sdk-1.32.2"));
        EXPECT_TRUE(QFileInfo::exists(sdk + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json")))
            << "run scripts/setup.sh --test";
        const std::string script =
            qEnvironmentVariable("ORVEL_SOURCE_DIR").toStdString() + "/tests/cli/cli_mcp_client.mjs";
        // The order is the script's argument order: SDK directory, tool, client name, then the
        // handshake directory, which is left out when empty.
        std::vector<std::string> args{script, sdk.toStdString(), builtTool, "cli-agent"};
        if (!handshake.empty()) args.push_back(handshake);
        // The child runs on another thread so that this one can keep delivering Qt events. Waiting
        // on the future alone would hold up whatever is queued for this thread while the client
        // waits for an answer.
        auto done = std::async(std::launch::async, [args] { return cli_run::run("/usr/bin/node", args); });
        // The deadline ends the pumping, not the child: done.get() still waits until the run
        // returns.
        const auto until = std::chrono::steady_clock::now() + 90s;
        while (done.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (step) step();
        }
        const cli_run::Result r = done.get();
        const Json seen = Json::parse(r.out, nullptr, false);
        // EXPECT and not ASSERT, because this function returns a value. On output that is not a
        // JSON object, the client's stdout and stderr go into the failure text.
        EXPECT_TRUE(seen.is_object()) << r.out << r.err;
        return seen;
    }
    // Runs the tool's `mcp` command directly with the given input, without the client script, and
    // pumps events in the same way as runClient().
    cli_run::Result helper(const std::string& input) {
        auto done = std::async(std::launch::async, [input] { return cli_run::run(builtTool, {"mcp"}, input); });
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (done.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done.get();
    }

    // Static because gtest builds a new fixture object for each test; a plain member would start
    // from 0 every time.
    static inline int serial_ = 0;
    // The order of these members matters, as they are destroyed from the last to the first:
    // controller_ goes before settings_, keepAwake_ and container_, to which it was given
    // pointers, and socket_ goes before service_ and gate_.
    std::unique_ptr<DefaultsSuite> suite_;
    std::unique_ptr<ClientGate> gate_;
    std::unique_ptr<ModelContainer> container_;
    std::unique_ptr<ControlService> service_;
    std::shared_ptr<CLIServer> socket_;
    std::thread accept_;
    std::shared_ptr<MCPServer> mcp_;
    AutomationKeepAwake keepAwake_;
    std::unique_ptr<MCPSettings> settings_;
    std::unique_ptr<MCPController> controller_;
    QString sessions_;
    int port_ = 0;
};

TEST_F(CliMcp, TheOfficialClientWorksThroughTheHelperAcrossANewToken) {
    ASSERT_NO_FATAL_FAILURE(startApp(true));
    const std::string handshake = orveltest::testHome() + "/handshake";
    QDir().mkpath(QString::fromStdString(handshake));
    bool regenerated = false;
    const Json seen = runClient(handshake, [&] {
        // The step runs at every pump, so it returns until the client has created first-done, and
        // again once the token has been replaced.
        if (regenerated || !QFileInfo::exists(QString::fromStdString(handshake + "/first-done"))) return;
        // Set before the work: a failing ASSERT leaves just this lambda, and the next pump must
        // not regenerate a second time.
        regenerated = true;
        // What regenerating in the pane does: a new token, then the server restarted with it.
        ASSERT_TRUE(MCPSettings::regenerateToken());
        startController();
        // Written after startController() has seen the server listening, so the client's second
        // call cannot meet a server that is still restarting.
        std::ofstream(handshake + "/regenerated").flush();
    });
    ASSERT_FALSE(seen.contains("error")) << seen.dump();
    // The exact number of tools served; adding or removing one means changing it here.
    EXPECT_EQ(seen.at("tools"), 66);
    EXPECT_EQ(seen.at("first").at("ok"), true);
    EXPECT_TRUE(regenerated);
    EXPECT_EQ(seen.at("second").at("ok"), true) << seen.dump();
    EXPECT_EQ(seen.at("exit").at("code"), 0) << seen.dump();
    // Without a default location the name is empty, open() fails and the ASSERT reports it.
    QFile file(MCPSessions::defaultLocation().value_or(QString()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The name is the one runClient() passes to the script, so finding it shows that it travelled
    // through the helper into the server's saved sessions.
    EXPECT_NE(file.readAll().indexOf("\"cli-agent\""), -1);
}

TEST_F(CliMcp, WithTheServerOffInitializeGetsAnErrorAndTheHelperEnds) {
    ASSERT_NO_FATAL_FAILURE(startApp(false));
    const Json seen = runClient({});
    ASSERT_TRUE(seen.contains("error")) << seen.dump();
    EXPECT_NE(seen.at("error").get<std::string>().find("the MCP server is off"), std::string::npos) << seen.dump();
    EXPECT_EQ(seen.at("exit").at("code"), 0) << seen.dump();
}

// A request with a number as id, a notification without id, and a request with a string as id. Two
// answers are due, and each must carry its id back with the same type.
const std::string input = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                          "\n"
                          R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                          "\n"
                          R"({"jsonrpc":"2.0","id":"b","method":"tools/list"})"
                          "\n";

TEST_F(CliMcp, TheTokenGoesOnlyToTheExactLoopbackAddress) {
    const int elsewhere = listenOn("127.0.0.2");
    ASSERT_GE(elsewhere, 0);
    const int port = portOf(elsewhere);
    std::atomic<int> fetched{0};
    std::string url;
    // The handler runs on the server's side while the loop below changes url, so both take this
    // lock.
    std::mutex urlLock;
    startSocket([&](const QByteArray&, const QString&) {
        ++fetched;
        std::lock_guard<std::mutex> hold(urlLock);
        return QByteArray::fromStdString(
            Json{{"ok", true}, {"enabled", true}, {"url", url}, {"token", "secret-token"}}.dump());
    });
    const std::string p = std::to_string(port);
    // Each address differs from the accepted form in one respect: another host, https, a trailing
    // slash, a zero before the port, a name for the number, a port above 65535 or none. In the two
    // with "@", what stands before it is user information and the real host is 127.0.0.2.
    for (const std::string& named : std::vector<std::string>{
             "http://127.0.0.2:" + p + "/mcp", "https://127.0.0.1:" + p + "/mcp", "http://127.0.0.1:" + p + "/mcp/",
             "http://127.0.0.1:0" + p + "/mcp", "http://localhost:" + p + "/mcp",
             "http://127.0.0.1@127.0.0.2:" + p + "/mcp", "http://127.0.0.1:" + p + "@127.0.0.2/mcp",
             std::string("http://127.0.0.1:99999/mcp"), std::string("http://127.0.0.1:/mcp")}) {
        {
            std::lock_guard<std::mutex> hold(urlLock);
            url = named;
        }
        // Reset for each address, so the count checked below proves that this run did ask for the
        // address and then turned it down.
        fetched = 0;
        const cli_run::Result r = helper(input);
        EXPECT_EQ(r.status, 0);
        const std::vector<Json> lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), 2u) << named << ": the notification gets no line\n" << r.out;
        EXPECT_EQ(lines[0].at("id"), 1);
        EXPECT_EQ(lines[1].at("id"), "b");
        // -32603 is JSON-RPC's internal error.
        for (const Json& line : lines) EXPECT_EQ(line.at("error").at("code"), -32603) << line.dump();
        EXPECT_NE(r.err.find("refused the MCP address"), std::string::npos) << r.err;
        EXPECT_GE(fetched.load(), 1);
    }
    // The listener never calls accept(), but a connection waiting in its backlog would make it
    // readable. A poll with timeout 0 returning 0 therefore means that none was made.
    pollfd watched{elsewhere, POLLIN, 0};
    EXPECT_EQ(::poll(&watched, 1, 0), 0) << "nothing connected to 127.0.0.2";
    ::close(elsewhere);
}

// One HTTP exchange per connection: what was asked, and the answers in order.
struct ScriptedHttp {
    struct Seen {
        std::string head;
        std::string body;
    };
    // Opened on construction, so the port is known and can go into the URL before start() runs.
    int listener = listenOn("127.0.0.1");
    // Taken by connection number and read by the thread without the lock, so the list must be
    // complete before start().
    std::vector<std::string> answers;  // "huge": a 200 body of 300 MiB
    std::vector<Seen> seen;
    std::mutex lock;
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            for (std::size_t i = 0;; ++i) {
                // Fails once the destructor has shut the listener down, which is how the thread
                // ends.
                const int fd = ::accept(listener, nullptr, nullptr);
                if (fd < 0) return;
                std::string request;
                char buffer[65536];
                std::size_t need = std::string::npos;
                // Reads until the head is complete and then until the body is. With the blank line
                // found at 100 and a Content-Length of 20, need is 100 + 4 + 20 = 124 bytes.
                while (need == std::string::npos || request.size() < need) {
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    request.append(buffer, std::size_t(n));
                    const std::size_t end = request.find("\r\n\r\n");
                    if (need == std::string::npos && end != std::string::npos) {
                        const std::size_t at = request.find("Content-Length: ");
                        // 16 is the length of "Content-Length: ". A match after the end of the
                        // head belongs to the body and does not count; without the header the body
                        // is taken as empty.
                        need =
                            end + 4 + (at != std::string::npos && at < end ? std::stoul(request.substr(at + 16)) : 0);
                    }
                }
                const std::size_t end = request.find("\r\n\r\n");
                {
                    std::lock_guard<std::mutex> hold(lock);
                    seen.push_back({request.substr(0, end), request.substr(end + 4)});
                }
                // Requests beyond the script get an empty 200; in the test below that is the
                // ninth, the DELETE.
                const std::string answer =
                    i < answers.size() ? answers[i] : "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                if (answer == "huge") {
                    // 314572800 is 300 times 1 MiB, the same amount the loop below offers. The
                    // loop stops early when the reader hangs up, and MSG_NOSIGNAL turns that into
                    // a failed send instead of a SIGPIPE that would end the test program.
                    const std::string headerText =
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 314572800\r\n\r\n";
                    ::send(fd, headerText.data(), headerText.size(), MSG_NOSIGNAL);
                    const std::string chunk(1 << 20, ' ');
                    for (int k = 0; k < 300; ++k)
                        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
                } else {
                    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
                ::close(fd);
            }
        });
    }
    // The shutdown wakes a thread blocked in accept(); joining without it would wait forever.
    ~ScriptedHttp() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        if (thread.joinable()) thread.join();
    }
};

// `extra` holds whole header lines, each with its own "\r\n", because the blank line that ends the
// head follows it directly.
std::string answer(int status, const std::string& body, const std::string& extra = {}) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

TEST_F(CliMcp, TheHelperRetriesOnceAnswersFailuresAndEndsItsSession) {
    ScriptedHttp http;
    const std::string url = "http://127.0.0.1:" + std::to_string(portOf(http.listener)) + "/mcp";
    const std::string result = R"({"jsonrpc":"2.0","id":1,"result":{"a":"x\/y"}})";
    // By request: 0 and 1 initialize and its retry, 2 the notification, 3 "b", 4 the second
    // notification, 5 id 3, 6 and 7 id 4 and its retry. The line that is not JSON uses up no
    // answer.
    http.answers = {answer(401, "{}"), answer(200, result, "Mcp-Session-Id: S-1\r\n"),
                    answer(202, ""),   answer(500, "oops"),
                    answer(500, ""),   "huge",
                    answer(401, "{}"), answer(401, "{}")};
    http.start();
    std::atomic<int> fetched{0};
    startSocket([&](const QByteArray& request, const QString&) {
        EXPECT_EQ(Json::parse(request.toStdString()).at("cmd"), "mcp.token");
        // Numbered tokens (t1, t2, t3) let the checks below tell which fetch a request's token
        // came from.
        const int n = ++fetched;
        return QByteArray::fromStdString(
            Json{{"ok", true}, {"enabled", true}, {"url", url}, {"token", "t" + std::to_string(n)}}.dump());
    });
    const std::string lines = input +  // 401, retried: 200; 202 for the notification; 500
                              R"({"jsonrpc":"2.0","method":"notifications/x"})"
                              "\n"  // 500: no line
                              R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"
                              "\n"  // past the bound
                              R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})"
                              "\n"  // 401 twice
                              "not json\n";
    const cli_run::Result r = helper(lines);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<Json> out = jsonLines(r.out);
    // Seven lines go in and two of them are notifications, which get no line even when the server
    // answers 500; that leaves five.
    ASSERT_EQ(out.size(), 5u) << r.out;
    // Compared after parsing, so it does not matter whether the slash is still escaped in the
    // output.
    EXPECT_EQ(out[0], Json::parse(result));
    EXPECT_EQ(out[1].at("id"), "b");
    EXPECT_EQ(out[1].at("error").at("message"), "orvel: HTTP 500");
    EXPECT_EQ(out[2].at("id"), 3);
    EXPECT_NE(out[2].at("error").at("message").get<std::string>().find("256 MiB"), std::string::npos) << out[2].dump();
    EXPECT_EQ(out[3].at("id"), 4);
    EXPECT_EQ(out[3].at("error").at("message"), "orvel: HTTP 401");
    // -32700 is JSON-RPC's parse error.
    EXPECT_EQ(out[4].at("error").at("code"), -32700);

    std::lock_guard<std::mutex> hold(http.lock);
    // The eight scripted exchanges and the closing DELETE.
    ASSERT_EQ(http.seen.size(), 9u);
    EXPECT_NE(http.seen[0].head.find("Authorization: Bearer t1"), std::string::npos);
    EXPECT_NE(http.seen[1].head.find("Authorization: Bearer t2"), std::string::npos) << "one new token, one retry";
    // The keys are in alphabetical order, unlike in the input: the message is parsed and written
    // out again, not passed on byte by byte.
    EXPECT_EQ(http.seen[1].body, R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{}})");
    for (const auto& s : http.seen) {
        EXPECT_NE(s.head.find("Accept: application/json, text/event-stream"), std::string::npos) << s.head;
        EXPECT_NE(s.head.find("Content-Type: application/json"), std::string::npos) << s.head;
    }
    // The session id first arrives with the answer to request 1, so that request cannot carry it,
    // while request 2 must.
    EXPECT_EQ(http.seen[1].head.find("Mcp-Session-Id"), std::string::npos);
    EXPECT_NE(http.seen[2].head.find("Mcp-Session-Id: S-1"), std::string::npos) << http.seen[2].head;
    // rfind with position 0 matches at the start alone, so this checks the method and path of the
    // request line.
    EXPECT_EQ(http.seen[8].head.rfind("DELETE /mcp ", 0), 0u) << http.seen[8].head;
    EXPECT_NE(http.seen[8].head.find("Mcp-Session-Id: S-1"), std::string::npos);
    // The 401 that answers the retry of id 4 leads to no further fetch: one at the start, one for
    // initialize and one for id 4 make three.
    EXPECT_EQ(fetched.load(), 3) << "the first fetch and one for each 401";
}

}  // namespace

}  // namespace cli_mcp_test
