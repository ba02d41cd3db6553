// The pure pieces of the ClickHouse client: the HTTP port a connection dials, TSV fields and the
// literals that stand in for batch parameters.
#include "sql_clickhouse.h"
#include "sql_exec.h"

#include <gtest/gtest.h>

namespace {

using namespace qx::sql;

TEST(ClickHousePort, NativePortsMapToHttp) {
    struct Case {
        int port;
        bool secure;
        int want;
    };
    const Case cases[] = {
        {0, false, 8123},    {0, true, 8443},       {9000, false, 8123},   {9000, true, 8443},
        {9440, false, 8123}, {9440, true, 8443},    {18123, false, 18123}, {18123, true, 18123},
        {8123, true, 8123},  {8443, false, 8443},
    };
    for (const auto& c : cases) EXPECT_EQ(clickHousePort(c.port, c.secure), c.want) << c.port << " " << c.secure;
}

TEST(ClickHouseTsv, FieldsAreUnescaped) {
    EXPECT_EQ(tsvUnescape("plain"), "plain");
    EXPECT_EQ(tsvUnescape(R"(a\tb\nc\\d\'e)"), "a\tb\nc\\d'e");
    EXPECT_EQ(tsvUnescape(R"(\0\b\f\r)"), std::string("\0\b\f\r", 4));
    EXPECT_EQ(tsvUnescape(R"(\xff\x41)"), "\xff" "A");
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

TEST(ClickHouseSession, AnExpiredSessionCountsAsLost) {
    using namespace qx::sql;
    EXPECT_TRUE(isLost(qx::Error("Code: 372, e.displayText() = DB::Exception: Session not found, e.what() = "
                                 "DB::Exception")));
    EXPECT_FALSE(isLost(qx::Error("Code: 47, e.displayText() = DB::Exception: Unknown identifier: x")));
}

}  // namespace
