// Statement texts and value rendering that need no server: terminators, the rows-or-command
// guess, placeholders, session loss, session ids and the text of every kind of value.
#include "guard.h"
#include "sql/sql_exec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace sql_text_test {

namespace {

using namespace qx::sql;

// Each row gives the family, the text sent in and the text expected back. Whitespace and
// semicolons go together from the end until neither is left, so " ; ;\r\n " vanishes in one call,
// and leading whitespace goes too. "CALL p(); END;" keeps its last semicolon on Oracle although it
// opens with neither BEGIN nor DECLARE, so a check of the first word alone would break that row.
TEST(SqlTrimTerminator, Table) {
    struct Case {
        const char* family;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"postgres", "SELECT 1;", "SELECT 1"},
        {"mysql", "SELECT 1;;\n", "SELECT 1"},
        {"sqlite", "  \t SELECT 1 ; ;\r\n ", "SELECT 1"},
        {"postgres", "SELECT ';'", "SELECT ';'"},
        {"postgres", ";;", ""},
        {"postgres", "", ""},
        // PL/SQL blocks keep their final ";" on Oracle only.
        {"oracle", "BEGIN\n  NULL;\nEND;", "BEGIN\n  NULL;\nEND;"},
        {"oracle", "  declare x number; begin null; end;  \n", "declare x number; begin null; end;"},
        {"oracle", "CALL p(); END;", "CALL p(); END;"},
        {"oracle", "SELECT 1 FROM dual;", "SELECT 1 FROM dual"},
        {"postgres", "BEGIN;", "BEGIN"},
        {"sqlserver", "BEGIN TRAN;\n", "BEGIN TRAN"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The brackets in the
    // message make stray whitespace in the input visible.
    for (const auto& c : cases) EXPECT_EQ(trimTerminator(c.family, c.in), c.out) << c.family << " [" << c.in << "]";
}

// The guess compares beginnings, not whole words, after skipping leading blanks and ignoring case:
// "selection" counts as a SELECT. The short form "desc" is stricter and needs a space after it,
// which is why "desc t" returns rows while "DESC\tt" and "description" do not. Empty or blank text
// counts as a command.
TEST(SqlAutoReturnsRows, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"SELECT 1", true},
        {"  select 1", true},
        {"Show tables", true},
        {"DESCRIBE t", true},
        {"desc t", true},
        {"DESC\tt", false},
        {"description", false},
        {"describe", true},
        {"EXPLAIN SELECT 1", true},
        {"WITH x AS (SELECT 1) SELECT * FROM x", true},
        {"PRAGMA table_info(t)", true},
        {"CALL p()", true},
        {"VALUES (1)", true},
        {"TABLE t", true},
        {"(SELECT 1) UNION (SELECT 2)", true},
        {"selection", true},
        {"INSERT INTO t VALUES (1)", false},
        {"UPDATE t SET a = 1", false},
        {"", false},
        {"  ", false},
        {"BEGIN", false},
    };
    for (const auto& [text, rows] : cases) EXPECT_EQ(autoReturnsRows(text), rows) << "[" << text << "]";
}

// Only marks outside quotes are counted, so in "a='?', b=?" the second mark becomes $1, not $2.
// The numbers must follow the order of the bound values. The mysql, sqlite and clickhouse rows
// expect the text back unchanged.
TEST(SqlRewritePlaceholders, Table) {
    struct Case {
        const char* family;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"postgres", "UPDATE t SET a='?', b=?", "UPDATE t SET a='?', b=$1"},
        {"postgres", "SELECT ?, ?, ?", "SELECT $1, $2, $3"},
        {"sqlserver", "UPDATE t SET a=? WHERE id=?", "UPDATE t SET a=@p1 WHERE id=@p2"},
        {"oracle", "UPDATE t SET a=? WHERE id=?", "UPDATE t SET a=:1 WHERE id=:2"},
        {"mysql", "UPDATE t SET a=? WHERE id=?", "UPDATE t SET a=? WHERE id=?"},
        {"sqlite", "SELECT ?", "SELECT ?"},
        {"clickhouse", "SELECT ?", "SELECT ?"},
        // Double quotes and backquotes open quotes too.
        {"postgres", "SELECT \"a?\", `b?`, ?", "SELECT \"a?\", `b?`, $1"},
        // A backquote opens a quote that only a backquote closes.
        {"postgres", "SELECT `it's ?` , ?", "SELECT `it's ?` , $1"},
        // A doubled quote closes and reopens: its content stays quoted.
        {"postgres", "SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1"},
        // An unclosed quote keeps the rest.
        {"postgres", "SELECT ?, 'open ?", "SELECT $1, 'open ?"},
        // Multi-byte characters pass through whole.
        {"postgres", "UPDATE t SET name='Grüße?', note=? WHERE ü=?", "UPDATE t SET name='Grüße?', note=$1 WHERE ü=$2"},
        // Comments are not recognised.
        {"postgres", "SELECT ? -- why?", "SELECT $1 -- why$2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewritePlaceholders(c.family, c.in), c.out) << c.family << " [" << c.in << "]";
}

// A lost session is recognised in two ways: by a phrase in the message or by the cause attached to
// the error. Ordinary statement failures such as a division by zero must stay false, since the
// session is still usable after them.
TEST(SqlIsLost, PhrasesAndTheClientsWord) {
    const std::pair<const char*, bool> texts[] = {
        {"driver: bad connection", true},
        {"invalid connection", true},
        {"write: Broken pipe", true},
        {"read: connection reset by peer", true},
        {"dial tcp 127.0.0.1:1: connect: connection refused", true},
        {"unexpected EOF", true},
        {"conn closed", true},
        {"FATAL:  terminating connection due to administrator command", true},
        {"server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally", true},
        {"Connection lost", true},
        {"read tcp: i/o timeout", true},
        {"use of closed network connection", true},
        {"ERROR:  division by zero", false},
        {"Query execution was interrupted", false},
        // MariaDB's texts match by code only (below), not by words.
        {"Lost connection to server during query", false},
        {"Server has gone away", false},
        {"", false},
    };
    for (const auto& [text, lost] : texts) EXPECT_EQ(isLost(qx::Error(text)), lost) << text;
    // The same words are false in the table above; here the attached cause alone turns the answer
    // to true.
    EXPECT_TRUE(isLost(qx::Error("Lost connection to server during query", 0, qx::Cause::ClosedConnection)));
    // A cancelled statement must not be taken for a lost session.
    EXPECT_FALSE(isLost(qx::Error("context canceled")));
}

// The parser accepts the whole text or nothing. Since 0 is a valid result, a refusal has to be an
// empty optional and cannot be signalled by a zero.
TEST(SqlSessionId, OnlyDigitsMakeAnId) {
    EXPECT_EQ(numericSessionId("12345"), 12345u);
    EXPECT_EQ(numericSessionId("0"), 0u);
    // This is 2^64 - 1, the largest value 64 unsigned bits hold. The next number up is in the
    // refused list below, so overflow must be detected and not wrap round to 0.
    EXPECT_EQ(numericSessionId("18446744073709551615"), 18446744073709551615ull);
    // Signs, blanks, a hexadecimal prefix and trailing text are all refused. The last entry is a
    // full-width digit one, whose UTF-8 bytes are not ASCII digits.
    for (const char* bad : {"", "18446744073709551616", "1 ", " 1", "-1", "+1", "1; DROP TABLE t", "0x10", "１"})
        EXPECT_FALSE(numericSessionId(bad).has_value()) << bad;

    // The kill statements are built only from such ids.
    qx::startCore();
    auto pg = sqlDriver("postgres");
    auto my = sqlDriver("mysql");
    auto lite = sqlDriver("sqlite");
    // The pointers are dereferenced below, so a driver that was not found has to end the test
    // here.
    ASSERT_TRUE(pg && my && lite);
    EXPECT_EQ(pg->killStatement("4242"), "SELECT pg_cancel_backend(4242)");
    EXPECT_EQ(my->killStatement("17"), "KILL QUERY 17");
    // An id that is not purely digits yields an empty statement, so none of its text reaches the
    // SQL. Callers have to treat the empty string as "nothing to run".
    EXPECT_EQ(pg->killStatement("1) OR (SELECT pg_terminate_backend(1)"), "");
    EXPECT_EQ(my->killStatement("17; DROP DATABASE x"), "");
    EXPECT_EQ(pg->killStatement(""), "");
    // SQLite has no kill statement here, so even a well-formed id gives an empty string.
    EXPECT_EQ(lite->killStatement("1"), "");
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The std::string parameter carries its own length. Content with a zero byte must be built with an
// explicit count, as in std::string("\x00\x0f\xff", 3), because a plain literal would end at the
// first zero.
Value bytes(std::string s) { return Value::ofBytes(std::move(s)); }

// The clock fields are local to the offset, which is in seconds east of UTC: hour 14 with 7200
// renders as 14:00:00+02:00, and -12600 gives -03:30. An absent offset and an offset of 0 both
// render without a suffix. Nothing is range-checked here.
Timestamp at(int64_t y, int mo, int d, int h, int mi, int s, uint32_t nanos, std::optional<int> offset) {
    Timestamp t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.nanos = nanos;
    t.offsetSeconds = offset;
    return t;
}

// The result depends on the value's kind and the column type together: the same three bytes would
// be hexadecimal in a BLOB but a list of numbers in ARRAY(UINT8). A null value gives no text at
// all, whereas a null inside a list is written as NULL.
TEST(SqlRenderTyped, Table) {
    // This string and the next sit on either side of the size limit: 24 bytes still print as 0x
    // and 48 digits, 25 become a summary.
    const std::string b24(24, '\xAB');
    const std::string b25(25, '\x01');
    struct Case {
        Value value;
        const char* type;
        std::optional<std::string> text;
    };
    Value list;
    list.kind = Value::Kind::List;
    list.items = {Value::ofInt(1), Value::ofText("two"), Value::null()};
    Value map;
    map.kind = Value::Kind::Map;
    // Keys and values alternate in one flat list. Key 10 is put before 9 on purpose: the expected
    // "map[9:nine 10:ten]" needs sorting by number, as sorting by text would put 10 first.
    map.items = {Value::ofInt(10), Value::ofText("ten"), Value::ofInt(9), Value::ofText("nine")};
    // The 0.1f row needs the shortest digits for a float; widened to double first, it would print
    // as 0.10000000149011612.
    const Case cases[] = {
        {Value::null(), "TEXT", std::nullopt},
        {Value::null(), "BLOB", std::nullopt},
        // Binary columns: up to 24 bytes in hexadecimal, more summarised.
        {bytes(b24), "BYTEA", "0x" + repeat("AB", 24)},
        {bytes(b25), "BLOB", "[binary, 25 bytes]"},
        {bytes(""), "VARBINARY", "0x"},
        {bytes(std::string("\x00\x0f\xff", 3)), "LONGBLOB", "0x000FFF"},
        {bytes("abc"), "BINARY", "0x616263"},
        {bytes("abc"), "IMAGE", "0x616263"},
        {bytes("abc"), "RAW", "0x616263"},
        {bytes("abc"), "BYTES", "0x616263"},
        {bytes("abc"), "VARBIT", "0x616263"},
        // A byte string elsewhere: UTF-8 as text, anything else as binary.
        {bytes("Grüße"), "TEXT", "Grüße"},
        {bytes("\xff\xfe"), "TEXT", "0xFFFE"},
        {bytes("\xc0\xaf"), "", "0xC0AF"},               // overlong
        {bytes("\xed\xa0\x80"), "VARCHAR", "0xEDA080"},  // a surrogate
        {bytes(std::string(30, '\xff')), "TEXT", "[binary, 30 bytes]"},
        {bytes(std::string("\x01\x02\xff", 3)), "ARRAY(UINT8)", "[1,2,255]"},
        {bytes(""), "ARRAY(UINT8)", "[]"},
        // Texts as they are, also in binary-named columns.
        {Value::ofText("\xff"), "TEXT", "\xff"},
        {Value::ofText("x"), "BLOB", "x"},
        // Times: no fraction at whole seconds, trailing zeros cut, an offset unless UTC.
        {Value::ofTime(at(2024, 7, 1, 12, 0, 0, 0, std::nullopt)), "TIMESTAMP", "2024-07-01 12:00:00"},
        {Value::ofTime(at(2024, 7, 1, 12, 0, 0, 0, 0)), "TIMESTAMPTZ", "2024-07-01 12:00:00"},
        {Value::ofTime(at(2024, 7, 1, 14, 0, 0, 0, 7200)), "TIMESTAMPTZ", "2024-07-01 14:00:00+02:00"},
        {Value::ofTime(at(2024, 7, 1, 6, 30, 0, 0, -(3 * 3600 + 1800))), "", "2024-07-01 06:30:00-03:30"},
        {Value::ofTime(at(99, 1, 2, 3, 4, 5, 120000000, std::nullopt)), "", "0099-01-02 03:04:05.12"},
        {Value::ofTime(at(2024, 1, 1, 0, 0, 0, 1, std::nullopt)), "", "2024-01-01 00:00:00.000000001"},
        // Floating point: shortest round trip, never an exponent.
        {Value::ofDouble(1e21), "FLOAT8", "1000000000000000000000"},
        {Value::ofFloat(0.1f), "FLOAT4", "0.1"},
        {Value::ofDouble(0.1), "FLOAT8", "0.1"},
        {Value::ofDouble(1e-7), "", "0.0000001"},
        {Value::ofDouble(-2.5), "", "-2.5"},
        {Value::ofDouble(3), "", "3"},
        {Value::ofFloat(16777216.0f), "", "16777216"},
        {Value::ofDouble(std::numeric_limits<double>::quiet_NaN()), "", "NaN"},
        {Value::ofDouble(-std::numeric_limits<double>::infinity()), "", "-Infinity"},
        // The rest in their default text.
        {Value::ofInt(-42), "INT4", "-42"},
        {Value::ofUInt(18446744073709551615ull), "", "18446744073709551615"},
        {Value::ofBool(true), "BOOL", "true"},
        {Value::ofBool(false), "BOOL", "false"},
        {list, "", "[1 two NULL]"},
        {map, "", "map[9:nine 10:ten]"},
    };
    for (const auto& c : cases) {
        const auto got = renderTyped(c.value, c.type);
        // The message shows the expected text; the check keeps an empty optional from being
        // dereferenced.
        EXPECT_EQ(got, c.text) << c.type << " " << (c.text ? *c.text : "null");
    }
}

TEST(SqlRenderTyped, SmallestAndLargestDoublesStayFixed) {
    // The smallest positive double is about 4.94e-324, and the single digit 5 is enough to read it
    // back. Written without an exponent, it is a long run of zeros ending in 5.
    const std::string tiny = formatDouble(std::numeric_limits<double>::denorm_min());
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(tiny.rfind("0.000", 0), 0u);
    EXPECT_EQ(tiny.back(), '5');
    EXPECT_EQ(tiny.find('e'), std::string::npos);
    const std::string huge = formatDouble(std::numeric_limits<double>::max());
    // The largest double is about 1.8e308, so its whole part has 309 digits, with no sign, point
    // or fraction.
    EXPECT_EQ(huge.size(), 309u);
    EXPECT_EQ(huge.find('e'), std::string::npos);
    // Reads back to the same value.
    EXPECT_EQ(std::stod(formatDouble(0.30000000000000004)), 0.30000000000000004);
}

}  // namespace

}  // namespace sql_text_test
