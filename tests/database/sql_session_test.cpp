// The SQL session against a stand-in core: how each reply is decoded, what is sent, and what the
// composite operations make of the rows.
#include "FakeSqlCore.h"
#include "SessionAwait.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "database/session/SqlEngineSpec.h"
#include "database/session/SqlSession.h"
#include "support/JournalSink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sql_session_test {

using orveltest::await;
using orveltest::FakeSqlCore;
using Outcome = SQLSession::ConnectOutcome;
using Reply = std::optional<std::string>;

// One instance serves the whole process. reset() replaces the responder and empties the list of
// recorded calls, so a test that skips it would see what the previous one left behind.
FakeSqlCore& fake() { return FakeSqlCore::instance(); }

// These values come back word for word in the recorded connect call and, apart from the password,
// in the log line, so a change here has to be carried into those tests.
SQLEngine::ConnectParams params() {
    SQLEngine::ConnectParams p;
    p.host = QStringLiteral("db.example");
    p.port = 5432;
    p.user = QStringLiteral("bob");
    p.password = QStringLiteral("s3cret-pw");
    p.database = QStringLiteral("shop");
    p.tls = QStringLiteral("prefer");
    return p;
}

// The responder gives the same reply to whatever call arrives, so an engine that asks a follow-up
// question after connecting gets the connect reply for that as well. If no outcome comes, a
// failure is recorded and an empty Outcome returned.
Outcome connectWith(Reply reply, SQLEngine engine = SQLEngine::postgres) {
    // The reply is captured by value because the responder stays installed in the shared core
    // after this function has returned.
    fake().reset([reply](const std::string&) { return reply; });
    const auto got = await(SQLSession::connect(params(), engine, FakeSqlCore::api()));
    EXPECT_TRUE(got.has_value());
    return got.value_or(Outcome{});
}

// A session on the stand-in core whose later calls the responder answers.
std::shared_ptr<const SQLSession> session(FakeSqlCore::Responder responder, SQLEngine engine = SQLEngine::postgres) {
    // The handle 7 is what later tests look for in the recorded calls, such as "cancel|7".
    const Outcome o = connectWith(std::string(R"({"ok":true,"handle":7})"), engine);
    EXPECT_EQ(o.kind, Outcome::Kind::success) << o.message.toStdString();
    // The second reset also removes the connect call, and the question about the server's SQL
    // where there was one, from the record. Tests can therefore count just the calls they make
    // themselves.
    fake().reset(std::move(responder));
    return o.session;
}

TEST(SqlSessionConnect, DecodesEachReply) {
    struct Case {
        Reply reply;
        Outcome::Kind kind;
        QString message;
        // Compared only when the expected kind is tlsFailure; for the other rows the default has
        // no meaning.
        SQLSession::TLSFailure tls = SQLSession::TLSFailure::unavailable;
    };
    const QString nothing = QStringLiteral("Database core returned nothing");
    // A reply that breaks the expected form counts as no reply: a handle or ok of the wrong type,
    // a missing ok, an array around the object, or a handle beyond the signed 64-bit range, such
    // as 9223372036854775808, one above the maximum. A well-formed reply without a handle is an
    // ordinary failed connection. The hint is added on a second line for the two TLS kinds only;
    // with "auth" it is dropped.
    const Case cases[] = {
        {std::nullopt, Outcome::Kind::failure, nothing},
        {"xx", Outcome::Kind::failure, nothing},
        {R"({"ok":true})", Outcome::Kind::failure, QStringLiteral("Connection failed")},
        {R"({"ok":true,"handle":"5"})", Outcome::Kind::failure, nothing},
        {R"({"ok":true,"handle":18446744073709551616})", Outcome::Kind::failure, nothing},
        {R"({"ok":true,"handle":9223372036854775808})", Outcome::Kind::failure, nothing},
        {R"({"ok":"true","handle":5})", Outcome::Kind::failure, nothing},
        {R"({"handle":5})", Outcome::Kind::failure, nothing},
        {R"([{"ok":true,"handle":5}])", Outcome::Kind::failure, nothing},
        {R"({"ok":false,"error":"E","hint":"H","errorKind":"tlsVerifyFailed"})", Outcome::Kind::tlsFailure,
         QStringLiteral("E\nH"), SQLSession::TLSFailure::verifyFailed},
        {R"({"ok":false,"error":"E","hint":"H","errorKind":"tlsUnavailable"})", Outcome::Kind::tlsFailure,
         QStringLiteral("E\nH"), SQLSession::TLSFailure::unavailable},
        {R"({"ok":false,"error":"E","errorKind":"tlsVerifyFailed"})", Outcome::Kind::tlsFailure, QStringLiteral("E"),
         SQLSession::TLSFailure::verifyFailed},
        {R"({"ok":false,"error":"E","hint":"H","errorKind":"auth"})", Outcome::Kind::failure, QStringLiteral("E")},
        {R"({"ok":false,"hint":"H"})", Outcome::Kind::failure, QStringLiteral("Connection failed")},
        {R"({"ok":false,"handle":3,"error":"E"})", Outcome::Kind::failure, QStringLiteral("E")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.value_or("<null>"));
        const Outcome o = connectWith(c.reply);
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.message, c.message);
        // Holds also for the last case, where the refused reply carries a handle: without ok no
        // session is made from it.
        EXPECT_FALSE(o.session);
        if (c.kind == Outcome::Kind::tlsFailure) {
            EXPECT_EQ(o.tls, c.tls);
        }
    }

    // The handle is the largest signed 64-bit value, so it must not pass through a double on the
    // way. The unknown field with nested content is ignored.
    const Outcome ok =
        connectWith(std::string(R"({"ok":true,"handle":9223372036854775807,"extra":[1,{"a":2}]})"), SQLEngine::duckdb);
    ASSERT_EQ(ok.kind, Outcome::Kind::success);
    EXPECT_EQ(ok.session->handle(), 9223372036854775807LL);
    EXPECT_EQ(ok.session->engine(), SQLEngine::duckdb);
    // Just one call is recorded: the earlier cases were cleared by reset(), and DuckDB is not
    // asked how it reads SQL.
    EXPECT_EQ(fake().calls(), QList<QString>{"connect|duckdb|db.example|bob|s3cret-pw|shop|5432|prefer|"});
}

// Right after connecting, MariaDB and ClickHouse sessions ask once how the server reads SQL (as a
// catalog query on the new handle) and take the description its answer picks; a failed answer
// keeps the plain one. Other engines ask nothing.
TEST(SqlSessionConnect, AsksTheServerHowItReadsSqlOnce) {
    struct Case {
        SQLEngine engine;
        Reply probeReply;
        // What the session's description must make of the three characters a\b.
        QString backslashLiteral;
    };
    // With NO_BACKSLASH_ESCAPES the server takes a backslash as it is, so the literal keeps one.
    // Otherwise a backslash starts an escape and has to be doubled, and that is also the choice
    // when the question fails or gets no reply. PostgreSQL is not asked and uses its E'' form.
    const Case cases[] = {
        {SQLEngine::mysql, R"({"ok":true,"columns":["m"],"rows":[["STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES"]]})",
         "'a\\b'"},
        {SQLEngine::mysql, R"({"ok":true,"columns":["m"],"rows":[["STRICT_TRANS_TABLES"]]})", "'a\\\\b'"},
        {SQLEngine::mysql, R"({"ok":false,"error":"denied"})", "'a\\\\b'"},
        {SQLEngine::mysql, std::nullopt, "'a\\\\b'"},
        {SQLEngine::clickhouse, R"({"ok":true,"columns":["name"],"rows":[["name"]]})", "'a\\\\b'"},
        {SQLEngine::postgres, std::nullopt, "E'a\\\\b'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine.rawValue().toStdString() + " " + c.probeReply.value_or("<null>"));
        fake().reset([&](const std::string& call) -> Reply {
            // rfind with position 0 can match only at the start, so this tests for a prefix. The
            // connect gets a handle and the call after it gets the reply under test.
            if (call.rfind("connect|", 0) == 0) return std::string(R"({"ok":true,"handle":7})");
            return c.probeReply;
        });
        const auto got = await(SQLSession::connect(params(), c.engine, FakeSqlCore::api()));
        ASSERT_TRUE(got && got->session);
        EXPECT_EQ(got->session->handle(), 7);
        // The description is taken from the session, not from the engine, since the server's
        // answer may have picked another one for this connection.
        EXPECT_EQ(got->session->spec().quoteLiteral(QStringLiteral("a\\b")), c.backslashLiteral);
        const QList<QString> calls = fake().calls();
        const auto probe = ServerDialect::query(c.engine);
        // The expected count follows ServerDialect::query: where it has a statement, that
        // statement is the second call, and otherwise the connect stands alone.
        ASSERT_EQ(calls.size(), probe ? 2 : 1);
        if (probe) {
            EXPECT_EQ(calls.at(1), "catalog|" + *probe);
        }
    }
    // The ClickHouse description that answer picks reads columns without `position`.
    fake().reset([](const std::string& call) -> Reply {
        if (call.rfind("connect|", 0) == 0) return std::string(R"({"ok":true,"handle":8})");
        return std::string(R"({"ok":true,"columns":["name"],"rows":[["name"],["is_in_primary_key"]]})");
    });
    const auto ch = await(SQLSession::connect(params(), SQLEngine::clickhouse, FakeSqlCore::api()));
    ASSERT_TRUE(ch && ch->session);
    // The answer lists name and is_in_primary_key but no position. A statement naming a column the
    // server lacks would be refused, so the columns query has to do without it.
    EXPECT_FALSE(ch->session->spec().columnsQuery({}, QStringLiteral("t")).contains(QStringLiteral("position")));
}

TEST(SqlSessionConnect, ParametersWithAProblemNeverReachTheCore) {
    // This reply would let the connect succeed, so parameters that got through to the core would
    // show up as a success.
    fake().reset([](const std::string&) { return std::string(R"({"ok":true,"handle":1})"); });
    ConnectionFields fields;
    fields.host = QStringLiteral("db");
    // Above 65535, the highest TCP port, so the constructor sets problem instead of passing the
    // number on.
    fields.port = 70000;
    const SQLEngine::ConnectParams p(fields, QStringLiteral("u"), QStringLiteral("p"), std::nullopt,
                                     SQLEngine::postgres);
    ASSERT_TRUE(p.problem);
    const auto o = await(SQLSession::connect(p, SQLEngine::postgres, FakeSqlCore::api()));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, Outcome::Kind::failure);
    EXPECT_EQ(o->message, *p.problem);
    // The refusal comes from the session itself: its message is the problem text, and the core has
    // no call on record.
    EXPECT_TRUE(fake().calls().isEmpty());
}

TEST(SqlSessionQuery, DecodesEachReply) {
    struct Case {
        Reply reply;
        bool ok;
        std::optional<size_t> rows;  // none: absent
        std::optional<QString> error;
    };
    const QString invalid = QStringLiteral("Database core returned invalid data");
    // Columns without rows mean an empty result on success, so 0 rows, but absent rows on failure;
    // with no columns at all the rows are absent too. A cell must be a string or null, and a known
    // field of the wrong type spoils the whole reply, even a null error. So does a byte that is
    // not UTF-8. Fields with unknown names may hold anything.
    const Case cases[] = {
        {R"({"ok":true,"columns":["a"],"rowsAffected":0})", true, 0, std::nullopt},
        {R"({"ok":true,"rowsAffected":3})", true, std::nullopt, std::nullopt},
        {R"({"ok":false,"columns":["a"],"error":"boom"})", false, std::nullopt, QStringLiteral("boom")},
        {R"({"ok":true,"columns":["a"],"rows":[["x"],[null]]})", true, 2, std::nullopt},
        {"not JSON", false, std::nullopt, invalid},
        {std::nullopt, false, std::nullopt, invalid},
        {R"({"columns":["a"]})", false, std::nullopt, invalid},
        {R"({"ok":1})", false, std::nullopt, invalid},
        {R"({"ok":true,"columns":["a"],"rows":[[1]]})", false, std::nullopt, invalid},
        {R"({"ok":true,"columns":["a"],"rows":[["1"]],"rowsAffected":"1"})", false, std::nullopt, invalid},
        {R"({"ok":true,"rowsAffected":1.5})", false, std::nullopt, invalid},
        {R"({"ok":true,"rowsAffected":9223372036854775808})", false, std::nullopt, invalid},
        {R"({"ok":true,"truncated":"yes"})", false, std::nullopt, invalid},
        {R"({"ok":true,"columns":"a"})", false, std::nullopt, invalid},
        {R"({"ok":true,"error":null})", false, std::nullopt, invalid},
        {R"({"ok":true,"columns":["a"],"rows":[[["x"]]]})", false, std::nullopt, invalid},
        {std::string(R"({"ok":false,"error":")") + "\xff" + R"("})", false, std::nullopt, invalid},
        {R"({"ok":true,"later":{"rows":[[1]],"ok":"no"},"more":[[2]],"n":1.5})", true, std::nullopt, std::nullopt},
    };
    // One session serves all the cases, as only the reply changes between them; its handle stays
    // valid across resets.
    auto s = session([&](const std::string&) -> Reply { return std::nullopt; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.value_or("<null>"));
        fake().reset([&](const std::string&) { return c.reply; });
        // query and catalogQuery are separate calls to the core but must decode a reply in the
        // same way.
        for (const bool catalog : {false, true}) {
            const auto r = await(catalog ? s->catalogQuery(QStringLiteral("SELECT 1")) : s->query("SELECT 1"));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->ok, c.ok);
            // Turned into an optional size so that absent rows and an empty row list stay apart.
            EXPECT_EQ(r->rows ? std::optional(r->rows->size()) : std::nullopt, c.rows);
            EXPECT_EQ(r->error, c.error);
        }
    }
}

// The threads of this process that decode streamed rows.
int rowThreads() {
    int n = 0;
    // Linux keeps one directory per thread here, and its comm file holds the thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // getline leaves off the newline, so the name can be compared whole. A thread that ends
        // between the listing and the read gives an empty name and is not counted.
        std::getline(comm, name);
        n += name == "sql-rows" ? 1 : 0;
    }
    return n;
}

// A statement's rows handed out while the core reads them are the rows in front of the reply's
// own; a piece that is not rows, or a reply that does not decode, spoils the whole reply; and
// the thread that decodes the pieces has ended by the time the result is there.
TEST(SqlSessionQuery, StreamedRowsComeBeforeTheReplysAndABadPieceSpoilsIt) {
    using Rows = std::vector<SQLQueryResult::Row>;
    // Builds an expected row; a null pointer stands for an SQL NULL cell.
    const auto row = [](std::initializer_list<const char*> cells) {
        SQLQueryResult::Row r;
        for (const char* c : cells) r.push_back(c ? std::optional(QString::fromUtf8(c)) : std::nullopt);
        return r;
    };
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        Reply reply;
        std::optional<Rows> rows;  // none: the invalid-reply error
    };
    // In the first case five rows with two to a piece give pieces of rows 1 and 2 and rows 3 and
    // 4, and row 5 stays in the reply. The bad pieces come after a good row, and one has another
    // good piece behind it, so neither an early nor a late good row may rescue the result.
    const Case cases[] = {
        // No pieces given: the stand-in hands out all but the last row, two a piece.
        {"split by the core",
         {},
         R"({"ok":true,"columns":["a","b"],"rows":[["1",null],["2","x"],["3","y"],["4","z"],["5","\u00e9"]]})",
         Rows{row({"1", nullptr}), row({"2", "x"}), row({"3", "y"}), row({"4", "z"}), row({"5", "\xc3\xa9"})}},
        {"pieces and reply rows",
         {R"(["a"],["b"])", R"(["c"])"},
         R"({"ok":true,"columns":["v"],"rows":[["d"]]})",
         Rows{row({"a"}), row({"b"}), row({"c"}), row({"d"})}},
        {"every row handed out", {R"(["a"])"}, R"({"ok":true,"columns":["v"]})", Rows{row({"a"})}},
        {"a piece that is not rows", {R"(["a"])", R"([1])", R"(["b"])"}, R"({"ok":true,"columns":["v"]})", {}},
        {"a piece cut short", {R"(["a"],["b)"}, R"({"ok":true,"columns":["v"]})", {}},
        {"good pieces, bad reply", {R"(["a"])"}, R"({"ok":true,"columns":["v"],"rows":[[2]]})", {}},
        {"good pieces, no reply", {R"(["a"])"}, std::nullopt, {}},
    };
    auto s = session([](const std::string&) -> Reply { return std::nullopt; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing the case by reference is enough, because the query is awaited before the loop
        // moves on.
        fake().reset([&](const std::string&) { return c.reply; });
        fake().streamPieces(c.pieces);
        const auto r = await(s->query(QStringLiteral("SELECT v FROM t")));
        ASSERT_TRUE(r);
        // Checked before anything else so that no later step gives a leftover thread time to
        // finish.
        EXPECT_EQ(rowThreads(), 0);
        EXPECT_EQ(fake().calls(), QList<QString>{QStringLiteral("query|SELECT v FROM t|1|1")});
        if (!c.rows) {
            EXPECT_EQ(r->error, QStringLiteral("Database core returned invalid data"));
            // Rows already decoded from good pieces are thrown away as well; a caller never gets
            // part of a spoiled reply.
            EXPECT_FALSE(r->rows);
            continue;
        }
        EXPECT_EQ(r->error, std::nullopt);
        EXPECT_EQ(r->rows, c.rows);
    }
}

TEST(SqlSessionQuery, ReadsEveryFieldAndSendsTheStatementsFlags) {
    // The reply sets every field at once and has ok false, which shows that a failed statement
    // still keeps its columns, rows and flags, as a stopped one needs for its partial rows.
    auto s = session([](const std::string&) -> Reply {
        return R"({"ok":false,"columns":["a","b"],"columnTypes":["INT4","TEXT"],"rows":[["1",null]],)"
               R"("rowsAffected":-1,"error":"Stopped","truncated":true,"partial":true,"cancelled":true,)"
               R"("inTransaction":false,"sessionReset":true,"extraResultSets":2})";
    });
    const auto r = await(s->query(QStringLiteral("SELECT a, b FROM t")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->columns, (QStringList{"a", "b"}));
    EXPECT_EQ(r->columnTypes, (QStringList{"INT4", "TEXT"}));
    ASSERT_TRUE(r->rows);
    ASSERT_EQ(r->rows->size(), 1u);
    EXPECT_EQ(r->rows->at(0), (SQLQueryResult::Row{QStringLiteral("1"), std::nullopt}));
    // A negative count is handed on unchanged, not turned into 0 or an absent value.
    EXPECT_EQ(r->rowsAffected, -1);
    EXPECT_TRUE(r->truncated && r->partial && r->cancelled && r->sessionReset);
    // inTransaction is optional: a stated false is different from a reply that says nothing about
    // it.
    EXPECT_EQ(r->inTransaction, false);
    EXPECT_EQ(r->extraResultSets, 2);

    ASSERT_TRUE(await(s->query(QStringLiteral("UPDATE t SET a = 1"))));
    ASSERT_TRUE(await(s->catalogQuery(QStringLiteral("SELECT 2"))));
    // The two numbers after the statement depend on its text: the SELECT goes out with 1 and 1,
    // the UPDATE with 0 and 0. A catalog call carries neither.
    EXPECT_EQ(fake().calls(),
              (QList<QString>{"query|SELECT a, b FROM t|1|1", "query|UPDATE t SET a = 1|0|0", "catalog|SELECT 2"}));
}

TEST(SqlSessionValue, DecidesInOrder) {
    struct Case {
        Reply reply;
        SQLSession::ValueFetch::Kind kind;
        QString message;
        QByteArray bytes;
    };
    using K = SQLSession::ValueFetch::Kind;
    const QString undecoded = QStringLiteral("That value did not decode");
    // The checks run in a fixed order. A reply that does not decode is no answer; then an error
    // text wins, even over isNull; then isNull; then the base64 text, whose absence is a failure.
    // The base64 is read strictly: a newline, a space, a stray sign or a non-ASCII letter spoils
    // it. QUJD gives the three bytes ABC, and AP8A gives 00 ff 00.
    const Case cases[] = {
        {R"({"ok":true,"isNull":true})", K::null, {}, {}},
        {R"({"ok":true})", K::failure, undecoded, {}},
        {R"({"ok":false})", K::failure, QStringLiteral("Could not read that value"), {}},
        {R"({"ok":true,"isNull":true,"error":"X"})", K::failure, QStringLiteral("X"), {}},
        {R"({"ok":true,"isNull":true,"error":""})", K::null, {}, {}},
        {R"({"ok":true,"base64":"QUJD\n"})", K::failure, undecoded, {}},
        {R"({"ok":true,"base64":"QU JD"})", K::failure, undecoded, {}},
        {R"({"ok":true,"base64":"QUJD!"})", K::failure, undecoded, {}},
        {R"({"ok":true,"base64":"QUJ\u00e9"})", K::failure, undecoded, {}},
        {R"({"ok":true,"base64":"QUJD","bytes":3})", K::bytes, {}, QByteArray("ABC")},
        {R"({"ok":true,"base64":"AP8A","bytes":3})", K::bytes, {}, QByteArray("\x00\xff\x00", 3)},
        {R"({"ok":true,"base64":""})", K::bytes, {}, QByteArray()},
        {R"({"ok":true,"base64":3})", K::failure, QStringLiteral("No answer from the database"), {}},
        {R"({"ok":true,"isNull":1})", K::failure, QStringLiteral("No answer from the database"), {}},
        {std::nullopt, K::failure, QStringLiteral("No answer from the database"), {}},
    };
    auto s = session([](const std::string&) -> Reply { return std::nullopt; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.value_or("<null>"));
        fake().reset([&](const std::string&) { return c.reply; });
        const auto v = await(s->valueBytes(QStringLiteral("SELECT b FROM t")));
        ASSERT_TRUE(v);
        EXPECT_EQ(v->kind, c.kind);
        EXPECT_EQ(v->message, c.message);
        // Compared for the failing cases too: a refused value must not leave partly decoded bytes
        // behind.
        EXPECT_EQ(v->data, c.bytes);
    }
}

TEST(SqlSessionCount, ReadsOnlyASignedDecimalInTheFirstCell) {
    // An optional sign and ASCII digits are accepted, nothing else: no spaces, no decimal point
    // and no digits of other scripts. Both ends of the signed 64-bit range are read exactly, and
    // one step past either end gives no count instead of a wrapped or clamped one.
    const std::pair<Reply, std::optional<qint64>> cases[] = {
        {R"(["42"])", 42},
        {R"(["+7"])", 7},
        {R"(["-3"])", -3},
        {R"(["-9223372036854775808"])", std::numeric_limits<qint64>::min()},
        {R"(["9223372036854775807"])", std::numeric_limits<qint64>::max()},
        {R"([" 1"])", std::nullopt},
        {R"(["1.0"])", std::nullopt},
        {R"([""])", std::nullopt},
        {R"([null])", std::nullopt},
        {R"(["9223372036854775808"])", std::nullopt},
        {R"(["-9223372036854775809"])", std::nullopt},
        {R"(["+"])", std::nullopt},
        {R"(["1 "])", std::nullopt},
        {R"(["٣"])", std::nullopt},
        {R"([])", std::nullopt},
    };
    auto s = session([](const std::string&) -> Reply { return std::nullopt; });
    for (const auto& [row, want] : cases) {
        SCOPED_TRACE(*row);
        fake().reset([row](const std::string&) -> Reply {
            // Each reply says that it failed, yet the good cells still give a count: only the
            // first cell decides, not ok or error.
            return R"({"ok":false,"error":"ignored","columns":["n"],"rows":[)" + *row + "]}";
        });
        const auto n = await(s->count(QStringLiteral("SELECT COUNT(*) FROM t")));
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, want);
    }
    // Columns without any row: there is no first cell to read, which gives no count and is not an
    // error.
    fake().reset([](const std::string&) -> Reply { return R"({"ok":true,"columns":["n"]})"; });
    const auto none = await(s->count(QStringLiteral("SELECT 1")));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// Schema and table reach the statement as given: a dot inside either stays in it.
TEST(SqlSessionColumns, TakesSchemaAndTableApartAndReadsShortRows) {
    // Cells arrive as name, type, nullable, key, default and extra, and the rows are cut off at
    // different lengths. Missing and null cells become empty text. Nullable is true for "yes" and
    // "y" and false for "NO" or a missing cell, so the first row, with just two cells, is not
    // nullable.
    auto s = session([](const std::string&) -> Reply {
        return R"({"ok":true,"columns":["a","b","c","d","e","f"],"rows":[["id","int"],)"
               R"(["name","text","yes","PRI","'x'","auto"],["n",null,"y"],["m","t","NO"]]})";
    });
    const auto cols = await(s->columns(QStringLiteral("a.b"), QStringLiteral("c")));
    ASSERT_TRUE(cols);
    // SQLColumn has nullable as its last member, while the reply has it third, so the values here
    // stand in another order than in the rows above.
    const QList<SQLColumn> want{
        {"id", "int", "", "", "", false},
        {"name", "text", "PRI", "'x'", "auto", true},
        {"n", "", "", "", "", true},
        {"m", "t", "", "", "", false},
    };
    EXPECT_EQ(*cols, want);
    ASSERT_TRUE(await(s->columns(QString(), QStringLiteral("orders"))));
    ASSERT_TRUE(await(s->columns(QStringLiteral("public"), QStringLiteral("dot.ted"))));
    // The expected statements are built from separate schema and table names. Joining a.b and c
    // into one path and splitting it again could not tell where the schema ends.
    const QString spec1 = SQLEngine(SQLEngine::postgres).spec().columnsQuery("a.b", "c");
    const QString spec2 = SQLEngine(SQLEngine::postgres).spec().columnsQuery("", "orders");
    const QString spec3 = SQLEngine(SQLEngine::postgres).spec().columnsQuery("public", "dot.ted");
    EXPECT_EQ(fake().calls(), (QList<QString>{"catalog|" + spec1, "catalog|" + spec2, "catalog|" + spec3}));

    fake().reset([](const std::string&) -> Reply { return R"({"ok":false,"error":"no"})"; });
    // A failed lookup gives an empty list, not a missing one, so callers cannot tell it from a
    // table without columns.
    EXPECT_EQ(await(s->columns(QString(), QStringLiteral("t"))), std::optional(QList<SQLColumn>{}));
}

TEST(SqlSessionSchema, RunsTheSixStatementsAndIgnoresTheirOutcome) {
    const SQLEngineSpec& spec = SQLEngine(SQLEngine::mysql).spec();
    ASSERT_FALSE(spec.hiddenSchemas().isEmpty());
    // Taken from the description itself, so the test follows the list of hidden schemas when that
    // changes.
    const QString hidden = *spec.hiddenSchemas().begin();
    auto s = session(
        [&](const std::string& call) -> Reply {
            // A recorded call is the kind, a bar and the statement. section() from field 1 runs to
            // the end, so bars inside the statement are kept.
            const QString sql = QString::fromStdString(call).section(u'|', 1);
            // The reply says that it failed but has a row, and the name in that row is used all
            // the same.
            if (sql == spec.currentDatabaseQuery()) return R"({"ok":false,"error":"x","rows":[["shop"]]})";
            // Of the four rows two are left: the hidden schema and the null cell are dropped,
            // which gives shop and other.
            if (sql == spec.databasesQuery())
                return R"({"ok":true,"rows":[["shop"],[")" + hidden.toStdString() + R"("],[null],["other"]]})";
            if (sql == spec.tablesQuery()) return R"({"ok":true,"rows":[["t1"],["t2"]]})";
            // The last three answers each leave their list absent in a different way: columns
            // without rows here, no reply for the procedures, and a single null cell for the
            // functions.
            if (sql == spec.viewsQuery()) return R"({"ok":true,"columns":["v"]})";
            if (sql == spec.proceduresQuery()) return std::nullopt;
            return R"({"ok":true,"rows":[[null]]})";
        },
        SQLEngine::mysql);
    const auto got = await(s->schema());
    ASSERT_TRUE(got);
    // The schema as a whole reports success although one statement failed and another had no
    // reply; a caller can see the gaps only in the absent lists.
    EXPECT_TRUE(got->ok);
    EXPECT_FALSE(got->error);
    EXPECT_EQ(got->database, QStringLiteral("shop"));
    EXPECT_EQ(got->databases, (QStringList{"shop", "other"}));
    EXPECT_EQ(got->tables, (QStringList{"t1", "t2"}));
    EXPECT_FALSE(got->views);
    EXPECT_FALSE(got->procedures);
    EXPECT_FALSE(got->functions);
    // An engine may lack a statement for some of the six, so only those it has are counted. The
    // connect and its follow-up question were cleared from the record by session().
    int statements = 0;
    for (const auto& q : {spec.currentDatabaseQuery(), spec.databasesQuery(), spec.tablesQuery(), spec.viewsQuery(),
                          spec.proceduresQuery(), spec.functionsQuery()})
        statements += q ? 1 : 0;
    EXPECT_EQ(fake().calls().size(), statements);
}

TEST(SqlSessionEncryption, FollowsTheModeAndTheRow) {
    using State = SQLSession::EncryptionStatus::State;
    using Status = SQLSession::EncryptionStatus;
    struct Case {
        SQLEngine engine;
        DatabaseTLSMode mode;
        Reply reply;
        std::optional<Status> want;
    };
    // An inner Status{} means the server was asked but gave no usable answer; no Status at all is
    // for the file engines. Verified needs both an encrypted connection and the verifyFull mode: a
    // row of t, TLSv1.3 and AES gives verified with "TLSv1.3 AES", while under require an
    // encrypted row gives only encrypted. For "t", "true" and "1" the answer is yes, and null
    // parts are left out of the detail.
    const Case cases[] = {
        {SQLEngine::postgres, DatabaseTLSMode::verifyFull, R"({"ok":true,"rows":[["t","TLSv1.3","AES"]]})",
         Status{State::verified, "TLSv1.3 AES"}},
        {SQLEngine::postgres, DatabaseTLSMode::require, R"({"ok":true,"rows":[["true","","AES"]]})",
         Status{State::encrypted, "AES"}},
        {SQLEngine::postgres, DatabaseTLSMode::require, R"({"ok":true,"rows":[["1",null,""]]})",
         Status{State::encrypted, std::nullopt}},
        {SQLEngine::postgres, DatabaseTLSMode::require, R"({"ok":true,"rows":[["f","",""]]})",
         Status{State::plain, std::nullopt}},
        {SQLEngine::postgres, DatabaseTLSMode::require, R"({"ok":true,"columns":["a"]})", Status{}},
        {SQLEngine::postgres, DatabaseTLSMode::require, R"({"ok":true,"rows":[[]]})", Status{}},
        {SQLEngine::postgres, DatabaseTLSMode::require, R"({"ok":false,"error":"x","rows":[["t"]]})", Status{}},
        {SQLEngine::postgres, DatabaseTLSMode::require, std::nullopt, Status{}},
        {SQLEngine::mysql, DatabaseTLSMode::prefer, R"({"ok":true,"rows":[["Ssl_cipher","TLS_AES_256"]]})",
         Status{State::encrypted, "TLS_AES_256"}},
        {SQLEngine::mysql, DatabaseTLSMode::prefer, R"({"ok":true,"rows":[["Ssl_cipher",""]]})",
         Status{State::plain, std::nullopt}},
        {SQLEngine::sqlserver, DatabaseTLSMode::verifyFull, R"({"ok":true,"rows":[["true","TLS1.2"]]})",
         Status{State::verified, "TLS1.2"}},
        {SQLEngine::oracle, DatabaseTLSMode::require, R"({"ok":true,"rows":[["TCPS"]]})",
         Status{State::encrypted, "TCPS"}},
        {SQLEngine::oracle, DatabaseTLSMode::require, R"({"ok":true,"rows":[["tcp"]]})", Status{State::plain, {}}},
        {SQLEngine::clickhouse, DatabaseTLSMode::prefer, std::nullopt, Status{State::plain, {}}},
        {SQLEngine::clickhouse, DatabaseTLSMode::require, std::nullopt, Status{State::encrypted, {}}},
        {SQLEngine::clickhouse, DatabaseTLSMode::verifyFull, std::nullopt, Status{State::verified, {}}},
        {SQLEngine::athena, DatabaseTLSMode::prefer, std::nullopt, Status{State::encrypted, "HTTPS"}},
        {SQLEngine::sqlite, DatabaseTLSMode::verifyFull, std::nullopt, std::nullopt},
        {SQLEngine::duckdb, DatabaseTLSMode::require, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine.rawValue().toStdString() + " " + c.reply.value_or("<null>"));
        // Each case needs its own session because the engine is fixed when connecting.
        auto s = session([&](const std::string&) { return c.reply; }, c.engine);
        const auto got = await(s->encryptionStatus(c.mode));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.want);
        // These four engines ask the server. ClickHouse and Athena are judged without a statement
        // and the file engines have nothing to ask, so no call may be recorded for them.
        const bool runsStatement = c.engine == SQLEngine::postgres || c.engine == SQLEngine::mysql ||
                                   c.engine == SQLEngine::sqlserver || c.engine == SQLEngine::oracle;
        EXPECT_EQ(fake().calls().size(), runsStatement ? 1 : 0);
    }
}

TEST(SqlSessionBatch, EncodesTheStatementsAndDecodesTheReply) {
    auto s = session([](const std::string& call) -> Reply {
        // Only the empty list gets a success, so the second batch below cannot pass by being sent
        // as an empty one.
        if (call == "batch|[]") return R"({"ok":true})";
        return R"({"ok":false,"affected":[1,0],"error":"E","failedIndex":1,"inTransaction":false})";
    });
    // An empty batch is not answered locally: it reaches the core as [], and a reply without
    // counts leaves affected absent.
    auto empty = await(s->execBatch({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->ok);
    EXPECT_FALSE(empty->affected);

    // The first statement has a double quote, a single quote, a newline and a null among its
    // parameters, to test the escaping. The second has no parameters and no expected count.
    const QList<SQLBatchStatement> list{
        {QStringLiteral("UPDATE t SET a = ? WHERE id = ?"), {QStringLiteral("x\"'\n"), std::nullopt}, 1},
        {QStringLiteral("DELETE FROM t"), {}, std::nullopt},
    };
    const auto r = await(s->execBatch(list));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->affected, (QList<qint64>{1, 0}));
    EXPECT_EQ(r->error, QStringLiteral("E"));
    EXPECT_EQ(r->failedIndex, 1);
    EXPECT_EQ(r->inTransaction, false);
    // The text is compared exactly, so the order of the keys matters too. Without an expected
    // count the expect key is left out, while an empty parameter list is still written as [].
    EXPECT_EQ(fake().calls().last(),
              R"(batch|[{"sql":"UPDATE t SET a = ? WHERE id = ?","params":["x\"'\n",null],"expect":1},)"
              R"({"sql":"DELETE FROM t","params":[]}])");

    // A lone surrogate has no UTF-8 form: refused before the core.
    const int before = int(fake().calls().size());
    const auto bad = await(s->execBatch({{QString(QChar(0xD800)), {}, std::nullopt}}));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->error, QStringLiteral("Could not encode the changes"));
    EXPECT_EQ(fake().calls().size(), before);

    // Counts given as text and an index given as a boolean spoil the reply even though it says ok,
    // so a batch is never reported as applied on a reply that could not be read in full.
    for (const char* reply : {"", R"({"ok":true,"affected":["1"]})", R"({"ok":true,"failedIndex":true})"}) {
        fake().reset([reply](const std::string&) -> Reply { return std::string(reply); });
        const auto missing = await(s->execBatch({}));
        ASSERT_TRUE(missing);
        EXPECT_FALSE(missing->ok);
        EXPECT_EQ(missing->error, QStringLiteral("Database core returned invalid data")) << reply;
    }
}

TEST(SqlSessionCalls, CancelAndCloseGoOutWithoutWaitingAndLeaveNoOneToAnswer) {
    auto s = session([](const std::string&) -> Reply { return std::nullopt; });
    // Calls starting with this prefix are held inside the core until open(). If close() waited for
    // its call, the test would hang here.
    fake().shut("close|");
    s->cancel();
    s->close();
    // close() returned while the core still holds the call.
    EXPECT_TRUE(orveltest::waitUntil([] { return fake().calls().size() == 2; }));
    fake().open();
    // The two calls are looked up without regard to order, since neither waits for the other.
    EXPECT_TRUE(fake().calls().contains("cancel|7"));
    EXPECT_TRUE(fake().calls().contains("close|7"));

    // The waiting object goes first: the call still runs to its end and nothing is delivered.
    fake().reset([](const std::string&) -> Reply { return R"({"ok":true,"columns":["a"]})"; });
    fake().shut("query|");
    // Lives outside the block below because the callback refers to it and the call outlasts the
    // waiter.
    bool delivered = false;
    {
        QObject waiter;
        CoreCallExecutor::deliver(s->query(QStringLiteral("SELECT 1")), &waiter,
                                  [&](const SQLQueryResult&) { delivered = true; });
        // The call must have reached the core before the waiter goes. Otherwise the test might
        // cover a call that never started, not one that finishes with nobody left to take the
        // answer.
        ASSERT_TRUE(orveltest::waitUntil([] { return fake().calls().size() == 1; }));
    }
    fake().open();
    // Another full round trip and a run of the pending events give a late delivery its chance to
    // arrive before delivered is checked.
    const auto later = await(s->catalogQuery(QStringLiteral("SELECT 2")));
    ASSERT_TRUE(later);
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}

TEST(SqlSessionLog, TheConnectLineHidesThePasswordAndStatementsAreMasked) {
    // Created before the session, as the connect lines are among those checked.
    orveltest::JournalSink sink;
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    // Both settings are turned on, the general one and the switch for this engine's category,
    // before anything is sent.
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::postgres), true));
    auto s = session([](const std::string&) -> Reply { return R"({"ok":true,"rowsAffected":0})"; });
    // Three forms of statement through three entry points, query, catalogQuery and valueBytes, so
    // each path to the log has to mask its own text.
    ASSERT_TRUE(await(s->query(QStringLiteral("ALTER USER bob PASSWORD 'hunter2'"))));
    ASSERT_TRUE(await(s->catalogQuery(QStringLiteral("CREATE USER x IDENTIFIED BY 'hunter2'"))));
    ASSERT_TRUE(await(s->valueBytes(QStringLiteral("SELECT PASSWORD('hunter2')"))));
    const auto lines = sink.drain();
    // The preferences are shared by the whole process, so both switches are taken out again to
    // keep later tests from logging.
    suite.remove(QStringLiteral("debugLogging"));
    suite.remove(LogCategories::switchKey(LogCategory::postgres));

    QStringList text;
    for (const auto& [message, category] : lines) {
        EXPECT_EQ(category, "postgres");
        EXPECT_FALSE(message.contains("s3cret-pw")) << message.toStdString();
        EXPECT_FALSE(message.contains("hunter2")) << message.toStdString();
        text.append(message);
    }
    EXPECT_TRUE(text.contains("connect db.example:5432 db=shop user=bob tls=prefer")) << text.join('\n').toStdString();
    EXPECT_TRUE(text.contains("connected handle=7"));
    // Only the text between the quotes is replaced; the quotes and the rest of the statement stay
    // readable in the log.
    EXPECT_TRUE(text.contains("query: ALTER USER bob PASSWORD '***'")) << text.join('\n').toStdString();
    EXPECT_TRUE(text.contains("catalog: CREATE USER x IDENTIFIED BY '***'"));
    // The reply had no rows at all, which the log line shows as 0.
    EXPECT_TRUE(text.contains("query ok rows=0 affected=0"));
}

TEST(SqlSessionTypes, BinaryTypesShareTheCoresSevenWords) {
    // The words are found anywhere in the type name and in any letter case: VARBINARY(16) matches
    // despite its length, and DRAWING matches because it contains RAW.
    for (const char* t : {"BLOB", "longblob", "VARBINARY(16)", "bytea", "Bytes", "image", "RAW", "DRAWING", "varbit"})
        EXPECT_TRUE(SQLSession::isBinaryType(QString::fromLatin1(t))) << t;
    // BIT and BYTE are near misses: varbit, bytea and Bytes count as binary, the shorter names do
    // not.
    for (const char* t : {"TEXT", "INT8", "", "BIT", "BYTE"}) EXPECT_FALSE(SQLSession::isBinaryType(t)) << t;
}

}  // namespace sql_session_test
