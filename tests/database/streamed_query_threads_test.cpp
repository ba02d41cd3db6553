// The streamed query's second thread under load: many pieces handed over while the decoder
// works, a bad piece in the middle, no reply at the end. Run under ThreadSanitizer too.
#include "database/session/StreamedQuery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A fake core plays scripted pieces of JSON rows into the sink and then returns a scripted closing
// reply, so the test needs no server. The test fills the shared script before each run, and the
// streamed function reads it back during runStreamedQuery. A good case must give every row in
// order; a malformed piece or a null reply must give no result at all.
struct Script {
    std::vector<std::string> pieces;
    const char* reply = nullptr;  // none: the core gave no reply
};

// The core's entries are plain function pointers and can capture nothing, so the script has to be
// reached through a static.
Script& script() {
    static Script s;
    return s;
}

// The reply is a heap copy because callers release a core's reply with free, which a literal would
// not survive.
char* streamed(int64_t, const char*, int, int, void (*sink)(void*, const char*, size_t), void* context) {
    for (const std::string& p : script().pieces) sink(context, p.data(), p.size());
    return script().reply ? ::strdup(script().reply) : nullptr;
}

// With no reply from here, rows in a result can only have come through the streamed path.
char* plain(int64_t, const char*, int, int) { return nullptr; }

std::string cell(int piece, int row) { return std::to_string(piece) + ":" + std::to_string(row); }

TEST(StreamedQueryThreads, ManyPiecesArriveWholeAndInOrderAndABadOneSpoilsTheReply) {
    SqlCoreApi core{};
    core.query = plain;
    core.queryStreamed = streamed;
    struct Case {
        const char* name;
        int badPiece;  // -1: none
        const char* reply;
        bool decodes;
    };
    const Case cases[] = {
        {"all good", -1, R"({"ok":true,"columns":["a","b"],"rows":[["last",null]]})", true},
        {"a bad piece in the middle", 700, R"({"ok":true,"columns":["a","b"]})", false},
        {"a bad first piece", 0, R"({"ok":true,"columns":["a","b"]})", false},
        {"no reply after the pieces", -1, nullptr, false},
    };
    constexpr int pieces = 1500, rowsPerPiece = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script().pieces.clear();
        for (int p = 0; p < pieces; ++p) {
            std::string text;
            for (int r = 0; r < rowsPerPiece; ++r) {
                // Commas go only between rows of one piece; a piece neither starts nor ends with
                // one.
                if (r) text += ',';
                text += "[\"" + cell(p, r) + "\",\"" + std::string(size_t(r % 7) * 9, 'x') + "\"]";
            }
            // Still valid JSON, but the row has one cell where the reply names two columns.
            if (p == c.badPiece) text += ",[1]";
            script().pieces.push_back(std::move(text));
        }
        script().reply = c.reply;
        const auto result = runStreamedQuery(core, 1, "SELECT 1", 1, 1);
        if (!c.decodes) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->rows);
        // 1500 * 40 streamed rows plus the one in the closing reply: 60001.
        ASSERT_EQ(result->rows->size(), size_t(pieces * rowsPerPiece + 1));
        for (int p = 0; p < pieces; ++p)
            for (int r = 0; r < rowsPerPiece; ++r) {
                const auto& row = (*result->rows)[size_t(p * rowsPerPiece + r)];
                ASSERT_EQ(row.size(), 2u);
                ASSERT_EQ(row[0], QString::fromStdString(cell(p, r)));
                // Lengths run from 0 to 54, so rows 0, 7, 14 and so on check that an empty text
                // does not turn into a null.
                ASSERT_EQ(row[1], QString(qsizetype(r % 7) * 9, u'x'));
            }
        EXPECT_EQ(result->rows->back()[0], QStringLiteral("last"));
        EXPECT_EQ(result->rows->back()[1], std::nullopt);
    }
}

}  // namespace
