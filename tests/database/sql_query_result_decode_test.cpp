// The one-pass decode of the core's query replies: the same fields and cells as a tree parse of
// the same text, and texts that are not such a reply refused.
#include "QueryReplyReference.h"
#include "database/session/QueryReplyReader.h"
#include "database/session/SqlReplies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sql_query_result_decode_test {

namespace {

// What a tree parse reads from the same text.
void expectSameAsTree(const std::string& text) {
    const auto tree = nlohmann::ordered_json::parse(text);
    const auto got = SQLQueryResult::decode(QByteArray::fromStdString(text));
    ASSERT_TRUE(got.has_value()) << text;
    const auto texts = [](const nlohmann::ordered_json& list) {
        QStringList out;
        if (list.is_array())
            for (const auto& t : list) out.append(QString::fromStdString(t.get<std::string>()));
        return out;
    };
    EXPECT_EQ(got->ok, tree.value("ok", false)) << text;
    const auto listOf = [&](const char* key) -> std::optional<QStringList> {
        if (!tree.contains(key)) return std::nullopt;
        return texts(tree.at(key));
    };
    EXPECT_EQ(got->columns, listOf("columns")) << text;
    EXPECT_EQ(got->columnTypes, listOf("columnTypes")) << text;
    ASSERT_EQ(got->rows.has_value(), tree.contains("rows")) << text;
    const auto rows = tree.value("rows", nlohmann::ordered_json::array());
    const auto gotRows = got->rows.value_or(std::vector<SQLQueryResult::Row>());
    ASSERT_EQ(gotRows.size(), rows.size()) << text;
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(gotRows[r].size(), rows[r].size()) << text;
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const auto& cell = rows[r][c];
            if (cell.is_null()) {
                EXPECT_FALSE(gotRows[r][c].has_value()) << text;
            } else {
                EXPECT_EQ(gotRows[r][c], QString::fromStdString(cell.get<std::string>())) << text;
            }
        }
    }
    EXPECT_EQ(got->rowsAffected.value_or(0), tree.value("rowsAffected", int64_t(0))) << text;
    EXPECT_EQ(got->error.value_or(QString()), QString::fromStdString(tree.value("error", std::string()))) << text;
    EXPECT_EQ(got->truncated, tree.value("truncated", false)) << text;
    EXPECT_EQ(got->partial, tree.value("partial", false)) << text;
    EXPECT_EQ(got->cancelled, tree.value("cancelled", false)) << text;
    EXPECT_EQ(got->inTransaction.has_value(), tree.contains("inTransaction")) << text;
    if (got->inTransaction) {
        EXPECT_EQ(*got->inTransaction, tree.at("inTransaction").get<bool>()) << text;
    }
    EXPECT_EQ(got->sessionReset, tree.value("sessionReset", false)) << text;
    EXPECT_EQ(got->extraResultSets.value_or(0), tree.value("extraResultSets", int64_t(0))) << text;
}

TEST(SQLQueryResultDecode, ReadsWhatATreeParseReads) {
    const char* replies[] = {
        R"({"ok":true,"columns":["?column?"],"columnTypes":["INT4"],"rows":[["1"]],"rowsAffected":0,"inTransaction":false})",
        R"({"ok":true,"columns":["a","b"],"columnTypes":["TEXT",""],"rows":[["\u003cb\u003e \u0026 \"q\" \\ \n \u0001",null],)"
        R"([null,"é \ud83d\ude00 \ufffd"]],"rowsAffected":0,"truncated":true,"inTransaction":true,"extraResultSets":2})",
        R"({"ok":false,"columns":["x"],"columnTypes":["TEXT"],"rows":[["1"]],"rowsAffected":0,"error":"Stopped",)"
        R"("partial":true,"cancelled":true,"inTransaction":false,"sessionReset":true})",
        R"({"ok":true,"rowsAffected":3,"inTransaction":false})",
        R"({"ok":false,"error":"Not connected","rowsAffected":0})",
        R"({"ok":true,"columns":["g"],"columnTypes":["INT8"],"rowsAffected":0})",
    };
    for (const char* r : replies) expectSameAsTree(r);
}

TEST(SQLQueryResultDecode, RefusesWhatIsNotAQueryReply) {
    const char* texts[] = {
        "",
        "not json",
        R"({"ok":true,"rows":[["a"])",
        R"([["a"]])",
        R"({"ok":true,"rows":[[1]]})",
        R"({"ok":true,"rows":[[["x"]]]})",
        R"({"ok":true,"rows":["a"]})",
        R"({"ok":true,"columns":[{"a":1}]})",
        R"({"ok":{"nested":true}})",
    };
    for (const char* t : texts) EXPECT_FALSE(SQLQueryResult::decode(QByteArray(t)).has_value()) << t;
}

// The one-pass reader against the tree parser's event reading on replies a hostile or broken
// core could send: both accept or both refuse, and what they read is the same.
TEST(SQLQueryResultDecode, ReadsHostileRepliesAsTheTreeParserDoes) {
    const std::string head = R"({"ok":true,"columns":["a"],"rows":[[)";
    const std::string tail = R"(]],"rowsAffected":0})";
    const auto cell = [&](const std::string& c) { return head + c + tail; };
    std::vector<std::string> cases = {
        // Escapes, surrogate pairs and lone surrogates.
        cell(R"("\" \\ \/ \b \f \n \r \t")"),
        cell(R"("\u0041\u00e9\u20AC")"),
        cell(R"("\uD83D\uDE00 \ud83d\ude00")"),
        cell(R"("\ud83d")"),
        cell(R"("\ud83dx")"),
        cell(R"("\ud83d\u0041")"),
        cell(R"("\ude00")"),
        cell(R"("\ud83d\ud83d")"),
        cell(R"("\ud83d\")"),
        cell(R"("\u12")"),
        cell(R"("\u12g4")"),
        cell(R"("\x")"),
        cell(R"("\'")"),
        cell(R"("\)"),
        cell(R"("a\\")"),
        cell(R"("\\\"")"),
        // Control characters and NUL.
        cell("\"\x01\""),
        cell("\"\x1f\""),
        cell("\"a\tb\""),
        cell("\"\x7f\""),
        cell(R"("\u0000x")"),
        cell(std::string("\"a\0b\"", 5)),
        std::string(R"({"ok":true})") + std::string("\0tail", 5),
        std::string(R"({"ok":true)") + std::string("\0}", 2),
        std::string("\0{\"ok\":true}", 12),
        // UTF-8: valid forms, then overlong, surrogate, past U+10FFFF, cut short, stray bytes.
        cell("\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbb\xbf\""),
        cell("\"\xef\xbb\xbf"
             "x\""),
        cell(R"("\ufeff")"),
        cell("\"\xc0\x80\""),
        cell("\"\xc1\xbf\""),
        cell("\"\xe0\x80\x80\""),
        cell("\"\xe0\x9f\xbf\""),
        cell("\"\xed\xa0\x80\""),
        cell("\"\xed\x9f\xbf\""),
        cell("\"\xf0\x8f\xbf\xbf\""),
        cell("\"\xf4\x90\x80\x80\""),
        cell("\"\xf4\x8f\xbf\xbf\""),
        cell("\"\xf5\x80\""),
        cell("\"\xe2\x82\""),
        cell("\"\xe2\x82"),
        cell("\"\x80\""),
        cell("\"\xff\""),
        cell("\"\xc3\""),
        cell("\"\xe2\x28\xa1\""),
        "\xef\xbb\xbf{\"ok\":true}",
        "\xef\xbb{\"ok\":true}",
        "\xef{\"ok\":true}",
        // Long plain runs around the vector width, with a special byte at each place.
        cell("\"" + std::string(15, 'x') + "\\n" + std::string(17, 'y') + "\""),
        cell("\"" + std::string(31, 'x') + "\xc3\xa9" + std::string(16, 'y') + "\""),
        cell("\"" + std::string(16, 'x') + "\x01\""),
        cell("\"" + std::string(40, 'x')),
        // Wrong types anywhere.
        R"({"ok":1})",
        R"({"ok":"true"})",
        R"({"ok":null})",
        R"({"ok":[true]})",
        R"({"truncated":true})",
        R"({"ok":true,"rows":{}})",
        R"({"ok":true,"rows":null})",
        R"({"ok":true,"rows":[null]})",
        cell("1"),
        cell("true"),
        cell("[]"),
        cell("{}"),
        cell("nul"),
        cell("nullx"),
        R"({"ok":true,"columns":[null]})",
        R"({"ok":true,"columns":[1]})",
        R"({"ok":true,"columnTypes":"INT4"})",
        R"({"ok":true,"error":null})",
        R"({"ok":true,"error":1})",
        R"({"ok":true,"inTransaction":null})",
        R"({"ok":true,"partial":0})",
        // Integers: the 64-bit bounds, floats, and what is no JSON number.
        R"({"ok":true,"rowsAffected":9223372036854775807})",
        R"({"ok":true,"rowsAffected":9223372036854775808})",
        R"({"ok":true,"rowsAffected":-9223372036854775808})",
        R"({"ok":true,"rowsAffected":-9223372036854775809})",
        R"({"ok":true,"rowsAffected":18446744073709551616})",
        R"({"ok":true,"rowsAffected":-0})",
        R"({"ok":true,"rowsAffected":1.0})",
        R"({"ok":true,"rowsAffected":1e2})",
        R"({"ok":true,"rowsAffected":"1"})",
        R"({"ok":true,"extraResultSets":01})",
        R"({"ok":true,"extraResultSets":-})",
        R"({"ok":true,"extraResultSets":+1})",
        R"({"ok":true,"x":1.})",
        R"({"ok":true,"x":.5})",
        R"({"ok":true,"x":1e})",
        R"({"ok":true,"x":-1.5E+300})",
        R"({"ok":true,"x":1e999})",
        R"({"ok":true,"x":-1e-999})",
        R"({"ok":true,"x":0.0e99999})",
        R"({"ok":true,"x":0.00012e-320})",
        R"({"ok":true,"x":17976931348623157e292})",
        R"({"ok":true,"x":17976931348623159e292})",
        R"({"ok":true,"x":)" + std::string(400, '9') + "}",
        // Unknown and nested keys, escaped keys, repeated keys.
        R"({"ok":true,"later":{"rows":[[1]],"ok":"no","a":{"b":[{},[],[[null,true,false,-1]]]}},"n":1.5})",
        R"({"ok":true,"x":{"a" 1}})",
        R"({"ok":true,"x":{"a":1,}})",
        R"({"ok":true,"x":[1,]})",
        R"({"ok":true,"x":{1:2}})",
        "{\"ok\":true,\"x\":\"\xff\"}",
        "{\"ok\":true,\"x\xff\":1}",
        R"({"o\u006b":false,"\u0072ows":[["k"]]})",
        R"({"ok":true,"ok":false})",
        R"({"ok":true,"rows":[["a"]],"rows":[["b"],["c"]]})",
        R"({"ok":true,"columns":["a"],"columns":[]})",
        R"({"ok":true,"ok":1})",
        // Text around the object.
        R"( {"ok":true} )",
        " \t\r\n{ \"ok\" : true , \"rows\" : [ [ \"a\" , null ] , [ ] ] }\n",
        R"({"ok":true}x)",
        R"({"ok":true}{})",
        R"({"ok":true}})",
        "{\"ok\":true,\f\"x\":1}",
        "",
        " ",
        "{",
        "[]",
        "\"ok\"",
        "null",
        R"({})",
        R"({,"ok":true})",
        R"({"ok":true,})",
        R"({"ok":true "x":1})",
        R"({"ok"true})",
    };
    // Deep nesting inside a key nobody reads, and in the rows where it is refused.
    cases.push_back(R"({"ok":true,"deep":)" + std::string(20000, '[') + std::string(20000, ']') + "}");
    cases.push_back(R"({"ok":true,"deep":)" + std::string(20000, '[') + "}");
    cases.push_back(R"({"ok":true,"rows":)" + std::string(5000, '[') + std::string(5000, ']') + "}");
    // Huge rows: many cells, long cells with escapes, many rows.
    {
        std::string wide = head;
        for (int i = 0; i < 10000; ++i) wide += (i ? "," : "") + std::string(i % 3 ? R"("v\u00e9")" : "null");
        cases.push_back(wide + tail);
        std::string longCell;
        for (int i = 0; i < 100000; ++i) longCell += i % 7 ? "abcdefghij" : "\\\"\xe2\x82\xac\\u2028";
        cases.push_back(cell("\"" + longCell + "\""));
        std::string many = R"({"ok":true,"columns":["a","b"],"rows":[)";
        for (int i = 0; i < 20000; ++i)
            many += (i ? "," : "") + std::string(R"(["r)") + std::to_string(i) + R"(",null])";
        cases.push_back(many + "]}");
    }
    // Every cut of a full reply.
    const std::string full =
        R"({"ok":false,"columns":["a","b"],"columnTypes":["TEXT",""],"rows":[["x\u00e9\ud83d\ude00",null],[]],)"
        R"("rowsAffected":-1,"error":"e","truncated":true,"partial":true,"cancelled":true,"inTransaction":false,)"
        R"("sessionReset":true,"extraResultSets":2,"other":[1,{"k":"v"}]})";
    for (size_t n = 0; n <= full.size(); ++n) cases.push_back(full.substr(0, n));

    size_t accepted = 0;
    for (const std::string& text : cases) {
        const auto reference = orveltest::referenceDecode(text.data(), text.size());
        const auto got = SQLQueryResult::decode(QByteArray(text.data(), qsizetype(text.size())));
        EXPECT_EQ(orveltest::differenceOf(got, reference), "") << text.substr(0, 200);
        accepted += reference ? 1 : 0;
    }
    // Both kinds are well represented.
    EXPECT_GT(accepted, 25u);
    EXPECT_LT(accepted, cases.size() - 100);
}

// Each cell keeps every character it was sent with; a leading U+FEFF (a byte-order mark stored
// in a text) was once dropped, so an edited row would have been written back without it.
TEST(SQLQueryResultDecode, KeepsALeadingByteOrderMarkInEveryText) {
    const std::string text = "{\"ok\":true,\"columns\":[\"\xef\xbb\xbf"
                             "c\"],\"rows\":[[\"\xef\xbb\xbf"
                             "x\",\"\\ufeff"
                             "y\"]],"
                             "\"error\":\"\xef\xbb\xbf"
                             "e\"}";
    const auto got = SQLQueryResult::decode(QByteArray::fromStdString(text));
    ASSERT_TRUE(got && got->rows && got->rows->size() == 1);
    EXPECT_EQ(got->columns, QStringList{QStringLiteral("\uFEFFc")});
    EXPECT_EQ(got->rows->front(), (SQLQueryResult::Row{QStringLiteral("\uFEFFx"), QStringLiteral("\uFEFFy")}));
    EXPECT_EQ(got->error, QStringLiteral("\uFEFFe"));
    std::vector<SQLQueryResult::Row> rows;
    const std::string piece = "[\"\xef\xbb\xbf"
                              "p\"]";
    ASSERT_TRUE(queryreply::appendRows(piece.data(), piece.size(), rows));
    EXPECT_EQ(rows, std::vector<SQLQueryResult::Row>{SQLQueryResult::Row{QStringLiteral("\uFEFFp")}});
}

// Rows take room for the cells their text can hold: 100,000 column names followed by empty rows
// once took room for 100,000 cells in each row.
TEST(SQLQueryResultDecode, RowsTakeNoMoreRoomThanTheirText) {
    std::string text = R"({"ok":true,"columns":[)";
    for (int i = 0; i < 100000; ++i) text += i ? R"(,"")" : R"("")";
    text += R"(],"rows":[)";
    for (int i = 0; i < 50; ++i) text += i ? ",[]" : "[]";
    text += "]}";
    const auto got = SQLQueryResult::decode(QByteArray::fromStdString(text));
    ASSERT_TRUE(got && got->rows);
    ASSERT_EQ(got->rows->size(), 50u);
    for (const auto& row : *got->rows) EXPECT_LE(row.capacity(), 200u);
}

// A streamed reply's pieces of rows read as the same rows would inside a whole reply, however
// the rows are cut into pieces; anything else in a piece is refused.
TEST(SQLQueryResultDecode, PiecesOfRowsReadAsTheWholeReplyDoes) {
    const std::vector<std::string> rows = {R"(["1","a\"b",null])", R"([])", R"([null])", "[\"\xc3\xa9\\ud83d\\ude00\"]",
                                           R"([ "x" , "y" ])"};
    std::string all;
    for (const auto& r : rows) all += (all.empty() ? "" : ",") + r;
    const auto whole = SQLQueryResult::decode(QByteArray::fromStdString(R"({"ok":true,"rows":[)" + all + "]}"));
    ASSERT_TRUE(whole && whole->rows);
    for (size_t every = 1; every <= rows.size(); ++every) {
        std::vector<SQLQueryResult::Row> got;
        for (size_t i = 0; i < rows.size(); i += every) {
            std::string piece;
            for (size_t j = i; j < std::min(rows.size(), i + every); ++j) piece += (piece.empty() ? "" : ",") + rows[j];
            ASSERT_TRUE(queryreply::appendRows(piece.data(), piece.size(), got)) << piece;
        }
        EXPECT_EQ(got, *whole->rows) << every;
    }
    for (const std::string bad : {"", " ", R"(["a"],)", R"(,["a"])", R"(["a"]["b"])", R"(["a"] x)", R"([1])", R"("a")",
                                  R"([["a"]])", R"({"ok":true})", "[\"\xff\"]", R"(["a")", "null"}) {
        std::vector<SQLQueryResult::Row> got;
        EXPECT_FALSE(queryreply::appendRows(bad.data(), bad.size(), got)) << bad;
    }
}

// The plain cells of a row share one block of memory, yet each behaves as a string of its own:
// NUL-ended, changed without touching the others (while they live and after they are gone),
// and the same whether it came in a whole reply or a piece.
TEST(SQLQueryResultDecode, CellsOfARowAreStringsOfTheirOwn) {
    // A long cell among them has memory of its own.
    const std::string rows = R"(["alpha","",null,"be\"ta","gamma","\u00e9","delta",")" + std::string(5000, 'L') + "\"]";
    auto whole = SQLQueryResult::decode(QByteArray::fromStdString(R"({"ok":true,"rows":[)" + rows + "]}"));
    std::vector<SQLQueryResult::Row> pieces;
    ASSERT_TRUE(queryreply::appendRows(rows.data(), rows.size(), pieces));
    ASSERT_TRUE(whole && whole->rows);
    for (std::vector<SQLQueryResult::Row>* read : {&*whole->rows, &pieces}) {
        ASSERT_EQ(read->size(), 1u);
        SQLQueryResult::Row row = std::move(read->front());
        read->clear();
        const QStringList expected = {QStringLiteral("alpha"),
                                      QString(),
                                      QString(),
                                      QStringLiteral("be\"ta"),
                                      QStringLiteral("gamma"),
                                      QStringLiteral("\u00e9"),
                                      QStringLiteral("delta"),
                                      QString(5000, u'L')};
        ASSERT_EQ(row.size(), size_t(expected.size()));
        for (size_t c = 0; c < row.size(); ++c) {
            if (c == 2) {
                EXPECT_FALSE(row[c]);
                continue;
            }
            ASSERT_TRUE(row[c]);
            EXPECT_EQ(*row[c], expected[qsizetype(c)]);
            EXPECT_FALSE(row[c]->isNull()) << c;
            EXPECT_EQ(row[c]->utf16()[row[c]->size()], u'\0') << c;
        }
        // Changed while the others share the block.
        QString first = *row[0];
        row[0]->append(QStringLiteral("-longer-than-the-block"));
        (*row[4])[0] = u'G';
        EXPECT_EQ(first, QStringLiteral("alpha"));
        EXPECT_EQ(*row[0], QStringLiteral("alpha-longer-than-the-block"));
        EXPECT_EQ(*row[4], QStringLiteral("Gamma"));
        EXPECT_EQ(*row[6], QStringLiteral("delta"));
        // The last holder, grown and shrunk where the others were.
        QString last = *row[6];
        row.clear();
        first.append(QString(40, u'x'));
        last.prepend(QStringLiteral("<<"));
        last.append(QStringLiteral(">>"));
        EXPECT_EQ(first, QStringLiteral("alpha") + QString(40, u'x'));
        EXPECT_EQ(last, QStringLiteral("<<delta>>"));
        last.chop(4);
        last.squeeze();
        EXPECT_EQ(last, QStringLiteral("<<del"));
        EXPECT_EQ(last.utf16()[last.size()], u'\0');
    }
}

}  // namespace

}  // namespace sql_query_reply_test
