// Athena against a loopback fixture that answers the four calls of its JSON API the way the
// service does: the incomplete configuration, signed requests, result pages with the header row,
// failures, cancel with StopQueryExecution and batches of literals.
#include "SqlExecSupport.h"
#include "sql/sql_athena.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace sql_athena_test {

namespace {

using namespace sqltest;
using namespace std::chrono_literals;

const std::string kKey = "AKIDORVELTEST";
const std::string kSecret = "wJhmqRZasRQIZ/Y8TURLS+kFiPdqAZKNWKIER";

// One recorded request. The target, the authorization value and the body are taken out of raw
// once, in answer(), so the tests can check fields without parsing HTTP again.
struct Seen {
    std::string target;
    std::string authorization;
    std::string raw;  // the whole request
    Json body;
};

// One request per connection, answered from the calls' canned replies.
class AthenaFixture {
public:
    // The socket listens before the thread starts, so a client that connects before the first
    // accept is queued rather than refused, and url() can be used as soon as the constructor
    // returns.
    AthenaFixture() {
        fd_ = bindLoopback(port_);
        ::listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: stopping_ is set first, then the shutdown wakes a serve() blocked in
    // accept, whose negative result ends the loop. The join comes before any member is destroyed,
    // since the thread uses mu_ and seen_ until it returns.
    ~AthenaFixture() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Returns a copy made under the lock, so a test can walk the list while the serving thread
    // goes on appending.
    std::vector<Seen> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }
    // Both the call and the id must match in the same request. A body without QueryExecutionId
    // counts as having an empty id. Each call takes a fresh snapshot, which lets the cancel test
    // poll it.
    bool saw(const std::string& target, const std::string& id) {
        for (const auto& s : seen())
            if (s.target == target && s.body.value("QueryExecutionId", "") == id) return true;
        return false;
    }

private:
    void serve() {
        while (!stopping_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            readHttpRequest(c, req);
            // This must run before the status line is built, because answer() sets status_ as well
            // as returning the body.
            const std::string body = answer(req);
            const std::string out =
                "HTTP/1.1 " + std::string(status_ == 200 ? "200 OK" : "400 Bad Request") +
                "\r\nContent-Type: application/x-amz-json-1.1\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
            (void)::write(c, out.data(), out.size());
            ::close(c);
        }
    }

    // The name must be given in lower case: the search runs on a lowered copy, while the value is
    // cut from the original request and keeps its case. A missing header gives an empty string.
    static std::string header(const std::string& req, const std::string& name) {
        const std::string l = lowered(req);
        const auto at = l.find("\r\n" + name + ":");
        if (at == std::string::npos) return {};
        // Skips the two bytes of the line break, the name and the colon: for "authorization" that
        // is 13 + 3 = 16 bytes past the match.
        const auto from = at + 3 + name.size();
        std::string v = req.substr(from, req.find("\r\n", from) - from);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        return v;
    }

    std::string answer(const std::string& req) {
        Seen s;
        s.raw = req;
        s.target = header(req, "x-amz-target");
        s.authorization = header(req, "authorization");
        s.body = Json::parse(req.substr(req.find("\r\n\r\n") + 4), nullptr, false);
        {
            // The request is recorded before its reply is written, so once a client call has
            // returned, seen() already holds it.
            std::lock_guard lock(mu_);
            seen_.push_back(s);
        }
        // Reset for each request, or one refused statement would turn the replies after it into
        // 400s.
        status_ = 200;
        const std::string id = s.body.value("QueryExecutionId", "");
        if (s.target == "AmazonAthena.StartQueryExecution") {
            const std::string q = s.body.value("QueryString", "");
            if (q.find("denied") != std::string::npos) {
                status_ = 400;
                return R"({"__type":"com.amazonaws.athena#InvalidRequestException","Message":"no access here"})";
            }
            // The id stands for the scenario. Later calls carry only the id, so the fixture needs
            // no table of running queries: "SELECT broken" gets "broken-id", and the two calls
            // that follow pick their answer from that. An INSERT falls through to "rows-id".
            const std::string qid = q.find("slow") != std::string::npos     ? "slow-id"
                                    : q.find("broken") != std::string::npos ? "broken-id"
                                    : q.find("SHOW") == 0                   ? "ddl-id"
                                                                            : "rows-id";
            return Json{{"QueryExecutionId", qid}}.dump();
        }
        if (s.target == "AmazonAthena.GetQueryExecution") {
            std::string state = "SUCCEEDED", reason;
            // This state never changes, not even after StopQueryExecution, so a slow query can end
            // only because the client gives up on it.
            if (id == "slow-id") state = "RUNNING";
            if (id == "broken-id") {
                state = "FAILED";
                reason = "SYNTAX_ERROR: line 1:8: Column 'broken' cannot be resolved";
            }
            Json status = {{"State", state}};
            if (!reason.empty()) status["StateChangeReason"] = reason;
            return Json{
                {"QueryExecution",
                 {{"QueryExecutionId", id}, {"StatementType", id == "ddl-id" ? "UTILITY" : "DML"}, {"Status", status}}}}
                .dump();
        }
        if (s.target == "AmazonAthena.GetQueryResults") {
            const Json meta = {{"ColumnInfo", Json::array({{{"Name", "id"}, {"Type", "integer"}},
                                                           {{"Name", "name"}, {"Type", "varchar"}}})}};
            // A null cell becomes an object without VarCharValue: row("2", nullptr) gives
            // {"Data":[{"VarCharValue":"2"},{}]}, which the client must report as ["2",null].
            const auto row = [](Json a, Json b) {
                Json data = Json::array();
                for (const Json& v : {a, b}) data.push_back(v.is_null() ? Json::object() : Json{{"VarCharValue", v}});
                return Json{{"Data", data}};
            };
            if (id == "ddl-id")
                return Json{{"ResultSet",
                             {{"ResultSetMetadata",
                               {{"ColumnInfo", Json::array({{{"Name", "tab_name"}, {"Type", "string"}}})}}},
                              {"Rows", Json::array({{{"Data", Json::array({{{"VarCharValue", "t1"}}})}}})}}}}
                    .dump();
            // The first page is told from the second only by the absence of NextToken; the token's
            // value is not compared. The header row is on the first page alone, so a client that
            // dropped the first row of every page would lose the row "2".
            if (!s.body.contains("NextToken"))
                return Json{{"NextToken", "page-2"},
                            {"ResultSet",
                             {{"ResultSetMetadata", meta}, {"Rows", Json::array({row("id", "name"), row("1", "a")})}}}}
                    .dump();
            return Json{{"ResultSet", {{"ResultSetMetadata", meta}, {"Rows", Json::array({row("2", nullptr)})}}}}
                .dump();
        }
        if (s.target == "AmazonAthena.StopQueryExecution") return "{}";
        status_ = 400;
        return R"({"__type":"UnknownOperationException"})";
    }

    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it while the serving thread reads it.
    std::atomic<bool> stopping_{false};
    // Needs no lock: the serving thread alone touches it once started, and it handles one
    // connection at a time.
    int status_ = 200;
    // Declared before mu_ and seen_, yet started in the constructor's body, when all members
    // already exist. Starting it in an initializer would let serve() run ahead of them.
    std::thread thread_;
    // Guards seen_, the list shared by the serving thread and the tests.
    std::mutex mu_;
    std::vector<Seen> seen_;
};

// The region travels in the argument that holds the host for other engines, and the S3 output
// location in the last one; the port is 0.
Reply connectAthena(const std::string& region, const std::string& output, const std::string& key,
                    const std::string& secret, const std::string& database = "sales") {
    return take(
        QXSQLConnect("athena", region.c_str(), key.c_str(), secret.c_str(), database.c_str(), 0, output.c_str()));
}

TEST(AthenaConfig, IncompleteSettingsAreRefusedBeforeAnyRequest) {
    const std::string text = "Athena configuration is incomplete: check the region and the S3 output location";
    struct Case {
        std::string region, output, key, secret;
    };
    // Each case spoils one setting and leaves the rest usable. The last region is not empty but
    // holds characters no region name has, and must be refused with the same text.
    const Case cases[] = {
        {"", "s3://bucket/out/", kKey, kSecret},
        {"us-east-1", "", kKey, kSecret},
        {"us-east-1", "s3://bucket/out/", "", kSecret},
        {"us-east-1", "s3://bucket/out/", kKey, ""},
        {"evil.example/x?", "s3://bucket/out/", kKey, kSecret},
    };
    for (const auto& c : cases) {
        const Reply r = connectAthena(c.region, c.output, c.key, c.secret);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error(), text) << c.region;
        EXPECT_EQ(r.json.value("hint", ""), "Check the connection's encryption settings.");
    }
}

class AthenaExec : public ::testing::Test {
protected:
    // The endpoint is replaced before connecting, so that the connection's calls reach the
    // fixture. Each test gets a fresh fixture, hence its own port and request list.
    void SetUp() override {
        qx::sql::setAthenaEndpointForTests(fixture_.url());
        const Reply r = connectAthena("us-east-1", "s3://bucket/out/", kKey, kSecret);
        ASSERT_TRUE(r.ok()) << r.text;
        h_ = r.json.value("handle", int64_t(0));
    }
    // The handle is closed while fixture_ is still serving, as members are destroyed only after
    // TearDown. The endpoint is process-wide, so it is put back for later tests.
    void TearDown() override {
        QXSQLClose(h_);
        qx::sql::setAthenaEndpointForTests("");
    }
    AthenaFixture fixture_;
    int64_t h_ = 0;
};

TEST_F(AthenaExec, SignedCallsAndResultPages) {
    const Reply r = query(h_, "SELECT id, name FROM t;");
    ASSERT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(r["columns"], Json::parse(R"(["id","name"])"));
    // The fixture sends the type names in lower case; the client reports them in upper case.
    EXPECT_EQ(r["columnTypes"], Json::parse(R"(["INTEGER","VARCHAR"])"));
    EXPECT_EQ(r["rows"], Json::parse(R"([["1","a"],["2",null]])"));
    EXPECT_EQ(r["rowsAffected"], 0);
    EXPECT_EQ(r["inTransaction"], false);

    // A statement that is not a SELECT has no header row.
    const Reply ddl = query(h_, "SHOW TABLES");
    EXPECT_EQ(ddl["rows"], Json::parse(R"([["t1"]])")) << ddl.text;

    // Without this flag the loop would pass even if no request carried the SELECT. The text
    // compared has no semicolon although the query was given one, so the client must strip it.
    bool started = false;
    for (const auto& s : fixture_.seen()) {
        EXPECT_EQ(s.authorization.rfind("AWS4-HMAC-SHA256 Credential=" + kKey + "/", 0), 0u) << s.authorization;
        EXPECT_NE(s.authorization.find("/us-east-1/athena/aws4_request"), std::string::npos);
        EXPECT_NE(s.authorization.find("x-amz-target"), std::string::npos);
        EXPECT_EQ(s.raw.find(kSecret), std::string::npos);
        if (s.target == "AmazonAthena.StartQueryExecution" &&
            s.body.value("QueryString", "") == "SELECT id, name FROM t") {
            started = true;
            EXPECT_EQ(s.body["ResultConfiguration"]["OutputLocation"], "s3://bucket/out/");
            EXPECT_EQ(s.body["QueryExecutionContext"]["Database"], "sales");
        }
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(fixture_.saw("AmazonAthena.GetQueryExecution", "rows-id"));
    EXPECT_TRUE(fixture_.saw("AmazonAthena.GetQueryResults", "rows-id"));

    const Reply cat = catalog(h_, "SELECT id, name FROM t");
    EXPECT_EQ(cat["rows"].size(), 2u) << cat.text;
}

TEST_F(AthenaExec, FailuresCarryTheServiceText) {
    // This statement is accepted at the start and fails later, through StateChangeReason. The
    // denied one below is refused by StartQueryExecution itself with a 400, and its type loses
    // everything up to the "#".
    const Reply failed = query(h_, "SELECT broken");
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "SYNTAX_ERROR: line 1:8: Column 'broken' cannot be resolved");

    const Reply denied = query(h_, "SELECT denied");
    EXPECT_FALSE(denied.ok());
    EXPECT_EQ(denied.error(), "InvalidRequestException: no access here");
}

TEST_F(AthenaExec, CancelStopsTheQueryExecution) {
    auto running = std::async(std::launch::async, [&] { return query(h_, "SELECT slow"); });
    // The query is running once the service has been asked how it is doing.
    ASSERT_TRUE(pollUntil([&] { return fixture_.saw("AmazonAthena.GetQueryExecution", "slow-id"); }, 60s));
    const Stopped stopped = stopWhileRunning(
        h_, running, [&] { QXSQLCancel(h_); }, 0ms);
    const Reply& r = stopped.reply;
    EXPECT_LT(stopped.seconds, 5.0);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Stopped");
    EXPECT_EQ(r["cancelled"], true);
    EXPECT_FALSE(r.has("sessionReset")) << r.text;
    EXPECT_TRUE(fixture_.saw("AmazonAthena.StopQueryExecution", "slow-id"));
}

TEST_F(AthenaExec, BatchesSendLiteralsAndSayWhatStayedApplied) {
    // The first statement has three question marks but two parameters, as the quoted one is text.
    // The fixture reports no changed rows, so the second statement misses its expected 1;
    // failedIndex counts from zero, the message from one.
    const Reply r = batch(h_, R"j([{"sql":"INSERT INTO t VALUES (?, ?, '?')","params":["it's",null]},
                       {"sql":"INSERT INTO t VALUES (?)","params":["x"],"expect":1}])j");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r["failedIndex"], 1);
    EXPECT_EQ(r.error(),
              "statement 2 changed 0 rows, expected 1; it and the statements before it were applied (this engine has "
              "no transactions)");
    bool sent = false;
    for (const auto& s : fixture_.seen())
        if (s.body.value("QueryString", "") == "INSERT INTO t VALUES ('it''s', NULL, '?')") sent = true;
    EXPECT_TRUE(sent);

    // Here the second statement fails in the service, so the message names only the statements
    // before it as applied, without the "it and" of the row count mismatch above.
    const Reply failing = batch(h_, R"j([{"sql":"INSERT INTO t VALUES (1)"},{"sql":"SELECT broken"}])j");
    EXPECT_FALSE(failing.ok());
    EXPECT_EQ(failing.error(),
              "SYNTAX_ERROR: line 1:8: Column 'broken' cannot be resolved; the statements before it were applied "
              "(this engine has no transactions)");
}

}  // namespace

}  // namespace sql_athena_test
