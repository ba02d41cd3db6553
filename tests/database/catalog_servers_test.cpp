// The engine descriptions' statements on real servers: PostgreSQL, MariaDB and ClickHouse peers,
// SQLite and DuckDB files. Each test builds its own database, so the shared peers stay clean.
#include "database/tab/DatabaseSearchModel.h"
#include "database/session/SqlConnectParams.h"
#include "database/session/SqlEngineSpec.h"
#include "database/engines/EngineDescriptions.h"
#include "qx.h"
#include "support/Peers.h"

#include <duckdb.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <unistd.h>

namespace catalog_servers_test {

namespace {

using Json = nlohmann::ordered_json;

// Takes over the C string and frees it once parsed, as Json keeps its own copy. A null reply
// becomes an ordinary failed one, so callers need no case of their own; malformed text gives a
// discarded value here, not an exception.
Json takeReply(char* raw) {
    if (!raw) return Json{{"ok", false}, {"error", "no reply"}};
    Json j = Json::parse(raw, nullptr, false);
    std::free(raw);
    return j;
}

// Shows null as a word, so that a null cell and an empty string compare as different. Other cells
// must be JSON strings, since get throws on a number or boolean.
std::string text(const Json& cell) { return cell.is_null() ? std::string("<null>") : cell.get<std::string>(); }

// Owns one connection handle and closes it when it goes out of scope. The constructor cannot
// return a failure, so a test checks that the handle is above zero before it runs statements.
// Copying is deleted because two owners would close the same handle.
struct Session {
    int64_t handle = 0;
    std::string error;

    Session(SQLEngine engine, const ConnectionFields& fields, const std::string& user, const std::string& password) {
        const SQLEngine::ConnectParams p(fields, QString::fromStdString(user), QString::fromStdString(password),
                                         std::nullopt, engine);
        EXPECT_FALSE(p.problem);
        // The UTF-8 conversions stay inside the call: their temporary byte arrays live until the
        // end of the full expression, so the pointers hold while the connect runs.
        const Json r = takeReply(QXSQLConnectAuth(engine.rawValue().toUtf8().constData(), p.host.toUtf8().constData(),
                                                  p.user.toUtf8().constData(), p.password.toUtf8().constData(),
                                                  p.database.toUtf8().constData(), p.port, p.tls.toUtf8().constData(),
                                                  p.entra ? p.entra->jsonString().toUtf8().constData() : ""));
        // A refused connect carries no handle and leaves 0, with the reason in error for the
        // test's message.
        handle = r.value("handle", int64_t(0));
        error = r.value("error", std::string());
    }
    ~Session() {
        if (handle) QXSQLClose(handle);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // For statements whose rows do not matter. A failed ASSERT leaves only this function; the
    // failure is recorded and the calling test goes on.
    void exec(const std::string& sql) const {
        const Json r = takeReply(QXSQLQuery(handle, sql.c_str(), 0, 0));
        ASSERT_TRUE(r.value("ok", false)) << sql << ": " << r.dump();
    }
    // Returns the reply even when it failed. ASSERT needs a void function, so this one uses
    // EXPECT, and callers check the number of rows before they index into them.
    Json query(const QString& sql) const {
        Json r = takeReply(QXSQLCatalogQuery(handle, sql.toUtf8().constData()));
        EXPECT_TRUE(r.value("ok", false)) << sql.toStdString() << ": " << r.dump();
        return r;
    }
    // On the session's own connection, where a SET holds.
    Json sessionQuery(const QString& sql) const {
        Json r = takeReply(QXSQLQuery(handle, sql.toUtf8().constData(), 1, 0));
        EXPECT_TRUE(r.value("ok", false)) << sql.toStdString() << ": " << r.dump();
        return r;
    }
};

// A reply without columns counts as 0, so a failed statement also fails the width checks.
int columnCount(const Json& r) { return r.contains("columns") ? int(r["columns"].size()) : 0; }

// Flattens the rows to plain strings that gtest can compare and print; a reply without rows gives
// an empty list.
std::vector<std::vector<std::string>> rowsOf(const Json& r) {
    std::vector<std::vector<std::string>> out;
    if (!r.contains("rows")) return out;
    for (const auto& row : r["rows"]) {
        std::vector<std::string> cells;
        for (const auto& c : row) cells.push_back(text(c));
        out.push_back(cells);
    }
    return out;
}

// Keeps one entry per row, an empty row included, so the length still equals the row count.
std::vector<std::string> firstColumn(const Json& r) {
    std::vector<std::string> out;
    for (const auto& row : rowsOf(r)) out.push_back(row.empty() ? std::string() : row[0]);
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// What a fixture holds: tables "orders" (key a, b; nullable note) and "items" (a two-column
// foreign key on orders), a view, an index on orders.note, a trigger on orders and routines.
struct Expect {
    QString schema;            // the schema the per-table statements are asked with
    std::string reportSchema;  // what the all-columns and foreign-key lists name it
    std::string database;      // current database, "" to skip
    // The tests fill the first five members by position, and four of them are strings: a changed
    // order would still compile but check the wrong names.
    std::string procedure, function;
    std::string index = "ix_orders_note";
    std::string trigger = "tr_orders";
    // False where the two rows of the composite key may come in either order.
    bool fkInKeyOrder = true;
    // The table path the page, count and matching-rows statements read.
    QString path = QStringLiteral("orders");
};

// Runs an engine's statements against a fixture that the test has already built and reads the
// replies by column position, as the app's readers depend on a fixed layout. Optional statements
// the engine does not offer are passed over. A failed ASSERT ends this function only, not the test
// that called it.
void checkDescription(const Session& db, const SQLEngineSpec& spec, const Expect& e) {
    // Several tests share these checks, so each failure needs the engine's name.
    SCOPED_TRACE(spec.engine().rawValue().toStdString());
    if (auto q = spec.currentDatabaseQuery(); q && !e.database.empty()) {
        const Json r = db.query(*q);
        ASSERT_EQ(rowsOf(r).size(), 1u);
        EXPECT_EQ(firstColumn(r)[0], e.database);
    }
    if (auto q = spec.databasesQuery()) {
        EXPECT_TRUE(has(firstColumn(db.query(*q)), e.database));
    }
    if (auto q = spec.tablesQuery()) {
        const auto names = firstColumn(db.query(*q));
        EXPECT_TRUE(has(names, "orders") && has(names, "items")) << testing::PrintToString(names);
        // Tables and views are listed apart: a view among the tables, or the reverse below, would
        // show up twice.
        EXPECT_FALSE(has(names, "v_orders"));
    }
    if (auto q = spec.viewsQuery()) {
        const auto names = firstColumn(db.query(*q));
        EXPECT_TRUE(has(names, "v_orders")) << testing::PrintToString(names);
        EXPECT_FALSE(has(names, "orders"));
    }
    if (auto q = spec.proceduresQuery()) {
        EXPECT_TRUE(has(firstColumn(db.query(*q)), e.procedure));
    }
    if (auto q = spec.functionsQuery()) {
        EXPECT_TRUE(has(firstColumn(db.query(*q)), e.function));
    }

    // Columns: name, type, nullable, key, default, extra.
    const Json columns = db.query(spec.columnsQuery(e.schema, QStringLiteral("orders")));
    // The width is checked first, since the rows below are read by index.
    EXPECT_EQ(columnCount(columns), 6);
    const auto rows = rowsOf(columns);
    // Exactly three also shows that no other table named orders got in: on PostgreSQL other.orders
    // has two columns, and a statement that mixed the schemas would give five rows.
    ASSERT_EQ(rows.size(), 3u) << columns.dump();
    EXPECT_EQ(rows[0][0], "a");
    EXPECT_EQ(rows[0][2], "NO");
    EXPECT_EQ(rows[0][3], "PRI");
    EXPECT_EQ(rows[1][0], "b");
    EXPECT_EQ(rows[1][3], "PRI");
    EXPECT_EQ(rows[2][0], "note");
    EXPECT_EQ(rows[2][2], "YES");
    // Only PRI is ruled out, because an engine may mark an indexed column in its own way; MySQL's
    // catalog uses MUL.
    EXPECT_NE(rows[2][3], "PRI");

    if (auto q = spec.allColumnsQuery()) {
        const Json r = db.query(*q);
        EXPECT_EQ(columnCount(r), 6);
        // Without the flag a list that lacks the row would pass, as the loop's checks would not
        // run.
        bool found = false;
        for (const auto& row : rowsOf(r))
            if (row[0] == e.reportSchema && row[1] == "orders" && row[2] == "a") {
                found = true;
                // This list puts schema and table before the column's name, so nullable and key
                // move from 2 and 3 to 4 and 5.
                EXPECT_EQ(row[4], "NO");
                EXPECT_EQ(row[5], "PRI");
            }
        EXPECT_TRUE(found) << r.dump();
    }
    if (auto q = spec.allForeignKeysQuery()) {
        const Json r = db.query(*q);
        EXPECT_EQ(columnCount(r), 7);
        std::vector<std::vector<std::string>> ours;
        // The list covers the whole database; only the key held by items matters here.
        for (const auto& row : rowsOf(r))
            if (row[2] == "items") ours.push_back(row);
        // A composite key gives one row for each pair of columns, here oa to a and ob to b.
        ASSERT_EQ(ours.size(), 2u) << r.dump();
        // The first column ties the two rows together as one constraint.
        EXPECT_EQ(ours[0][0], ours[1][0]);
        for (const auto& row : ours) {
            EXPECT_EQ(row[1], e.reportSchema);
            EXPECT_EQ(row[4], e.reportSchema);
            EXPECT_EQ(row[5], "orders");
        }
        // Swaps whole rows, so the pairing is still checked: with oa wrongly matched to b, the
        // test fails in either order.
        if (!e.fkInKeyOrder && ours[0][3] == "ob") std::swap(ours[0], ours[1]);
        EXPECT_EQ(ours[0][3], "oa");
        EXPECT_EQ(ours[0][6], "a");
        EXPECT_EQ(ours[1][3], "ob");
        EXPECT_EQ(ours[1][6], "b");
    }
    // For the lists shown to the user: more than one column, headed "Name" first. An empty name
    // checks the form alone. The ASSERT leaves just the lambda, and comes before the index into
    // columns, which needs the entry to exist.
    const auto expectDisplay = [&](const std::optional<QString>& q, const std::string& name) {
        if (!q) return;
        const Json r = db.query(*q);
        ASSERT_GT(columnCount(r), 1) << r.dump();
        EXPECT_EQ(r["columns"][0], "Name");
        if (!name.empty()) {
            EXPECT_TRUE(has(firstColumn(r), name)) << r.dump();
        }
    };
    expectDisplay(spec.indexesQuery(e.schema, QStringLiteral("orders")), e.index);
    expectDisplay(spec.triggersQuery(e.schema, QStringLiteral("orders")), e.trigger);
    // Asked of items, the table that holds the key. No name is given because the first column
    // differs by engine; for SQLite it is the key's column, not the constraint.
    expectDisplay(spec.foreignKeysQuery(e.schema, QStringLiteral("items")), "");

    // Page, count and matching rows.
    const QString& path = e.path;
    // A limit of 10 from offset 0 returns both rows; without an order only their number can be
    // checked.
    EXPECT_EQ(rowsOf(db.query(spec.pageQueryOf(spec.quotePath(path), 10, 0, std::nullopt))).size(), 2u);
    // Ordered by b the rows have b = 1 and b = 2. Limit 1 at offset 1 skips the first, so the one
    // left must show 2; without the order either row could come back.
    const auto second =
        rowsOf(db.query(spec.pageQueryOf(spec.quotePath(path), 1, 1, spec.quoteIdentifier(QStringLiteral("b")))));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0][1], "2");
    // Cells arrive as text, so the count is compared with "2" and not with a number.
    EXPECT_EQ(firstColumn(db.query(spec.countQueryOf(spec.quotePath(path)))), std::vector<std::string>{"2"});
    // The apostrophe makes the condition depend on quoteLiteral. One row matches: the other note
    // is NULL, and comparing NULL with = is never true.
    const QString condition = spec.quoteIdentifier(QStringLiteral("note")) + QStringLiteral(" = ") +
                              spec.quoteLiteral(QStringLiteral("it's"));
    EXPECT_EQ(rowsOf(db.query(spec.matchingRowsQueryOf(spec.quotePath(path), condition, 20))).size(), 1u);
}

// The process id keeps test processes that run at once on one machine apart. The name stays lower
// case because it is used unquoted, and PostgreSQL folds unquoted names to lower case, which the
// checks then compare exactly.
std::string uniqueName(const char* stem) { return std::string(stem) + "_" + std::to_string(getpid()); }

TEST(CatalogOnServers, PostgreSQL) {
    const auto peer = orveltest::requirePeer("postgres");
    ConnectionFields f;
    f.host = QString::fromStdString(peer.get("host"));
    f.port = peer.port();
    f.database = QString::fromStdString(peer.get("database"));
    f.databaseTLS = QStringLiteral("require");
    const std::string name = uniqueName("orvel_catalog");
    {
        // Connected to the peer's own database, not the new one, as PostgreSQL cannot drop the
        // database a session is using. The scope closes this session before the fixture is built.
        Session admin(SQLEngine::postgres, f, peer.get("user"), peer.get("password"));
        ASSERT_GT(admin.handle, 0) << admin.error;
        // Clears what an earlier run with the same process id may have left.
        admin.exec("DROP DATABASE IF EXISTS " + name);
        admin.exec("CREATE DATABASE " + name);
    }
    f.database = QString::fromStdString(name);
    {
        Session db(SQLEngine::postgres, f, peer.get("user"), peer.get("password"));
        ASSERT_GT(db.handle, 0) << db.error;
        // The order matters: orders comes before the key, view, index and trigger that refer to
        // it, and the trigger's function before the trigger.
        for (const char* sql : {
                 "CREATE SCHEMA other",
                 "CREATE TABLE orders (a int, b int, note text, PRIMARY KEY (a, b))",
                 "CREATE TABLE items (id int PRIMARY KEY, oa int, ob int, CONSTRAINT fk_items_orders FOREIGN KEY "
                 "(oa, ob) REFERENCES orders (a, b))",
                 "CREATE TABLE other.orders (z int, y int)",
                 "CREATE VIEW v_orders AS SELECT a, b FROM orders",
                 "CREATE INDEX ix_orders_note ON orders (note)",
                 "CREATE FUNCTION f_touch() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$",
                 "CREATE TRIGGER tr_orders BEFORE INSERT ON orders FOR EACH ROW EXECUTE FUNCTION f_touch()",
                 "CREATE PROCEDURE p_noop() LANGUAGE sql AS $$SELECT 1$$",
                 "INSERT INTO orders VALUES (1, 1, 'it''s'), (1, 2, NULL)",
             })
            db.exec(sql);
        const SQLEngineSpec& spec = SQLEngine(SQLEngine::postgres).spec();
        // Without a schema the per-table statements must fall back to public, which is also what
        // the lists report.
        checkDescription(db, spec, Expect{QString(), "public", name, "p_noop", "f_touch"});
        Expect qualified{QStringLiteral("public"), "public", name, "p_noop", "f_touch"};
        // Here the dot separates schema and table, so quotePath has to quote the two parts on
        // their own.
        qualified.path = QStringLiteral("public.orders");
        checkDescription(db, spec, qualified);
        // The schema input picks the other schema's table of the same name.
        const auto other = rowsOf(db.query(spec.columnsQuery(QStringLiteral("other"), QStringLiteral("orders"))));
        // Two columns, not three, show that the schema argument was used.
        ASSERT_EQ(other.size(), 2u);
        // z is declared before y, so getting it first shows the table's own order and not an
        // alphabetical one.
        EXPECT_EQ(other[0][0], "z");
        // A dotted name quoted whole stays one identifier.
        db.exec("CREATE TABLE \"a.b\" (x int)");
        // Were the name split at the dot, the server would look for a table b in a schema a and
        // the statement would fail.
        EXPECT_TRUE(db.query(QStringLiteral("SELECT * FROM ") + spec.quoteTablePath(QString(), QStringLiteral("a.b")))
                        .value("ok", false));
        // A backslash cannot end the literal whether or not the server reads it as an escape.
        for (const char* setting : {"on", "off"}) {
            db.exec(std::string("SET standard_conforming_strings = ") + setting);
            // Makes sure the setting holds on the connection that runs the literals; otherwise
            // both rounds could test the same mode.
            ASSERT_EQ(firstColumn(db.sessionQuery(QStringLiteral("SHOW standard_conforming_strings"))),
                      std::vector<std::string>{setting});
            // Doubling the quote alone would not do. The value x\'y would become 'x\''y'; with the
            // setting off, \' is an escaped quote, the next quote ends the literal and y' is left
            // over. Each value must come back unchanged in both modes.
            for (const char* value : {"x\\'y", "a\\'; SELECT 1; --", "\\", "'\\''"})
                EXPECT_EQ(firstColumn(
                              db.sessionQuery(QStringLiteral("SELECT ") + spec.quoteLiteral(QString::fromUtf8(value)))),
                          std::vector<std::string>{value})
                    << setting << " " << value;
        }
    }
    f.database = QString::fromStdString(peer.get("database"));
    // The fixture's session is closed by the scope above, which the drop needs: PostgreSQL refuses
    // to drop a database that still has sessions.
    Session admin(SQLEngine::postgres, f, peer.get("user"), peer.get("password"));
    admin.exec("DROP DATABASE IF EXISTS " + name);
}

TEST(CatalogOnServers, MariaDB) {
    const auto peer = orveltest::requirePeer("mariadb");
    ConnectionFields f;
    f.host = QString::fromStdString(peer.get("host"));
    f.port = peer.port();
    f.database = QString::fromStdString(peer.get("database"));
    f.databaseTLS = QStringLiteral("prefer");
    const std::string name = uniqueName("orvel_catalog");
    {
        Session admin(SQLEngine::mysql, f, peer.get("user"), peer.get("password"));
        ASSERT_GT(admin.handle, 0) << admin.error;
        admin.exec("DROP DATABASE IF EXISTS " + name);
        admin.exec("DROP DATABASE IF EXISTS " + name + "_b");
        admin.exec("CREATE DATABASE " + name);
        // The second database gets its own orders table, to show which database the statements
        // read.
        admin.exec("CREATE DATABASE " + name + "_b");
    }
    f.database = QString::fromStdString(name);
    {
        Session db(SQLEngine::mysql, f, peer.get("user"), peer.get("password"));
        ASSERT_GT(db.handle, 0) << db.error;
        // The elements are std::string throughout because one is built from the database's name,
        // and a braced list in a loop must have one type. The index on note gives a length, as
        // MySQL-family servers need one for a text column.
        for (const std::string& sql : {
                 // InnoDB is named because the foreign-key lists need an engine that keeps the
                 // constraints.
                 std::string("CREATE TABLE orders (a int, b int, note text, PRIMARY KEY (a, b)) ENGINE=InnoDB"),
                 std::string("CREATE TABLE items (id int PRIMARY KEY, oa int, ob int, CONSTRAINT fk_items_orders "
                             "FOREIGN KEY (oa, ob) REFERENCES orders (a, b)) ENGINE=InnoDB"),
                 "CREATE TABLE " + name + "_b.orders (z int)",
                 std::string("CREATE VIEW v_orders AS SELECT a, b FROM orders"),
                 std::string("CREATE INDEX ix_orders_note ON orders (note(10))"),
                 std::string("CREATE TRIGGER tr_orders BEFORE INSERT ON orders FOR EACH ROW SET NEW.note = NEW.note"),
                 std::string("CREATE PROCEDURE p_noop() SELECT 1"),
                 std::string("CREATE FUNCTION f_one() RETURNS int DETERMINISTIC NO SQL RETURN 1"),
                 std::string("INSERT INTO orders VALUES (1, 1, 'it''s'), (1, 2, NULL)"),
                 std::string("CREATE TABLE t (x int)"),
             })
            db.exec(sql);
        const SQLEngineSpec& spec = SQLEngine(SQLEngine::mysql).spec();
        // The schema the lists report is empty here: a database has no schemas inside it.
        checkDescription(db, spec, Expect{QString(), "", name, "p_noop", "f_one"});
        // MySQL's per-table statements ignore the schema and read the current database.
        checkDescription(db, spec, Expect{QString::fromStdString(name + "_b"), "", name, "p_noop", "f_one"});

        // A stored value that ends in a backslash cannot end the literal early.
        const QString hostile = QStringLiteral("x\\'; DROP TABLE t; --");
        const Json r = db.query(QStringLiteral("SELECT ") + spec.quoteLiteral(hostile));
        // Getting the whole text back as one cell shows that the server read it as data to its
        // last character.
        EXPECT_EQ(firstColumn(r), std::vector<std::string>{hostile.toStdString()}) << r.dump();
        // Table t exists for this check alone: the count works only while the table is still
        // there.
        EXPECT_TRUE(db.query(QStringLiteral("SELECT COUNT(*) FROM t")).value("ok", false));
        const auto hidden = spec.hiddenSchemas();
        // Looks only at system databases this server really lists; each of them must be among
        // those the description hides.
        for (const auto& schema : firstColumn(db.query(*spec.databasesQuery())))
            if (schema == "mysql" || schema == "information_schema") {
                EXPECT_TRUE(hidden.contains(QString::fromStdString(schema)));
            }
    }
    f.database = QString::fromStdString(peer.get("database"));
    Session admin(SQLEngine::mysql, f, peer.get("user"), peer.get("password"));
    // Both databases go, as each was created outside the other.
    admin.exec("DROP DATABASE IF EXISTS " + name);
    admin.exec("DROP DATABASE IF EXISTS " + name + "_b");
}

TEST(CatalogOnServers, SQLiteFile) {
    // Declared before the session, so it is destroyed after it: the file is closed by the time its
    // folder is removed.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("catalog.sqlite"));
    {
        // SQLite takes a file of zero length as an empty database. The scope closes the file
        // before the session opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ConnectionFields f;
    f.path = path;
    // SQLite has no users, so a name and password given anyway must not stop the file from
    // opening.
    Session db(SQLEngine::sqlite, f, "ignored", "ignored");
    ASSERT_GT(db.handle, 0) << db.error;
    // The key columns say NOT NULL because SQLite, unlike the servers, lets the columns of such a
    // primary key hold NULL, and the shared checks expect NO for a.
    for (const char* sql : {
             "CREATE TABLE orders (a int NOT NULL, b int NOT NULL, note text, PRIMARY KEY (a, b))",
             "CREATE TABLE items (id int PRIMARY KEY, oa int, ob int, CONSTRAINT fk_items_orders FOREIGN KEY (oa, ob) "
             "REFERENCES orders (a, b))",
             "CREATE VIEW v_orders AS SELECT a, b FROM orders",
             "CREATE INDEX ix_orders_note ON orders (note)",
             "CREATE TRIGGER tr_orders AFTER INSERT ON orders BEGIN SELECT 1; END",
             "INSERT INTO orders VALUES (1, 1, 'it''s'), (1, 2, NULL)",
         })
        db.exec(sql);
    const SQLEngineSpec& spec = SQLEngine(SQLEngine::sqlite).spec();
    // The empty database name skips the current-database check, and a file has no stored routines
    // to name.
    checkDescription(db, spec, Expect{QString(), "", "", "", ""});
    // Checks the display form itself, beyond the shared checks: the column first, then its target
    // written as table(column), with the pair oa and a leading.
    const auto fks = rowsOf(db.query(*spec.foreignKeysQuery(QString(), QStringLiteral("items"))));
    ASSERT_EQ(fks.size(), 2u);
    EXPECT_EQ(fks[0][0], "oa");
    EXPECT_EQ(fks[0][1], "orders(a)");
}

TEST(CatalogOnServers, DuckDBFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = dir.filePath(QStringLiteral("catalog.duckdb")).toUtf8();
    {
        // The fixture is written through DuckDB's C API, so the session under test only meets a
        // finished file.
        duckdb_database raw = nullptr;
        duckdb_connection con = nullptr;
        ASSERT_EQ(duckdb_open(path.constData(), &raw), DuckDBSuccess);
        ASSERT_EQ(duckdb_connect(raw, &con), DuckDBSuccess);
        for (
            const char* sql : {
                "CREATE TABLE orders (a int, b int, note text, PRIMARY KEY (a, b))",
                "CREATE TABLE items (id int PRIMARY KEY, oa int, ob int, FOREIGN KEY (oa, ob) REFERENCES orders (a, b))",
                "CREATE VIEW v_orders AS SELECT a, b FROM orders",
                "CREATE INDEX ix_orders_note ON orders (note)",
                "INSERT INTO orders VALUES (1, 1, 'it''s'), (1, 2, NULL)",
            })
            EXPECT_EQ(duckdb_query(con, sql, nullptr), DuckDBSuccess) << sql;
        // The connection goes before its database, and both before the session opens the same
        // path, so that the tables are in the file by then.
        duckdb_disconnect(&con);
        duckdb_close(&raw);
    }
    ConnectionFields f;
    f.path = QString::fromUtf8(path);
    Session db(SQLEngine::duckdb, f, "", "");
    ASSERT_GT(db.handle, 0) << db.error;
    // The trigger's name keeps its default though the fixture makes none, so this passes only
    // while the DuckDB description offers no triggers statement.
    Expect e{QString(), "", "", "", ""};
    // The rows of a composite key are accepted in either order here.
    e.fkInKeyOrder = false;
    checkDescription(db, SQLEngine(SQLEngine::duckdb).spec(), e);
}

// The description the app picks for this connection from the server's answer.
const SQLEngineSpec& serverSpec(const Session& db, SQLEngine engine) {
    // Some engines need no question to the server; their fixed description is used as it is.
    const auto probe = ServerDialect::query(engine);
    if (!probe) return engine.spec();
    char* raw = QXSQLCatalogQuery(db.handle, probe->toUtf8().constData());
    // QByteArray copies the text, so the reply can be freed right after decoding. Without a reply
    // the choice is made from an empty answer.
    const auto answer = raw ? SQLQueryResult::decode(QByteArray(raw)) : std::nullopt;
    std::free(raw);
    return ServerDialect::spec(engine, answer);
}

// ClickHouse 18.16 lacks some of the columns newer servers have (system.columns.position): the
// connection's description reads columns and keys in a form it answers.
TEST(CatalogOnServers, ClickHouse) {
    const auto peer = orveltest::requirePeer("clickhouse");
    ConnectionFields f;
    f.host = QString::fromStdString(peer.get("host"));
    f.port = peer.port();
    f.database = QString::fromStdString(peer.get("database"));
    const std::string name = uniqueName("orvel_catalog");
    {
        Session admin(SQLEngine::clickhouse, f, peer.get("user"), peer.get("password"));
        ASSERT_GT(admin.handle, 0) << admin.error;
        admin.exec("DROP DATABASE IF EXISTS " + name);
        admin.exec("CREATE DATABASE " + name);
    }
    f.database = QString::fromStdString(name);
    {
        Session db(SQLEngine::clickhouse, f, peer.get("user"), peer.get("password"));
        ASSERT_GT(db.handle, 0) << db.error;
        // The checks are written out in this test because the fixture has no foreign keys,
        // triggers or index. The ORDER BY columns serve as the primary key, hence PRI for a and b
        // below, and only note is declared Nullable, as ClickHouse columns refuse NULL by default.
        db.exec("CREATE TABLE orders (a UInt32, b UInt32, note Nullable(String)) ENGINE = MergeTree ORDER BY (a, b)");
        db.exec("CREATE TABLE items (id UInt32) ENGINE = MergeTree ORDER BY id");
        db.exec("CREATE VIEW v_orders AS SELECT a, b FROM orders");
        db.exec("INSERT INTO orders VALUES (1, 1, 'it''s'), (1, 2, NULL)");
        const SQLEngineSpec& spec = serverSpec(db, SQLEngine::clickhouse);
        // Asks the server's own catalog what it has, so that the checks follow the server's
        // abilities and not its version number.
        const auto hasColumn = [&](const char* table, const char* column) {
            const Json r = db.query(QStringLiteral("SELECT count() FROM system.columns WHERE database = 'system' AND "
                                                   "table = '%1' AND name = '%2'")
                                        .arg(QLatin1String(table), QLatin1String(column)));
            return firstColumn(r) == std::vector<std::string>{"1"};
        };
        const auto hasTable = [&](const char* table) {
            const Json r =
                db.query(QStringLiteral("SELECT count() FROM system.tables WHERE database = 'system' AND name = '%1'")
                             .arg(QLatin1String(table)));
            return firstColumn(r) == std::vector<std::string>{"1"};
        };

        EXPECT_EQ(firstColumn(db.query(*spec.currentDatabaseQuery())), std::vector<std::string>{name});
        EXPECT_TRUE(has(firstColumn(db.query(*spec.databasesQuery())), name));
        const auto tables = firstColumn(db.query(*spec.tablesQuery()));
        EXPECT_TRUE(has(tables, "orders") && !has(tables, "v_orders")) << testing::PrintToString(tables);
        // An exact list is possible because the database is new and holds one view.
        EXPECT_EQ(firstColumn(db.query(*spec.viewsQuery())), std::vector<std::string>{"v_orders"});
        // Run only where the column exists. The rows are not compared; query itself fails the test
        // if the server rejects the statement.
        if (hasColumn("functions", "origin")) db.query(*spec.functionsQuery());

        // Columns in the table's order with their keys, from the picked form and from the key-less
        // one (keys read from system.tables) where the server has no `position` to order by.
        const std::vector<std::vector<std::string>> orderColumns{{"a", "UInt32", "NO", "PRI", "", ""},
                                                                 {"b", "UInt32", "NO", "PRI", "", ""},
                                                                 {"note", "Nullable(String)", "YES", "", "", ""}};
        // The first cell, the schema, is empty. Tables are in name order to match the sort below,
        // columns in the order they were declared.
        const std::vector<std::vector<std::string>> everyColumn{{"", "items", "id", "UInt32", "NO", "PRI"},
                                                                {"", "orders", "a", "UInt32", "NO", "PRI"},
                                                                {"", "orders", "b", "UInt32", "NO", "PRI"},
                                                                {"", "orders", "note", "Nullable(String)", "YES", ""}};
        const ClickHouseSpec keysFromTables(ClickHouseSpec::Columns{hasColumn("columns", "position"), false});
        // Both forms must give the same rows, whichever one the server led to. The cast gives the
        // list's two pointers one type.
        for (const SQLEngineSpec* form : {&spec, static_cast<const SQLEngineSpec*>(&keysFromTables)}) {
            EXPECT_EQ(rowsOf(db.query(form->columnsQuery(QString(), QStringLiteral("orders")))), orderColumns);
            std::vector<std::vector<std::string>> all;
            // The view's columns are listed too and are left out, as the expected rows cover
            // tables only.
            for (auto& row : rowsOf(db.query(*form->allColumnsQuery())))
                if (row.size() > 1 && row[1] != "v_orders") all.push_back(row);
            // Sorts by table name alone and keeps equal rows in place, so the order of columns
            // within a table is still the server's and still checked.
            std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x[1] < y[1]; });
            EXPECT_EQ(all, everyColumn);
        }
        // Older servers lack this system table, and the statement would fail there for no fault of
        // the description.
        if (hasTable("data_skipping_indices")) db.query(*spec.indexesQuery(QString(), QStringLiteral("orders")));

        EXPECT_EQ(
            rowsOf(db.query(spec.pageQueryOf(spec.quotePath(QStringLiteral("orders")), 10, 0, std::nullopt))).size(),
            2u);
        // The same step as in the shared checks: skip b = 1 and expect the row with b = 2.
        const auto second = rowsOf(db.query(spec.pageQueryOf(spec.quotePath(QStringLiteral("orders")), 1, 1,
                                                             spec.quoteIdentifier(QStringLiteral("b")))));
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0][1], "2");
        EXPECT_EQ(firstColumn(db.query(spec.countQueryOf(spec.quotePath(QStringLiteral("orders"))))),
                  std::vector<std::string>{"2"});
        const QString condition = spec.quoteIdentifier(QStringLiteral("note")) + QStringLiteral(" = ") +
                                  spec.quoteLiteral(QStringLiteral("it's"));
        EXPECT_EQ(
            rowsOf(db.query(spec.matchingRowsQueryOf(spec.quotePath(QStringLiteral("orders")), condition, 20))).size(),
            1u);
        // ClickHouse reads a backslash in a literal as an escape, so doubling the quote alone
        // would let this text end the literal early.
        const QString hostile = QStringLiteral("x\\'; DROP TABLE orders; --");
        EXPECT_EQ(firstColumn(db.query(QStringLiteral("SELECT ") + spec.quoteLiteral(hostile))),
                  std::vector<std::string>{hostile.toStdString()});

        // Names holding a backslash and a backquote round-trip through their quoted form.
        const QString table = QStringLiteral("t\\`x\\");
        // If the backquote ended the name, the rest would read as a second column. The table's
        // name ends in a backslash instead, which, left unescaped, would swallow the closing
        // backquote.
        const QString column = QStringLiteral("c\\`, `d");
        const QString quotedTable = spec.quoteIdentifier(table);
        const QString quotedColumn = spec.quoteIdentifier(column);
        db.exec(QString(QStringLiteral("CREATE TABLE ") + quotedTable + QStringLiteral(" (") + quotedColumn +
                        QStringLiteral(" String) ENGINE = Memory"))
                    .toStdString());
        db.exec(QString(QStringLiteral("INSERT INTO ") + quotedTable + QStringLiteral(" VALUES ('v')")).toStdString());
        // The catalog must report the bare name, without the quoting's escapes.
        EXPECT_TRUE(has(firstColumn(db.query(*spec.tablesQuery())), table.toStdString()));
        const Json picked = db.query(QStringLiteral("SELECT ") + quotedColumn + QStringLiteral(" FROM ") + quotedTable);
        // A single heading equal to the original name shows that the quoted form stood for one
        // column.
        EXPECT_EQ(picked.value("columns", Json()), Json::array({column.toStdString()}));
        EXPECT_EQ(firstColumn(picked), std::vector<std::string>{"v"});
        // A case-insensitive row search finds text outside ASCII in another case.
        db.exec("INSERT INTO orders VALUES (2, 1, 'ÄÖÜ Straße')");
        // Works on a third row, inserted only now because the page and count checks above expect
        // two. Lower-case äöü has to find ÄÖÜ, which case folding limited to ASCII would miss; the
        // other notes are it's and NULL, so the count is 1.
        const auto predicate = DatabaseSearchModel::rowSearchPredicate(
            {{QStringLiteral("note"), QStringLiteral("Nullable(String)")}}, QStringLiteral("äöü"), true, spec);
        ASSERT_TRUE(predicate);
        EXPECT_EQ(firstColumn(db.query(QStringLiteral("SELECT count() FROM orders WHERE ") + *predicate)),
                  std::vector<std::string>{"1"});
        // A crafted name stays one name: it cannot close the quote and add a second column.
        const QString crafted = QStringLiteral("x\\`, 2 AS y --");
        const Json one = db.query(QStringLiteral("SELECT 1 AS ") + spec.quoteIdentifier(crafted));
        // A name that broke out of its quotes would give two columns, the second called y.
        EXPECT_EQ(one.value("columns", Json()), Json::array({crafted.toStdString()}));
    }
    f.database = QString::fromStdString(peer.get("database"));
    // Opened after the fixture's session has closed, and on the peer's own database, so the one
    // being dropped is no longer in use by this test.
    Session admin(SQLEngine::clickhouse, f, peer.get("user"), peer.get("password"));
    admin.exec("DROP DATABASE IF EXISTS " + name);
}

}  // namespace

}  // namespace catalog_servers_test
