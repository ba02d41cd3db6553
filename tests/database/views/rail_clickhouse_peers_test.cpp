// The rail's row-data search on the clickhouse peer, over columns whose values are text only once
// converted: UUID, Enum8, Array(String) and nullable ones.
#include "RailFixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>

namespace rail_clickhouse_peers_test {

using namespace orveltest;

// Fills one table with four rows, loads its description into a rail tab, then runs five row-data
// searches through that same tab. Each search sets the case option first, gathers the column of
// each hit, and compares the sorted names, the failure count and the summary line with the
// expected ones.
TEST(RailRowSearch, ClickHouseColumnsOfEveryTextLikeTypeAreSearched) {
    ScratchDatabase db(SQLEngine::clickhouse, "clickhouse", QStringLiteral("orvel_rail_ch"), "disable");
    ASSERT_TRUE(db.db);
    db.run({"CREATE TABLE tags (id UInt32, uid UUID, maybe Nullable(UUID), state Enum8('open' = 1, 'Alice' = 2), "
            "words Array(String), note Nullable(String)) ENGINE = MergeTree ORDER BY id",
            "INSERT INTO tags VALUES (1, '5c3e1f7a-0000-4000-8000-000000000001', NULL, 'open', ['x'], 'hello alice'), "
            "(2, '00000000-0000-4000-8000-0000000000b2', '00000000-0000-4000-8000-0000000000c3', 'Alice', [], NULL), "
            "(3, '00000000-0000-4000-8000-000000000003', NULL, 'open', ['with alice'], NULL), "
            "(4, '00000000-0000-4000-8000-000000000004', NULL, 'open', [], 'nobody')"});
    // Declared before the tab, so it is destroyed after it and stays in force for the tab's whole
    // life.
    NoPageReads noPageReads;
    RailTab tab(db.db, db.name, std::nullopt, false, SQLEngine::clickhouse);
    // The connection's own description, as the tab loads it on connect.
    tab.metadata = new SchemaMetadata(&tab.model);
    tab.model.connectionState().setMetadata(tab.metadata);
    tab.metadata->load(db.db, db.db->spec());
    // Loading finishes asynchronously, and the row-data command stays disabled until the schema
    // index is there.
    ASSERT_TRUE(waitUntil([&] { return tab.metadata->isLoaded() && tab.model.selectedNode(); }));
    ASSERT_EQ(tab.metadata->tables().size(), 1);

    struct Case {
        QString text;
        bool ignoreCase;
        QStringList columns;  // where each hit was found
        QString summary;
    };
    // "alice" ignoring case hits note in row 1, state in row 2 and words in row 3; matching case,
    // "Alice" leaves only row 2's state. "0000000000C3" needs case ignored, as the stored UUID
    // ends in a lowercase c3.
    for (const Case& c : QList<Case>{{"alice", true, {"note", "state", "words"}, "3 row hits in 1 table."},
                                     {"Alice", false, {"state"}, "1 row hit in 1 table."},
                                     {"5c3e1f7a", false, {"uid"}, "1 row hit in 1 table."},
                                     {"0000000000C3", true, {"maybe"}, "1 row hit in 1 table."},
                                     {"nothing such", true, {}, "0 row hits in 0 tables."}}) {
        SCOPED_TRACE(c.text.toStdString());
        DBSearchOptions options = tab.model.search().searchOptions();
        options.ignoreCase = c.ignoreCase;
        tab.model.search().setSearchOptions(options);
        tab.searchRows(c.text);
        QStringList got;
        for (const DBRowTableHits& g : tab.model.search().rowHits().value_or(QList<DBRowTableHits>{}))
            for (const DBRowHit& h : g.hits) got << h.column;
        // The expected columns are listed alphabetically, so the order of the hits does not
        // matter.
        got.sort();
        EXPECT_EQ(got, c.columns);
        // Tells a true miss from a statement that failed, since both leave no hits.
        EXPECT_EQ(tab.model.search().rowSearchFailures(), 0);
        EXPECT_EQ(tab.results()->summaryLabel()->text(), c.summary);
    }
}

}  // namespace rail_clickhouse_peers_test
