// Query replies written straight into one text: byte for byte what the tree encoder writes for
// the same rows (every kind of value, every reply field), and the byte budget on rows.
#include "sql/sql_exec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace sql_reply_test {

namespace {

using namespace qx;
using namespace qx::sql;

// release() gives up the buffer and the caller must free it with std::free. The copy stops at the
// first zero byte, so a raw NUL in the reply would cut the text short and fail the comparison.
std::string take(ReplyText text) {
    char* raw = text.release();
    std::string out(raw);
    std::free(raw);
    return out;
}

// The tree encoder's text of one string.
std::string treeString(const std::string& s) { return encodeRecord(nlohmann::ordered_json(s)); }

// ReplyText::string writes the value with its quotes and escapes. No other writer runs in between,
// so the text taken out is exactly one JSON string.
std::string streamString(const std::string& s) {
    ReplyText out;
    out.string(s);
    return take(std::move(out));
}

TEST(ReplyTextString, EscapesAsTheTreeEncoder) {
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    // The NUL case passes its length, 12, because a bare literal would end at the zero byte and
    // test only "nul ". In the cut sequences the byte that breaks off, such as < or ", must still
    // get its own escape and not be swallowed with the broken lead.
    const std::vector<std::string> cases = {
        "",
        "plain ascii 0123456789",
        "<script>alert('x')</script> & co",
        R"(quote " backslash \ slash /)",
        controls,
        std::string("nul \0 inside", 12),
        "\x7f del",
        "2 bytes \xC3\xA9, 3 bytes \xE2\x82\xAC, 4 bytes \xF0\x9F\x98\x80",
        // Invalid UTF-8 in every shape: a lone continuation, a lead that can start nothing,
        // overlong forms, a surrogate, past U+10FFFF, sequences cut by ASCII or by the end.
        "\x80",
        "a\xBFz",
        "\xC0\x80",
        "\xC1\xBF",
        "\xE0\x80\x80",
        "\xE0\x9F\xBF",
        "\xED\xA0\x80",
        "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xFE\xFF",
        "\xE2\x82",
        "\xF0\x9F\x98",
        "\xE2\x82<",
        "\xF0\x9F\"x",
        "\xC3\xC3\xA9",
        "\xE2\xE2\x82\xAC",
        "tail \xC3",
    };
    for (const auto& s : cases) EXPECT_EQ(streamString(s), treeString(s)) << testing::PrintToString(s);
}

// The seed is fixed, so every run tries the same strings and a failure can be repeated.
TEST(ReplyTextString, RandomBytesMatchTheTreeEncoder) {
    // Mostly bytes that start or continue UTF-8 sequences, so broken ones of every length occur.
    std::mt19937 rng(18);
    // The continuation bytes sit on the edges where the allowed second byte changes: E0 takes A0
    // to BF, ED takes 80 to 9F, F0 takes 90 to BF and F4 takes 80 to 8F. Random neighbours
    // therefore hit both sides of each rule.
    const std::string alphabet = std::string("a<>&\"\\\n\x01\x7f", 9) + "\x80\x8F\x90\x9F\xA0\xBF\xC0\xC2\xDF\xE0\xE1"
                                                                        "\xEC\xED\xEE\xEF\xF0\xF1\xF3\xF4\xF5\xFF";
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 11, so the empty string turns up too, and a four-byte sequence can
        // be whole, cut by another byte or cut by the end.
        std::string s(rng() % 12, ' ');
        for (char& c : s) c = alphabet[rng() % alphabet.size()];
        ASSERT_EQ(streamString(s), treeString(s)) << testing::PrintToString(s);
    }
}

// A byte that needs attention is found wherever it stands in a long plain run, on either side
// of every sixteen- and eight-byte step; the reference is the library's own dump (bad UTF-8
// replaced) with the markup characters escaped after it.
TEST(ReplyTextString, AttentionBytesAnywhereInALongPlainRunMatchTheLibrarysDump) {
    // A reference that does not go through encodeRecord. The dump has no indent and keeps valid
    // non-ASCII bytes as they are. Replacing <, > and & afterwards, byte by byte, is sound because
    // none of them is JSON syntax and none occurs in an escape the dump writes.
    const auto libraryString = [](const std::string& s) {
        const std::string dumped =
            nlohmann::ordered_json(s).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
        std::string out;
        for (const char c : dumped)
            out += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : c == '&' ? "\\u0026" : std::string(1, c);
        return out;
    };
    // 50 bytes, so three steps of sixteen and two bytes over. It ends in ~ and DEL, the highest
    // ASCII bytes, which must pass through unescaped.
    const std::string plain = "abcdefghijklmnopqrstuvwxyz 0123456789 ABCDEFGHIJ~\x7f";
    // The zero byte is built by count because the literal would be an empty string. The space at
    // the end needs no escape and shows that a plain byte leaves the run as it was.
    const std::vector<std::string> bytes = {
        std::string(1, '\0'), "\x01", "\x1f", "\"", "\\", "<", ">", "&", "\x80", "\xC3\xA9", "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",   "\xFF", " "};
    for (const std::string& b : bytes)
        for (size_t at = 0; at <= plain.size(); ++at) {
            const std::string s = plain.substr(0, at) + b + plain.substr(at);
            ASSERT_EQ(streamString(s), libraryString(s)) << testing::PrintToString(s);
        }
}

// Rows handed over from a table.
class TableRows final : public RowStream {
public:
    // Takes both tables by value and keeps them, so the stream does not depend on the caller's
    // vectors while it is read.
    TableRows(std::vector<Column> columns, std::vector<std::vector<Value>> rows)
        : columns_(std::move(columns)), rows_(std::move(rows)) {}
    const std::vector<Column>& columns() const override { return columns_; }
    // Overwrites the caller's row with a copy and moves on by one. At the end it returns false and
    // leaves the row untouched, and since error() is empty the reader takes that as a normal end.
    bool next(std::vector<Value>& row) override {
        if (at_ >= rows_.size()) return false;
        row = rows_[at_++];
        return true;
    }
    bool nextResultSet() override { return false; }
    Failure error() const override { return std::nullopt; }
    void close() override {}

private:
    std::vector<Column> columns_;
    std::vector<std::vector<Value>> rows_;
    size_t at_ = 0;
};

// The defaults describe a success with nothing optional to say. inTransaction has three states:
// unset leaves the field out, while false is written.
struct Fields {
    bool ok = true;
    int64_t rowsAffected = 0;
    std::string error;
    bool truncated = false, partial = false, cancelled = false;
    std::optional<bool> inTransaction;
    bool sessionReset = false;
    int64_t extraResultSets = 0;
};

// The reply as the tree encoder wrote it: one JSON node per cell, dumped, then escaped.
std::string treeReply(const std::vector<Column>& columns, const std::vector<std::vector<Value>>& rows,
                      const Fields& f) {
    std::vector<std::string> names, types;
    for (const auto& c : columns) {
        names.push_back(c.name);
        types.push_back(c.type);
    }
    // The order of the add calls is the order of the keys in the text, and the comparison is byte
    // for byte, so moving a call here breaks the tests. addNonEmpty drops false, zero and empty
    // values, while ok and rowsAffected are written whatever they hold.
    Record r;
    r.add("ok", f.ok).addNonEmpty("columns", names).addNonEmpty("columnTypes", types);
    if (!rows.empty()) {
        Record::Json list = Record::Json::array();
        for (const auto& row : rows) {
            Record::Json cells = Record::Json::array();
            for (size_t c = 0; c < row.size(); ++c) {
                // The declared type steers how a cell is rendered. A row may be longer than the
                // column list, and its extra cells are then rendered with an empty type. No text
                // back means NULL, which becomes a JSON null and not an empty string.
                const auto cell = renderTyped(row[c], c < columns.size() ? columns[c].type : "");
                cells.push_back(cell ? Record::Json(*cell) : Record::Json(nullptr));
            }
            list.push_back(std::move(cells));
        }
        r.add("rows", list);
    }
    r.add("rowsAffected", f.rowsAffected)
        .addNonEmpty("error", f.error)
        .addNonEmpty("truncated", f.truncated)
        .addNonEmpty("partial", f.partial)
        .addNonEmpty("cancelled", f.cancelled)
        .addIfPresent("inTransaction", f.inTransaction)
        .addNonEmpty("sessionReset", f.sessionReset)
        .addNonEmpty("extraResultSets", f.extraResultSets);
    return r.encode();
}

std::string streamReply(const std::vector<Column>& columns, const std::vector<std::vector<Value>>& rows,
                        const Fields& f) {
    QueryReply reply;
    TableRows stream(columns, rows);
    // The cells are turned into text here, while the rows are read, and the other fields are
    // filled in afterwards. The scan must not cut anything itself: the truncated flag in the reply
    // comes from the test's fields alone.
    const Scan scan = scanRows(stream, reply.rows);
    EXPECT_FALSE(scan.truncated);
    reply.rowCount = scan.rows;
    reply.ok = f.ok;
    for (const auto& c : columns) {
        reply.columns.push_back(c.name);
        reply.columnTypes.push_back(c.type);
    }
    reply.rowsAffected = f.rowsAffected;
    reply.error = f.error;
    reply.truncated = f.truncated;
    reply.partial = f.partial;
    reply.cancelled = f.cancelled;
    reply.inTransaction = f.inTransaction;
    reply.sessionReset = f.sessionReset;
    reply.extraResultSets = f.extraResultSets;
    // encode() is called on an rvalue and uses the reply up, so it has to come last.
    return take(std::move(reply).encode());
}

TEST(QueryReplyText, RowsAndFieldsAreByteForByteTheTreeEncoders) {
    Value list;
    list.kind = Value::Kind::List;
    list.items = {Value::ofInt(1), Value::ofText("<two>"), Value::null()};
    Value map;
    map.kind = Value::Kind::Map;
    // Keys and values alternate in one flat list. The keys 10 and 9 sort one way as numbers and
    // the other way as text, so the two encoders must agree on the order.
    map.items = {Value::ofInt(10), Value::ofText("ten & more"), Value::ofInt(9), Value::ofText("nine")};
    const std::vector<Column> columns = {{"text", "TEXT"},        {"bin", "BYTEA"},     {"raw", "VARCHAR"},
                                         {"when", "TIMESTAMPTZ"}, {"num", "FLOAT8"},    {"any", ""},
                                         {"arr", "ARRAY(UINT8)"}, {"na<me>&\"", "JSON"}};
    // The values sit on edges: blobs of 24 and 25 bytes, bytes that are and are not UTF-8, a
    // negative year, NaN and infinity, which JSON has no number for, and the largest unsigned
    // 64-bit integer, which does not fit a signed one.
    const std::vector<std::vector<Value>> rows = {
        {Value::ofText("plain"), Value::ofBytes(std::string("\x00\x01\xFF", 3)), Value::ofBytes("valid utf-8 \xC3\xA9"),
         Value::ofTime(Timestamp{2024, 7, 1, 14, 0, 0, 0, std::nullopt}), Value::ofDouble(0.1), Value::ofInt(-42),
         Value::ofBytes("\x01\x02"), Value::ofText(R"({"a":"<b>&"})")},
        {Value::null(), Value::ofBytes(std::string(25, 'x')), Value::ofBytes("bad \xFF\xFE utf-8"),
         Value::ofTime(Timestamp{1999, 12, 31, 23, 59, 59, 250000000, 7200}), Value::ofFloat(16777216.0f),
         Value::ofBool(true), Value::null(), Value::ofText("tab\there\nnew line \x01 \\ \"q\"")},
        {Value::ofText("invalid \xC3( text \xE2\x82"), Value::ofBytes(""), Value::ofText(""),
         Value::ofTime(Timestamp{-44, 3, 15, 0, 0, 0, 1, -16200}),
         Value::ofDouble(std::numeric_limits<double>::quiet_NaN()), list, Value::ofBytes(""), map},
        {Value::ofText("\xF0\x9F\x98\x80 <>&"), Value::ofBytes(std::string(24, '\xAB')), Value::ofBytes("\xED\xA0\x80"),
         Value::ofText("2024-01-01 infinity"), Value::ofDouble(-std::numeric_limits<double>::infinity()),
         Value::ofUInt(18446744073709551615ull), Value::ofBytes(std::string(3, '\xFF')), Value::ofText("null")},
    };
    const Fields plain;
    Fields nothing;
    nothing.ok = false;
    Fields failed;
    failed.ok = false;
    failed.error = "ERROR: relation \"<t>\" & \xFF does not exist";
    failed.partial = true;
    // Set to false and not left unset, so the field has to appear in the text.
    failed.inTransaction = false;
    failed.sessionReset = true;
    Fields everything;
    everything.rowsAffected = 3;
    everything.truncated = true;
    everything.cancelled = true;
    everything.error = "Stopped";
    everything.inTransaction = true;
    everything.extraResultSets = 2;

    struct Case {
        const char* name;
        std::vector<Column> columns;
        std::vector<std::vector<Value>> rows;
        Fields fields;
    };
    const Case cases[] = {
        {"every kind of value", columns, rows, plain},
        {"failed with rows", columns, {rows[0]}, failed},
        {"every flag", columns, rows, everything},
        {"columns without rows", columns, {}, plain},
        {"a command", {}, {}, everything},
        {"nothing at all", {}, {}, nothing},
        {"more values than columns", {{"one", "TEXT"}}, {{Value::ofText("a"), Value::ofBytes("\x01")}}, plain},
    };
    for (const auto& c : cases) {
        const std::string tree = treeReply(c.columns, c.rows, c.fields);
        EXPECT_EQ(streamReply(c.columns, c.rows, c.fields), tree) << c.name;
        // Equal texts could still both be broken, so the reference itself must parse as JSON.
        EXPECT_TRUE(nlohmann::ordered_json::accept(tree)) << c.name;
    }
}

TEST(QueryReplyText, RowsStopAtTheByteBudgetAsAtTheRowLimit) {
    const std::vector<Column> columns = {{"id", "INT4"}, {"body", "TEXT"}};
    const auto rowsOf = [](size_t count, const std::string& body) {
        std::vector<std::vector<Value>> rows;
        // The ids count from 0 and stay one digit long up to ten rows, which keeps all rows of a
        // case the same length.
        for (size_t i = 0; i < count; ++i) rows.push_back({Value::ofInt(static_cast<int64_t>(i)), Value::ofText(body)});
        return rows;
    };
    struct Case {
        const char* name;
        std::string body;
        size_t count;
        size_t budget;
        size_t keptRows;
        bool truncated;
    };
    // A row of a 100-byte body is 108 bytes of text (["7","..."]), 109 with the comma before it.
    const Case cases[] = {
        {"all fit", std::string(100, 'a'), 10, 10000, 10, false},
        {"exactly the budget", std::string(100, 'a'), 3, 108 + 2 * 109, 3, false},
        {"one byte short", std::string(100, 'a'), 3, 108 + 2 * 109 - 1, 2, true},
        {"a first row past the budget", std::string(5000, 'a'), 3, 1000, 0, true},
        // Control characters take six bytes each once escaped: the text stops growing at the
        // budget instead of at six times the value.
        {"escapes past the budget", std::string(100000, '\x01'), 2, 50000, 0, true},
        {"escapes within it", std::string(100, '\x01'), 2, 10000, 2, false},
    };
    for (const auto& c : cases) {
        TableRows stream(columns, rowsOf(c.count, c.body));
        ReplyText out;
        const Scan scan = scanRows(stream, out, kRowLimit, c.budget);
        EXPECT_EQ(scan.rows, c.keptRows) << c.name;
        EXPECT_EQ(scan.truncated, c.truncated) << c.name;
        EXPECT_LE(out.size(), c.budget) << c.name;
        // Only whole rows are kept.
        const auto parsed = nlohmann::json::parse("[" + std::string(out.view()) + "]");
        EXPECT_EQ(parsed.size(), c.keptRows) << c.name;
    }

    // The row limit still applies first.
    TableRows many(columns, rowsOf(7, "x"));
    ReplyText out;
    const Scan scan = scanRows(many, out, 5, kReplyBudget);
    EXPECT_EQ(scan.rows, 5u);
    EXPECT_TRUE(scan.truncated);
}

}  // namespace

}  // namespace sql_reply_test
