// Quotes, backslashes and LIKE's wildcards typed into the rail's search on the mariadb peer, where
// a backslash escapes inside a string literal and % and _ are wildcards.
#include "RailFixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>

namespace rail_mariadb_peers_test {

using namespace orveltest;

// Quotes, backslashes and LIKE's wildcards typed into the rail are the text itself on MariaDB,
// where a backslash escapes inside a string literal.
TEST(RailRowSearch, MariaDbTextsAreMatchedLiterally) {
    ScratchDatabase db(SQLEngine::mysql, "mariadb", QStringLiteral("orvel_rail_my"));
    ASSERT_TRUE(db.db);
    db.run({"CREATE TABLE notes (id int, note varchar(200))"});
    QStringList decoys;
    for (int i = 0; i < 25; ++i) decoys << QStringLiteral("(%1, '5000 off')").arg(i + 10);
    execOrFail(db.db, QStringLiteral("INSERT INTO notes VALUES ") + decoys.join(u','));
    db.run({"INSERT INTO notes VALUES (100, '50% off'), (101, 'x a''b\\\\ y'), (102, 'a''b only'), (103, 'ab\\\\')"});
    // The first table's page is not what this test reads: no page or count is fetched, so no
    // statement is still under way when the test ends.
    NoPageReads noPageReads;
    RailTab tab(db.db, db.name, std::nullopt, true, SQLEngine::mysql);
    ASSERT_TRUE(waitUntil([&] { return tab.metadata->isLoaded() && tab.model.selectedNode(); }));
    struct Case {
        QString text;
        QStringList snippets;
    };
    for (const Case& c : QList<Case>{{"a'b\\", {"x a'b\\ y"}}, {"50%", {"50% off"}}}) {
        SCOPED_TRACE(c.text.toStdString());
        tab.searchRows(c.text);
        QStringList got;
        for (const DBRowTableHits& g : tab.model.search().rowHits().value_or(QList<DBRowTableHits>{}))
            for (const DBRowHit& h : g.hits) got << h.snippet;
        EXPECT_EQ(got, c.snippets);
        EXPECT_EQ(tab.results()->summaryLabel()->text(), QStringLiteral("1 row hit in 1 table."));
    }
}

}  // namespace rail_mariadb_peers_test
