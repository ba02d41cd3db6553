// Structure changes of a database tab against real servers: the statements each engine writes
// run on the postgres and mariadb peers and on a SQLite file, queued, confirmed and reloaded
// through the tab; a run that fails part-way, an open transaction and the extra lists.
#include "PeerSessions.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/tree/DBNode.h"
#include "library/records/Connection.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace structure_peers_test {

namespace {

using orveltest::await;
using orveltest::waitUntil;
using Model = DatabaseTabModel;
using Extra = DatabaseTab::StructureExtra;
using Session = std::shared_ptr<const SQLSession>;

constexpr auto openSession = orveltest::openSessionOrFail;
constexpr auto exec = orveltest::execOrFail;

// A query that fails or times out gives an empty list, just like one that finds no rows. Comparing
// the result with a non-empty list therefore catches both, while an expected empty list would
// prove nothing.
QStringList firstColumn(const Session& s, const QString& sql) {
    QStringList out;
    const auto r = await(s->catalogQuery(sql));
    if (r && r->rows)
        for (const auto& row : *r->rows) out << SQLQueryResult::cellText(row, 0);
    return out;
}

// A database of the test's own: a fresh one on a server peer, or a new SQLite file.
struct OwnDatabase {
    // The constructor can end with db null, when a session could not be opened, so each test
    // asserts own.db before it uses it.
    SQLEngine engine;
    // Stays empty for SQLite, where the file in dir is the database.
    QString name;
    // Created for every engine but filled only for SQLite. Members are destroyed in reverse order,
    // so declaring it above the sessions lets both pointers go before the directory is removed
    // from disk.
    QTemporaryDir dir;
    // admin is connected outside the test's database, because a server does not drop the database
    // a session is connected to. It stays null for SQLite, and the destructor takes a null admin
    // to mean there is nothing to drop.
    Session admin, db;

    // The peer is read only on the server path, so the SQLite cases can pass nullptr.
    OwnDatabase(SQLEngine e, const char* peer) : engine(e) {
        if (engine == SQLEngine::sqlite) {
            SQLEngine::ConnectParams p;
            p.host = dir.filePath(QStringLiteral("structure.db"));
            // The unnamed QFile is closed at the end of this statement and leaves a zero-length
            // file behind, which SQLite accepts as an empty database.
            QFile(p.host).open(QIODevice::WriteOnly);
            db = openSession(engine, p);
            return;
        }
        // The process id keeps test programs running at the same time on one machine from sharing
        // a database. Within one process the name repeats, so two of these objects must not be
        // alive on the same peer at once: the second would drop the first one's database.
        name = QStringLiteral("orvel_structure_%1").arg(getpid());
        admin = openSession(engine, orveltest::peerConnectParams(peer));
        if (!admin) return;
        // Process ids are reused, so a database of this name may be left from a run that ended
        // before its destructor. Without the drop, CREATE DATABASE would fail on it.
        exec(admin, QStringLiteral("DROP DATABASE IF EXISTS ") + name);
        exec(admin, QStringLiteral("CREATE DATABASE ") + name);
        db = openSession(engine, orveltest::peerConnectParams(peer, name));
    }
    ~OwnDatabase() {
        // The test's session has to go first, since postgres refuses to drop a database that
        // others are still connected to.
        if (db) db->close();
        if (!admin) return;
        // Closing may still be under way when close() returns, so the drop is repeated until the
        // server accepts it. IF EXISTS makes a repeat harmless, and admin is closed only once the
        // attempts are over.
        waitUntil(
            [&] {
                const auto r = await(admin->query(QStringLiteral("DROP DATABASE IF EXISTS ") + name));
                return r && !r->error;
            },
            30000);
        admin->close();
    }
};

// A tab on the session with the table selected in structure mode.
struct Tab {
    // Members are initialised in the order they are declared: the model is built from the
    // connection and the metadata from the model, so these three lines must keep their order.
    // Tests also change the connection later, for instance its access mode, and expect the model
    // to follow.
    Connection connection;
    Model model;
    // Never deleted here; the constructor creates it with the model as its argument. Tests read it
    // directly to see whether the schema was read again after a change.
    SchemaMetadata* metadata;

    // The connection's name, "shop", comes back in the read-only message that the tests compare
    // word for word, so changing it here breaks them.
    Tab(SQLEngine engine, const Session& session, const QString& schema, const QString& table)
        : connection(QUuid::createUuid(), QStringLiteral("shop"), QString(), engine.kind(), false, QString(), nullptr,
                     nullptr),
          model(connection),
          metadata(new SchemaMetadata(&model)) {
        model.connectionState().setSession(session);
        model.connectionState().setMetadata(metadata);
        // With a null session nothing is loaded, yet the tab can still queue changes. The tests
        // that look only at summaries, statements and refusals rely on this and need no server.
        if (session) {
            metadata->load(session, engine.spec());
            // EXPECT and not ASSERT, because a fatal gtest assertion returns from its function and
            // cannot be used in a constructor. The wait comes before select() so that lists built
            // from the metadata, such as the foreign keys, are available as soon as a table is
            // shown.
            EXPECT_TRUE(waitUntil([&] { return metadata->isLoaded(); }));
        }
        select(schema, table);
    }
    // Can be called again to move the same tab to another table. An empty schema becomes no schema
    // at all, which is how the mysql and SQLite cases name their tables.
    void select(const QString& schema, const QString& table) {
        auto* node =
            new DBNode(table, std::nullopt, DBNodeKind::of(DBNodeKind::table),
                       DBNodeContext{std::nullopt, schema.isEmpty() ? std::nullopt : std::optional(schema), table},
                       std::nullopt, &model);
        // loadDetail() works on the current selection and mode, so both are set before it is
        // called.
        model.setSelectedNode(node);
        model.setMode(DatabaseTab::DetailMode::structure);
        model.loadDetail();
    }
    // The key under which the columns are cached: "public.orders" for a table with a schema, plain
    // "orders" without one. It needs a selected node, which the constructor provides.
    QString path() const { return *model.objectPathOf(model.selectedNode()); }

    // Confirms the queue and waits for the run and the reload of the columns.
    void apply() {
        // Follows the order of the pane: review turns the queue into a request, the request is
        // taken, the confirmation is cleared, then the run starts. The ASSERTs leave only this
        // function, so after a failure here the calling test still goes on to its next line.
        model.structure().reviewPendingDDL();
        ASSERT_TRUE(model.structure().ddlConfirm());
        // Taken as a copy, because the next line empties the optional that holds it.
        const DatabaseTab::DDLRequest request = *model.structure().ddlConfirm();
        model.structure().setDdlConfirm(std::nullopt);
        model.structure().runDDL(request);
        ASSERT_TRUE(waitUntil([&] { return !model.structure().runningDDL(); }));
        // Checked only after the run has ended, since the error is a result of the run. On failure
        // the server's own text goes into the test output.
        ASSERT_FALSE(model.structure().ddlError()) << model.structure().ddlError()->toStdString();
        ASSERT_TRUE(waitUntil([&] { return model.structure().columnsByObject().contains(path()); }));
    }
    // Matches the exact name, case included. Columns that are not loaded look the same as a
    // missing column, as value() then gives an empty list, so a check that a column is gone means
    // something only after the columns have been waited for.
    std::optional<SQLColumn> column(const QString& name) const {
        for (const SQLColumn& c : model.structure().columnsByObject().value(path()))
            if (c.name == name) return c;
        return std::nullopt;
    }
    // The row of the extra list whose first cell is `name`, once the list is loaded; -1 without.
    int extraRow(Extra extra, const QString& name) {
        // Selects the list as well as loading it, and dropExtra() depends on that, because the
        // drop acts on the list that is currently selected.
        model.structure().setStructureExtra(extra);
        model.structure().loadStructureExtra(extra);
        // A list that never arrives gives -2 and not -1. A test that expects -1 for a dropped
        // object therefore fails on a timeout instead of taking the missing list for a missing
        // row.
        if (!waitUntil([&] { return model.structure().structureExtraResult(extra).has_value(); })) return -2;
        const auto result = model.structure().structureExtraResult(extra);
        EXPECT_FALSE(result->error) << result->error.value_or(QString()).toStdString();
        if (!result->rows) return -1;
        for (size_t i = 0; i < result->rows->size(); ++i)
            if (SQLQueryResult::cellText((*result->rows)[i], 0) == name) return static_cast<int>(i);
        return -1;
    }
    // Needs an empty queue, as it expects exactly one pending change after the drop. The row
    // number is valid only for the list extraRow() has just read, so nothing may reload that list
    // between the lookup and the drop.
    void dropExtra(Extra extra, const QString& name) {
        const int row = extraRow(extra, name);
        ASSERT_GE(row, 0) << name.toStdString();
        model.structure().setStructureExtraSelectedRow(row);
        model.structure().dropSelectedExtra();
        ASSERT_EQ(model.structure().pendingDDLOps().size(), 1);
        EXPECT_EQ(model.structure().pendingDDLOps()[0].summary, QStringLiteral("Drop ") + name);
        apply();
    }
};

// What differs between engines in changeEverything(). An empty schema means the engine's tables
// are named without one, and peer may be null for SQLite. The setup must create users, orders with
// exactly three columns, and a trigger orders_trg.
struct EngineCase {
    SQLEngine engine;
    const char* peer;
    QString schema;
    QStringList setup;
    // Serves both as the target handed to addForeignKey() and as the start of the text expected in
    // the References cell, so it has to be written the way the pane shows it.
    QString usersPath;
};

// Every kind of change the pane offers, run on the engine and read back through the tab.
void changeEverything(const EngineCase& c) {
    // Puts the engine's name into each failure message below, as the same lines run for several
    // engines.
    SCOPED_TRACE(c.engine.rawValue().toStdString());
    OwnDatabase own(c.engine, c.peer);
    ASSERT_TRUE(own.db);
    // Runs before the tab exists, because the tab's constructor reads the schema and must find
    // these tables in it.
    for (const QString& sql : c.setup) exec(own.db, sql);
    Tab tab(c.engine, own.db, c.schema, QStringLiteral("orders"));
    Model& m = tab.model;
    ASSERT_TRUE(waitUntil([&] { return m.structure().columnsByObject().contains(tab.path()); }));

    // Adds a column that refuses null and has a default of 0. The edit further down can then show
    // that both are given up on the engines that allow it.
    m.structure().addColumn(QStringLiteral("qty"), QStringLiteral("int"), false, QStringLiteral("0"));
    ASSERT_EQ(m.structure().pendingDDLOps().size(), 1);
    EXPECT_EQ(m.structure().pendingDDLOps()[0].summary, QStringLiteral("Add qty"));
    tab.apply();
    const auto qty = tab.column(QStringLiteral("qty"));
    ASSERT_TRUE(qty);
    EXPECT_FALSE(qty->nullable);

    // SQLite renames only; the others also widen the type and drop the constraint and default.
    m.structure().setEditingColumn(qty);
    // Handing back the loaded type, nullability and default leaves the name as the only
    // difference, and a rename is something SQLite can do in place.
    if (c.engine == SQLEngine::sqlite)
        m.structure().editColumn(QStringLiteral("quantity"), qty->type, qty->nullable, qty->defaultValue);
    else
        m.structure().editColumn(QStringLiteral("quantity"), QStringLiteral("bigint"), true, QString());
    ASSERT_EQ(m.structure().pendingDDLOps().size(), 1);
    EXPECT_EQ(m.structure().pendingDDLOps()[0].summary, QStringLiteral("Edit qty"));
    tab.apply();
    const auto quantity = tab.column(QStringLiteral("quantity"));
    ASSERT_TRUE(quantity);
    EXPECT_FALSE(tab.column(QStringLiteral("qty")));
    if (c.engine != SQLEngine::sqlite) {
        // Looks for the word inside the type because MariaDB may report a display width with it,
        // as in bigint(20).
        EXPECT_TRUE(quantity->type.contains(QLatin1String("bigint"))) << quantity->type.toStdString();
        EXPECT_TRUE(quantity->nullable);
    }

    // The column text is split at commas and blank pieces are dropped, so "note, ,user_id," stands
    // for two columns, note and user_id.
    m.structure().addIndex(QStringLiteral("orders_note_i"), QStringLiteral("note, ,user_id,"), false);
    tab.apply();
    EXPECT_GE(tab.extraRow(Extra::indexes, QStringLiteral("orders_note_i")), 0);
    tab.dropExtra(Extra::indexes, QStringLiteral("orders_note_i"));
    EXPECT_EQ(tab.extraRow(Extra::indexes, QStringLiteral("orders_note_i")), -1);

    // SQLite has no ALTER TABLE form that adds a foreign key to an existing table. The request
    // must end in an error at once and leave the queue empty, or the next apply() would pick it
    // up.
    if (c.engine == SQLEngine::sqlite) {
        m.structure().addForeignKey(QStringLiteral("orders_user_fk"), QStringLiteral("user_id"), c.usersPath,
                                    QStringLiteral("id"));
        EXPECT_EQ(m.structure().ddlError(), QStringLiteral("Foreign key creation isn't supported on this engine."));
        EXPECT_TRUE(m.structure().pendingDDLOps().isEmpty());
    } else {
        m.structure().addForeignKey(QStringLiteral("orders_user_fk"), QStringLiteral("user_id"), c.usersPath,
                                    QStringLiteral("id"));
        EXPECT_EQ(m.structure().pendingDDLOps()[0].summary, QStringLiteral("Add FK orders_user_fk"));
        tab.apply();
        // The list comes from the metadata, which reloads after the change.
        EXPECT_TRUE(waitUntil([&] { return tab.extraRow(Extra::foreignKeys, QStringLiteral("orders_user_fk")) >= 0; }));
        const auto keys = m.structure().structureExtraResult(Extra::foreignKeys);
        ASSERT_TRUE(keys && keys->rows && !keys->rows->empty());
        // The first row is enough, as orders has no other foreign key. For postgres the expected
        // cell is "public.users (id)".
        EXPECT_EQ(SQLQueryResult::cellText(keys->rows->front(), 2), c.usersPath + QStringLiteral(" (id)"));
        tab.dropExtra(Extra::foreignKeys, QStringLiteral("orders_user_fk"));
        // Polls because the old list can still be shown until the metadata has been read again;
        // each attempt loads the list anew through extraRow().
        EXPECT_TRUE(
            waitUntil([&] { return tab.extraRow(Extra::foreignKeys, QStringLiteral("orders_user_fk")) == -1; }));
    }

    EXPECT_GE(tab.extraRow(Extra::triggers, QStringLiteral("orders_trg")), 0);
    tab.dropExtra(Extra::triggers, QStringLiteral("orders_trg"));
    EXPECT_EQ(tab.extraRow(Extra::triggers, QStringLiteral("orders_trg")), -1);

    // Columns are chosen by name, and queueing the drop clears the choice, so the same columns
    // cannot be queued twice by repeating the command.
    m.structure().setStructureSelection({QStringLiteral("quantity")});
    m.structure().dropSelectedColumns();
    EXPECT_TRUE(m.structure().structureSelection().isEmpty());
    tab.apply();
    EXPECT_FALSE(tab.column(QStringLiteral("quantity")));
    // The metadata followed every change.
    EXPECT_TRUE(waitUntil([&] {
        const auto table = tab.metadata->exactTable(c.schema, QStringLiteral("orders"));
        // Three columns are id, user_id and note: qty was added, renamed to quantity and then
        // dropped, which leaves the table as the setup made it.
        return table && table->columns.size() == 3;
    }));
}

// The three cases run one after the other, and each drops its own database before the next begins.
// That lets the postgres and mariadb cases use the same database name on their separate servers.
TEST(StructureChangesOnServers, EveryChangeRunsAndReloads) {
    // A postgres trigger has to call a function, hence one setup statement more than on the other
    // engines.
    changeEverything({SQLEngine::postgres,
                      "postgres",
                      QStringLiteral("public"),
                      {QStringLiteral("CREATE TABLE users (id int PRIMARY KEY, name varchar(40))"),
                       QStringLiteral("CREATE TABLE orders (id int PRIMARY KEY, user_id int, note varchar(40))"),
                       QStringLiteral("CREATE FUNCTION orders_touch() RETURNS trigger LANGUAGE plpgsql AS "
                                      "'BEGIN RETURN NEW; END'"),
                       QStringLiteral("CREATE TRIGGER orders_trg BEFORE INSERT ON orders FOR EACH ROW EXECUTE "
                                      "FUNCTION orders_touch()")},
                      QStringLiteral("public.users")});
    // MariaDB runs through the mysql engine value. InnoDB is named outright because the foreign
    // key step needs a storage engine that keeps such keys, whatever the server's default is. The
    // trigger assigns note to itself and so changes no data.
    changeEverything({SQLEngine::mysql,
                      "mariadb",
                      QString(),
                      {QStringLiteral("CREATE TABLE users (id int PRIMARY KEY, name varchar(40)) ENGINE=InnoDB"),
                       QStringLiteral("CREATE TABLE orders (id int PRIMARY KEY, user_id int, note varchar(40)) "
                                      "ENGINE=InnoDB"),
                       QStringLiteral("CREATE TRIGGER orders_trg BEFORE INSERT ON orders FOR EACH ROW SET NEW.note "
                                      "= NEW.note")},
                      QStringLiteral("users")});
    changeEverything({SQLEngine::sqlite,
                      nullptr,
                      QString(),
                      {QStringLiteral("CREATE TABLE users (id int PRIMARY KEY, name varchar(40))"),
                       QStringLiteral("CREATE TABLE orders (id int PRIMARY KEY, user_id int, note varchar(40))"),
                       QStringLiteral("CREATE TRIGGER orders_trg AFTER INSERT ON orders BEGIN SELECT 1; END")},
                      QStringLiteral("users")});
}

// Same-named objects in two schemas: the one dropped is the selected table's.
TEST(StructureChangesOnServers, DropIndexStaysInTheTablesSchema) {
    OwnDatabase own(SQLEngine::postgres, "postgres");
    // The statements below would fail on a null session, so the test stops here if no database
    // could be made.
    ASSERT_TRUE(own.db);
    for (const char* sql : {"CREATE SCHEMA sales", "CREATE TABLE public.t (a int)", "CREATE TABLE sales.t (a int)",
                            "CREATE INDEX i ON public.t (a)", "CREATE INDEX i ON sales.t (a)"})
        exec(own.db, QString::fromUtf8(sql));
    Tab tab(SQLEngine::postgres, own.db, QStringLiteral("sales"), QStringLiteral("t"));
    tab.dropExtra(Extra::indexes, QStringLiteral("i"));
    EXPECT_EQ(tab.model.structure().ddlError(), std::nullopt);
    // An unqualified DROP INDEX i would follow the search path, which by default leads to public.
    // Finding only the public index left shows that the statement named the schema sales. The
    // answer is read straight from the catalog and not from the tab's lists.
    EXPECT_EQ(firstColumn(own.db, QStringLiteral("SELECT schemaname FROM pg_indexes WHERE indexname = 'i'")),
              QStringList{QStringLiteral("public")});
}

// A table whose name holds a dot beside the table named by what follows the dot: the pane
// shows the selected table's own columns, indexes and keys, and a drop names it whole.
TEST(StructureChangesOnServers, DottedNamesStayWhole) {
    struct Case {
        SQLEngine engine;
        const char* peer;
        QString schema;
        QString quoted;  // the dotted table, quoted for the engine
    };
    // Cutting the path public.dot.ted at its last dot would give the table ted, which is why a
    // real ted is created beside it with different columns, its own index and a foreign key.
    const Case cases[] = {
        {SQLEngine::postgres, "postgres", QStringLiteral("public"), QStringLiteral("\"dot.ted\"")},
        {SQLEngine::mysql, "mariadb", QString(), QStringLiteral("`dot.ted`")},
        {SQLEngine::sqlite, nullptr, QString(), QStringLiteral("\"dot.ted\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine.rawValue().toStdString());
        OwnDatabase own(c.engine, c.peer);
        ASSERT_TRUE(own.db);
        for (const QString& sql :
             {QStringLiteral("CREATE TABLE parent (id int PRIMARY KEY)"),
              QStringLiteral("CREATE TABLE ted (a int, p int, FOREIGN KEY (p) REFERENCES parent (id))"),
              QStringLiteral("CREATE INDEX idx_only_on_ted ON ted (a)"),
              QStringLiteral("CREATE TABLE %1 (x int, y int)").arg(c.quoted),
              QStringLiteral("CREATE INDEX idx_dotted ON %1 (y)").arg(c.quoted)})
            exec(own.db, sql);
        Tab tab(c.engine, own.db, c.schema, QStringLiteral("dot.ted"));
        ASSERT_TRUE(waitUntil([&] { return tab.model.structure().columnsByObject().contains(tab.path()); }));
        QStringList names;
        for (const SQLColumn& column : tab.model.structure().columnsByObject().value(tab.path())) names << column.name;
        // x and y belong to the dotted table alone; a and p here would mean that ted was read
        // instead.
        EXPECT_EQ(names, (QStringList{"x", "y"}));
        EXPECT_EQ(tab.extraRow(Extra::indexes, QStringLiteral("idx_only_on_ted")), -1);
        EXPECT_GE(tab.extraRow(Extra::indexes, QStringLiteral("idx_dotted")), 0);
        tab.model.structure().setStructureExtra(Extra::foreignKeys);
        tab.model.structure().loadStructureExtra(Extra::foreignKeys);
        // Read without waiting: this list is built from the metadata, which the tab's constructor
        // has already loaded.
        const auto keys = tab.model.structure().structureExtraResult(Extra::foreignKeys);
        ASSERT_TRUE(keys);
        EXPECT_TRUE(!keys->rows || keys->rows->empty()) << "ted's key is not the dotted table's";
        EXPECT_TRUE(tab.model.foreignKeyTargets().isEmpty()) << "nor are its values links";
        tab.dropExtra(Extra::indexes, QStringLiteral("idx_dotted"));
        EXPECT_EQ(tab.model.structure().ddlError(), std::nullopt);
        EXPECT_EQ(tab.extraRow(Extra::indexes, QStringLiteral("idx_dotted")), -1);
    }
}

// Schema a with table b.c and schema a.b with table c show under one path, a.b.c: each shows
// its own columns, never the other's kept under that path.
TEST(StructureOnServers, TablesThatShareAPathShowTheirOwnColumns) {
    OwnDatabase own(SQLEngine::postgres, "postgres");
    ASSERT_TRUE(own.db);
    exec(own.db, QStringLiteral("CREATE SCHEMA a"));
    exec(own.db, QStringLiteral("CREATE SCHEMA \"a.b\""));
    exec(own.db, QStringLiteral("CREATE TABLE a.\"b.c\" (in_a int)"));
    exec(own.db, QStringLiteral("CREATE TABLE \"a.b\".c (in_ab int)"));
    Tab tab(SQLEngine::postgres, own.db, QStringLiteral("a"), QStringLiteral("b.c"));
    // Asks for the path on each call, so the same lambda follows the tab from one selection to the
    // next.
    const auto names = [&] {
        QStringList out;
        for (const SQLColumn& c : tab.model.structure().columnsByObject().value(tab.path())) out << c.name;
        return out;
    };
    // Waits for the exact names and not just for an entry under the path. Since both tables are
    // cached as a.b.c, contains() would already be satisfied by the other table's columns.
    ASSERT_TRUE(waitUntil([&] { return names() == QStringList{QStringLiteral("in_a")}; }))
        << names().join(u',').toStdString();
    tab.select(QStringLiteral("a.b"), QStringLiteral("c"));
    EXPECT_EQ(tab.path(), QStringLiteral("a.b.c"));
    EXPECT_TRUE(waitUntil([&] { return names() == QStringList{QStringLiteral("in_ab")}; }))
        << names().join(u',').toStdString();
    // Going back is the third half of the check: the path now holds in_ab from the other table,
    // and it has to be replaced by in_a again.
    tab.select(QStringLiteral("a"), QStringLiteral("b.c"));
    EXPECT_TRUE(waitUntil([&] { return names() == QStringList{QStringLiteral("in_a")}; }))
        << names().join(u',').toStdString();
}

// MODIFY restates the column: the counter of an auto_increment key survives a rename and a
// wider type.
TEST(StructureChangesOnServers, MariaDbEditKeepsAutoIncrement) {
    OwnDatabase own(SQLEngine::mysql, "mariadb");
    ASSERT_TRUE(own.db);
    exec(own.db, QStringLiteral("CREATE TABLE items (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, name text)"));
    Tab tab(SQLEngine::mysql, own.db, QString(), QStringLiteral("items"));
    ASSERT_TRUE(waitUntil([&] { return tab.column(QStringLiteral("id")).has_value(); }));
    // The edit starts from the column as loaded, extra text included, and only the name and the
    // type are changed afterwards.
    tab.model.structure().setEditingColumn(tab.column(QStringLiteral("id")));
    tab.model.structure().editColumn(QStringLiteral("item_id"), QStringLiteral("bigint"), false, QString());
    tab.apply();
    const auto id = tab.column(QStringLiteral("item_id"));
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->extra.contains(QLatin1String("auto_increment"))) << id->extra.toStdString();
    // Leaves item_id out, so the server itself has to supply the key.
    exec(own.db, QStringLiteral("INSERT INTO items (name) VALUES ('a')"));
}

// A run that stops part-way: what ran stays applied and leaves the queue, the failing change
// keeps its statements from the failing one on, and the pane shows the new structure.
TEST(StructureChangesOnServers, FailedRunKeepsOnlyWhatDidNotRun) {
    OwnDatabase own(SQLEngine::postgres, "postgres");
    ASSERT_TRUE(own.db);
    exec(own.db, QStringLiteral("CREATE TABLE users (id int PRIMARY KEY)"));
    Tab tab(SQLEngine::postgres, own.db, QStringLiteral("public"), QStringLiteral("users"));
    Model& m = tab.model;
    ASSERT_TRUE(waitUntil([&] { return m.structure().columnsByObject().contains(QStringLiteral("public.users")); }));
    const QString add = QStringLiteral("ALTER TABLE public.users ADD COLUMN ");
    // The three changes run in order. "one" adds a, "two" adds b and then fails on adding a again,
    // so its c and the d of "three" are never reached. The table ends with id, a and b.
    m.structure().queueDDL(QStringLiteral("one"), {add + QStringLiteral("a int")});
    m.structure().queueDDL(QStringLiteral("two"), {add + QStringLiteral("b int"), add + QStringLiteral("a int"),
                                                   add + QStringLiteral("c int")});
    m.structure().queueDDL(QStringLiteral("three"), {add + QStringLiteral("d int")});
    m.structure().reviewPendingDDL();
    ASSERT_TRUE(m.structure().ddlConfirm());
    EXPECT_EQ(m.structure().ddlConfirm()->title, QStringLiteral("Apply 3 structure changes to public.users?"));
    const DatabaseTab::DDLRequest request = *m.structure().ddlConfirm();
    m.structure().setDdlConfirm(std::nullopt);
    m.structure().runDDL(request);
    ASSERT_TRUE(waitUntil([&] { return !m.structure().runningDDL(); }));
    ASSERT_TRUE(m.structure().ddlError());
    EXPECT_TRUE(m.structure().ddlError()->contains(QLatin1String("already exists")))
        << m.structure().ddlError()->toStdString();
    // "one" is gone because it ran in full. "two" loses only its first statement, so sending the
    // queue again would not add b twice.
    ASSERT_EQ(m.structure().pendingDDLOps().size(), 2);
    EXPECT_EQ(m.structure().pendingDDLOps()[0].summary, QStringLiteral("two"));
    EXPECT_EQ(m.structure().pendingDDLOps()[0].statements,
              (QStringList{add + QStringLiteral("a int"), add + QStringLiteral("c int")}));
    EXPECT_EQ(m.structure().pendingDDLOps()[1].statements, QStringList{add + QStringLiteral("d int")});
    // Columns, extras and metadata read again.
    ASSERT_TRUE(waitUntil([&] { return tab.column(QStringLiteral("b")).has_value(); }));
    EXPECT_TRUE(tab.column(QStringLiteral("a")));
    EXPECT_FALSE(tab.column(QStringLiteral("c")));
    EXPECT_TRUE(waitUntil([&] {
        const auto t = tab.metadata->exactTable(QStringLiteral("public"), QStringLiteral("users"));
        return t && t->columns.size() == 3;
    }));
    EXPECT_TRUE(waitUntil([&] { return m.structure().structureExtraResult(Extra::indexes).has_value(); }));

    // A change queued while a run goes on is not part of it and stays queued.
    m.structure().setPendingDDLOps({});
    m.structure().queueDDL(QStringLiteral("e"), {add + QStringLiteral("e int")});
    m.structure().reviewPendingDDL();
    // Copied out before the run, since the confirmation belongs to the model and can be replaced
    // while the run goes on.
    const DatabaseTab::DDLRequest withE = *m.structure().ddlConfirm();
    m.structure().runDDL(withE);
    m.structure().queueDDL(QStringLiteral("f"), {add + QStringLiteral("f int")});
    ASSERT_TRUE(waitUntil([&] { return !m.structure().runningDDL(); }));
    EXPECT_FALSE(m.structure().ddlError());
    ASSERT_EQ(m.structure().pendingDDLOps().size(), 1);
    EXPECT_EQ(m.structure().pendingDDLOps()[0].summary, QStringLiteral("f"));
    // Waits for the reload to finish, so that the next part starts with the columns in the cache.
    ASSERT_TRUE(waitUntil([&] { return tab.column(QStringLiteral("e")).has_value(); }));

    // A failure at the very first statement applied nothing: the queue and caches stay.
    m.structure().setPendingDDLOps({});
    m.structure().queueDDL(QStringLiteral("again"), {add + QStringLiteral("a int")});
    m.structure().reviewPendingDDL();
    const DatabaseTab::DDLRequest again = *m.structure().ddlConfirm();
    m.structure().runDDL(again);
    ASSERT_TRUE(waitUntil([&] { return !m.structure().runningDDL(); }));
    EXPECT_TRUE(m.structure().ddlError());
    // Nothing ran, so the queue must equal the entries of the request. The cache is checked
    // without a wait: an entry that had been cleared for a reload would be missing at this moment.
    EXPECT_EQ(m.structure().pendingDDLOps(), again.entries);
    EXPECT_TRUE(m.structure().columnsByObject().contains(QStringLiteral("public.users")));
}

// A structure change would commit the person's open transaction: refused, nothing run.
TEST(StructureChangesOnServers, RefusedWhileATransactionIsOpen) {
    OwnDatabase own(SQLEngine::postgres, "postgres");
    ASSERT_TRUE(own.db);
    exec(own.db, QStringLiteral("CREATE TABLE users (id int PRIMARY KEY)"));
    Tab tab(SQLEngine::postgres, own.db, QStringLiteral("public"), QStringLiteral("users"));
    Model& m = tab.model;
    // The person opens a transaction in the editor.
    m.queryMode().setQuery(QStringLiteral("BEGIN"));
    m.queryMode().runQuery();
    // Both conditions are needed, because the refusal below depends on the model knowing that a
    // transaction is open, and the model learns this from the finished query.
    ASSERT_TRUE(waitUntil([&] { return !m.running() && m.connectionState().inTransaction(); }));
    // Queueing is still allowed inside a transaction; it is runDDL() that refuses, before it
    // starts anything. That is why the checks below need no wait.
    m.structure().addColumn(QStringLiteral("x"), QStringLiteral("int"), true, QString());
    m.structure().reviewPendingDDL();
    m.structure().runDDL(*m.structure().ddlConfirm());
    EXPECT_FALSE(m.structure().runningDDL());
    EXPECT_EQ(m.structure().ddlError(),
              QStringLiteral("A transaction is open on this connection; COMMIT or ROLLBACK it first, "
                             "or this change would commit it too."));
    EXPECT_TRUE(m.connectionState().inTransaction());
    EXPECT_EQ(m.structure().pendingDDLOps().size(), 1);
    // Sent directly on the session, past the editor, so the model's flag is reset by hand on the
    // next line. Otherwise the second refusal would again be about the transaction and not about
    // access.
    exec(own.db, QStringLiteral("ROLLBACK"));
    m.connectionState().setInTransaction(false);
    // Access turned read-only after the change was queued: the run is refused too.
    tab.connection.setAccessModeRaw(QStringLiteral("readOnly"));
    // Reuses the confirmation from the first attempt, which a refused run leaves in place.
    m.structure().runDDL(*m.structure().ddlConfirm());
    EXPECT_FALSE(m.structure().runningDDL());
    EXPECT_EQ(m.structure().ddlError(),
              QStringLiteral("shop is read-only. Change Access in the connection editor to allow writes."));
    // Asks the server itself, which must still know the column id and nothing more after both
    // refusals.
    EXPECT_EQ(firstColumn(own.db, QStringLiteral("SELECT column_name FROM information_schema.columns WHERE "
                                                 "table_name = 'users' ORDER BY ordinal_position")),
              QStringList{QStringLiteral("id")});
}

// What is queued, and when nothing is.
TEST(StructureQueue, SummariesStatementsAndRefusals) {
    // No session, so nothing can run; the test compares only what is put in the queue.
    Tab tab(SQLEngine::postgres, nullptr, QStringLiteral("public"), QStringLiteral("users"));
    Model& m = tab.model;
    m.structure().setStructureSelection({QStringLiteral("b"), QStringLiteral("C"), QStringLiteral("a")});
    m.structure().dropSelectedColumns();
    ASSERT_EQ(m.structure().pendingDDLOps().size(), 1);
    // Names are sorted by character code, which puts the capital C before a and b. The three
    // columns become a single change with one statement each, in the same order as the summary.
    EXPECT_EQ(m.structure().pendingDDLOps()[0].summary, QStringLiteral("Drop C, a, b"));
    const QString drop = QStringLiteral("ALTER TABLE \"public\".\"users\" DROP COLUMN ");
    EXPECT_EQ(m.structure().pendingDDLOps()[0].statements,
              (QStringList{drop + "\"C\"", drop + "\"a\"", drop + "\"b\""}));
    m.structure().addIndex(QStringLiteral("i"), QStringLiteral("a, ,b,"), true);
    EXPECT_EQ(m.structure().pendingDDLOps()[1].statements,
              QStringList{"CREATE UNIQUE INDEX \"i\" ON \"public\".\"users\" (\"a\", \"b\")"});
    EXPECT_EQ(m.structure().pendingDDLOps()[1].summary, QStringLiteral("Add index i"));
    m.structure().reviewPendingDDL();
    ASSERT_TRUE(m.structure().ddlConfirm());
    EXPECT_EQ(m.structure().ddlConfirm()->title, QStringLiteral("Apply 2 structure changes to public.users?"));
    // Three drops and one index make four statements out of two changes. Reviewing only reads the
    // queue, so both changes are still pending afterwards.
    EXPECT_EQ(m.structure().ddlConfirm()->statements.size(), 4);
    EXPECT_EQ(m.structure().pendingDDLOps().size(), 2);

    // Splitting " , " leaves no column at all. That is refused with the same message as an engine
    // without index support, and an empty referenced column below is handled likewise for the
    // foreign key.
    m.structure().addIndex(QStringLiteral("j"), QStringLiteral(" , "), false);
    EXPECT_EQ(m.structure().ddlError(), QStringLiteral("Index creation isn't supported on this engine."));
    m.structure().addForeignKey(QStringLiteral("fk"), QStringLiteral("a"), QStringLiteral("public.t"), QString());
    EXPECT_EQ(m.structure().ddlError(), QStringLiteral("Foreign key creation isn't supported on this engine."));
    // An empty list queues nothing and leaves the error as it is.
    m.structure().queueDDL(QStringLiteral("Edit a"), {});
    EXPECT_EQ(m.structure().ddlError(), QStringLiteral("Foreign key creation isn't supported on this engine."));
    EXPECT_EQ(m.structure().pendingDDLOps().size(), 2);
    m.structure().addColumn(QStringLiteral("n"), QStringLiteral("int"), true, QString());
    // A change that can be queued clears the error left by the refused ones before it.
    EXPECT_EQ(m.structure().ddlError(), std::nullopt);
    EXPECT_EQ(m.structure().pendingDDLOps()[2].statements,
              QStringList{"ALTER TABLE \"public\".\"users\" ADD COLUMN \"n\" int"});

    // Access: read-only (and any text that names no mode) refuses; the agents-only mode does not.
    struct Access {
        QString raw;
        bool refused;
    };
    for (const Access& a : {Access{"readOnly", true}, Access{"bogus", true}, Access{"agentsReadOnly", false},
                            Access{"readWrite", false}}) {
        // Queue and error are emptied in each round, so the counts of 0 or 1 and the message
        // belong to this access mode alone.
        m.structure().setPendingDDLOps({});
        m.structure().setDdlError(std::nullopt);
        tab.connection.setAccessModeRaw(a.raw);
        m.structure().addColumn(QStringLiteral("n"), QStringLiteral("int"), true, QString());
        EXPECT_EQ(m.structure().pendingDDLOps().size(), a.refused ? 0 : 1) << a.raw.toStdString();
        EXPECT_EQ(m.structure().ddlError(),
                  a.refused ? std::optional(QStringLiteral("shop is read-only. Change Access in the "
                                                           "connection editor to allow writes."))
                            : std::nullopt)
            << a.raw.toStdString();
    }

    // The edit an engine cannot make in place.
    Tab lite(SQLEngine::sqlite, nullptr, QString(), QStringLiteral("t"));
    lite.model.structure().setEditingColumn(SQLColumn{"a", "TEXT", "", "", "", true});
    // The name stays and only the type goes from TEXT to INTEGER, which SQLite's ALTER TABLE
    // cannot do. Repeating the edit with TEXT changes nothing, so no statement is made and the
    // queue stays empty.
    lite.model.structure().editColumn(QStringLiteral("a"), QStringLiteral("INTEGER"), true, QString());
    EXPECT_EQ(lite.model.structure().ddlError(),
              QStringLiteral("This engine can't alter that column combination in place."));
    lite.model.structure().editColumn(QStringLiteral("a"), QStringLiteral("TEXT"), true, QString());
    EXPECT_TRUE(lite.model.structure().pendingDDLOps().isEmpty());
}

TEST(StructureExtras, AvailabilityKeysAndFailures) {
    // The order inside each list counts, as the lists are compared as a whole.
    const QHash<SQLEngine::Case, QList<Extra>> available{
        {SQLEngine::mysql, {Extra::indexes, Extra::foreignKeys, Extra::triggers}},
        {SQLEngine::postgres, {Extra::indexes, Extra::foreignKeys, Extra::triggers}},
        {SQLEngine::sqlserver, {Extra::indexes, Extra::foreignKeys, Extra::triggers}},
        {SQLEngine::oracle, {Extra::indexes, Extra::foreignKeys, Extra::triggers}},
        {SQLEngine::sqlite, {Extra::indexes, Extra::foreignKeys, Extra::triggers}},
        {SQLEngine::duckdb, {Extra::indexes, Extra::foreignKeys}},
        {SQLEngine::clickhouse, {Extra::indexes}},
        {SQLEngine::athena, {}}};
    // Goes through every engine there is. One that is missing from the table above is compared
    // with an empty list, so a new engine that offers extras fails here until it is added.
    for (SQLEngine e : SQLEngine::allCases()) {
        Tab tab(e, nullptr, QString(), QStringLiteral("t"));
        EXPECT_EQ(tab.model.structure().availableStructureExtras(), available.value(e)) << e.rawValue().toStdString();
    }

    // Foreign keys from the metadata, once it has loaded; a key to the primary key names none.
    OwnDatabase own(SQLEngine::sqlite, nullptr);
    ASSERT_TRUE(own.db);
    exec(own.db, QStringLiteral("CREATE TABLE users (id integer PRIMARY KEY)"));
    exec(own.db, QStringLiteral("CREATE TABLE orders (id integer, user_id int REFERENCES users)"));
    // Built without a session so that the metadata is still unloaded when the list is first asked
    // for. The session is set by hand afterwards.
    Tab tab(SQLEngine::sqlite, nullptr, QString(), QStringLiteral("orders"));
    tab.model.connectionState().setSession(own.db);
    tab.model.structure().loadStructureExtra(Extra::foreignKeys);
    // Before the metadata is loaded nothing is stored, not even an empty list, which would
    // otherwise be taken for a table without keys.
    EXPECT_TRUE(tab.model.structure().structureExtras().isEmpty());
    tab.metadata->load(own.db, SQLEngine(SQLEngine::sqlite).spec());
    ASSERT_TRUE(waitUntil([&] { return tab.metadata->isLoaded(); }));
    tab.model.structure().loadStructureExtra(Extra::foreignKeys);
    ASSERT_TRUE(tab.model.structure().structureExtras().contains(QStringLiteral("orders|Foreign Keys")));
    const auto keys = *tab.model.structure().structureExtraResult(Extra::foreignKeys);
    EXPECT_EQ(keys.columns, (QStringList{"Name", "Columns", "References"}));
    ASSERT_TRUE(keys.rows && keys.rows->size() == 1);
    EXPECT_EQ(SQLQueryResult::cellText(keys.rows->front(), 1), QStringLiteral("user_id"));
    // The key was declared as REFERENCES users with no column, so there is no name to show and the
    // cell says "(primary key)" instead.
    EXPECT_EQ(SQLQueryResult::cellText(keys.rows->front(), 2), QStringLiteral("users (primary key)"));

    // Keyed by the object path; a list that cannot be read is kept with its error.
    OwnDatabase pg(SQLEngine::postgres, "postgres");
    ASSERT_TRUE(pg.db);
    exec(pg.db, QStringLiteral("CREATE TABLE users (id int PRIMARY KEY)"));
    Tab users(SQLEngine::postgres, pg.db, QStringLiteral("public"), QStringLiteral("users"));
    users.model.structure().loadStructureExtra(Extra::foreignKeys);
    EXPECT_TRUE(users.model.structure().structureExtras().contains(QStringLiteral("public.users|Foreign Keys")));
    EXPECT_TRUE(waitUntil(
        [&] { return users.model.structure().structureExtras().contains(QStringLiteral("public.users|Indexes")); }));
    // A second session on the same database, so that closing it leaves pg.db, and the tab that
    // uses it, working.
    const Session gone = openSession(SQLEngine::postgres, orveltest::peerConnectParams("postgres", pg.name));
    ASSERT_TRUE(gone);
    gone->close();
    // The close is queued behind nothing the test awaits: wait until the session answers as closed.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto r = orveltest::await(gone->query(QStringLiteral("SELECT 1")));
            return r && !r->ok;
        },
        30000));
    // Starts with a null session because the constructor would otherwise try to load the metadata
    // through the closed one and report a failure of its own.
    Tab broken(SQLEngine::postgres, nullptr, QStringLiteral("public"), QStringLiteral("users"));
    broken.model.connectionState().setSession(gone);
    // Triggers are read through the session and not from the metadata, so this request does meet
    // the closed connection. The result still has to arrive, carrying an error, or the wait below
    // would never end in success.
    broken.model.structure().loadStructureExtra(Extra::triggers);
    ASSERT_TRUE(waitUntil([&] { return broken.model.structure().structureExtraResult(Extra::triggers).has_value(); }));
    EXPECT_TRUE(broken.model.structure().structureExtraResult(Extra::triggers)->error);
}

}  // namespace

}  // namespace structure_peers_test
