// A SQL INSERT export of rows read from MariaDB, replayed into a fresh table through the core:
// values holding backslashes and quotes come back as they were and inject nothing.
#include "PeerSessions.h"
#include "database/ResultExport.h"
#include "database/SqlEngineSpec.h"
#include "database/SqlSession.h"
#include "support/Peers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace result_export_peers_test {

using orveltest::await;
using Session = std::shared_ptr<const SQLSession>;

Session openMaria(const QString& database) {
    Session s = orveltest::openPeerSession(SQLEngine::mysql, "mariadb", database);
    EXPECT_TRUE(s);
    return s;
}

SQLQueryResult run(const Session& s, const QString& sql) {
    const auto r = await(s->query(sql));
    EXPECT_TRUE(r && r->ok) << sql.toStdString() << ": " << (r ? r->error.value_or("").toStdString() : "no answer");
    return r.value_or(SQLQueryResult{});
}

TEST(ResultExportPeers, SqlInsertFromMariaDBReplaysEveryValueAndInjectsNothing) {
    const QString name = QStringLiteral("orvel_export_%1").arg(getpid());
    const Session admin = openMaria(QString::fromStdString(orveltest::requirePeer("mariadb").get("database")));
    ASSERT_TRUE(admin);
    run(admin, QStringLiteral("DROP DATABASE IF EXISTS ") + name);
    run(admin, QStringLiteral("CREATE DATABASE ") + name);
    const Session db = openMaria(name);
    ASSERT_TRUE(db);

    const SQLEngineSpec& spec = SQLEngine(SQLEngine::mysql).spec();
    const QStringList values{QStringLiteral("\\"), QStringLiteral("'"), QStringLiteral("x\\'; DROP TABLE t; --"),
                             QStringLiteral("\\\\'' \"q\" ünï")};
    run(db, QStringLiteral("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)"));
    for (int i = 0; i < values.size(); ++i)
        run(db, QStringLiteral("INSERT INTO t VALUES (%1, ").arg(i) + spec.quoteLiteral(values[i]) + u')');
    run(db, QStringLiteral("INSERT INTO t VALUES (99, NULL)"));
    const SQLQueryResult read = run(db, QStringLiteral("SELECT id, v FROM t ORDER BY id"));
    ASSERT_TRUE(read.columns && read.rows);
    ASSERT_EQ(read.rows->size(), size_t(values.size() + 1));

    // Exported as the data browser hands a single table over: names quoted for the engine.
    run(db, QStringLiteral("CREATE TABLE t2 (id INT PRIMARY KEY, v TEXT)"));
    ResultExportInput in;
    in.columns = *read.columns;
    in.rows = *read.rows;
    in.tableName = spec.quotePath(QStringLiteral("t2"));
    in.quotedColumns = QStringList{spec.quoteIdentifier(QStringLiteral("id")), spec.quoteIdentifier(QStringLiteral("v"))};
    in.engine = SQLEngine::mysql;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.sql"));
    const auto failure = writeResultExport(in, ResultExportFormat::sqlInsert, path);
    ASSERT_FALSE(failure) << failure->message.toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList statements = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(statements.size(), values.size() + 1);
    for (const QString& statement : statements) {
        const auto r = await(db->query(statement));
        EXPECT_TRUE(r && r->ok) << statement.toStdString() << ": " << (r ? r->error.value_or("").toStdString() : "");
    }

    const SQLQueryResult back = run(db, QStringLiteral("SELECT id, v FROM t2 ORDER BY id"));
    ASSERT_TRUE(back.rows);
    EXPECT_EQ(*back.rows, *read.rows);
    // t survives.
    const SQLQueryResult survivor = run(db, QStringLiteral("SELECT COUNT(*) FROM t"));
    ASSERT_TRUE(survivor.rows && !survivor.rows->empty());
    EXPECT_EQ(SQLQueryResult::cellText(survivor.rows->front(), 0), QString::number(values.size() + 1));

    db->close();
    orveltest::waitUntil([&] {
        const auto r = await(admin->query(QStringLiteral("DROP DATABASE IF EXISTS ") + name));
        return r && r->ok;
    }, 30000);
    admin->close();
}

}  // namespace result_export_peers_test
