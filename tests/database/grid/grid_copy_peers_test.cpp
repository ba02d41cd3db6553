// "Copy as INSERT" through real engines: rows read from SQLite and MariaDB into the grid, copied
// with the engine's quoting, split as the editor splits a script and run into a fresh table,
// must come back unchanged, and a value built to end its literal early must not run a second
// statement.
#include "../PeerSessions.h"
#include "database/statements/SqlStatementSplitter.h"
#include "database/ui/grid/DataGridView.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace grid_copy_peers_test {

using orveltest::await;
using Session = std::shared_ptr<const SQLSession>;

SQLQueryResult run(const Session& s, const QString& sql) {
    const auto r = await(s->query(sql));
    if (!r) return {};
    return *r;
}

void runOk(const Session& s, const QString& sql) {
    const SQLQueryResult r = run(s, sql);
    ASSERT_TRUE(r.ok) << sql.toStdString() << ": " << r.error.value_or(QString()).toStdString();
}

std::vector<SQLQueryResult::Row> rowsOf(const Session& s, const QString& sql) {
    const SQLQueryResult r = run(s, sql);
    EXPECT_TRUE(r.ok && r.rows) << sql.toStdString() << ": " << r.error.value_or(QString()).toStdString();
    return r.ok && r.rows ? *r.rows : std::vector<SQLQueryResult::Row>{};
}

// The statement's rows in a shown grid that names `table` and quotes for the engine; its
// "Copy as INSERT" text, run statement by statement as the editor runs a script.
void copyInsertsInto(const Session& s, SQLEngine engine, const QString& select, const QString& table) {
    const SQLQueryResult r = run(s, select);
    ASSERT_TRUE(r.ok && r.columns && r.rows) << r.error.value_or(QString()).toStdString();
    GridInputs inputs;
    inputs.columns = *r.columns;
    inputs.rows = GridRows(r.rows->begin(), r.rows->end());
    inputs.sqlTableName = table;
    inputs.quoting = &engine.spec();
    DataGridView view(inputs);
    view.table()->copyAsInsert();
    const QString script = QGuiApplication::clipboard()->text();
    ASSERT_TRUE(script.startsWith(QStringLiteral("INSERT INTO ") + table + u' ')) << script.toStdString();
    for (const auto& statement :
         SQLStatementSplitter::split(script, SQLStatementSplitter::Options::forEngine(engine))) {
        const SQLQueryResult done = run(s, statement.sql);
        if (!done.ok) break;  // a script stops at its first error
    }
}

TEST(GridCopyPeers, SqliteRowsRoundTrip) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy.db"));
    QFile(path).open(QIODevice::WriteOnly);
    SQLEngine::ConnectParams p;
    p.host = path;
    const auto o = await(SQLSession::connect(p, SQLEngine::sqlite));
    ASSERT_TRUE(o && o->kind == SQLSession::ConnectOutcome::Kind::success);
    const Session s = o->session;
    runOk(s, QStringLiteral("CREATE TABLE src (id INTEGER, \"na\"\"me\" TEXT, note TEXT)"));
    runOk(s, QStringLiteral("INSERT INTO src VALUES (1, 'O''Brien', NULL), (2, 'a\"b', 'NULL'), (3, 'x\\''y', '')"));
    runOk(s, QStringLiteral("CREATE TABLE dst (id INTEGER, \"na\"\"me\" TEXT, note TEXT)"));
    copyInsertsInto(s, SQLEngine::sqlite, QStringLiteral("SELECT * FROM src ORDER BY id"), QStringLiteral("dst"));
    const auto want = rowsOf(s, QStringLiteral("SELECT * FROM src ORDER BY id"));
    ASSERT_EQ(want.size(), 3u);
    EXPECT_EQ(rowsOf(s, QStringLiteral("SELECT * FROM dst ORDER BY id")), want);
    EXPECT_EQ(rowsOf(s, QStringLiteral("SELECT count(*) FROM dst WHERE note IS NULL")).at(0).at(0),
              QStringLiteral("1"));
    s->close();
}

TEST(GridCopyPeers, MariaDbBackslashCannotEndTheLiteral) {
    const Session s = orveltest::openPeerSession(SQLEngine::mysql, "mariadb");
    ASSERT_TRUE(s);
    const QString tag = QString::number(QRandomGenerator::global()->generate() % 1000000000u);
    const QString victim = QStringLiteral("grid_victim_") + tag;
    const QString src = QStringLiteral("grid_src_") + tag;
    const QString dst = QStringLiteral("grid_dst_") + tag;
    const SQLEngineSpec& spec = SQLEngine(SQLEngine::mysql).spec();
    const QString payload = QStringLiteral("x\\'); DROP TABLE ") + victim + QStringLiteral("; --");
    runOk(s, QStringLiteral("CREATE TABLE ") + victim + QStringLiteral(" (id INT)"));
    for (const QString& t : {src, dst})
        runOk(s, QStringLiteral("CREATE TABLE ") + t + QStringLiteral(" (id INT, w TEXT, v TEXT)"));
    // The payload last, so that the statement before it is whole and the DROP would run next.
    runOk(s, QStringLiteral("INSERT INTO ") + src + QStringLiteral(" VALUES (1, NULL, ") + spec.quoteLiteral(payload) +
                 QStringLiteral("), (2, 'O''Brien', 'a\"b\\\\')"));
    const auto want = rowsOf(s, QStringLiteral("SELECT * FROM ") + src + QStringLiteral(" ORDER BY id"));
    ASSERT_EQ(want.size(), 2u);
    ASSERT_EQ(want[0][2], payload);

    copyInsertsInto(s, SQLEngine::mysql, QStringLiteral("SELECT * FROM ") + src + QStringLiteral(" ORDER BY id"), dst);
    const bool victimStands = run(s, QStringLiteral("SELECT count(*) FROM ") + victim).ok;
    EXPECT_EQ(rowsOf(s, QStringLiteral("SELECT * FROM ") + dst + QStringLiteral(" ORDER BY id")), want);
    EXPECT_TRUE(victimStands) << "the pasted statements dropped a table";

    for (const QString& t : {victim, src, dst}) run(s, QStringLiteral("DROP TABLE IF EXISTS ") + t);
    s->close();
}

TEST(GridCopyPeers, WithoutATableNameTheClipboardIsKept) {
    GridInputs inputs;
    inputs.columns = {QStringLiteral("a")};
    inputs.rows = {{QStringLiteral("1")}};
    DataGridView view(inputs);
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier text"));
    view.table()->copyAsInsert();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("earlier text"));
}

}  // namespace grid_copy_peers_test
