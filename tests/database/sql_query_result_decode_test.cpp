// The one-pass decode of the core's query replies: the same fields and cells as a tree parse of
// the same text, and texts that are not such a reply refused.
#include "database/session/SqlReplies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

}  // namespace

}  // namespace sql_query_reply_test
