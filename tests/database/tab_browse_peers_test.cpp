// The data browser of a database tab on PostgreSQL and MariaDB: pages of the preferred size, the
// pager's text, one count per object, server sorting, a table whose name holds a dot, and the
// refresh in place that keeps rows where they were and highlights what changed.
#include "PeerSessions.h"
#include "SessionAwait.h"
#include "TabRunFixture.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/tree/DBNode.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tab_browse_peers_test {

using orveltest::await;
using orveltest::waitUntil;
using Model = DatabaseTabModel;
using Session = std::shared_ptr<const SQLSession>;

class BrowseOnServer : public orveltest::TabRunFixture {
protected:
    void SetUp() override {
        orveltest::TabRunFixture::SetUp();
        OrvelPreferences::shared().defaults().remove("dataBrowserPageSize");
    }
    void open(SQLEngine engine, const char* peer) {
        this->engine = engine;
        this->peer = peer;
        admin = orveltest::openPeerSession(engine, peer);
        ASSERT_TRUE(admin);
    }
    void TearDown() override {
        nodes.clear();
        tabs.clear();
        if (admin) {
            for (const QString& t : dropped) await(admin->query("DROP TABLE IF EXISTS " + t));
            admin->close();
        }
        OrvelPreferences::shared().defaults().remove("dataBrowserPageSize");
        orveltest::TabRunFixture::TearDown();
    }
    void exec(const QString& sql) { orveltest::execOrFail(admin, sql); }
    // A table of the test's own (quoted as the engine quotes), dropped at the end.
    void create(const QString& name, const QString& columns) {
        const QString quoted = engine.spec().quoteIdentifier(name);
        dropped << quoted;
        exec("DROP TABLE IF EXISTS " + quoted);
        exec("CREATE TABLE " + quoted + " (" + columns + ")");
    }
    // A tab with its own session, showing the table's content, with the catalog loaded.
    Model& tabOn(const QString& schema, const QString& table) {
        connectionHolder.push_back(connection(engine == SQLEngine::mysql ? "mysql" : "postgres"));
        tabs.push_back(std::make_unique<Model>(*connectionHolder.back()));
        Model& m = *tabs.back();
        m.connectionState().setSession(orveltest::openPeerSession(engine, peer));
        EXPECT_TRUE(m.connectionState().session());
        auto* metadata = new SchemaMetadata(&m);
        metadata->load(m.connectionState().session(), engine.spec());
        EXPECT_TRUE(waitUntil([&] { return metadata->isLoaded(); }));
        m.connectionState().setMetadata(metadata);
        nodes.push_back(std::make_unique<DBNode>(table, std::nullopt, DBNodeKind::of(DBNodeKind::table),
                                                 DBNodeContext{std::nullopt, schema, table}));
        m.setSelectedNode(nodes.back().get());
        m.setMode(DatabaseTab::DetailMode::content);
        return m;
    }
    static bool settled(Model& m) {
        return waitUntil([&] { return !m.running() && m.browser().countedObject() && m.browser().totalRows(); });
    }
    static QStringList column(const Model& m, size_t index) {
        QStringList out;
        if (m.result() && m.result()->rows)
            for (const auto& r : *m.result()->rows) out << (index < r.size() ? r[index].value_or("NULL") : "-");
        return out;
    }
    QStringList serverOrder(const QString& table) {
        const auto r = await(admin->query("SELECT id FROM " + table));
        QStringList out;
        if (r && r->rows)
            for (const auto& row : *r->rows) out << row[0].value_or("NULL");
        return out;
    }

    Session admin;
    SQLEngine engine = SQLEngine::postgres;
    const char* peer = "postgres";
    QStringList dropped;
    std::vector<std::unique_ptr<Connection>> connectionHolder;
    std::vector<std::unique_ptr<Model>> tabs;
    std::vector<std::unique_ptr<DBNode>> nodes;
    const QString suffix = QString::number(getpid());
};

TEST_F(BrowseOnServer, PagesOfTheChosenSizeAndOneCount) {
    open(SQLEngine::postgres, "postgres");
    const QString table = "orvel_pages_" + suffix;
    create(table, "id integer PRIMARY KEY, name text");
    exec("INSERT INTO " + table + " SELECT g, 'n' || g FROM generate_series(1, 5432) AS g");
    Model& m = tabOn("public", table);
    const QString path = "public." + table;

    m.browser().browse(path, false);
    ASSERT_TRUE(settled(m));
    EXPECT_EQ(m.browser().browseQuery(), "SELECT * FROM \"public\".\"" + table + "\" LIMIT 1000");
    EXPECT_EQ(m.result()->rows->size(), 1000u);
    EXPECT_EQ(m.browser().totalRows(), 5432);
    EXPECT_TRUE(m.browser().canPageForward());

    m.browser().nextPage();
    // The page's columns stay while it loads.
    EXPECT_TRUE(m.running());
    EXPECT_EQ(m.result()->columns, (QStringList{"id", "name"}));
    EXPECT_TRUE(m.result()->rows->empty());
    ASSERT_TRUE(settled(m));
    EXPECT_EQ(m.browser().pageOffset(), 1000);
    EXPECT_EQ(m.browser().pageLabel(), QStringLiteral("Rows 1,001 - 2,000 of 5,432"));

    // New rows on the server do not change the count of an object already counted.
    exec("INSERT INTO " + table + " VALUES (9001, 'x')");
    m.browser().previousPage();
    ASSERT_TRUE(settled(m));
    const int generation = m.browser().browseGeneration();
    m.browser().previousPage();
    EXPECT_EQ(m.browser().pageOffset(), 0);
    EXPECT_EQ(m.browser().browseGeneration(), generation + 1);
    ASSERT_TRUE(settled(m));
    EXPECT_EQ(m.browser().totalRows(), 5432);
    EXPECT_EQ(m.browser().pageLabel(), QStringLiteral("Rows 1 - 1,000 of 5,432"));

    // Out-of-range preferences give pages of 1000.
    struct Case {
        qint64 preference;
        size_t rows;
    };
    for (const Case& k : {Case{0, 1000}, Case{6000, 1000}, Case{5000, 5000}, Case{7, 7}}) {
        SCOPED_TRACE(k.preference);
        ASSERT_TRUE(OrvelPreferences::shared().setInteger(k.preference, QStringLiteral("dataBrowserPageSize")));
        m.browser().browse(path, true);
        ASSERT_TRUE(settled(m));
        EXPECT_EQ(m.result()->rows->size(), k.rows);
    }
}

TEST_F(BrowseOnServer, ServerSortAndADottedTableNameOnMariaDB) {
    open(SQLEngine::mysql, "mariadb");
    const QString table = "orvel_sort_" + suffix;
    create(table, "id integer PRIMARY KEY, name varchar(20)");
    exec("INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    Model& m = tabOn(QString(), table);
    m.browser().setSort(QStringLiteral("id"), false);
    ASSERT_TRUE(settled(m));
    EXPECT_EQ(m.browser().browseQuery(), "SELECT * FROM `" + table + "` ORDER BY `id` DESC LIMIT 1000");
    EXPECT_EQ(column(m, 0), (QStringList{"3", "2", "1"}));

    // A table whose name holds a dot is one name, for its pages and its count.
    const QString dotted = "orvel_" + suffix + ".b";
    create(dotted, "id integer, name varchar(20)");
    exec("INSERT INTO `" + dotted + "` VALUES (7, 'x'), (8, 'y')");
    Model& d = tabOn(QString(), dotted);
    d.browser().browse(dotted, false);
    ASSERT_TRUE(settled(d));
    ASSERT_TRUE(d.result()->ok) << d.result()->error.value_or("").toStdString();
    EXPECT_EQ(column(d, 0), (QStringList{"7", "8"}));
    EXPECT_EQ(d.browser().totalRows(), 2);
}

TEST_F(BrowseOnServer, ADottedTableNameOnPostgreSQL) {
    open(SQLEngine::postgres, "postgres");
    const QString dotted = "a.b_" + suffix;
    create(dotted, "id integer");
    exec("INSERT INTO \"" + dotted + "\" VALUES (1), (2), (3)");
    Model& m = tabOn("public", dotted);
    m.browser().browse("public." + dotted, false);
    ASSERT_TRUE(settled(m));
    ASSERT_TRUE(m.result()->ok) << m.result()->error.value_or("").toStdString();
    EXPECT_EQ(m.result()->rows->size(), 3u);
    EXPECT_EQ(m.browser().totalRows(), 3);
    // Known to the catalog but not selected: still quoted as schema and name.
    m.setSelectedNode(nullptr);
    EXPECT_EQ(m.browser().pageStatement("public." + dotted), "SELECT * FROM \"public\".\"" + dotted + "\" LIMIT 1000");
}

// A primary-keyed table gains a row at the top of the server's order: the old rows stay where
// they were, the new one comes last with every cell highlighted for 2.5 seconds.
TEST_F(BrowseOnServer, RefreshKeepsRowsInPlaceAndHighlightsChanges) {
    open(SQLEngine::postgres, "postgres");
    const QString table = "orvel_refresh_" + suffix;
    // Partitions are read in the order of their ranges: a low id comes first whenever it is added.
    create(table, "id integer PRIMARY KEY, name text) PARTITION BY RANGE (id");
    exec("CREATE TABLE " + table + "_low PARTITION OF " + table + " FOR VALUES FROM (MINVALUE) TO (100)");
    exec("CREATE TABLE " + table + "_high PARTITION OF " + table + " FOR VALUES FROM (100) TO (MAXVALUE)");
    exec("INSERT INTO " + table + " VALUES (101, 'a'), (102, 'b'), (103, 'c')");
    Model& m = tabOn("public", table);
    ASSERT_EQ(m.browser().primaryKeyColumnsOfSelection(), QSet<QString>{"id"});
    m.browser().browse("public." + table, false);
    ASSERT_TRUE(settled(m));
    ASSERT_EQ(column(m, 0), (QStringList{"101", "102", "103"}));

    exec("INSERT INTO " + table + " VALUES (5, 'new')");
    ASSERT_EQ(serverOrder(table), (QStringList{"5", "101", "102", "103"}));
    QElapsedTimer shown;
    QObject::connect(&m.browser(), &DatabaseBrowseModel::changedCellsChanged, [&] {
        if (!m.browser().changedCells().isEmpty()) shown.start();
    });
    m.browser().refreshContent();
    EXPECT_FALSE(m.browser().countedObject());
    EXPECT_FALSE(m.running());
    ASSERT_TRUE(waitUntil([&] { return !m.browser().changedCells().isEmpty(); }));
    EXPECT_EQ(column(m, 0), (QStringList{"101", "102", "103", "5"}));
    EXPECT_EQ(m.browser().changedCells(), (QSet<GridCellKey>{{3, "id"}, {3, "name"}}));
    EXPECT_EQ(m.browser().totalRows(), 3);  // kept until the new count arrives
    ASSERT_TRUE(waitUntil([&] { return m.browser().totalRows() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return m.browser().changedCells().isEmpty(); }, 30000));
    EXPECT_GE(shown.elapsed(), 2400);

    // A changed cell of an existing row, and rows gone: matched by key, nothing else lights up.
    exec("UPDATE " + table + " SET name = 'B' WHERE id = 102");
    exec("DELETE FROM " + table + " WHERE id = 101");
    const int highlighted = m.browser().changedCellsGeneration();
    m.browser().refreshContent();
    ASSERT_TRUE(waitUntil([&] { return m.browser().changedCellsGeneration() == highlighted + 1; }));
    EXPECT_EQ(m.browser().changedCells(), (QSet<GridCellKey>{{0, "name"}}));
    EXPECT_EQ(column(m, 1), (QStringList{"B", "c", "new"}));

    // Nothing is read again while edits are staged or a request is running.
    ASSERT_TRUE(waitUntil([&] { return m.browser().countedObject().has_value(); }));
    const int generation = m.browser().browseGeneration();
    m.edits().setPendingDeleteRows({0});
    m.browser().refreshContent();
    m.edits().setPendingDeleteRows({});
    m.setRunning(true);
    m.browser().refreshContent();
    m.setRunning(false);
    EXPECT_EQ(m.browser().browseGeneration(), generation);
    EXPECT_TRUE(m.browser().countedObject());
}

// Without a primary key rows are compared by position.
TEST_F(BrowseOnServer, RefreshWithoutAKeyComparesByPosition) {
    open(SQLEngine::postgres, "postgres");
    const QString table = "orvel_nokey_" + suffix;
    create(table, "id integer, name text");
    exec("INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    Model& m = tabOn("public", table);
    ASSERT_TRUE(m.browser().primaryKeyColumnsOfSelection().isEmpty());
    m.browser().browse("public." + table, false);
    ASSERT_TRUE(settled(m));

    exec("DELETE FROM " + table + " WHERE id = 1");
    m.browser().refreshContent();
    ASSERT_TRUE(waitUntil([&] { return !m.browser().changedCells().isEmpty(); }));
    EXPECT_EQ(column(m, 0), (QStringList{"2", "3"}));
    EXPECT_EQ(m.browser().changedCells(), (QSet<GridCellKey>{{0, "id"}, {0, "name"}, {1, "id"}, {1, "name"}}));
}

}  // namespace tab_browse_peers_test
