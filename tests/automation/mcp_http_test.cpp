// The MCP endpoint over HTTP on loopback, against real clients: curl for the routing and the
// answers, socat and raw connections for hostile requests (a bare method, bare line feeds, huge
// header blocks and bodies, a short body, a pipelined second request, a trickling client, more
// connections than are served), the failed-token throttle with an injected clock, and the
// official MCP TypeScript client run by node.

#include "../library/store_support.h"
#include "automation/endpoints/mcp/AuthThrottle.h"
#include "automation/endpoints/mcp/HTTPRequest.h"
#include "automation/endpoints/mcp/MCPServer.h"
#include "automation/endpoints/mcp/MCPToolTable.h"
#include "library/records/Connection.h"
#include "socket_client_tools.h"
#include "support/LoopbackPort.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace mcp_http_test {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using socket_client_tools::runWithInput;

// The 48-character access token that start() gives the server and post() and authorized() present.
// It is plain ASCII, so toLatin1() in the raw requests yields the same characters curl sends.
const QString token = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");

// A port nobody listens on right now, chosen by the system.
int freePort() { return orveltest::quietLoopbackPort(); }

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Without TCP_NODELAY the kernel may hold small writes back to join them. The cases that send
    // a head one byte at a time, or a single byte past a limit, need each write to leave at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Everything the peer sends until it closes or `limitMs` passes; `closed` tells which.
QByteArray readUntilClosed(int fd, int limitMs, bool* closed = nullptr) {
    QByteArray out;
    // One deadline covers the whole read rather than each recv, so a peer that keeps sending small
    // pieces cannot stretch the wait beyond limitMs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Cleared on entry because callers reuse the same flag over several reads; a value left from
    // an earlier call would otherwise look like a close.
    if (closed) *closed = false;
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd watched{fd, POLLIN, 0};
        // A time-out (0) and a poll error (-1) both end the read with `closed` still false. The
        // bytes gathered so far are returned in either case.
        if (::poll(&watched, 1, int(left.count())) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // recv gives 0 for an orderly close and -1 for an error such as a reset. Both count as
        // closed, since a server that drops a connection with unread input may cause a reset.
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        out.append(buffer, n);
    }
    return out;
}

// An HTTP answer taken apart for the checks. A status of 0 means no complete header block was
// found, which is also what an empty answer gives. Headers stay in a list, so order and duplicates
// survive.
struct Reply {
    int status = 0;
    QByteArray statusLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Returns the first match, ignoring case. A missing header and an empty one both give an empty
    // array; has() tells them apart where that matters.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
        return {};
    }
    bool has(const QByteArray& name) const {
        for (const auto& [n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
        return false;
    }
};

// Splits the raw bytes at the first blank line. For "HTTP/1.1 401 Unauthorized" the second word
// gives 401. With no blank line the default Reply comes back, so a cut-off answer fails the
// caller's status check instead of being half read.
Reply parseReply(const QByteArray& raw) {
    Reply r;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) return r;
    // The cut at `end` drops the CR LF of the last header line, while each earlier line keeps its
    // CR after the split on LF. That is why the loop tests for a CR before chopping; the status
    // line is chopped without a test and so relies on a header following it.
    const QList<QByteArray> lines = raw.left(end).split('\n');
    r.statusLine = lines.value(0).chopped(1);
    r.status = r.statusLine.split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        // Expects exactly ": " between name and value: in "Allow: POST" the colon is at 5 and the
        // value starts at 7.
        const qsizetype colon = line.indexOf(':');
        r.headers.append({line.left(colon), line.mid(colon + 2)});
    }
    // The body is everything after the blank line, not cut to Content-Length, so stray bytes
    // behind an answer show up in the body comparisons.
    r.body = raw.mid(end + 4);
    return r;
}

// Waits for a worker's result while running this thread's event loop, because the server may need
// this thread to finish a request. The limit bounds the pumping only: get() afterwards blocks
// until the worker is done, and it also rethrows what the worker threw. The future is spent after
// the call.
template <typename T>
T pumpUntil(std::future<T>& future, std::chrono::milliseconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.get();
}

// The clock the throttle reads, moved by the test.
struct TestClock {
    // Shared, because the function from clock() outlives the call and must see later changes;
    // atomic, because the test may move the time while another thread reads it. Time stands still
    // unless a test stores a new value.
    std::shared_ptr<std::atomic<qint64>> seconds = std::make_shared<std::atomic<qint64>>(1000000);
    AuthThrottle::Clock clock() const {
        auto s = seconds;
        return [s] { return AuthThrottle::TimePoint(std::chrono::seconds(s->load())); };
    }
};

// Gives each test its own store and session file, and a server on a free port. The store and the
// file outlive a server, so a test can stop one and call start() again to act out a restart.
class MCPHttp : public ::testing::Test {
protected:
    void SetUp() override {
        // The increment comes first, and the session path below reads the same number, so the
        // store and the session file of one test share it.
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("mcp-http-%1").arg(++serial_)));
        sessions_ =
            QString::fromStdString(orveltest::testHome()) + QStringLiteral("/mcp-%1/mcp-sessions.json").arg(serial_);
    }
    void TearDown() override {
        // The pointer is null when a test never started a server or has already reset it, as the
        // descriptor test does.
        if (server_) server_->stop();
    }
    // Starts a server with the fixture's token, filling in the session file and the test clock
    // only where the test set none. A second call replaces server_ and port_. The ASSERTs leave
    // only this helper when they fail; the calling test goes on.
    void start(MCPServer::Options options = {}) {
        if (!options.sessionStore) options.sessionStore = std::optional<QString>(sessions_);
        if (!options.clock) options.clock = clock_.clock();
        server_ = MCPServer::make(container_.get(), token, options);
        port_ = freePort();
        std::optional<MCPServer::StartResult> result;
        // The callback writes into a local by reference and the result is checked on the next line
        // without pumping events, so the outcome has to be reported before start() returns.
        server_->start(port_, [&](const MCPServer::StartResult& r) { result = r; });
        ASSERT_TRUE(result);
        ASSERT_EQ(result->kind, MCPServer::StartResult::Kind::listening) << result->message.toStdString();
    }
    QString url(const QString& path = QStringLiteral("/mcp")) const {
        return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path;
    }
    // One request through curl, the GUI thread answering hops meanwhile.
    QByteArray curl(const QString& method, const QString& path, const QStringList& headers,
                    const QByteArray& body = {}) {
        // -i puts the status line and headers into the output, which parseReply needs. The 20 s
        // limit ends a hung request well inside the 60 s that pumpUntil allows.
        QStringList command{QStringLiteral("curl"),
                            QStringLiteral("-sS"),
                            QStringLiteral("-i"),
                            QStringLiteral("--max-time"),
                            QStringLiteral("20"),
                            QStringLiteral("-X"),
                            method};
        for (const QString& h : headers) command << QStringLiteral("-H") << h;
        // Tests for null, not for empty: a default QByteArray sends no body at all, while an empty
        // but non-null one would still send a body of length 0. With "@-" curl takes the bytes
        // from its standard input, and --data-binary leaves line breaks as they are.
        if (!body.isNull()) command << QStringLiteral("--data-binary") << QStringLiteral("@-");
        command << url(path);
        // curl runs on a worker so that this thread stays free to pump events. Waiting for the
        // process here directly would stall a request that needs this thread until curl gave up.
        auto reply = std::async(std::launch::async, [command, body] { return runWithInput(command, body); });
        return pumpUntil(reply);
    }
    // The authorized JSON POST most cases use. `headers` is a copy, so the token and content type
    // are added without touching the caller's list; extra headers such as Mcp-Session-Id go first.
    QByteArray post(const QByteArray& body, QStringList headers = {}) {
        headers << QStringLiteral("Authorization: Bearer ") + token << QStringLiteral("Content-Type: application/json");
        return curl(QStringLiteral("POST"), QStringLiteral("/mcp"), headers, body);
    }
    // One raw request through socat: what came back before the server closed.
    QByteArray socat(const QByteArray& bytes) {
        // When its input ends, socat shuts down the sending side of the socket and then waits up
        // to 10 s for the rest of the answer. The short-body case depends on that half-close, and
        // slow answers on the longer wait.
        const QStringList command{QStringLiteral("socat"), QStringLiteral("-t"), QStringLiteral("10"),
                                  QStringLiteral("-"), QStringLiteral("TCP:127.0.0.1:%1").arg(port_)};
        auto reply = std::async(std::launch::async, [command, bytes] { return runWithInput(command, bytes); });
        return pumpUntil(reply);
    }
    // A complete header line with its CR LF, ready to be placed between the request line and the
    // next header of a raw request.
    QByteArray authorized() const { return "Authorization: Bearer " + token.toLatin1() + "\r\n"; }

    static inline int serial_ = 0;
    // Declared before server_, which is made from a bare pointer to it. Members are destroyed in
    // reverse order, so the fixture lets go of its server before the store goes away.
    std::unique_ptr<ModelContainer> container_;
    QString sessions_;
    TestClock clock_;
    std::shared_ptr<MCPServer> server_;
    int port_ = 0;
};

// The smallest request with a fixed answer. It is 40 bytes long, and several cases pad it or
// derive Content-Length from its size.
const QByteArray pingBody = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

}  // namespace

TEST_F(MCPHttp, CurlMeetsEachAnswer) {
    start();
    // The exact 401, byte for byte.
    EXPECT_EQ(
        curl(QStringLiteral("POST"), QStringLiteral("/mcp"), {QStringLiteral("Authorization: Bearer wrong")}, pingBody),
        QByteArray("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 23\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\nWWW-Authenticate: Bearer realm=\"Orvel\"\r\n\r\n"
                   "authentication required"));
    // Each of these counts as a failure too: with the first, four.
    for (const QStringList& headers : {QStringList{}, QStringList{QStringLiteral("Authorization: Basic x")},
                                       QStringList{QStringLiteral("Authorization: Bearer")}}) {
        // No header, another scheme and a scheme with no token must all end like a wrong token.
        // With the first request that makes four failures, still under the five after which wrong
        // tokens get 429 instead of 401.
        EXPECT_EQ(parseReply(curl(QStringLiteral("POST"), QStringLiteral("/mcp"), headers, pingBody)).status, 401)
            << headers.join(u' ').toStdString();
    }
    // size() counts addresses, not failures: four failures from the loopback address make one
    // record.
    EXPECT_EQ(server_->throttle().size(), 1);
    // The scheme in lower case is accepted, and success wipes the record.
    const Reply lower = parseReply(curl(QStringLiteral("POST"), QStringLiteral("/mcp"),
                                        {QStringLiteral("authorization: bearer ") + token}, pingBody));
    EXPECT_EQ(lower.status, 200);
    EXPECT_EQ(lower.body, QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    // This zero is also the starting point for the last check of the test, which shows that the
    // refusals in the table add no record.
    EXPECT_EQ(server_->throttle().size(), 0);

    const QStringList auth{QStringLiteral("Authorization: Bearer ") + token};
    // One row per routing decision. The rows show that the path is compared exactly and by case,
    // that a query string is ignored, and that an Origin on the local host passes with any of the
    // shown ports and schemes. An empty `allow` matches an answer without that header.
    struct Case {
        const char* method;
        const char* path;
        QStringList headers;
        int status;
        QByteArray body;
        QByteArray allow;
    } cases[] = {
        {"GET", "/mcp", auth, 405, "no server stream", "POST, DELETE"},
        {"PUT", "/mcp", auth, 405, "method not allowed", "POST, DELETE"},
        {"DELETE", "/mcp", auth, 400, "missing session id", ""},
        {"POST", "/mcp/", auth, 404, "not found", ""},
        {"POST", "/MCP", auth, 404, "not found", ""},
        {"POST", "/", auth, 404, "not found", ""},
        {"POST", "/mcp?x=1", auth, 200, R"({"jsonrpc":"2.0","id":1,"result":{}})", ""},
        {"POST", "/mcp", auth + QStringList{QStringLiteral("Origin: http://evil.test")}, 403, "forbidden origin", ""},
        {"POST", "/mcp", auth + QStringList{QStringLiteral("Origin: null")}, 403, "forbidden origin", ""},
        {"POST", "/mcp", auth + QStringList{QStringLiteral("Origin: http://localhost:3000")}, 200,
         R"({"jsonrpc":"2.0","id":1,"result":{}})", ""},
        {"POST", "/mcp", auth + QStringList{QStringLiteral("Origin: https://[::1]:9")}, 200,
         R"({"jsonrpc":"2.0","id":1,"result":{}})", ""},
        // A forbidden origin is refused before the token is looked at.
        {"POST", "/mcp", {QStringLiteral("Origin: http://evil.test")}, 403, "forbidden origin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.headers.join(u' ').toStdString());
        // Only POST rows carry a body; the null array for the others makes curl send none.
        const Reply r = parseReply(curl(QString::fromLatin1(c.method), QString::fromLatin1(c.path), c.headers,
                                        QByteArray(c.method) == "POST" ? pingBody : QByteArray()));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("Allow"), c.allow);
        EXPECT_EQ(r.header("Connection"), QByteArray("close"));
        EXPECT_EQ(r.header("Content-Length"), QByteArray::number(c.body.size()));
        EXPECT_EQ(r.has("Content-Type"), !c.body.isEmpty());
    }
    // The last row has no token and comes after every successful request, so no later success
    // could have wiped a record it had left.
    EXPECT_EQ(server_->throttle().size(), 0) << "refusals before the token check count nothing";
}

TEST_F(MCPHttp, PostBodiesAndSessions) {
    start();
    // A body that is not JSON gets a 400 with a JSON-RPC error whose id is null, as no id could be
    // read, and it is given no session id.
    const Reply broken = parseReply(post("{"));
    EXPECT_EQ(broken.statusLine, QByteArray("HTTP/1.1 400 Bad Request"));
    EXPECT_EQ(broken.body,
              QByteArray(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"));
    EXPECT_EQ(broken.header("Content-Type"), QByteArray("application/json"));
    EXPECT_FALSE(broken.has("Mcp-Session-Id"));
    // "5" is valid JSON by itself, yet it gets the same answer as broken JSON because the top
    // level must be an object or an array.
    const Reply bare = parseReply(post("5"));
    EXPECT_EQ(bare.body, broken.body) << "a bare value at the top is no message";

    // Nesting deeper than any message needs is refused before it is copied or written; brackets
    // inside a text do not count.
    const QByteArray deep = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" + QByteArray(200000, '[') +
                            QByteArray(200000, ']') + "}}";
    // The body is about 400,000 bytes, far below the 4,000,000 allowed, so it is the depth and not
    // the size that is refused.
    EXPECT_EQ(parseReply(post(deep)).body, broken.body);
    const QByteArray quoted =
        R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":")" + QByteArray(1000, '[') + "\"}}";
    // The 1,000 opening brackets sit inside a string and never close. A depth count that ignored
    // quotes would refuse this valid ping.
    EXPECT_EQ(parseReply(post(quoted)).body, QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})"));

    // An array that parses but holds no messages gets one error object with status 400, not an
    // array with an error for each element.
    const Reply numbers = parseReply(post("[1,2]"));
    EXPECT_EQ(numbers.status, 400);
    EXPECT_EQ(numbers.body,
              QByteArray(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request"}})"));
    EXPECT_FALSE(numbers.has("Mcp-Session-Id"));

    // An empty batch has nothing to answer, so it ends like a notification: 202 with no body.
    const Reply empty = parseReply(post("[]"));
    EXPECT_EQ(empty.statusLine, QByteArray("HTTP/1.1 202 Accepted"));
    EXPECT_EQ(empty.body, QByteArray());

    // A message without an id gets no JSON-RPC answer. The HTTP answer is then 202 with length 0
    // and no content type, yet it still carries a session id.
    const Reply notification = parseReply(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_EQ(notification.status, 202);
    EXPECT_EQ(notification.header("Content-Length"), QByteArray("0"));
    EXPECT_FALSE(notification.has("Content-Type"));
    // The generated id is an upper-case UUID: 32 hex digits and 4 hyphens, 36 characters. The
    // later size check on a replaced id relies on that length.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(QString::fromLatin1(notification.header("Mcp-Session-Id")))
                    .hasMatch())
        << notification.header("Mcp-Session-Id").toStdString();
    EXPECT_NE(parseReply(post(pingBody)).header("Mcp-Session-Id"), notification.header("Mcp-Session-Id"))
        << "each request without the header gets a new id";

    // Three messages give two answers, in the order sent, because the notification in the middle
    // has none. The ids keep their JSON type: "a" stays a string and 2 a number.
    const Reply batch = parseReply(post(R"([{"jsonrpc":"2.0","id":"a","method":"ping"},)"
                                        R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                                        R"({"jsonrpc":"2.0","id":2,"method":"resources/list"}])"));
    EXPECT_EQ(batch.status, 200);
    EXPECT_EQ(batch.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(
        batch.body,
        QByteArray(R"([{"jsonrpc":"2.0","id":"a","result":{}},{"jsonrpc":"2.0","id":2,"result":{"resources":[]}}])"));

    // A session id the client keeps comes back as sent once it opened it; one that is not plain
    // printable text of at most 128 characters is replaced by a new one.
    post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", {QStringLiteral("Mcp-Session-Id: abc")});
    // The initialize before this is what opens "abc". A ping under a well-formed id that nobody
    // opened is refused with 404, as the next test shows.
    EXPECT_EQ(parseReply(post(pingBody, {QStringLiteral("Mcp-Session-Id: abc")})).header("Mcp-Session-Id"),
              QByteArray("abc"));
    // One character over the limit of 128. Such an id is ignored and a new one issued, where an
    // unknown id of valid form would get 404.
    const QString longID(129, QLatin1Char('x'));
    const QByteArray replaced =
        parseReply(post(pingBody, {QStringLiteral("Mcp-Session-Id: ") + longID})).header("Mcp-Session-Id");
    EXPECT_EQ(replaced.size(), 36);

    // A session that introduced itself calls under its name, and the name reaches the file.
    post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"curl-agent"}}})",
         {QStringLiteral("Mcp-Session-Id: kept-1")});
    // The file is read as soon as the answer has arrived and while the server still runs, so the
    // name must be on disk before the answer is sent.
    QFile file(sessions_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(Json::parse(file.readAll().toStdString())["kept-1"]["name"], "curl-agent");
}

// A session belongs to the token that opened it and ends with its DELETE; a request belongs to
// the session that filed it, whatever name another session gives itself.
TEST_F(MCPHttp, SessionsAndTheirRequestsBelongToWhoeverOpenedThem) {
    start();
    // Builds an initialize message under a chosen client name. The name is only what a client says
    // of itself, so two sessions may share it.
    const auto initialize = [](const char* name) {
        return QByteArray::fromStdString(
            Json{{"jsonrpc", "2.0"},
                 {"id", 1},
                 {"method", "initialize"},
                 {"params", {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", name}}}}}}
                .dump());
    };
    const auto toolCall = [](const char* tool, const Json& arguments) {
        return QByteArray::fromStdString(Json{{"jsonrpc", "2.0"},
                                              {"id", 2},
                                              {"method", "tools/call"},
                                              {"params", {{"name", tool}, {"arguments", arguments}}}}
                                             .dump());
    };
    const auto in = [](const QByteArray& id) {
        return QStringList{QStringLiteral("Mcp-Session-Id: ") + QString::fromLatin1(id)};
    };
    // A tool's result is JSON carried as text inside the JSON-RPC answer, so it is parsed twice.
    // Passing false makes a failed parse give a discarded value instead of throwing, and an answer
    // without "result" gives null.
    const auto toolText = [](const Reply& r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        if (!body.is_object() || !body.contains("result")) return Json();
        return Json::parse(body["result"]["content"][0].value("text", std::string()), nullptr, false);
    };

    const Reply a = parseReply(post(initialize("agent-a")));
    ASSERT_EQ(a.status, 200);
    const QByteArray idA = a.header("Mcp-Session-Id");
    // Session A files the request that the rest of the test tries to withdraw from elsewhere. Its
    // id is kept across both restarts below.
    const Json filed =
        toolText(parseReply(post(toolCall("orvel_request", {{"kind", "grant.library"}, {"subject", "-"}}), in(idA))));
    ASSERT_EQ(filed.value("ok", false), true) << filed.dump();
    const std::string requestID = filed.value("requestId", std::string());

    // Another session that calls itself by the same name holds nothing of the first.
    const Reply b = parseReply(post(initialize("agent-a")));
    const QByteArray idB = b.header("Mcp-Session-Id");
    ASSERT_NE(idB, idA);
    // Session B has the same client name as A but another id. The refusal shows that ownership
    // follows the session; the name appears only in the message.
    const Json refused =
        toolText(parseReply(post(toolCall("orvel_request_cancel", {{"requestID", requestID}}), in(idB))));
    EXPECT_EQ(refused.value("error", std::string()),
              "that request was filed by mcp:agent-a; only they, or the person in Orvel, can withdraw it");
    // An id the server never issued is not taken up by a call.
    const Reply madeUp = parseReply(post(pingBody, {QStringLiteral("Mcp-Session-Id: made-up")}));
    // The id has a valid form, so it is neither replaced nor opened by a ping: only an initialize
    // took up a client's own id in the test before.
    EXPECT_EQ(madeUp.status, 404);
    EXPECT_EQ(madeUp.body, QByteArray("session not found"));

    // Under another token (the person made a new one) the session is not found; under its own,
    // after a restart, it is.
    server_->stop();
    // The old server must be fully closed before another one is opened on the same session file.
    ASSERT_TRUE(server_->waitUntilClosed(10s));
    const QString otherToken = QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210");
    // Built by hand because start() would pass the fixture's token. The session file and the store
    // stay the same, so the token is what differs for session A.
    MCPServer::Options options;
    options.sessionStore = std::optional<QString>(sessions_);
    server_ = MCPServer::make(container_.get(), otherToken, options);
    port_ = freePort();
    server_->start(port_, [](const MCPServer::StartResult&) {});
    const QStringList other{QStringLiteral("Authorization: Bearer ") + otherToken,
                            QStringLiteral("Content-Type: application/json"),
                            QStringLiteral("Mcp-Session-Id: ") + QString::fromLatin1(idA)};
    // Ping, initialize and DELETE each get 404. The initialize matters because it may open an id
    // nobody holds, yet must not take over one held under another token. The DELETE must leave the
    // session in place, since it is used again below.
    EXPECT_EQ(parseReply(curl(QStringLiteral("POST"), QStringLiteral("/mcp"), other, pingBody)).status, 404);
    EXPECT_EQ(parseReply(curl(QStringLiteral("POST"), QStringLiteral("/mcp"), other, initialize("thief"))).status, 404);
    EXPECT_EQ(parseReply(curl(QStringLiteral("DELETE"), QStringLiteral("/mcp"), other)).status, 404);
    server_->stop();
    ASSERT_TRUE(server_->waitUntilClosed(10s));
    // Back to the first token with a fresh server object: session A now has to come from the file,
    // and its filed request from the store.
    start();

    // The same cancel call that session B was refused now succeeds, so the session is still the
    // owner after the restarts.
    const Json withdrawn =
        toolText(parseReply(post(toolCall("orvel_request_cancel", {{"requestID", requestID}}), in(idA))));
    EXPECT_EQ(withdrawn.value("ok", false), true) << withdrawn.dump();
    EXPECT_EQ(withdrawn["request"].value("status", std::string()), "cancelled");

    // DELETE ends the session: its id is not found from then on.
    const QStringList authorizedIn{QStringLiteral("Authorization: Bearer ") + token,
                                   QStringLiteral("Mcp-Session-Id: ") + QString::fromLatin1(idA)};
    // The first DELETE ends the session with 200. After that both a ping and a second DELETE get
    // 404, while a DELETE that names no session is a 400.
    EXPECT_EQ(parseReply(curl(QStringLiteral("DELETE"), QStringLiteral("/mcp"), authorizedIn)).status, 200);
    EXPECT_EQ(parseReply(post(pingBody, in(idA))).status, 404);
    EXPECT_EQ(parseReply(curl(QStringLiteral("DELETE"), QStringLiteral("/mcp"), authorizedIn)).status, 404);
    EXPECT_EQ(parseReply(curl(QStringLiteral("DELETE"), QStringLiteral("/mcp"),
                              {QStringLiteral("Authorization: Bearer ") + token}))
                  .status,
              400);
    QFile file(sessions_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // Only the ended session leaves the file; B, which was opened under the same token, stays.
    EXPECT_FALSE(stored.contains(idA));
    EXPECT_TRUE(stored.contains(idB));
    EXPECT_FALSE(stored.contains(token.toLatin1())) << "the file keeps a digest, never the token";
}

TEST_F(MCPHttp, RawRequestsThatPushTheLimits) {
    MCPServer::Options options;
    // Short enough to keep the trickling client at the end of the test brief, and longer than the
    // deliberate pauses of 600 ms and 300 ms in the blocks before it.
    options.requestTimeout = 3s;
    start(options);
    // A request line that is only a method.
    EXPECT_EQ(parseReply(socat("POST\r\nHost: x\r\n\r\n")).body, QByteArray("bad request"));
    // The request has no token either, yet gets 400 and not 401: a head that cannot be parsed is
    // answered before the token is looked at.
    EXPECT_EQ(parseReply(socat("POST\r\nHost: x\r\n\r\n")).status, 400);

    // Lines ending in bare LF: nothing is answered until more than 65,536 bytes are buffered.
    {
        const int fd = connectTo(port_);
        ASSERT_GE(fd, 0);
        QByteArray head = "POST /mcp HTTP/1.1\nHost: x\nX-Pad: ";
        // Pads the head to exactly the limit. The text before it takes 34 bytes, so the padding is
        // the limit minus 34.
        head += QByteArray(HTTPRequest::maxHeaderBytes - head.size(), 'p');
        ASSERT_TRUE(socket_client_tools::sendAll(fd, head));
        bool closed = false;
        // 600 ms of silence with the connection still open shows that a head of exactly the limit
        // is still being waited for. The single byte that follows is what brings the 400.
        EXPECT_EQ(readUntilClosed(fd, 600, &closed), QByteArray());
        EXPECT_FALSE(closed);
        ASSERT_TRUE(socket_client_tools::sendAll(fd, "p"));
        const Reply r = parseReply(readUntilClosed(fd, 5000, &closed));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, QByteArray("bad request"));
        EXPECT_TRUE(closed);
        ::close(fd);
    }
    // A 70,000-byte header block with its end marker, in one write, is parsed.
    {
        QByteArray request = "POST /mcp HTTP/1.1\r\n" + authorized() +
                             "Content-Length: " + QByteArray::number(pingBody.size()) + "\r\nX-Pad: ";
        // Pads the head to 70,000 bytes before the end marker is added. The header limit stops a
        // head whose end has not been found; one that arrives whole may be larger.
        request += QByteArray(70000 - request.size(), 'p') + "\r\n\r\n" + pingBody;
        EXPECT_EQ(parseReply(socat(request)).body, QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    }
    // Each row sends the same ping behind a different Content-Length. 4000001 is one over the
    // limit. "abc" counts as 0, so the body is taken as empty and the answer is a parse error, not
    // a bad request.
    struct Case {
        const char* what;
        QByteArray length;
        int status;
        QByteArray body;
    } lengths[] = {
        {"over the limit", "4000001", 400, "bad request"},
        {"negative", "-1", 400, "bad request"},
        {"not a number reads as 0", "abc", 400,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
    };
    for (const Case& c : lengths) {
        SCOPED_TRACE(c.what);
        const Reply r = parseReply(
            socat("POST /mcp HTTP/1.1\r\n" + authorized() + "Content-Length: " + c.length + "\r\n\r\n" + pingBody));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
    // A body of exactly the largest size is answered, however the reads fall: here the buffer
    // passes 4,000,000 bytes well before the last ones arrive.
    {
        QByteArray body = pingBody;
        // Spaces after the closing brace are allowed in JSON, so 40 bytes of ping and 3,999,960
        // spaces make a valid message of the largest size.
        body += QByteArray(int(HTTPRequest::maxBodyBytes) - body.size(), ' ');
        const QByteArray request = "POST /mcp HTTP/1.1\r\n" + authorized() + "Content-Length: 4000000\r\n\r\n" + body;
        const int fd = connectTo(port_);
        ASSERT_GE(fd, 0);
        // The head takes 119 bytes, so the whole request is 4,000,119 and this part 4,000,019. The
        // buffer is then over 4,000,000 while the body still lacks 100 bytes, which a limit
        // applied to the buffer instead of the body would refuse.
        std::thread writer([fd, request] { socket_client_tools::sendAll(fd, request.first(request.size() - 100)); });
        writer.join();
        // Gives the server time to read what was sent, so the last 100 bytes reach it in a read of
        // their own.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(socket_client_tools::sendAll(fd, request.last(100)));
        // This read blocks the thread without pumping events, so a ping has to be answered without
        // any help from this thread. The other raw reads rely on that too.
        EXPECT_EQ(parseReply(readUntilClosed(fd, 10000)).body, QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
        ::close(fd);
    }
    // A short body, then the end of sending: closed without an answer.
    EXPECT_EQ(socat("POST /mcp HTTP/1.1\r\n" + authorized() + "Content-Length: 100\r\n\r\n{\"jsonrpc\""), QByteArray());
    // A second request in the same write is never answered.
    {
        const QByteArray one = "POST /mcp HTTP/1.1\r\n" + authorized() +
                               "Content-Length: " + QByteArray::number(pingBody.size()) + "\r\n\r\n" + pingBody;
        const QByteArray raw = socat(one + one);
        // Counts status lines: there the version is followed by a space, while in a request line
        // it is followed by CR LF.
        EXPECT_EQ(raw.count("HTTP/1.1 "), 1) << raw.toStdString();
        EXPECT_EQ(parseReply(raw).body, QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    }
    // A client that sends one byte every 100 ms is cut off at the time limit, unanswered.
    {
        const int fd = connectTo(port_);
        ASSERT_GE(fd, 0);
        // 303 bytes at 100 ms each would take about 30 s, ten times the request limit, so the end
        // of the head is not reached before the cut-off.
        const QByteArray request =
            "POST /mcp HTTP/1.1\r\n" + authorized() + "X-Pad: " + QByteArray(200, 'p') + "\r\n\r\n";
        const auto began = std::chrono::steady_clock::now();
        bool closed = false;
        QByteArray answer;
        for (char byte : request) {
            // MSG_NOSIGNAL makes a write to a closed connection fail with an error; without it
            // SIGPIPE would end the test process.
            if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
                closed = true;
                break;
            }
            // Serves as the 100 ms pause between bytes and also notices the close, and it gathers
            // any answer, which must stay empty.
            answer += readUntilClosed(fd, 100, &closed);
            if (closed) break;
        }
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_TRUE(closed);
        EXPECT_EQ(answer, QByteArray());
        // The lower bound shows the cut came from the 3 s limit, with some slack for the clocks
        // starting apart. The upper bound is far below the 30 s a full send needs, so single bytes
        // arriving do not keep extending the time.
        EXPECT_GE(took, 2500ms);
        EXPECT_LT(took, 8s);
        ::close(fd);
    }
}

// Connections that send nothing, or their head too slowly, hold no place of a request: a local
// ping answers beside 100 of them, and they are closed once their head is late.
TEST_F(MCPHttp, IdleAndSlowConnectionsNeverStarveALocalRequest) {
    MCPServer::Options options;
    // Limits only the time until the head is complete; it is set apart from requestTimeout, which
    // stays at its default here.
    options.headTimeout = 3s;
    start(options);
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(connectTo(port_));
    // One that trickles its head, a byte at a time.
    const int slow = connectTo(port_);
    ASSERT_TRUE(socket_client_tools::sendAll(slow, "P"));
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Connecting succeeds before the server has taken the connection up, so the test waits until
    // all 101 are counted. Otherwise the ping might run beside fewer of them.
    while (server_->activeConnections() < 101 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server_->activeConnections(), 101);
    const auto began = std::chrono::steady_clock::now();
    const Reply pinged = parseReply(post(pingBody));
    EXPECT_EQ(pinged.status, 200);
    EXPECT_EQ(pinged.body, QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    // A second byte still leaves the head unfinished, so this connection must end like the silent
    // ones, closed without an answer.
    ASSERT_TRUE(socket_client_tools::sendAll(slow, "O"));
    // Read one after another, but their time runs together: the first read waits about 3 s and the
    // others find their connections closed or nearly so. That is why the whole loop fits within
    // the 8 s checked below.
    for (int fd : idle) {
        bool closed = false;
        EXPECT_EQ(readUntilClosed(fd, 10000, &closed), QByteArray());
        EXPECT_TRUE(closed) << "a connection without its head is closed";
        ::close(fd);
    }
    bool closed = false;
    EXPECT_EQ(readUntilClosed(slow, 10000, &closed), QByteArray());
    EXPECT_TRUE(closed);
    ::close(slow);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
    // A client can see its connection close before the server has counted it out and ended its
    // thread, so the counts are given time to reach 0.
    const auto settle = std::chrono::steady_clock::now() + 10s;
    while (server_->activeConnections() > 0 && std::chrono::steady_clock::now() < settle)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server_->activeConnections(), 0);
    EXPECT_EQ(socket_client_tools::threadCount("orvel.mcp.conn"), 0);
}

// Requests over the cap are answered 503 with Retry-After; requests with the access token have
// places of their own, and requests without it take none.
TEST_F(MCPHttp, OverTheCapIsAnsweredAndTheTokenHasAReserve) {
    MCPServer::Options options;
    // Two general places and one in reserve: three requests with the token can be served at once
    // and a fourth gets 503.
    options.maxConnections = 2;
    options.reservedConnections = 1;
    // Heads whose bodies never come hold their places until the request's time-out, longer
    // here than any wait of this case on a busy machine.
    options.requestTimeout = 300s;
    start(options);
    // Sends a complete head that announces 10 body bytes and never sends them, so the request
    // stays in progress. The returned descriptor must stay open for as long as the place is to be
    // held.
    const auto holding = [&](bool withToken) {
        const int fd = connectTo(port_);
        const QByteArray head =
            "POST /mcp HTTP/1.1\r\n" + (withToken ? authorized() : QByteArray()) + "Content-Length: 10\r\n\r\n";
        EXPECT_TRUE(socket_client_tools::sendAll(fd, head));
        return fd;
    };
    const QByteArray withoutToken =
        "POST /mcp HTTP/1.1\r\nContent-Length: " + QByteArray::number(pingBody.size()) + "\r\n\r\n" + pingBody;
    std::vector<int> held{holding(true), holding(true)};
    const auto until = std::chrono::steady_clock::now() + 60s;
    // Waits on servedConnections(), not activeConnections(): what matters is that both requests
    // have taken a place, not just that their connections were accepted.
    while (server_->servedConnections() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server_->servedConnections(), 2);
    EXPECT_EQ(parseReply(post(pingBody)).status, 200) << "the token's reserve";
    // Without the token a request takes no place at all: it is refused on its head.
    EXPECT_EQ(parseReply(socat(withoutToken)).status, 401);

    // The reserve's request holds its place until its thread ends, a moment after its answer
    // reached curl: only once it has let go does a third served connection mean the held one.
    const auto released = std::chrono::steady_clock::now() + 60s;
    while (server_->servedConnections() > 2 && std::chrono::steady_clock::now() < released)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server_->servedConnections(), 2);
    // Takes the reserved place as well. With three requests held, the next one finds nothing free
    // although it has the right token.
    held.push_back(holding(true));
    const auto heldToo = std::chrono::steady_clock::now() + 60s;
    while (server_->servedConnections() < 3 && std::chrono::steady_clock::now() < heldToo)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server_->servedConnections(), 3);
    const Reply busy = parseReply(post(pingBody));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.statusLine, QByteArray("HTTP/1.1 503 Service Unavailable"));
    EXPECT_EQ(busy.header("Retry-After"), QByteArray("1"));
    EXPECT_EQ(busy.body, QByteArray("the server is busy; retry shortly"));
    // Closing the clients ends the held requests long before their 300 s limit. The last ping
    // shows that the places can be used again.
    for (int fd : held) ::close(fd);
    const auto settle = std::chrono::steady_clock::now() + 10s;
    while (server_->activeConnections() > 0 && std::chrono::steady_clock::now() < settle)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(parseReply(post(pingBody)).status, 200);
}

TEST_F(MCPHttp, CyclesLeaveNoDescriptorOrThread) {
    const QByteArray request = "POST /mcp HTTP/1.1\r\n" + authorized() +
                               "Content-Length: " + QByteArray::number(pingBody.size()) + "\r\n\r\n" + pingBody;
    // One full life of a server: a request answered, then a stop with another connection in the
    // middle of its head. Both ways of ending must give back their descriptor and thread.
    const auto cycle = [&] {
        start();
        const int answered = connectTo(port_);
        socket_client_tools::sendAll(answered, request);
        EXPECT_EQ(parseReply(readUntilClosed(answered, 10000)).status, 200);
        ::close(answered);
        // One left waiting for its request when the server stops.
        const int waiting = connectTo(port_);
        // The request line alone keeps the server waiting for more, so stop() has to interrupt a
        // read that would otherwise last until a time-out.
        socket_client_tools::sendAll(waiting, "POST /mcp HTTP/1.1\r\n");
        server_->stop();
        bool closed = false;
        readUntilClosed(waiting, 5000, &closed);
        EXPECT_TRUE(closed) << "a stop cuts a waiting connection";
        ::close(waiting);
        // Drops the fixture's reference so that nothing here keeps the server alive between
        // cycles. TearDown then finds a null pointer.
        server_.reset();
    };
    cycle();  // warm-up: what the process keeps open from then on
    // Server threads may end a little after stop() returns. Counting before they are gone would
    // give a baseline that is too high, or report a leak that is none.
    const auto settled = [] {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while ((socket_client_tools::threadCount("orvel.mcp.serve") > 0 ||
                socket_client_tools::threadCount("orvel.mcp.conn") > 0) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
    };
    settled();
    const int fds = orveltest::openDescriptors();
    const int threads = socket_client_tools::threadCount();
    for (int i = 0; i < 10; ++i) cycle();
    settled();
    // Ten more cycles that each kept one descriptor or thread would put the count ten over the
    // baseline. Fewer than the baseline is accepted, as something opened in the warm-up may have
    // gone.
    EXPECT_LE(orveltest::openDescriptors(), fds);
    EXPECT_LE(socket_client_tools::threadCount(), threads);
    EXPECT_EQ(socket_client_tools::threadCount("orvel.mcp.serve"), 0);
}

// Wrong tokens lock their address out for 30 s after the latest; the right token, which every
// local process presents from the same address, is answered all the same.
TEST_F(MCPHttp, FailedTokensLockTheAddressOut) {
    start();
    const auto ask = [&](const QString& presented) {
        return parseReply(curl(QStringLiteral("POST"), QStringLiteral("/mcp"),
                               {QStringLiteral("Authorization: Bearer ") + presented}, pingBody));
    };
    // Five failures at seconds 0 to 4 are each still answered 401. The fifth starts the lock-out,
    // which runs from the latest failure, at second 4.
    for (int second = 0; second < 5; ++second) {
        clock_.seconds->store(1000000 + second);
        EXPECT_EQ(ask(QStringLiteral("wrong")).status, 401) << second;
    }
    // At 4 the lock-out holds, the right token clears it, and five new failures lock the address
    // until 34. So 20 is still locked; the same steps there lock it until 50, and 33 falls inside
    // that.
    for (const qint64 at : {4, 20, 33}) {
        clock_.seconds->store(1000000 + at);
        const Reply refused = ask(QStringLiteral("wrong"));
        EXPECT_EQ(refused.status, 429) << at;
        EXPECT_EQ(refused.statusLine, QByteArray("HTTP/1.1 429 Too Many Requests"));
        EXPECT_EQ(refused.body, QByteArray("too many failed attempts; wait and retry"));
        // The right token is answered, and its success starts the count again: six more wrong
        // ones lock the address out again.
        EXPECT_EQ(ask(token).status, 200) << at;
        // These five use up the allowance again. The sixth wrong one is `refused` in the next
        // round or, after the last round, the request behind the loop.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(QStringLiteral("wrong")).status, 401) << at;
    }
    EXPECT_EQ(ask(QStringLiteral("wrong")).status, 429);
    EXPECT_EQ(ask(token).status, 200);
    EXPECT_EQ(server_->throttle().size(), 0);
}

// A complete head without a valid token is answered at once, before any of its body: connections
// that then send their body a byte at a time hold no place, and the token's requests go on.
TEST_F(MCPHttp, AHeadWithoutAValidTokenIsAnsweredBeforeItsBody) {
    MCPServer::Options options;
    // Six places in all against twelve slow clients: if an unauthorized request held a place while
    // its body trickled in, none would be left for the token's requests.
    options.maxConnections = 4;
    options.reservedConnections = 2;
    // Far longer than the test runs, so a time-out cannot be what frees the places.
    options.requestTimeout = 300s;
    start(options);
    std::vector<int> slow;
    for (int i = 0; i < 12; ++i) {
        const int fd = connectTo(port_);
        // Odd connections present a wrong token and even ones none. Each announces 100,000 body
        // bytes and sends one, so an early answer can only rest on the head.
        const QByteArray authorization = i % 2 ? QByteArray("Authorization: Bearer wrong\r\n") : QByteArray();
        EXPECT_TRUE(socket_client_tools::sendAll(fd, "POST /mcp HTTP/1.1\r\n" + authorization +
                                                         "Content-Length: 100000\r\n\r\n{"));
        slow.push_back(fd);
    }
    for (int fd : slow) {
        bool closed = false;
        const Reply refused = parseReply(readUntilClosed(fd, 10000, &closed));
        // Twelve failures come from one address: five can get 401 before the lock-out turns the
        // rest into 429. The connections are handled side by side, so which one gets which is not
        // fixed.
        EXPECT_TRUE(refused.status == 401 || refused.status == 429) << refused.statusLine.toStdString();
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(server_->servedConnections(), 0) << "none of them holds a place";
    // The address is locked out by now, and the right token is answered all the same. The slow
    // clients' descriptors stay open until after this.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(parseReply(post(pingBody)).status, 200) << i;
    for (int fd : slow) ::close(fd);
}

TEST(AuthThrottleRules, CountsLockOutsAndBounds) {
    TestClock clock;
    const auto at = [&](qint64 s) { clock.seconds->store(1000000 + s); };
    // Five failures, then a 30 s lock-out, driven by a clock of its own; no server takes part.
    // Times below are given as seconds after the start value.
    AuthThrottle throttle(5, 30s, clock.clock());
    for (int s = 0; s < 5; ++s) {
        at(s);
        // Asked before each failure is recorded, so this shows that the key is still allowed with
        // zero to four failures on it.
        EXPECT_TRUE(throttle.isAllowed(QStringLiteral("a")));
        throttle.recordFailure(QStringLiteral("a"));
    }
    at(5);
    EXPECT_FALSE(throttle.isAllowed(QStringLiteral("a")));
    EXPECT_TRUE(throttle.isAllowed(QStringLiteral("b"))) << "keys are independent";
    // The latest failure was at 4, so 33 is 29 s later and still locked, while 34 is exactly 30 s
    // later and open again: the end of the period is not part of the lock-out.
    at(33);
    EXPECT_FALSE(throttle.isAllowed(QStringLiteral("a")));
    at(34);
    EXPECT_TRUE(throttle.isAllowed(QStringLiteral("a")));
    // No reset was called: asking after the lock-out had run out removed the record. Asking about
    // "b" left none behind either.
    EXPECT_EQ(throttle.size(), 0);

    // Failures below the limit add up however far apart.
    for (int day = 0; day < 5; ++day) {
        // The failures lie a whole day apart, far more than the 30 s of the lock-out, so a count
        // below the limit does not expire with time; the fifth one locks the key.
        at(100 + day * 86400);
        throttle.recordFailure(QStringLiteral("slow"));
    }
    EXPECT_FALSE(throttle.isAllowed(QStringLiteral("slow")));
    throttle.reset(QStringLiteral("slow"));
    EXPECT_TRUE(throttle.isAllowed(QStringLiteral("slow")));

    // Locked records whose time has passed go when later calls pass over them.
    at(1000000);
    // "gone" reaches five failures and is locked, while "counting" has one. 100 s later the
    // failure for "other" sweeps out "gone", whose 30 s are over, which leaves "counting" and
    // "other".
    for (int i = 0; i < 5; ++i) throttle.recordFailure(QStringLiteral("gone"));
    throttle.recordFailure(QStringLiteral("counting"));
    at(1000100);
    throttle.recordFailure(QStringLiteral("other"));
    EXPECT_EQ(throttle.size(), 2) << "the expired lock-out was dropped, the counting record kept";

    // Many addresses never grow the map past its bound; the oldest failure goes first.
    AuthThrottle many(5, 30s, clock.clock());
    for (int i = 0; i < 20000; ++i) {
        at(2000000 + i);
        many.recordFailure(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256));
        ASSERT_LE(many.size(), AuthThrottle::maxKeys);
    }
    // Exactly the bound, not just below it: making room removes no more records than needed.
    EXPECT_EQ(many.size(), AuthThrottle::maxKeys);
}

TEST(HTTPParsing, ByteByByteCostsLinearWorkAndGivesTheSameRequest) {
    // Odd on purpose. The lower-case method is upper-cased, the later of two equal header names
    // wins with its spaces trimmed, the line without a colon is skipped, "+3" reads as 3, and
    // "def" lies beyond the body.
    QByteArray request =
        "post /mcp?x=1 HTTP/1.1\r\nX-A:  one \r\nx-a: two\r\nNoColon\r\nContent-Length: +3\r\n\r\nabcdef";
    const HTTPRequest::Parse whole = HTTPRequest::parse(request);
    ASSERT_EQ(whole.kind, HTTPRequest::Kind::complete);
    EXPECT_EQ(whole.request.method, QStringLiteral("POST"));
    EXPECT_EQ(whole.request.path, QStringLiteral("/mcp?x=1"));
    EXPECT_EQ(whole.request.header(QStringLiteral("x-a")), std::optional(QStringLiteral("two")));
    EXPECT_EQ(whole.request.body, QByteArray("abc"));
    // The reader keeps its progress between calls, but is handed the whole buffer so far each
    // time, not just the new byte.
    HTTPRequestReader reader;
    QByteArray buffer;
    for (qsizetype i = 0; i < request.size(); ++i) {
        buffer += request[i];
        const HTTPRequest::Parse step = reader.feed(buffer);
        // The blank line starts at offset 73, so the request is complete at 73 + 4 + 3 = 80 bytes,
        // which is i = 79. The last three bytes are surplus and must leave the result complete.
        if (i + 1 < request.indexOf("\r\n\r\n") + 4 + 3)
            ASSERT_EQ(step.kind, HTTPRequest::Kind::needMore) << i;
        else
            ASSERT_EQ(step.kind, HTTPRequest::Kind::complete) << i;
    }
    // A method and a target are enough and the version may be missing; a method alone is
    // malformed.
    EXPECT_EQ(HTTPRequest::parse("GET /mcp\r\n\r\n").kind, HTTPRequest::Kind::complete);
    EXPECT_EQ(HTTPRequest::parse("GET\r\n\r\n").kind, HTTPRequest::Kind::malformed);
    EXPECT_EQ(HTTPRequest::parse("GET /\xff\r\n\r\n").kind, HTTPRequest::Kind::malformed) << "the head must be UTF-8";
    // Twenty digits do not fit a 64-bit integer, so the value is treated like "abc" and not like
    // 4000001, which is refused as too large.
    EXPECT_EQ(HTTPRequest::parse("GET / x\r\nContent-Length: 99999999999999999999\r\n\r\n").kind,
              HTTPRequest::Kind::complete)
        << "an overflowing length is no integer, so 0";

    // Spaces before the token are dropped while a space inside it is kept, and the scheme matches
    // in any case. A missing token and another scheme both give nullopt.
    EXPECT_EQ(MCPServer::bearerToken(QStringLiteral("Bearer  tok en")), std::optional(QStringLiteral("tok en")));
    EXPECT_EQ(MCPServer::bearerToken(QStringLiteral("BEARER x")), std::optional(QStringLiteral("x")));
    EXPECT_EQ(MCPServer::bearerToken(QStringLiteral("Bearer")), std::nullopt);
    EXPECT_EQ(MCPServer::bearerToken(QStringLiteral("Basic x")), std::nullopt);
    // Reason phrases only for the codes the endpoint uses.
    EXPECT_EQ(MCPServer::httpResponse(MCPServer::Response{418, {{"Retry-After", "60"}}, "x"}),
              QByteArray("HTTP/1.1 418 \r\nConnection: close\r\nContent-Length: 1\r\nRetry-After: 60\r\n\r\nx"));
    EXPECT_EQ(
        MCPServer::httpResponse(MCPServer::Response{503, {{"Retry-After", "60"}}, "x"}),
        QByteArray(
            "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 1\r\nRetry-After: 60\r\n\r\nx"));
    // An IPv4 address mapped into IPv6 must give the plain IPv4 key, so that a client is counted
    // under one key whichever form its address arrives in. Other IPv6 addresses keep their own
    // text.
    sockaddr_storage mapped{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&mapped);
    v6->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, "::ffff:10.1.2.3", &v6->sin6_addr);
    EXPECT_EQ(MCPServer::clientKey(mapped), QStringLiteral("10.1.2.3"));
    ::inet_pton(AF_INET6, "fe80::1", &v6->sin6_addr);
    EXPECT_EQ(MCPServer::clientKey(mapped), QStringLiteral("fe80::1"));
}

TEST_F(MCPHttp, TheOfficialClientConnectsListsAndCalls) {
    const QString sdk =
        qEnvironmentVariable("ORVEL_MCP_SDK", QStringLiteral("/opt/orvel-peers/@modelcontextprotocol/sdk-1.32.2"));
    // The client library has to be installed beforehand. If it is missing the test fails with a
    // hint instead of being skipped.
    ASSERT_TRUE(QFileInfo::exists(sdk + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json")))
        << "run scripts/setup.sh --test";
    ModelContext* context = container_->mainContext();
    for (const char* name : {"alpha", "beta"})
        context->insert(new Connection(QUuid::createUuid(), QString::fromLatin1(name), QString(),
                                       ConnectionKind::postgres, false, QString(), nullptr, nullptr));
    // save() returns something that is true on failure. The two connections must be stored before
    // the server starts, as the ping tool reports their number below.
    ASSERT_FALSE(context->save());
    start();
    const QString script =
        qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/automation/mcp_sdk_client.mjs");
    // Runs the client script in node with the given token and reads its one JSON result. Output
    // that is not JSON becomes a discarded value, which the is_object() check then catches.
    const auto run = [&](const QString& presented) {
        const QStringList command{QStringLiteral("node"), script, sdk, url(), presented, QStringLiteral("sdk-agent")};
        auto out = std::async(std::launch::async, [command] { return runWithInput(command, {}); });
        const QByteArray text = pumpUntil(out);
        return Json::parse(text.toStdString(), nullptr, false);
    };

    const Json seen = run(token);
    ASSERT_TRUE(seen.is_object()) << seen.dump();
    ASSERT_FALSE(seen.contains("error")) << seen.dump();
    std::vector<std::string> names;
    for (const MCPTool& tool : mcpToolTable()) names.push_back(tool.name);
    // The count is written out as well as compared with the table, so adding or removing a tool
    // means changing this number. The comparison below also fixes the order of the names.
    ASSERT_EQ(seen.at("tools").size(), 66u);
    EXPECT_EQ(seen.at("tools").get<std::vector<std::string>>(), names);
    EXPECT_EQ(seen.at("pingIsError"), false);
    EXPECT_EQ(seen.at("ping").at("ok"), true);
    EXPECT_EQ(seen.at("ping").at("connections"), 2);
    EXPECT_EQ(seen.at("terminated"), true);
    // The client ended its session when it closed.
    QFile file(sessions_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json stored = Json::parse(file.readAll().toStdString());
    // "terminated" above is the client's own report; the missing id in the session file shows that
    // the server really ended the session.
    EXPECT_FALSE(stored.contains(seen.at("sessionId").get<std::string>())) << stored.dump();

    // The same client with a wrong token must get the HTTP status through to its own error, as
    // code 401.
    const Json refused = run(QStringLiteral("not-the-token"));
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(refused.at("code"), 401) << refused.dump();
}

// A burst of 100 official clients at once: every request gets an HTTP answer, none a bare close.
TEST_F(MCPHttp, ABurstOfOfficialClientsIsAnsweredEveryOne) {
    const QString sdk =
        qEnvironmentVariable("ORVEL_MCP_SDK", QStringLiteral("/opt/orvel-peers/@modelcontextprotocol/sdk-1.32.2"));
    ASSERT_TRUE(QFileInfo::exists(sdk + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json")))
        << "run scripts/setup.sh --test";
    start();
    const QString script =
        qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/automation/mcp_sdk_burst.mjs");
    const QStringList command{QStringLiteral("node"), script, sdk, url(), token, QStringLiteral("100")};
    auto out = std::async(std::launch::async, [command] { return runWithInput(command, {}); });
    // A hundred clients at once may take longer than a single request, hence 120 s of pumping
    // instead of the default 60.
    const Json seen = Json::parse(pumpUntil(out, 120s).toStdString(), nullptr, false);
    ASSERT_TRUE(seen.is_object()) << seen.dump();
    // Outcomes that were neither a success nor an HTTP status would be listed here, such as a
    // connection closed without an answer. The list must be empty.
    EXPECT_EQ(seen.at("other"), Json::array()) << seen.dump();
    int answered = seen.value("ok", 0);
    // Maps each HTTP error status to how often it came. A busy server may answer 503, but no other
    // status is accepted.
    for (const auto& [status, n] : seen.at("http").items()) {
        EXPECT_EQ(status, "503") << seen.dump();
        answered += n.get<int>();
    }
    // Successes and 503 answers together must make up all 100 clients, so none went missing. The
    // check below keeps a server that only ever says 503 from passing.
    EXPECT_EQ(answered, 100) << seen.dump();
    EXPECT_GE(seen.value("ok", 0), 1) << seen.dump();
}

}  // namespace mcp_http_test
