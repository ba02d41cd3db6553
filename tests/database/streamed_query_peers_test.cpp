// The streamed query against the PostgreSQL peer: the rows the tab gets while the core reads them
// are the rows of the whole reply read at once, over hostile values, and a stop or a failure in
// the middle of the rows ends with no thread and no descriptor left behind.
#include "QueryReplyReference.h"
#include "database/session/SqlReplies.h"
#include "database/session/StreamedQuery.h"
#include "qx.h"
#include "support/OpenSockets.h"
#include "support/Peers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace streamed_query_peers_test {

namespace {

std::string take(char* raw) {
    std::string text = raw ? raw : "";
    std::free(raw);
    return text;
}

int64_t connectPeer() {
    const auto p = orveltest::requirePeer("postgres");
    const auto reply = nlohmann::json::parse(
        take(QXSQLConnect("postgres", p.get("host").c_str(), p.get("user").c_str(), p.get("password").c_str(),
                          p.get("database").c_str(), p.port(), "require")));
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
    return reply.value("handle", int64_t(0));
}

// The threads of this process, and those of them with the name given.
int threads(const char* named = nullptr) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += !named || name == named ? 1 : 0;
    }
    return n;
}

// The threads once a cancel's own short-lived thread, which the core lets go, has ended (it ends
// once the server has answered the cancel); waits at most a minute for it.
int threadsSettled() {
    for (int i = 0; i < 6000 && threads("pg-cancel") > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return threads();
}

// The whole reply, read by the tree parser: what the tab got before its rows were streamed.
std::optional<SQLQueryResult> wholeReply(int64_t h, const std::string& sql) {
    const std::string text = take(QXSQLQuery(h, sql.c_str(), 1, 1));
    return orveltest::referenceDecode(text.data(), text.size());
}

// A core whose streamed query stops its statement once the first piece of rows is out.
std::atomic<int64_t> stopHandle{0};
char* stoppingQuery(int64_t handle, const char* statement, int mode, int stopAtLimit,
                    void (*sink)(void*, const char*, size_t), void* context) {
    struct Relay {
        void (*sink)(void*, const char*, size_t);
        void* context;
        std::thread stop;
    } relay{sink, context, {}};
    stopHandle = handle;
    const auto relaySink = [](void* c, const char* rows, size_t length) {
        auto* r = static_cast<Relay*>(c);
        if (!r->stop.joinable()) r->stop = std::thread([] { QXSQLCancel(stopHandle); });
        r->sink(r->context, rows, length);
    };
    char* reply = QXSQLQueryStreamed(handle, statement, mode, stopAtLimit, relaySink, &relay);
    if (relay.stop.joinable()) relay.stop.join();
    return reply;
}

// Every family of PostgreSQL types, and values that a text reply must carry whole: NULLs, quotes,
// escapes, control bytes, characters outside the first plane, huge texts, many columns, and more
// rows than a reply keeps.
TEST(StreamedQueryPeers, TheStreamedRowsAreTheWholeReplysOverHostileValues) {
    const int64_t h = connectPeer();
    ASSERT_NE(h, 0);
    std::string manyColumns = "SELECT g";
    for (int c = 0; c < 400; ++c)
        manyColumns += c % 3 ? ", md5((g * " + std::to_string(c) + ")::text)" : ", NULL::text AS n" + std::to_string(c);
    manyColumns += " FROM generate_series(1, 300) g";
    const struct {
        const char* name;
        std::string sql;
    } cases[] = {
        {"plain and null cells, past the row limit",
         "SELECT g, md5(g::text), CASE WHEN g % 3 = 0 THEN NULL ELSE '' END FROM generate_series(1, 7000) g"},
        {"odd bytes", "SELECT g, chr(1 + g % 31) || 'a\"b\\c<d>&e' || E'\\t\\r\\n' || chr(127), E'\\uFEFFbom', "
                      "'é€' || chr(128512) || chr(8238) || 'x' || chr(65533), repeat(E'\\u00e9', g % 40), "
                      "CASE WHEN g % 2 = 0 THEN 'plain ascii text of some length' END "
                      "FROM generate_series(1, 6000) g"},
        {"huge values",
         "SELECT g, repeat(md5(g::text), 100000), repeat('é', 300000), NULL FROM generate_series(1, 6) g"},
        {"many columns", manyColumns},
        {"every family of types",
         "SELECT g::int2, g::int4, g::int8, (g / 7.0)::numeric(20,9), (g / 3.0)::float4, (g / 3.0)::float8, "
         "'NaN'::float8, '-Infinity'::float4, g % 2 = 0, ('\\x00ff' || lpad(to_hex(g), 8, '0'))::bytea, "
         "decode(repeat('ab', 40), 'hex'), date '2024-02-29' + g, time '23:59:59.999999', "
         "timestamp '2000-01-01' + g * interval '1 second', timestamptz '1999-12-31 23:00:00+05' + g * interval '1 day', "
         "interval '1 year 2 mons 3 days 04:05:06.7', md5(g::text)::uuid, json_build_object('k', g, 'q', 'a\"<'), "
         "jsonb_build_array(g, null, 'x'), ARRAY[g, NULL, 3], ARRAY['a,b', NULL, '\"'], point(g, -g), "
         "'10.0.0.1/8'::inet, '08:00:2b:01:02:03'::macaddr, 12.5::money, xmlelement(name a, g), B'1010'::varbit, "
         "int4range(g, g + 5), tsvector 'a b', 'abc'::char(5), 'x'::name "
         "FROM generate_series(1, 5200) g"},
    };
    // Twice: the first pass lets the pool open the connection its type lookups take.
    int threadsBefore = 0, descriptorsBefore = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) threadsBefore = threads(), descriptorsBefore = orveltest::openDescriptors();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto whole = wholeReply(h, c.sql);
            ASSERT_TRUE(whole && whole->ok) << (whole && whole->error ? whole->error->toStdString() : "");
            ASSERT_TRUE(whole->rows && !whole->rows->empty());
            const auto streamed = runStreamedQuery(SqlCoreApi::real(), h, QByteArray::fromStdString(c.sql), 1, 1);
            EXPECT_EQ(orveltest::differenceOf(streamed, whole), "");
        }
    }
    EXPECT_EQ(threads(), threadsBefore);
    EXPECT_EQ(orveltest::openDescriptors(), descriptorsBefore);
    QXSQLClose(h);
}

// A statement that fails part-way and one stopped part-way: the rows read before it as the whole
// reply has them, the reply's error and flags, and the session usable after; run a few times,
// nothing is left behind.
TEST(StreamedQueryPeers, AFailureOrAStopMidStreamEndsCleanly) {
    const int64_t h = connectPeer();
    ASSERT_NE(h, 0);
    const std::string failing = "SELECT repeat('z', 100) || g, 10 / (4000 - g) FROM generate_series(1, 5000) g";
    const std::string slow = "SELECT g, repeat('x', 100), CASE WHEN g > 3000 THEN pg_sleep(0.01)::text END "
                             "FROM generate_series(1, 1000000) g";
    SqlCoreApi stopping = SqlCoreApi::real();
    stopping.queryStreamed = stoppingQuery;
    // The first round lets the pool open the connection a cancel's check takes.
    int threadsBefore = 0, descriptorsBefore = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) threadsBefore = threadsSettled(), descriptorsBefore = orveltest::openDescriptors();
        const auto whole = wholeReply(h, failing);
        ASSERT_TRUE(whole && !whole->ok && whole->partial);
        const auto failed = runStreamedQuery(SqlCoreApi::real(), h, QByteArray::fromStdString(failing), 1, 1);
        EXPECT_EQ(orveltest::differenceOf(failed, whole), "");
        ASSERT_TRUE(failed && failed->rows);
        EXPECT_EQ(failed->rows->size(), 3999u);

        const auto stopped = runStreamedQuery(stopping, h, QByteArray::fromStdString(slow), 1, 1);
        ASSERT_TRUE(stopped);
        EXPECT_FALSE(stopped->ok);
        EXPECT_TRUE(stopped->cancelled);
        EXPECT_TRUE(stopped->partial);
        EXPECT_EQ(stopped->error, QStringLiteral("Stopped"));
        ASSERT_TRUE(stopped->rows && !stopped->rows->empty());
        for (size_t r = 0; r < stopped->rows->size(); ++r)
            ASSERT_EQ((*stopped->rows)[r].front(), QString::number(r + 1)) << r;

        const auto after = runStreamedQuery(SqlCoreApi::real(), h, "SELECT 2", 1, 1);
        ASSERT_TRUE(after && after->ok && after->rows);
        EXPECT_EQ(*after->rows, std::vector<SQLQueryResult::Row>{SQLQueryResult::Row{QStringLiteral("2")}});
    }
    EXPECT_EQ(threadsSettled(), threadsBefore);
    EXPECT_EQ(orveltest::openDescriptors(), descriptorsBefore);
    QXSQLClose(h);
}

}  // namespace

}  // namespace streamed_query_peers_test
