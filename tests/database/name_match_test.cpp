/*
 * Checks how a search text is matched against table and column names, how matching row text is cut
 * into snippets and turned into SQL conditions, and how the tab's search model reports the
 * outcome. Positions for a single name come from matchPositions, and searchNames applies the same
 * matching to whole tables under a hit limit. The tab model adds a hit count, a truncation flag
 * and a problem text for expressions; the tests set its options and text first and then call
 * runNameSearch. The last test loads its schema through a fake core, so it needs no database
 * server.
 */
#include "FakeSqlCore.h"
#include "SessionAwait.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/NameMatch.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "library/records/Connection.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace name_match_test {

namespace {

using Positions = std::optional<QList<int>>;

TEST(NameMatch, ModesAndOffsets) {
    struct Case {
        QString name, query;
        DBSearchMatch match;
        bool ignoreCase;
        // nullopt means no match. A match lists the position of each matched character, so a
        // caller can mark those characters in the name.
        Positions want;
    };
    // Fuzzy matching prefers a run of neighbours to the leftmost letters: in "customer_orders" the
    // letters o, r, d first occur in order at 4, 7 and 11, yet 9, 10, 11 is wanted. An empty query
    // matches nothing, and neither does an expression whose match is empty, such as "a*" at the
    // "d" of "data". An expression that cannot be compiled also gives nullopt here.
    const QList<Case> cases{
        {"customer_orders", "ORD", DBSearchMatch::fuzzy, true, QList<int>{9, 10, 11}},
        {"customer", "cst", DBSearchMatch::fuzzy, true, QList<int>{0, 2, 3}},
        {"users", "usr", DBSearchMatch::fuzzy, true, QList<int>{0, 1, 3}},
        {"users", "usx", DBSearchMatch::fuzzy, true, std::nullopt},
        {"users", "usr", DBSearchMatch::containing, true, std::nullopt},
        {"orders", "Or", DBSearchMatch::beginsWith, false, std::nullopt},
        {"orders", "Or", DBSearchMatch::beginsWith, true, QList<int>{0, 1}},
        {"orders", "ERS", DBSearchMatch::endsWith, true, QList<int>{3, 4, 5}},
        {"orders", "", DBSearchMatch::containing, true, std::nullopt},
        {"data", "a*", DBSearchMatch::regex, true, std::nullopt},
        {"data", "t.", DBSearchMatch::regex, true, QList<int>{2, 3}},
        {"DATA", "t.", DBSearchMatch::regex, true, QList<int>{2, 3}},
        {"DATA", "t.", DBSearchMatch::regex, false, std::nullopt},
        {"data", "[", DBSearchMatch::regex, true, std::nullopt},
        // Offsets count user-perceived characters: "e" with a combining accent is one.
        {QString::fromUtf8("cafe\u0301_total"), "total", DBSearchMatch::containing, true, QList<int>{5, 6, 7, 8, 9}},
        {QString::fromUtf8("cafe\u0301_total"), "_t", DBSearchMatch::regex, true, QList<int>{4, 5}},
        {QString::fromUtf8("\U0001F600x"), "x", DBSearchMatch::regex, false, QList<int>{1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameMatch::matchPositions(c.name, c.query, c.match, c.ignoreCase), c.want)
            << qPrintable(c.name) << " / " << qPrintable(c.query);
        // The search makes the query ready once and gives every name, table or column, the same answer.
        DBSearchOptions options;
        options.match = c.match;
        options.ignoreCase = c.ignoreCase;
        // The column "0" matches none of the queries, so it must be missing from the hits, while
        // the second column carries the same name as the table and must give the same positions.
        const SchemaMetadata::Table table{"", c.name, {{"0", "int", true, false}, {c.name, "int", true, false}}};
        // The same table is passed twice: the two are not merged, which is why two hits are
        // expected below.
        const NameMatch::Hits found = NameMatch::searchNames({table, table}, c.query, options, 500);
        if (!c.want) {
            EXPECT_TRUE(found.hits.isEmpty()) << qPrintable(c.name) << " / " << qPrintable(c.query);
            // Leaves before the checks that dereference c.want, which is empty for these cases.
            continue;
        }
        ASSERT_EQ(found.hits.size(), 2) << qPrintable(c.name) << " / " << qPrintable(c.query);
        for (const DBSearchHit& hit : found.hits) {
            EXPECT_EQ(hit.tablePositions, c.want);
            EXPECT_EQ(hit.columns, (QList<DBColumnHit>{{c.name, *c.want}}));
        }
    }
    // Validity is separate from matching: "a*" compiles, although the table above has it finding
    // nothing in "data".
    EXPECT_TRUE(NameMatch::isValidRegex("a*"));
    EXPECT_FALSE(NameMatch::isValidRegex("["));
    EXPECT_FALSE(NameMatch::isValidRegex("(?<x"));
}

TEST(NameMatch, SearchLimitAndTruncation) {
    SchemaMetadata::Table wide{"public", "wide", {}};
    // The columns are col_0 to col_599, 100 more than the limit of 500 used below.
    for (int i = 0; i < 600; ++i) wide.columns.append({QStringLiteral("col_%1").arg(i), "int", true, false});
    const SchemaMetadata::Table other{"public", "other", {{"col_x", "int", true, false}}};
    DBSearchOptions options;
    options.match = DBSearchMatch::containing;

    // The limit is reached inside the last table. The 500 columns found are kept and truncated
    // stays false, although col_500 to col_599 are not listed.
    NameMatch::Hits last = NameMatch::searchNames({wide}, "col", options, 500);
    ASSERT_EQ(last.hits.size(), 1);
    EXPECT_EQ(last.hits[0].columns.size(), 500);
    // The name "wide" does not contain "col", so the table is listed for its columns alone.
    EXPECT_FALSE(last.hits[0].tablePositions);
    EXPECT_FALSE(last.truncated);

    // Now a table follows the one that used up the limit. Its col_x would be hit 501, so "other"
    // is left out and truncated is set.
    NameMatch::Hits more = NameMatch::searchNames({wide, other}, "col", options, 500);
    EXPECT_EQ(more.hits.size(), 1);
    EXPECT_TRUE(more.truncated);

    // A matching table name counts one; columns in table order; includes honoured.
    const SchemaMetadata::Table users{"", "users", {{"id", "int", false, true}, {"user_name", "text", true, false}}};
    // "us" is found at 0 and 1 in both "users" and "user_name"; "id" and the whole table "other"
    // have no match and do not appear.
    NameMatch::Hits both = NameMatch::searchNames({users, other}, "us", options, 500);
    ASSERT_EQ(both.hits.size(), 1);
    EXPECT_EQ(both.hits[0].tablePositions, (QList<int>{0, 1}));
    EXPECT_EQ(both.hits[0].columns, (QList<DBColumnHit>{{"user_name", {0, 1}}}));
    options.includeColumns = false;
    EXPECT_TRUE(NameMatch::searchNames({users}, "us", options, 500).hits[0].columns.isEmpty());
    // Columns are still switched off from the step before, so with tables off as well nothing is
    // left to match.
    options.includeTables = false;
    EXPECT_TRUE(NameMatch::searchNames({users}, "us", options, 500).hits.isEmpty());
    // The limit counts the table name before the columns.
    options = {};
    // The reset turned both includes back on and dropped the match mode, so the mode is set again.
    options.match = DBSearchMatch::containing;
    // With a limit of 1 the name "users" takes the single place, and the matching column user_name
    // is dropped.
    NameMatch::Hits two = NameMatch::searchNames({users}, "us", options, 1);
    EXPECT_TRUE(two.hits[0].tablePositions);
    EXPECT_TRUE(two.hits[0].columns.isEmpty());
}

TEST(RowSearchText, SnippetsAroundTheMatch) {
    // The line break becomes a space, so a snippet stays on one line.
    EXPECT_EQ(DatabaseSearchModel::rowSnippet("line one\nneedle here", "needle", true), "line one needle here");
    // 200 characters with the match at 100 to 102, far enough from both ends that text is cut on
    // each side.
    const QString value = QString(100, u'a') + "XYZ" + QString(97, u'b');
    const QString snip = DatabaseSearchModel::rowSnippet(value, "xyz", true);
    EXPECT_TRUE(snip.startsWith(QChar(0x2026)));
    EXPECT_TRUE(snip.endsWith(QChar(0x2026)));
    // One ellipsis at each end, 30 characters of context on each side and the 3 of the match: 65
    // in all.
    EXPECT_EQ(snip.size(), 2 + 60 + 3);
    EXPECT_EQ(snip.mid(1, 33), QString(30, u'a') + "XYZ");
    EXPECT_EQ(DatabaseSearchModel::rowSnippet("short XYZ", "xyz", true), "short XYZ");
    // Without a match the snippet falls back to the first 60 characters, with no ellipsis.
    EXPECT_EQ(DatabaseSearchModel::rowSnippet(value, "nothing", true), value.left(60));
    EXPECT_EQ(DatabaseSearchModel::rowSnippet("abcXYZ", "xyz", false), "abcXYZ");
    // A cut never splits a character outside the basic plane.
    const QString faces =
        QString::fromUtf8("\U0001F600").repeated(40) + "XYZ" + QString::fromUtf8("\U0001F600").repeated(40);
    const QString cut = DatabaseSearchModel::rowSnippet(faces, "xyz", true);
    // The first and last places are left out because the ellipses stand there; stopping at size -
    // 2 also keeps at(i + 1) in range.
    for (qsizetype i = 1; i + 1 < cut.size(); ++i)
        if (cut.at(i).isHighSurrogate()) {
            EXPECT_TRUE(cut.at(i + 1).isLowSurrogate()) << i;
        }
    // The loop starts from high surrogates, so it would not notice a low one whose other half was
    // cut off at the start.
    EXPECT_FALSE(cut.at(1).isLowSurrogate());
    EXPECT_FALSE(cut.at(cut.size() - 2).isHighSurrogate());
    // A runaway expression gives up rather than hanging the caller.
    EXPECT_FALSE(NameMatch::matchPositions(QString(40, u'a') + "!", "(a+)+$x", DBSearchMatch::regex, false));
}

TEST(RowSearchText, ConditionsMatchTheTextLiterally) {
    // The integer column must stay out of the conditions. The other two count as text although one
    // type has a length and the other is in capitals.
    const QList<SchemaMetadata::Column> columns{
        {"id", "integer", false, true}, {"name", "character varying(40)", true, false}, {"Note", "TEXT", true, false}};
    const auto cond = [&](SQLEngine e, const QString& text, bool ignoreCase) {
        return DatabaseSearchModel::rowSearchPredicate(columns, text, ignoreCase, e.spec());
    };
    // Ignoring case lowers both sides, the column through LOWER and the text beforehand, so "O'B"
    // becomes o'b with its quote doubled. Column names keep their own case.
    EXPECT_EQ(cond(SQLEngine::postgres, "O'B", true), "LOWER(CAST(\"name\" AS TEXT)) LIKE '%o''b%' ESCAPE '!' OR "
                                                      "LOWER(CAST(\"Note\" AS TEXT)) LIKE '%o''b%' ESCAPE '!'");
    // The LIKE wildcards and the escape character itself each get a "!" in front: 50%_! turns into
    // 50!%!_!!.
    EXPECT_EQ(cond(SQLEngine::postgres, "50%_!", false), "CAST(\"name\" AS TEXT) LIKE '%50!%!_!!%' ESCAPE '!' OR "
                                                         "CAST(\"Note\" AS TEXT) LIKE '%50!%!_!!%' ESCAPE '!'");
    // Backslashes cannot end the literal on the engines that read them.
    EXPECT_EQ(cond(SQLEngine::mysql, "a\\'b", false),
              "`name` LIKE '%a\\\\''b%' ESCAPE '!' OR `Note` LIKE '%a\\\\''b%' ESCAPE '!'");
    // There is no ESCAPE clause here, so the backslash escapes twice: % becomes \% for LIKE and
    // then \\% inside the literal, and a single backslash ends up as four.
    EXPECT_EQ(cond(SQLEngine::clickhouse, "5%\\", false),
              "toString(`name`) LIKE '%5\\\\%\\\\\\\\%' OR toString(`Note`) LIKE '%5\\\\%\\\\\\\\%'");
    // An opening bracket starts a character set in SQL Server's LIKE, so it is escaped too; the
    // closing one needs nothing.
    EXPECT_EQ(cond(SQLEngine::sqlserver, "[a]", false),
              "[name] LIKE N'%![a]%' ESCAPE '!' OR [Note] LIKE N'%![a]%' ESCAPE '!'");
    // With no text column there is nothing to search, and the answer is empty instead of a
    // condition that cannot be used.
    EXPECT_FALSE(DatabaseSearchModel::rowSearchPredicate({{"id", "integer", false, true}}, "x", true,
                                                         SQLEngine(SQLEngine::postgres).spec()));
}

// The tab's name search: a bad expression is reported and empties the hits; any name search
// ends a row search and clears its results.
TEST(NameSearch, RegexProblemAndReset) {
    Connection connection(QUuid::createUuid(), "shop", QString(), ConnectionKind::postgres, false, QString(), nullptr,
                          nullptr);
    DatabaseTabModel m(connection);
    m.search().setNameHits({DBSearchHit{"", "t", QList<int>{0}, {{"a", {0}}, {"b", {0}}}},
                            DBSearchHit{"", "u", std::nullopt, {{"c", {0}}}}});
    // Table names and columns count alike: t with a and b makes 3, and u, listed for its column c
    // alone, adds 1.
    EXPECT_EQ(m.search().nameHitCount(), 4);
    // An empty list that is present differs from nullopt, so the later check shows that the
    // results were really cleared.
    m.search().setRowHits(QList<DBRowTableHits>{});
    m.search().setRowSearchProgress(QStringLiteral("Searching 1 of 2: t"));
    DBSearchOptions regex;
    regex.match = DBSearchMatch::regex;
    m.search().setSearchOptions(regex);
    m.search().setSearchText("[");
    m.search().runNameSearch();
    EXPECT_EQ(m.search().searchRegexProblem(), QStringLiteral("Not a valid regular expression."));
    EXPECT_TRUE(m.search().nameHits().isEmpty());
    EXPECT_FALSE(m.search().nameHitsTruncated());
    EXPECT_EQ(m.search().rowHits(), std::nullopt);
    EXPECT_EQ(m.search().rowSearchProgress(), std::nullopt);
    m.search().setSearchText("t.");
    m.search().runNameSearch();
    EXPECT_EQ(m.search().searchRegexProblem(), std::nullopt);
    // The problem is brought back first, so that the empty text that follows has something to
    // clear.
    m.search().setSearchText("[");
    m.search().runNameSearch();
    m.search().setSearchText(QString());
    m.search().runNameSearch();
    EXPECT_EQ(m.search().searchRegexProblem(), std::nullopt);
    EXPECT_EQ(m.search().nameHitCount(), 0);
    // Without a session nothing starts.
    m.search().setSearchText("x");
    m.search().startRowSearch();
    EXPECT_EQ(m.search().rowHits(), std::nullopt);
    EXPECT_FALSE(m.search().rowSearchTask());
}

// A runaway expression stops the whole name search at the first name that runs out of time, and
// the tab reports it as the expression's problem instead of showing "no match".
TEST(NameSearch, SlowExpressionStopsTheWholeSearch) {
    const SQLEngineSpec& pg = SQLEngine(SQLEngine::postgres).spec();
    // Many names on which the expression below backtracks without end.
    constexpr int names = 300;
    // The fake core is one shared instance, so reset replaces its answers before the session is
    // opened.
    orveltest::FakeSqlCore& fake = orveltest::FakeSqlCore::instance();
    fake.reset([spec = &pg](const std::string& call) -> std::optional<std::string> {
        const QString text = QString::fromStdString(call);
        if (text.startsWith("connect|")) return R"({"ok":true,"handle":3})";
        // A call arrives as fields joined by bars; the second field is taken as the SQL.
        const QString sql = text.section(u'|', 1, 1);
        if (sql == spec->allColumnsQuery()) {
            // The table "early" with its column id comes first. After it come t0 to t299, each
            // with one column of forty "a" and the table's number.
            std::string rows = R"({"ok":true,"rows":[["public","early","id","integer","NO","PRI"])";
            for (int i = 0; i < names; ++i)
                rows += R"(,["public","t)" + std::to_string(i) + R"(",")" + std::string(40, 'a') + std::to_string(i) +
                        R"(","text","YES",""])";
            return rows + "]}";
        }
        if (sql == spec->allForeignKeysQuery()) return R"({"ok":true,"rows":[]})";
        return std::nullopt;
    });
    const auto o = orveltest::await(SQLSession::connect({}, SQLEngine::postgres, orveltest::FakeSqlCore::api()));
    ASSERT_TRUE(o && o->session);
    Connection connection(QUuid::createUuid(), "shop", QString(), ConnectionKind::postgres, false, QString(), nullptr,
                          nullptr);
    DatabaseTabModel m(connection);
    auto* metadata = new SchemaMetadata(&m);
    metadata->load(o->session, pg);
    // The load finishes later, through the event loop, so the tables are counted after this wait.
    ASSERT_TRUE(orveltest::waitUntil([&] { return metadata->isLoaded(); }));
    ASSERT_EQ(metadata->tables().size(), names + 1);
    m.connectionState().setMetadata(metadata);

    DBSearchOptions regex;
    regex.match = DBSearchMatch::regex;
    m.search().setSearchOptions(regex);
    // A quick expression matches as before, the table name and the column alike.
    m.search().setSearchText("^(early|id)$");
    // The table name "early" and the column "id" match one each, which makes 2.
    m.search().runNameSearch();
    EXPECT_EQ(m.search().searchRegexProblem(), std::nullopt);
    EXPECT_EQ(m.search().nameHitCount(), 2);

    // No "x" can follow the end of the text, so the match must fail, but (a+)+ can split forty "a"
    // in a vast number of ways before it does.
    m.search().setSearchText("(a+)+$x");
    QElapsedTimer timer;
    timer.start();
    m.search().runNameSearch();
    const qint64 spent = timer.elapsed();
    EXPECT_EQ(m.search().searchRegexProblem(), QStringLiteral("The expression is too slow."));
    EXPECT_TRUE(m.search().nameHits().isEmpty());
    EXPECT_FALSE(m.search().nameHitsTruncated());
    // One name's time limit, not one per name.
    QElapsedTimer one;
    // Measures what one such name costs on this machine, using the same text as the column of t0.
    one.start();
    EXPECT_FALSE(NameMatch::matchPositions(QString(40, u'a') + "0", "(a+)+$x", DBSearchMatch::regex, false));
    // The bound follows the measured cost, so a slow machine does not fail it. If one name took
    // 100 ms, the limit would be 3 seconds, while paying for all 300 would take 30.
    EXPECT_LT(spent, 10 * one.elapsed() + 2000) << "one name took " << one.elapsed() << " ms";

    // The next quick search clears the problem.
    m.search().setSearchText("early");
    // The options still say regex; "early" as an expression matches the one table name.
    m.search().runNameSearch();
    EXPECT_EQ(m.search().searchRegexProblem(), std::nullopt);
    EXPECT_EQ(m.search().nameHitCount(), 1);
}

}  // namespace

}  // namespace name_match_test
