// The pure pieces of the ClickHouse client: the HTTP port a connection dials, TSV fields and the
// literals that stand in for batch parameters. Then what the client actually puts on the wire, seen
// by a loopback listener: credentials only in their two headers, URL values percent-encoded, and
// settings that could reshape the request refused before anything is sent.
#include "SqlExecSupport.h"
#include "sql/sql_clickhouse.h"
#include "sql/sql_exec.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

// Defined only when the AddressSanitizer runtime is linked in.
extern "C" __attribute__((weak)) void __asan_init();

namespace sql_clickhouse_words_test {

namespace {

using namespace qx::sql;

TEST(ClickHousePort, NativePortsMapToHttp) {
    struct Case {
        int port;
        bool secure;
        int want;
    };
    const Case cases[] = {
        {0, false, 8123},   {0, true, 8443},       {9000, false, 8123},  {9000, true, 8443}, {9440, false, 8123},
        {9440, true, 8443}, {18123, false, 18123}, {18123, true, 18123}, {8123, true, 8123}, {8443, false, 8443},
    };
    for (const auto& c : cases) EXPECT_EQ(clickHousePort(c.port, c.secure), c.want) << c.port << " " << c.secure;
}

TEST(ClickHouseTsv, FieldsAreUnescaped) {
    EXPECT_EQ(tsvUnescape("plain"), "plain");
    EXPECT_EQ(tsvUnescape(R"(a\tb\nc\\d\'e)"), "a\tb\nc\\d'e");
    EXPECT_EQ(tsvUnescape(R"(\0\b\f\r)"), std::string("\0\b\f\r", 4));
    EXPECT_EQ(tsvUnescape(R"(\xff\x41)"), "\xff"
                                          "A");
    EXPECT_EQ(tsvUnescape(R"(\xZ)"), "xZ");
    EXPECT_EQ(tsvUnescape("end\\"), "end\\");
}

TEST(ClickHouseLiteral, QuotesAndBackslashesAreEscaped) {
    EXPECT_EQ(clickHouseLiteral("x"), "'x'");
    EXPECT_EQ(clickHouseLiteral("it's"), R"('it\'s')");
    EXPECT_EQ(clickHouseLiteral(R"(a\b)"), R"('a\\b')");
    EXPECT_EQ(clickHouseLiteral(R"(\')"), R"('\\\'')");
    EXPECT_EQ(clickHouseLiteral(""), "''");
}

TEST(ClickHouseLiteral, QuotedQuestionMarksStay) {
    const std::string out = replacePlaceholders("INSERT INTO t VALUES (?, '?', `?`, \"?\", ?)",
                                                [](int n) { return clickHouseLiteral("v" + std::to_string(n)); });
    EXPECT_EQ(out, "INSERT INTO t VALUES ('v1', '?', `?`, \"?\", 'v2')");
}

}  // namespace

namespace {

TEST(ClickHouseFormat, OnlyTheStatementsOwnTrailingFormatClauseCounts) {
    struct Case {
        const char* statement;
        const char* format;
    };
    const Case cases[] = {
        {"SELECT 1 FORMAT TSV", "TSV"},
        {"select 1 format TabSeparated", "TabSeparated"},
        {"SELECT 1 FORMAT `TSVWithNames`", "TSVWithNames"},
        {"SELECT 1 FORMAT \"TSV\"", "TSV"},
        {"SELECT 1\nFORMAT\tTSV -- trailing words", "TSV"},
        {"SELECT 1 FORMAT TSV /* a note */", "TSV"},
        {"SELECT 1 FORMAT TSV;", "TSV"},
        {"SELECT 'x' AS s FORMAT JSONEachRow", "JSONEachRow"},
        {"SELECT 1 AS \"FORMAT\", 2 FORMAT TSV", "TSV"},
        {"SELECT 'a FORMAT TSV'", ""},
        {"SELECT 'it\\'s FORMAT TSV'", ""},
        {"SELECT 'it''s FORMAT TSV'", ""},
        {"SELECT 1 AS `FORMAT TSV`", ""},
        {"SELECT 1 -- FORMAT TSV", ""},
        {"SELECT 1 /* FORMAT TSV */", ""},
        {"SELECT 1 FORMAT 'TSV'", ""},
        {"SELECT `FORMAT` TSV", ""},
        {"SELECT format TSV", ""},
        {"SELECT a, format TSV", ""},
        {"SELECT format TSV FROM t", ""},
        {"SELECT 1 FORMAT", ""},
        {"SELECT 'unterminated FORMAT TSV", ""},
        {"SELECT 1 /* unterminated FORMAT TSV", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clickHouseTrailingFormat(c.statement), c.format) << c.statement;
}

TEST(ClickHouseSession, AnExpiredSessionCountsAsLost) {
    using namespace qx::sql;
    EXPECT_TRUE(isLost(qx::Error("Code: 372, e.displayText() = DB::Exception: Session not found, e.what() = "
                                 "DB::Exception")));
    EXPECT_FALSE(isLost(qx::Error("Code: 47, e.displayText() = DB::Exception: Unknown identifier: x")));
}

}  // namespace

namespace {

using namespace sqltest;
using namespace std::chrono_literals;

struct Request {
    std::string line;  // "POST /?... HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// A loopback HTTP listener that answers every request like a ClickHouse server answering
// "SELECT 1" (or with its wrong-password failure, or as a script says) and keeps each request's
// line, headers and body. One request per connection.
class ClickHouseListener {
public:
    // The whole HTTP reply to a request, or none: the request is then left unanswered, its
    // connection open, while the listener goes on serving others.
    using Script = std::function<std::optional<std::string>(const Request&)>;

    explicit ClickHouseListener(bool deny = false) : deny_(deny) { begin(); }
    explicit ClickHouseListener(Script script) : deny_(false), script_(std::move(script)) { begin(); }
    ~ClickHouseListener() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (const int c : unanswered_) ::close(c);
    }
    ClickHouseListener(const ClickHouseListener&) = delete;
    ClickHouseListener& operator=(const ClickHouseListener&) = delete;

    int port() const { return port_; }
    std::vector<Request> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }
    // Connections accepted so far, the marker's included.
    int accepted() {
        std::lock_guard lock(mu_);
        return accepted_;
    }
    // Sends a marker connection of our own and waits until it is served: connections are served
    // in the order they arrived, so whatever the client sent before is in requests() by then.
    bool settle() {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        const bool sent = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                          ::write(c, kMarker, sizeof kMarker - 1) == static_cast<ssize_t>(sizeof kMarker - 1);
        ::close(c);
        if (!sent) return false;
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 120s, [&] { return markerSeen_; });
    }

private:
    static constexpr char kMarker[] = "MARKER / HTTP/1.1\r\n\r\n";

    void serve() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            timeval limit{30, 0};  // a client that never finishes its request must not hold the listener
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            {
                std::lock_guard lock(mu_);
                ++accepted_;
            }
            std::string req;
            const bool whole = readHttpRequest(c, req);
            if (req == kMarker) {
                std::lock_guard lock(mu_);
                markerSeen_ = true;
                cv_.notify_all();
            } else if (whole) {
                const Request r = record(req);
                const std::optional<std::string> out = script_ ? script_(r) : reply();
                if (!out) {
                    unanswered_.push_back(c);
                    continue;
                }
                // The client may hang up mid-reply: no SIGPIPE for that.
                (void)::send(c, out->data(), out->size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }

    void begin() {
        fd_ = bindLoopback(port_);
        EXPECT_EQ(::listen(fd_, 16), 0);
        thread_ = std::thread([this] { serve(); });
    }

    Request record(const std::string& req) {
        Request r;
        const auto end = req.find("\r\n\r\n");
        r.body = req.substr(end + 4);
        size_t at = req.find("\r\n");
        r.line = req.substr(0, at);
        while (at < end) {
            const size_t from = at + 2;
            at = req.find("\r\n", from);
            const std::string h = req.substr(from, at - from);
            const auto colon = h.find(':');
            std::string v = colon == std::string::npos ? std::string() : h.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            r.headers.emplace_back(h.substr(0, colon), v);
        }
        std::lock_guard lock(mu_);
        requests_.push_back(r);
        return r;
    }

    std::string reply() const {
        const std::string body = deny_ ? "Code: 193, e.displayText() = DB::Exception: Wrong password for user, "
                                         "e.what() = DB::Exception\n"
                                       : "1\nUInt8\n1\n";
        return std::string(deny_ ? "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=UTF-8"
                                 : "HTTP/1.1 200 OK\r\nContent-Type: text/tab-separated-values; charset=UTF-8") +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    const bool deny_;
    const Script script_;
    std::vector<int> unanswered_;  // the serving thread's own
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Request> requests_;
    int accepted_ = 0;
    bool markerSeen_ = false;
};

// A query value's bytes; nullopt when it holds anything but unreserved characters and %HH.
std::optional<std::string> percentDecoded(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        const auto c = static_cast<unsigned char>(v[i]);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += v[i];
        } else if (c == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

Reply connectTo(const std::string& host, int port, const std::string& user, const std::string& password,
                const std::string& database) {
    return take(
        QXSQLConnect("clickhouse", host.c_str(), user.c_str(), password.c_str(), database.c_str(), port, "disable"));
}

TEST(ClickHouseRequest, CredentialsTravelOnlyInTheirHeadersAndUrlValuesAreEncoded) {
    struct Case {
        std::string user, password, database;
        bool deny;            // the listener answers with the server's wrong-password failure
        std::string encoded;  // the database parameter as the URL must carry it; "" = none
    };
    const Case cases[] = {
        {"ana lyst", "p@ss:w/rd?&=#%20\xC3\xBC;x", "my db/\xC3\xBC&x=1", false, "my%20db%2F%C3%BC%26x%3D1"},
        {"u=1&password=x", "k&user=admin", "db?x#y", false, "db%3Fx%23y"},
        {"admin", "", "", false, ""},
        {"", "key-of-the-default-user", "", false, ""},  // a key alone goes to the default user
        {"ana lyst", "wrong-Key-9", "sales", true, "sales"},
    };
    const std::set<std::string> knownKeys = {"database",   "default_format",  "query_id",
                                             "session_id", "session_timeout", "session_check"};
    // One case; a fatal failure ends that case only.
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.user + " / " + c.database);
        const auto holdsSecret = [&](std::string_view text) {
            for (const std::string* secret : {&c.user, &c.password})
                if (!secret->empty() && text.find(*secret) != std::string_view::npos) return true;
            return false;
        };
        ClickHouseListener listener(c.deny);
        const Reply r = connectTo("127.0.0.1", listener.port(), c.user, c.password, c.database);
        if (c.deny) {
            EXPECT_FALSE(r.ok());
            EXPECT_NE(r.error().find("Wrong password"), std::string::npos) << r.text;
            EXPECT_EQ(r.text.find(c.password), std::string::npos) << r.text;
        } else {
            ASSERT_TRUE(r.ok()) << r.text;
            const int64_t h = r.json.value("handle", int64_t(0));
            // The pinned session and the session-free path build their URLs apart.
            const Reply q = query(h, "SELECT 1");
            EXPECT_TRUE(q.ok()) << q.text;
            const Reply cat = catalog(h, "SELECT 1");
            EXPECT_TRUE(cat.ok()) << cat.text;
            QXSQLClose(h);
        }
        ASSERT_TRUE(listener.settle());

        const auto requests = listener.requests();
        EXPECT_GE(requests.size(), c.deny ? 1u : 3u);
        bool sawSession = false;
        for (const auto& req : requests) {
            SCOPED_TRACE(req.line);
            const std::string prefix = "POST /?", suffix = " HTTP/1.1";
            ASSERT_EQ(req.line.rfind(prefix, 0), 0u);
            ASSERT_GE(req.line.size(), prefix.size() + suffix.size());
            ASSERT_EQ(req.line.substr(req.line.size() - suffix.size()), suffix);
            const std::string query = req.line.substr(prefix.size(), req.line.size() - prefix.size() - suffix.size());

            // Every query value is percent-encoded; the database comes back whole when decoded.
            std::optional<std::string> database;
            size_t from = 0;
            for (;;) {
                const size_t amp = query.find('&', from);
                const std::string pair = query.substr(from, amp == std::string::npos ? amp : amp - from);
                const auto eq = pair.find('=');
                ASSERT_NE(eq, std::string::npos) << pair;
                const std::string key = pair.substr(0, eq), raw = pair.substr(eq + 1);
                EXPECT_TRUE(knownKeys.count(key)) << key;
                const auto decoded = percentDecoded(raw);
                ASSERT_TRUE(decoded) << pair;
                EXPECT_FALSE(holdsSecret(*decoded)) << pair;
                if (key == "database") {
                    database = *decoded;
                    EXPECT_EQ(raw, c.encoded);
                }
                if (key == "session_id") sawSession = true;
                if (amp == std::string::npos) break;
                from = amp + 1;
            }
            if (c.encoded.empty()) {
                EXPECT_FALSE(database);
            } else {
                EXPECT_EQ(database, c.database);
            }

            // The credentials: each in its own header, once, and nowhere else.
            int users = 0, keys = 0;
            for (const auto& [name, value] : req.headers) {
                const std::string n = lowered(name);
                EXPECT_NE(n, "authorization");
                if (n == "x-clickhouse-user") {
                    ++users;
                    EXPECT_EQ(value, c.user.empty() ? "default" : c.user);
                } else if (n == "x-clickhouse-key") {
                    ++keys;
                    EXPECT_EQ(value, c.password);
                } else {
                    EXPECT_FALSE(holdsSecret(name + ": " + value)) << name;
                }
            }
            EXPECT_EQ(users, 1);
            EXPECT_LE(keys, 1);
            if (!c.password.empty()) {  // an empty key may be left out
                EXPECT_EQ(keys, 1);
            }
            EXPECT_FALSE(holdsSecret(req.line));
            EXPECT_FALSE(holdsSecret(req.body));
        }
        if (!c.deny) {
            EXPECT_TRUE(sawSession) << "no statement ran on the pinned session";
        }
    };
    for (const auto& c : cases) check(c);
}

TEST(ClickHouseRequest, HostsAndLineBreaksThatCouldReshapeTheRequestAreRefusedBeforeAnyByte) {
    struct Case {
        std::string host, user, password;
        bool badHost;  // else the line-break refusal
    };
    const Case cases[] = {
        {"127.0.0.1/evil", "ana", "pw", true},
        {"evil@127.0.0.1", "ana", "pw", true},
        {"127.0.0.1?user=admin", "ana", "pw", true},
        {"127.0.0.1#x", "ana", "pw", true},
        {"127.0.0.1 x", "ana", "pw", true},
        {"127.0.0.1\tx", "ana", "pw", true},
        {"127.0.0.1\\evil", "ana", "pw", true},
        {"127.0.0.1%2Fevil", "ana", "pw", true},
        {"127.0.0.1\r\nX-ClickHouse-User: admin", "ana", "pw", true},
        {"127.0.0.1", "ana\r\nX-ClickHouse-User: admin", "pw", false},
        {"127.0.0.1", "ana\n", "pw", false},
        {"127.0.0.1", "ana", "pw\r\nX-ClickHouse-User: admin", false},
        {"127.0.0.1", "ana", "pw\r", false},
    };
    // Hosts that would point elsewhere send nothing to the listener either way; their text shows
    // they were refused before any connection was tried.
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.host + " / " + c.user + " / " + c.password);
        ClickHouseListener listener;
        const Reply r = connectTo(c.host, listener.port(), c.user, c.password, "db");
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.badHost ? "\"" + c.host + "\" is not a host name or address"
                                       : "the user name and password cannot hold line breaks");
        EXPECT_EQ(r.json.value("hint", ""), "Check the connection's encryption settings.");
        ASSERT_TRUE(listener.settle());
        EXPECT_TRUE(listener.requests().empty());
        EXPECT_EQ(listener.accepted(), 1);  // the marker alone
    };
    for (const auto& c : cases) check(c);
}

std::string okReply(const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/tab-separated-values; charset=UTF-8\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The query_id a request line carries, "" without one.
std::string queryIdOf(const std::string& line) {
    const auto at = line.find("query_id=");
    if (at == std::string::npos) return {};
    const auto from = at + 9;
    return line.substr(from, line.find_first_of("& ", from) - from);
}

// Newer servers name the format they used; that word wins over the statement's own clause.
TEST(ClickHouseReply, TheServersFormatHeaderWinsOverTheStatementsClause) {
    struct Case {
        std::string header, body, statement;
        Json columns, rows;
    };
    const Case cases[] = {
        {"TabSeparated", "7\t8\n9\t10\n", "SELECT 7, 8 FORMAT TSVWithNamesAndTypes", Json::parse(R"(["c1","c2"])"),
         Json::parse(R"([["7","8"],["9","10"]])")},
        {"TSVWithNames", "a\tb\n7\t8\n", "SELECT 7 AS a, 8 AS b FORMAT TabSeparated", Json::parse(R"(["a","b"])"),
         Json::parse(R"([["7","8"]])")},
        {"TSVWithNamesAndTypes", "a\nUInt8\n7\n", "SELECT 7 AS a FORMAT TSV", Json::parse(R"(["a"])"),
         Json::parse(R"([["7"]])")},
        {"JSONEachRow", "{\"a\":7}\n", "SELECT 7 AS a", Json::parse(R"(["result"])"),
         Json::parse(R"([["{\"a\":7}"]])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        ClickHouseListener listener(ClickHouseListener::Script(
            [&](const Request&) { return okReply(c.body, "X-ClickHouse-Format: " + c.header + "\r\n"); }));
        const Reply connected = connectTo("127.0.0.1", listener.port(), "ana", "pw", "");
        ASSERT_TRUE(connected.ok()) << connected.text;
        const int64_t h = connected.json.value("handle", int64_t(0));
        const Reply r = query(h, c.statement);
        EXPECT_TRUE(r.ok()) << r.text;
        EXPECT_EQ(r.json.value("columns", Json()), c.columns) << r.text;
        EXPECT_EQ(r.json.value("rows", Json()), c.rows) << r.text;
        QXSQLClose(h);
    }
}

// A reply line that never ends stops at the reply budget with an error that says so, keeping
// the rows before it; an error text that never ends is bounded the same way.
TEST(ClickHouseReply, ALineWithoutEndIsBoundedByTheReplyBudget) {
    const std::string endless(qx::sql::kReplyBudget + 1024 * 1024, 'x');
    struct Case {
        std::string name, reply;
        Json rows;
    };
    const Case cases[] = {
        {"rows", okReply("a\nString\nfirst\n" + endless), Json::parse(R"([["first"]])")},
        {"error",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: " +
             std::to_string(endless.size()) + "\r\nConnection: close\r\n\r\n" + endless,
         Json()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClickHouseListener listener(ClickHouseListener::Script([&](const Request& r) -> std::optional<std::string> {
            if (r.body == "SELECT 1") return okReply("1\nUInt8\n1\n");
            return c.reply;
        }));
        const Reply connected = connectTo("127.0.0.1", listener.port(), "ana", "pw", "");
        ASSERT_TRUE(connected.ok()) << connected.text;
        const int64_t h = connected.json.value("handle", int64_t(0));
        const Reply r = query(h, "SELECT a FROM t");
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.error().find("longer than 64 MiB"), std::string::npos) << r.error().substr(0, 200);
        if (!c.rows.is_null()) {
            EXPECT_EQ(r.json.value("rows", Json()), c.rows);
        }
        QXSQLClose(h);
    }
}

// A line that looks like the server's failure is held back until later data shows it was a row;
// only a block that ends the body (and stays within the hold limit) is the failure.
TEST(ClickHouseReply, LinesThatLookLikeTheFailureAreRowsUnlessTheyEndTheBody) {
    const std::string fail1 = "Code: 1. DB::Exception: first", fail2 = "Code: 2. DB::Exception: second";
    const std::string filler(40, 'y');
    std::string longBlock = fail1 + "\n";
    for (int i = 0; i < 2000; ++i) longBlock += filler + "\n";  // past the hold limit
    struct Case {
        std::string name, body;
        std::string error;  // "" = none
        Json rows;          // the first rows; null = none
        size_t rowCount;
    };
    const Case cases[] = {
        {"a row after", "a\tb\nString\tString\n" + fail1 + "\n\nx\n1\t2\n", "",
         Json::parse(R"([["Code: 1. DB::Exception: first",null],["",null],["x",null],["1","2"]])"), 4},
        {"the end", "a\tb\nString\tString\n1\t2\n" + fail1 + "\nStack trace:\n\n",
         fail1 + "\nStack trace:", Json::parse(R"([["1","2"]])"), 1},
        {"two blocks, the first too long", "a\tb\nString\tString\n" + longBlock + "z\n" + fail2 + "\ntail\n",
         fail2 + "\ntail", Json::parse(R"([["Code: 1. DB::Exception: first",null]])"), 2002},
        {"one column", "s\nString\n" + fail1 + "\n" + fail2 + "\n", fail2, Json::array({Json::array({fail1})}), 1},
        {"the names line", fail1 + "\tb\nString\tString\n1\t2\n", "", Json::parse(R"([["1","2"]])"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClickHouseListener listener(ClickHouseListener::Script([&](const Request& r) -> std::optional<std::string> {
            if (r.body == "SELECT 1") return okReply("1\nUInt8\n1\n");
            return okReply(c.body);
        }));
        const Reply connected = connectTo("127.0.0.1", listener.port(), "ana", "pw", "");
        ASSERT_TRUE(connected.ok()) << connected.text;
        const int64_t h = connected.json.value("handle", int64_t(0));
        const Reply r = query(h, "SELECT a, b FROM t");
        EXPECT_EQ(r.ok(), c.error.empty()) << r.text.substr(0, 300);
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error);
        }
        const Json rows = r.json.value("rows", Json());
        ASSERT_EQ(rows.is_null() ? 0u : rows.size(), c.rowCount) << r.text.substr(0, 300);
        for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(rows[i], c.rows[i]) << i;
        QXSQLClose(h);
    }
}

// A body of lines that look like the failure, each judged once and each costing something while
// held: millions of empty lines after one cannot take memory by the gigabyte, and rows of such
// lines are read in time linear in the body (four times the lines take about four times as long,
// never the sixteen times a re-scan of what was held would take).
TEST(ClickHouseReply, HeldLinesAreBoundedInMemoryAndReadOnce) {
    const std::string fail = "Code: 1. DB::Exception: x\n";
    const auto failures = [&](int count) {
        std::string body = "a\tb\nString\tString\n";
        for (int i = 0; i < count; ++i) body += fail;
        return body + "1\t2\n";
    };
    std::string manyEmpty = "a\tb\nString\tString\n" + fail;
    manyEmpty.append(2'000'000, '\n');
    struct Case {
        std::string name, body;
        long maxGrowthKb;
    };
    const Case cases[] = {
        {"empty lines after one", manyEmpty + "1\t2\n", 48 * 1024},
        {"rows of them", failures(7'500), 48 * 1024},
        {"four times the rows", failures(30'000), 48 * 1024},
    };
    const auto residentKb = [] {
        std::FILE* f = std::fopen("/proc/self/status", "r");
        char line[256];
        long kb = -1;
        while (f && std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
        if (f) std::fclose(f);
        return kb;
    };
    std::vector<double> seconds;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = okReply(c.body);
        ClickHouseListener listener(ClickHouseListener::Script([&](const Request& r) -> std::optional<std::string> {
            if (r.body == "SELECT 1") return okReply("1\nUInt8\n1\n");
            return reply;
        }));
        const Reply connected = connectTo("127.0.0.1", listener.port(), "ana", "pw", "");
        ASSERT_TRUE(connected.ok()) << connected.text;
        const int64_t h = connected.json.value("handle", int64_t(0));
        Reply r;
        const long before = residentKb();
        auto start = std::chrono::steady_clock::now();
        const long peak = peakResidentKbDuring([&] { r = exec(h, "INSERT INTO t SELECT a, b FROM s"); });
        double best = secondsSince(start);
        EXPECT_TRUE(r.ok()) << r.text.substr(0, 300);
        // The quickest of three runs: a run that another process preempted says nothing of the
        // reading's own cost.
        for (int again = 0; again < 2; ++again) {
            start = std::chrono::steady_clock::now();
            const Reply repeated = exec(h, "INSERT INTO t SELECT a, b FROM s");
            best = std::min(best, secondsSince(start));
            EXPECT_TRUE(repeated.ok()) << repeated.text.substr(0, 300);
        }
        seconds.push_back(best);
        ASSERT_GT(peak, 0) << "the peak resident size cannot be reset here";
        // AddressSanitizer keeps freed memory resident, so the peak says nothing under its runtime.
        if (&__asan_init == nullptr) {
            EXPECT_LT(peak - before, c.maxGrowthKb);
        }
        QXSQLClose(h);
    }
    // A ratio rather than a time, so a loaded machine does not fail it; the half second covers
    // the fixed costs of a request and the noise of a short run. Under AddressSanitizer's runtime
    // the shadow bookkeeping of the larger reply dominates and a loaded machine bent the ratio
    // past the bound, so it is judged only in the plain build.
    if (&__asan_init == nullptr) {
        EXPECT_LT(seconds[2], 8 * seconds[1] + 0.5) << seconds[1] << " s for a quarter of the rows";
    }
}

// A server that answers neither the statement nor its KILL: the KILL goes out once, on a request
// of its own, and its time limit ends it without sending another.
TEST(ClickHouseCancel, TheKillGoesOutOnceEvenWhenTheServerNeverAnswersIt) {
    std::optional<ClickHouseListener> listener;
    listener.emplace(ClickHouseListener::Script([](const Request& r) -> std::optional<std::string> {
        if (r.body == "SELECT 1") return okReply("1\nUInt8\n1\n");
        return std::nullopt;
    }));
    const Reply connected = connectTo("127.0.0.1", listener->port(), "ana", "pw", "");
    ASSERT_TRUE(connected.ok()) << connected.text;
    const int64_t h = connected.json.value("handle", int64_t(0));
    const std::string statement = "SELECT sleep(3) FROM numbers(1000)";
    auto running = std::async(std::launch::async, [&] { return query(h, statement); });
    ASSERT_TRUE(waitUntilArmed(h));
    // The statement is on the wire once the listener has it.
    EXPECT_TRUE(pollUntil(
        [&] {
            for (const auto& r : listener->requests())
                if (r.body == statement) return true;
            return false;
        },
        30s));
    const auto start = std::chrono::steady_clock::now();
    QXSQLCancel(h);
    const bool answered = running.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the cancelled statement never came back";
    if (!answered) listener.reset();  // refused connections end whatever still waits on it
    const Reply r = running.get();
    EXPECT_LT(secondsSince(start), 30.0);
    EXPECT_EQ(r.error(), "Stopped") << r.text;
    EXPECT_EQ(r.json.value("cancelled", false), true) << r.text;
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->settle());

    std::string victim;
    std::vector<Request> kills;
    for (const auto& req : listener->requests()) {
        if (req.body == statement) victim = queryIdOf(req.line);
        if (req.body.rfind("KILL QUERY", 0) == 0) kills.push_back(req);
    }
    ASSERT_EQ(victim.size(), 32u);
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].body, "KILL QUERY WHERE query_id = '" + victim + "' SYNC");
    EXPECT_NE(queryIdOf(kills[0].line), victim);
    EXPECT_EQ(kills[0].line.find("session_id"), std::string::npos) << kills[0].line;
    QXSQLClose(h);
}

}  // namespace

}  // namespace sql_clickhouse_words_test
