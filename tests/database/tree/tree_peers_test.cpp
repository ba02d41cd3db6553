// The schema tree against real servers and files through the core: the catalog texts and the
// engine descriptions' statements, expanded the way the rail expands them.
#include "../PeerSessions.h"
#include "../SessionAwait.h"
#include "database/session/SqlSession.h"
#include "database/tree/DatabaseTree.h"
#include "support/Peers.h"

#include <QFile>
#include <QTemporaryDir>
#include <duckdb.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace tree_peers_test {

using orveltest::await;
using orveltest::ScratchDatabase;
using orveltest::waitUntil;
constexpr auto openSession = orveltest::openSessionOrFail;
constexpr auto exec = orveltest::execOrFail;
using Session = std::shared_ptr<const SQLSession>;

// Starts the load and waits for it to end, then hands the same node back so calls can be nested.
// The checks are non-fatal, so a failed load still returns the node and the caller's title
// comparison reports too.
DBNode* expand(DatabaseTree& tree, DBNode* node) {
    tree.loadChildrenIfNeeded(node);
    // Both conditions matter: a load runs in the background, and one that fails also ends with a
    // children list, an empty one. The wait therefore ends on failure as well, and the next check
    // tells a failure from an empty result.
    EXPECT_TRUE(waitUntil([&] { return node->children().has_value() && !node->isLoading(); }));
    EXPECT_FALSE(node->loadError()) << node->title().toStdString() << ": "
                                    << node->loadError().value_or("").toStdString();
    return node;
}

// A node whose children were not loaded gives the same empty list as one that was loaded and has
// none.
QStringList titles(const DBNode* node) {
    QStringList out;
    for (const DBNode* n : node->children().value_or(QList<DBNode*>{})) out << n->title();
    return out;
}

// Searches only children that are already present and loads nothing, so the parent has to be
// expanded first. The match is on the exact title; a miss records a failure that lists the titles
// found and returns null.
DBNode* child(const DBNode* node, const QString& title) {
    for (DBNode* n : node->children().value_or(QList<DBNode*>{}))
        if (n->title() == title) return n;
    ADD_FAILURE() << "no " << title.toStdString() << " under " << node->title().toStdString() << ": "
                  << titles(node).join(", ").toStdString();
    return nullptr;
}

TEST(TreeOnServers, PostgreSQL) {
    const ScratchDatabase scratch(SQLEngine::postgres, "postgres", QStringLiteral("orvel_tree"), "require");
    ASSERT_TRUE(scratch.db);
    // These are references into scratch, which is declared before the tree and so is destroyed
    // after it.
    const Session& db = scratch.db;
    const QString& name = scratch.name;
    // The order counts: the schema comes before its table, and the trigger function before the
    // trigger that calls it. The apostrophe in the table name has to survive each later statement
    // that looks the table up by name.
    scratch.run({
        "CREATE SCHEMA sales",
        "CREATE TABLE public.items (id int PRIMARY KEY)",
        "CREATE TABLE sales.\"o'clock\" (id integer NOT NULL, note varchar(20))",
        "CREATE INDEX o_idx ON sales.\"o'clock\" (id, note)",
        "CREATE FUNCTION public.touch() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$",
        "CREATE TRIGGER o_trg BEFORE INSERT ON sales.\"o'clock\" FOR EACH ROW EXECUTE FUNCTION public.touch()",
        "CREATE VIEW public.v_items AS SELECT id FROM public.items",
        "CREATE PROCEDURE public.p_noop() LANGUAGE sql AS $$SELECT 1$$",
        "CREATE AGGREGATE public.agg_sum(int) (SFUNC = int4pl, STYPE = int)",
    });

    // Without a root title of its own the tree shows the database name, as the first check
    // expects.
    DatabaseTree tree(SQLEngine::postgres, db, name, std::nullopt);
    tree.buildRoots();
    DBNode* root = tree.roots().front();
    EXPECT_EQ(root->title(), name);
    // The four sections are there straight after buildRoots, before any of them is expanded.
    EXPECT_EQ(titles(root), (QStringList{"Tables", "Views", "Stored Procedures", "Functions"}));
    EXPECT_EQ(titles(expand(tree, child(root, "Tables"))), (QStringList{"public.items", "sales.o'clock"}));
    EXPECT_EQ(titles(expand(tree, child(root, "Views"))), QStringList{"public.v_items"});
    EXPECT_EQ(titles(expand(tree, child(root, "Stored Procedures"))), QStringList{"public.p_noop"});
    // The aggregate and the trigger function both belong here, while p_noop is listed under the
    // procedures alone.
    EXPECT_EQ(titles(expand(tree, child(root, "Functions"))), (QStringList{"public.agg_sum", "public.touch"}));
    // Finding the table works because Tables was expanded a few lines above; child itself would
    // not load it.
    DBNode* table = expand(tree, child(child(root, "Tables"), "sales.o'clock"));
    EXPECT_EQ(titles(table), (QStringList{"id", "note", "Indexes", "Triggers"}));
    // Columns come before the folders, so position 1 is note. Its type was declared as varchar(20)
    // and is expected in the server's own long spelling.
    EXPECT_EQ(table->children()->at(1)->detail(), QStringLiteral("character varying(20)"));
    EXPECT_EQ(titles(expand(tree, child(table, "Indexes"))), QStringList{"o_idx"});
    EXPECT_EQ(titles(expand(tree, child(table, "Triggers"))), QStringList{"o_trg"});
}

TEST(TreeOnServers, MariaDB) {
    const ScratchDatabase scratch(SQLEngine::mysql, "mariadb", QStringLiteral("orvel_tree"), "require");
    ASSERT_TRUE(scratch.db);
    const Session& db = scratch.db;
    const QString& name = scratch.name;
    // In the C++ literal the last table's name is odd\'name, with both a backslash and an
    // apostrophe. The two characters need different handling inside a MySQL string literal.
    scratch.run({
        "CREATE TABLE orders (a INT, b INT, KEY ab (a, b))",
        "CREATE TRIGGER orders_trg BEFORE INSERT ON orders FOR EACH ROW SET NEW.a = NEW.a",
        "CREATE TABLE `odd\\'name` (x INT, y TEXT)",
    });

    DatabaseTree tree(SQLEngine::mysql, db, name, std::nullopt);
    tree.buildRoots();
    DBNode* tables = expand(tree, child(tree.roots().front(), "Tables"));
    // Titles carry no schema prefix here, unlike on PostgreSQL.
    EXPECT_EQ(titles(tables), (QStringList{"odd\\'name", "orders"}));
    DBNode* orders = expand(tree, child(tables, "orders"));
    EXPECT_EQ(titles(orders), (QStringList{"a", "b", "Indexes", "Triggers"}));
    // The key covers two columns but has to appear as one node, not one for each column.
    EXPECT_EQ(titles(expand(tree, child(orders, "Indexes"))), QStringList{"ab"});
    EXPECT_EQ(titles(expand(tree, child(orders, "Triggers"))), QStringList{"orders_trg"});
    // Getting x and y back shows that the odd name reached the column lookup intact. The folders
    // are listed although this table has no index or trigger.
    EXPECT_EQ(titles(expand(tree, child(tables, "odd\\'name"))), (QStringList{"x", "y", "Indexes", "Triggers"}));
}

TEST(TreeOnServers, SQLiteAndDuckDBFiles) {
    QTemporaryDir dir;
    struct Case {
        SQLEngine engine;
        QString file;
        QStringList folders;
        QStringList triggers;
    };
    // DuckDB gets no Triggers folder, and its empty triggers list makes the loop skip both
    // creating and expanding one.
    const Case cases[] = {
        {SQLEngine::sqlite, "app.db", {"Indexes", "Foreign Keys", "Triggers"}, {"c_trg"}},
        {SQLEngine::duckdb, "warehouse.duckdb", {"Indexes", "Foreign Keys"}, {}},
    };
    for (const Case& c : cases) {
        SQLEngine::ConnectParams p;
        p.host = dir.filePath(c.file);
        // The core opens only an existing file.
        if (c.engine == SQLEngine::sqlite) QFile(p.host).open(QIODevice::WriteOnly);
        if (c.engine == SQLEngine::duckdb) {
            // Neither opens a new file: an empty DuckDB database made by the library itself.
            const QByteArray path = p.host.toUtf8();
            duckdb_database raw = nullptr;
            ASSERT_EQ(duckdb_open(path.constData(), &raw), DuckDBSuccess);
            // Closing releases the file before the session below opens it.
            duckdb_close(&raw);
        }
        const Session s = openSession(c.engine, p);
        ASSERT_TRUE(s);
        // The parent table has to exist before the child that references it.
        exec(s, "CREATE TABLE parent (id INTEGER PRIMARY KEY)");
        exec(s, "CREATE TABLE child (id INTEGER, pid INTEGER REFERENCES parent(id))");
        exec(s, "CREATE INDEX c_idx ON child (pid)");
        exec(s, "CREATE VIEW v_child AS SELECT id FROM child");
        if (c.engine == SQLEngine::sqlite) exec(s, "CREATE TRIGGER c_trg AFTER INSERT ON child BEGIN SELECT 1; END");

        // The database in use is "main", but the file name is passed as the root title and is what
        // the root shows.
        DatabaseTree tree(c.engine, s, "main", c.file);
        tree.buildRoots();
        DBNode* root = tree.roots().front();
        EXPECT_EQ(root->title(), c.file);
        EXPECT_EQ(titles(root), (QStringList{"Tables", "Views"}));
        DBNode* tables = expand(tree, child(root, "Tables"));
        // Asks only for the one table, since parent is listed beside it.
        EXPECT_TRUE(titles(tables).contains("child"));
        EXPECT_EQ(titles(expand(tree, child(root, "Views"))), QStringList{"v_child"});
        DBNode* table = expand(tree, child(tables, "child"));
        EXPECT_EQ(titles(table), QStringList({"id", "pid"}) + c.folders);
        EXPECT_TRUE(titles(expand(tree, child(table, "Indexes"))).contains("c_idx"));
        // Checks the count and not the title, so the wording of a foreign key node is left open.
        EXPECT_EQ(expand(tree, child(table, "Foreign Keys"))->children()->size(), 1);
        if (!c.triggers.isEmpty()) {
            EXPECT_EQ(titles(expand(tree, child(table, "Triggers"))), c.triggers);
        }
        // Closed within its own round, so each file is released before the temporary directory is
        // removed at the end of the test.
        s->close();
    }
}

TEST(TreeOnServers, ClickHouse) {
    const ScratchDatabase scratch(SQLEngine::clickhouse, "clickhouse", QStringLiteral("orvel_tree"), "disable");
    ASSERT_TRUE(scratch.db);
    const Session& db = scratch.db;
    const QString& name = scratch.name;
    scratch.run({"CREATE TABLE orders (a UInt32, b String) ENGINE = MergeTree ORDER BY a",
                 "CREATE TABLE items (id UInt32) ENGINE = MergeTree ORDER BY id"});

    DatabaseTree tree(SQLEngine::clickhouse, db, name, std::nullopt);
    tree.buildRoots();
    DBNode* root = tree.roots().front();
    // ClickHouse has no Stored Procedures section, and below a table only the Indexes folder
    // follows the columns.
    EXPECT_EQ(titles(root), (QStringList{"Tables", "Views", "Functions"}));
    DBNode* tables = expand(tree, child(root, "Tables"));
    EXPECT_TRUE(titles(tables).contains("orders") && titles(tables).contains("items"))
        << titles(tables).join(",").toStdString();
    // The connection's description reads the columns in a form 18.16 answers too.
    EXPECT_EQ(titles(expand(tree, child(tables, "orders"))), (QStringList{"a", "b", "Indexes"}));
}

}  // namespace tree_peers_test
