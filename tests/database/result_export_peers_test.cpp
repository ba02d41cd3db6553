// A SQL INSERT export of rows read from MariaDB, replayed into a fresh table through the core:
// values holding backslashes and quotes come back as they were and inject nothing.
#include "PeerSessions.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/ResultExport.h"
#include "database/session/SqlEngineSpec.h"
#include "database/session/SqlSession.h"
#include "support/Peers.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace result_export_peers_test {

using orveltest::await;
using Session = std::shared_ptr<const SQLSession>;

Session openMaria(const QString& database) {
    // The name given here is the key of the test server, while the database is chosen by the
    // caller. A failed connection is noted but still returned, so callers assert the session
    // before using it.
    Session s = orveltest::openPeerSession(SQLEngine::mysql, "mariadb", database);
    EXPECT_TRUE(s);
    return s;
}

SQLQueryResult run(const Session& s, const QString& sql) {
    // An empty optional means no answer came at all, while an answer with ok unset carries the
    // server's error; the message tells the two apart.
    const auto r = await(s->query(sql));
    EXPECT_TRUE(r && r->ok) << sql.toStdString() << ": " << (r ? r->error.value_or("").toStdString() : "no answer");
    // A failure does not end the test here: the caller gets a result without rows or columns and
    // has to check them before dereferencing.
    return r.value_or(SQLQueryResult{});
}

TEST(ResultExportPeers, SqlInsertFromMariaDBReplaysEveryValueAndInjectsNothing) {
    // The process id keeps two test runs on the same server out of each other's databases.
    const QString name = QStringLiteral("orvel_export_%1").arg(getpid());
    // Connects to the server's own database, since the one for this test does not exist yet. This
    // session also drops it at the end.
    const Session admin = openMaria(QString::fromStdString(orveltest::requirePeer("mariadb").get("database")));
    ASSERT_TRUE(admin);
    // A process id can come round again, so a database left by an interrupted run is removed
    // first.
    run(admin, QStringLiteral("DROP DATABASE IF EXISTS ") + name);
    run(admin, QStringLiteral("CREATE DATABASE ") + name);
    const Session db = openMaria(name);
    ASSERT_TRUE(db);

    const SQLEngineSpec& spec = SQLEngine(SQLEngine::mysql).spec();
    // The third value is the telling one: doubling just its quote gives x\'', where MariaDB by
    // default reads \' as an escaped quote and the next quote ends the literal, so the DROP would
    // run.
    const QStringList values{QStringLiteral("\\"), QStringLiteral("'"), QStringLiteral("x\\'; DROP TABLE t; --"),
                             QStringLiteral("\\\\'' \"q\" ünï")};
    run(db, QStringLiteral("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)"));
    // The row number is filled in before the literal is appended, so arg never looks at the
    // value's own text.
    for (int i = 0; i < values.size(); ++i)
        run(db, QStringLiteral("INSERT INTO t VALUES (%1, ").arg(i) + spec.quoteLiteral(values[i]) + u')');
    // NULL has to come back as NULL, neither as empty text nor as the word.
    run(db, QStringLiteral("INSERT INTO t VALUES (99, NULL)"));
    const SQLQueryResult read = run(db, QStringLiteral("SELECT id, v FROM t ORDER BY id"));
    ASSERT_TRUE(read.columns && read.rows);
    // Four values and the NULL row make 5.
    ASSERT_EQ(read.rows->size(), size_t(values.size() + 1));

    // Exported as the data browser hands a single table over: names quoted for the engine.
    run(db, QStringLiteral("CREATE TABLE t2 (id INT PRIMARY KEY, v TEXT)"));
    ResultExportInput in;
    in.columns = *read.columns;
    in.rows = *read.rows;
    in.tableName = spec.quotePath(QStringLiteral("t2"));
    // The table name above and these names are already quoted by the engine's spec, so the export
    // receives them in finished form.
    in.quotedColumns =
        QStringList{spec.quoteIdentifier(QStringLiteral("id")), spec.quoteIdentifier(QStringLiteral("v"))};
    in.engine = SQLEngine::mysql;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.sql"));
    const auto failure = writeResultExport(in, ResultExportFormat::sqlInsert, path);
    ASSERT_FALSE(failure) << failure->message.toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // No value holds a line break, so each line of the file is one whole statement.
    const QStringList statements = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The SET NAMES line, the four values and the NULL row: 6 lines.
    ASSERT_EQ(statements.size(), values.size() + 2);
    EXPECT_EQ(statements.first(), QStringLiteral("SET NAMES utf8mb4;"));
    for (const QString& statement : statements) {
        // All statements go through the same session and in file order, because SET NAMES applies
        // to the session that ran it and must come before the inserts.
        const auto r = await(db->query(statement));
        EXPECT_TRUE(r && r->ok) << statement.toStdString() << ": " << (r ? r->error.value_or("").toStdString() : "");
    }

    const SQLQueryResult back = run(db, QStringLiteral("SELECT id, v FROM t2 ORDER BY id"));
    ASSERT_TRUE(back.rows);
    // Rows are compared whole, so the NULL and the ids are checked along with the texts.
    EXPECT_EQ(*back.rows, *read.rows);
    // t survives.
    const SQLQueryResult survivor = run(db, QStringLiteral("SELECT COUNT(*) FROM t"));
    ASSERT_TRUE(survivor.rows && !survivor.rows->empty());
    // Still 5 rows in t: neither the seeding nor the replay ran the DROP TABLE hidden in the third
    // value.
    EXPECT_EQ(SQLQueryResult::cellText(survivor.rows->front(), 0), QString::number(values.size() + 1));

    // The session using the database is closed before the admin session drops it, and the drop is
    // tried again until it succeeds.
    db->close();
    orveltest::waitUntil(
        [&] {
            const auto r = await(admin->query(QStringLiteral("DROP DATABASE IF EXISTS ") + name));
            return r && r->ok;
        },
        30000);
    admin->close();
}

// ClickHouse takes no quoted number for a number column in VALUES: an export of its rows writes
// numbers bare, by the result's column types, and replays on the server; text stays quoted.
TEST(ResultExportPeers, ClickHouseExportWritesNumbersBareAndReplays) {
    // The peer speaks plain HTTP.
    const Session db =
        orveltest::openSessionOrFail(SQLEngine::clickhouse, orveltest::peerConnectParams("clickhouse", {}, "disable"));
    ASSERT_TRUE(db);
    const QString from = QStringLiteral("orvel_export_%1").arg(getpid());
    const QString to = from + QStringLiteral("_copy");
    // One column for each case that matters: an unsigned number, a number that may be NULL, a
    // fraction and a text.
    const QString columns = QStringLiteral(" (id UInt32, n Nullable(Int64), f Float64, s String) ENGINE = Memory");
    for (const QString& t : {from, to}) {
        run(db, QStringLiteral("DROP TABLE IF EXISTS ") + t);
        run(db, QStringLiteral("CREATE TABLE ") + t + columns);
    }
    // 4000000000 fits UInt32 but not a signed 32-bit number. The text '7' looks like a number and
    // must stay quoted all the same.
    run(db, QStringLiteral("INSERT INTO ") + from +
                QStringLiteral(" VALUES (1, -5, 1.5, '7'), (4000000000, NULL, -0.002, 'x\\'; DROP TABLE t; --')"));
    const SQLQueryResult read =
        run(db, QStringLiteral("SELECT id, n, f, s FROM ") + from + QStringLiteral(" ORDER BY id"));
    // The column types are needed as well here, since the typed export below depends on them.
    ASSERT_TRUE(read.columns && read.rows && read.columnTypes);
    ASSERT_EQ(read.rows->size(), 2u);

    const SQLEngineSpec& spec = SQLEngine(SQLEngine::clickhouse).spec();
    ResultExportInput in;
    in.columns = *read.columns;
    in.rows = *read.rows;
    in.tableName = spec.quoteIdentifier(to);
    QStringList quoted;
    for (const QString& c : in.columns) quoted << spec.quoteIdentifier(c);
    in.quotedColumns = quoted;
    in.engine = SQLEngine::clickhouse;
    // Exports the input and returns the file's lines. The folder is deleted when the lambda
    // returns, so the file is read inside it.
    const auto statementsOf = [&](const ResultExportInput& input) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.sql"));
        const auto failure = writeResultExport(input, ResultExportFormat::sqlInsert, path);
        EXPECT_FALSE(failure) << (failure ? failure->message.toStdString() : "");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    };
    // Without the types every value is a string, which the server refuses for these columns.
    const QStringList untyped = statementsOf(in);
    // Two rows give two statements: unlike the MariaDB export, there is no leading line that sets
    // the encoding.
    ASSERT_EQ(untyped.size(), 2);
    // Sent without run, because an error is what is wanted here and run would count it as a
    // failure.
    const auto refused = await(db->query(untyped.first()));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok) << untyped.first().toStdString();

    // The same input is exported again; the types are the one difference between the two files.
    in.columnTypes = *read.columnTypes;
    const QStringList typed = statementsOf(in);
    ASSERT_EQ(typed.size(), 2);
    EXPECT_TRUE(typed.first().endsWith(QStringLiteral("VALUES (1, -5, 1.5, '7');"))) << typed.first().toStdString();
    // The refused statement left nothing behind, so the copy should end up with exactly the two
    // rows compared below.
    for (const QString& statement : typed) run(db, statement);
    const SQLQueryResult back =
        run(db, QStringLiteral("SELECT id, n, f, s FROM ") + to + QStringLiteral(" ORDER BY id"));
    ASSERT_TRUE(back.rows);
    EXPECT_EQ(*back.rows, *read.rows);
    for (const QString& t : {from, to}) run(db, QStringLiteral("DROP TABLE IF EXISTS ") + t);
    db->close();
}

// Values a careless or hostile user leaves in a table: backslashes, quotes and NUL.
QStringList awkwardValues() {
    // The order matters: the row search test expects "back\slash" at index 0. The fourth value
    // puts a backslash followed by the digit 0 beside real NULs, so a mix-up between the two would
    // show.
    return {QStringLiteral("back\\slash"),
            QStringLiteral("\\"),
            QStringLiteral("x\\'; DROP TABLE t; --"),
            QStringLiteral("a") + QChar(0) + QStringLiteral("b\\0") + QChar(0),
            QString(QChar(0)),
            QStringLiteral("'\\'' \"q\" \u00fcn\u00ef")};
}

// An SQL INSERT export of rows (id, v) into the table "twin", written to path.
bool exportToTwin(const SQLQueryResult& read, const SQLEngineSpec& spec, const QString& path) {
    // The caller must have checked that columns and rows are present, as both are dereferenced
    // here. A false return means no usable file was written.
    ResultExportInput in;
    in.columns = *read.columns;
    in.rows = *read.rows;
    in.tableName = spec.quoteIdentifier(QStringLiteral("twin"));
    in.quotedColumns =
        QStringList{spec.quoteIdentifier(QStringLiteral("id")), spec.quoteIdentifier(QStringLiteral("v"))};
    in.engine = spec.engine();
    // The session's spec knows whether this server treats backslashes as escapes, which the engine
    // alone does not tell. It is passed by address and must outlive the export.
    in.spec = &spec;
    const auto failure = writeResultExport(in, ResultExportFormat::sqlInsert, path);
    EXPECT_FALSE(failure) << failure->message.toStdString();
    return !failure;
}

// The environment of a client on a machine without a locale (a root shell, a service, a
// container): no LANG and no LC_* variable.
QProcessEnvironment withoutLocale() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The list of names is a copy, so removing variables during the loop does not disturb it.
    for (const QString& name : env.keys())
        if (name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") || name.startsWith(QLatin1String("LC_")))
            env.remove(name);
    return env;
}

// Replays a file through a command-line client, the parser a person would feed an export to.
QString replay(const QString& program, const QStringList& arguments, const QString& path,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    // Returns an empty text on success and otherwise what went wrong, so callers compare with an
    // empty string and see the client's own message when a test fails.
    QProcess client;
    client.setProcessEnvironment(env);
    // The file is fed to standard input, so the client splits it into statements itself, which
    // running line by line through the app would not test.
    client.setStandardInputFile(path);
    client.start(program, arguments);
    // The wait is one minute. A client that cannot be started also ends up in this branch.
    if (!client.waitForFinished(60000)) {
        client.kill();
        // After the kill, waits for the process to be gone before its QProcess object is
        // destroyed.
        client.waitForFinished();
        return QStringLiteral("timed out");
    }
    // A crash is checked apart from the exit code, which has no meaning when the process did not
    // end normally.
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        return QString::fromUtf8(client.readAllStandardError());
    return {};
}

// Whatever the server's sql_mode, the connection's literals read back as written: in statements
// the app runs (inserts, the columns of a table whose name holds a backslash, row search) and in
// an SQL INSERT export replayed through the mariadb client.
TEST(ResultExportPeers, MariaDBLiteralsFollowTheSessionsSqlMode) {
    struct Peer {
        const char* name;
        QString tls;
        // Set for the server where a backslash in a literal is an ordinary character.
        bool noBackslashEscapes;
    };
    // The same steps run against both servers, so any difference must come from how their sql_mode
    // reads literals.
    for (const Peer& peer : {Peer{"mariadb", QStringLiteral("require"), false},
                             Peer{"mariadb-nobackslash", QStringLiteral("disable"), true}}) {
        SCOPED_TRACE(peer.name);
        orveltest::ScratchDatabase scratch(SQLEngine::mysql, peer.name, QStringLiteral("orvel_literals"), peer.tls);
        ASSERT_TRUE(scratch.db);
        const SQLEngineSpec& spec = scratch.db->spec();
        // For a\b the default server needs the backslash doubled, while the other would store both
        // of them, so a fixed rule would fail on one of the two.
        EXPECT_EQ(spec.quoteLiteral(QStringLiteral("a\\b")),
                  peer.noBackslashEscapes ? QStringLiteral("'a\\b'") : QStringLiteral("'a\\\\b'"));

        // A backslash in the table's name tests more than the values do: the name is an identifier
        // in the statements here and a plain argument when its columns are asked for.
        const QString table = QStringLiteral("back\\slash");
        const QString quoted = spec.quoteIdentifier(table);
        run(scratch.db, QStringLiteral("CREATE TABLE ") + quoted + QStringLiteral(" (id INT PRIMARY KEY, v TEXT)"));
        const QStringList values = awkwardValues();
        for (int i = 0; i < values.size(); ++i)
            run(scratch.db, QStringLiteral("INSERT INTO ") + quoted + QStringLiteral(" VALUES (%1, ").arg(i) +
                                spec.quoteLiteral(values[i]) + u')');
        const SQLQueryResult read =
            run(scratch.db, QStringLiteral("SELECT id, v FROM ") + quoted + QStringLiteral(" ORDER BY id"));
        ASSERT_TRUE(read.columns && read.rows);
        ASSERT_EQ(read.rows->size(), size_t(values.size()));
        // Checked before anything is exported, so a later difference points to the export and not
        // to how the rows were stored.
        for (int i = 0; i < values.size(); ++i)
            EXPECT_EQ(SQLQueryResult::cellText((*read.rows)[size_t(i)], 1), values[i]) << i;

        // The structure pane's columns of the table.
        const auto columns = await(scratch.db->columns(QString(), table));
        // The raw name was passed, not the quoted one. If its backslash were mishandled, the table
        // would not be found and the names below would be missing.
        ASSERT_TRUE(columns);
        QStringList names;
        for (const SQLColumn& c : *columns) names << c.name;
        EXPECT_EQ(names, (QStringList{QStringLiteral("id"), QStringLiteral("v")}));

        // Row search for text holding a backslash finds its row.
        const auto predicate = DatabaseSearchModel::rowSearchPredicate({{QStringLiteral("v"), QStringLiteral("text")}},
                                                                       QStringLiteral("k\\s"), false, spec);
        ASSERT_TRUE(predicate);
        // The text k\s occurs in "back\slash" alone, so one row with id 0 is expected.
        const SQLQueryResult found =
            run(scratch.db, QStringLiteral("SELECT id FROM ") + quoted + QStringLiteral(" WHERE ") + *predicate);
        ASSERT_TRUE(found.rows);
        ASSERT_EQ(found.rows->size(), 1u);
        EXPECT_EQ(SQLQueryResult::cellText(found.rows->front(), 0), QStringLiteral("0"));

        // The export, replayed by the mariadb client into a twin table.
        run(scratch.db, QStringLiteral("CREATE TABLE twin (id INT PRIMARY KEY, v TEXT)"));
        // The export goes to a file here because a separate program reads it.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.sql"));
        ASSERT_TRUE(exportToTwin(read, spec, path));
        const auto server = orveltest::requirePeer(peer.name);
        // Without a locale the client would read the file as latin1: the file says it is UTF-8.
        QProcessEnvironment env = withoutLocale();
        // The password travels in the environment, so it does not show up among the client's
        // arguments.
        env.insert(QStringLiteral("MYSQL_PWD"), QString::fromStdString(server.get("password")));
        // The client must be given --no-defaults first; it then ignores option files on the
        // machine. TCP is forced because a host named localhost would otherwise mean the local
        // socket.
        EXPECT_EQ(
            replay(QStringLiteral("mariadb"),
                   {QStringLiteral("--no-defaults"), QStringLiteral("--protocol=TCP"), QStringLiteral("-h"),
                    QString::fromStdString(server.get("host")), QStringLiteral("-P"), QString::number(server.port()),
                    QStringLiteral("-u"), QString::fromStdString(server.get("user")), scratch.name},
                   path, env),
            QString());
        const SQLQueryResult back = run(scratch.db, QStringLiteral("SELECT id, v FROM twin ORDER BY id"));
        ASSERT_TRUE(back.rows);
        // Equal rows mean the client read each literal as this server does, NULs and backslashes
        // included.
        EXPECT_EQ(*back.rows, *read.rows);
    }
}

// A PostgreSQL export replayed by psql whose client encoding is not UTF-8 (no locale, and a
// Latin-1 default as a machine set up for it has) stores the same text.
TEST(ResultExportPeers, PostgresExportReplaysAsUtf8WhateverTheClientsLocale) {
    // The spec used for seeding and for the export comes from this session, so both quote alike.
    orveltest::ScratchDatabase scratch(SQLEngine::postgres, "postgres", QStringLiteral("orvel_encoding"));
    ASSERT_TRUE(scratch.db);
    const SQLEngineSpec& spec = scratch.db->spec();
    run(scratch.db, QStringLiteral("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)"));
    run(scratch.db, QStringLiteral("CREATE TABLE twin (id INT PRIMARY KEY, v TEXT)"));
    // PostgreSQL text holds no NUL.
    const QStringList values{QStringLiteral("\u00fcn\u00ef"), QStringLiteral("\u65e5\u672c \U0001F600"),
                             QStringLiteral("x\\'; DROP TABLE t; --"), QStringLiteral("plain")};
    // The first value would fit Latin-1 while the second, with Japanese and an emoji, would not,
    // so both kinds of damage can show.
    for (int i = 0; i < values.size(); ++i)
        run(scratch.db, QStringLiteral("INSERT INTO t VALUES (%1, ").arg(i) + spec.quoteLiteral(values[i]) + u')');
    const SQLQueryResult read = run(scratch.db, QStringLiteral("SELECT id, v FROM t ORDER BY id"));
    ASSERT_TRUE(read.columns && read.rows);
    ASSERT_EQ(read.rows->size(), size_t(values.size()));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.sql"));
    // If writing fails there is no file to replay, so the test ends here.
    ASSERT_TRUE(exportToTwin(read, spec, path));

    const auto server = orveltest::requirePeer("postgres");
    QProcessEnvironment env = withoutLocale();
    env.insert(QStringLiteral("PGPASSWORD"), QString::fromStdString(server.get("password")));
    // Under this setting the two UTF-8 bytes of a "ü" would be stored as two characters, unless
    // the file itself says which encoding it uses.
    env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("LATIN1"));
    env.insert(QStringLiteral("PGSSLMODE"), QStringLiteral("require"));
    // ON_ERROR_STOP makes psql leave with an error code at the first failing statement; without it
    // the exit code would still be 0 and replay would report success. -X skips the user's startup
    // file.
    EXPECT_EQ(
        replay(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                QStringLiteral("-h"), QString::fromStdString(server.get("host")), QStringLiteral("-p"),
                QString::number(server.port()), QStringLiteral("-U"), QString::fromStdString(server.get("user")),
                QStringLiteral("-d"), scratch.name},
               path, env),
        QString());
    const SQLQueryResult back = run(scratch.db, QStringLiteral("SELECT id, v FROM twin ORDER BY id"));
    ASSERT_TRUE(back.rows);
    // Compared with what was read from t through the app, so wrongly decoded text shows up as a
    // difference even when psql raised no error.
    EXPECT_EQ(*back.rows, *read.rows);
}

// SQLite has no escape for NUL: the export joins it in, and the sqlite3 shell replays the file.
TEST(ResultExportPeers, SQLiteExportWithNulReplaysInTheShell) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("n.db"));
    SQLEngine::ConnectParams p;
    // For SQLite the path of the database file goes into the host field.
    p.host = file;
    // Creates an empty file, which SQLite accepts as a new database.
    QFile(file).open(QIODevice::WriteOnly);
    const auto db = orveltest::openSessionOrFail(SQLEngine::sqlite, p);
    ASSERT_TRUE(db);
    const SQLEngineSpec& spec = db->spec();
    run(db, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
    run(db, QStringLiteral("CREATE TABLE twin (id INTEGER PRIMARY KEY, v TEXT)"));
    const QStringList values = awkwardValues();
    for (int i = 0; i < values.size(); ++i)
        run(db, QStringLiteral("INSERT INTO t VALUES (%1, ").arg(i) + spec.quoteLiteral(values[i]) + u')');
    const SQLQueryResult read = run(db, QStringLiteral("SELECT id, v FROM t ORDER BY id"));
    ASSERT_TRUE(read.columns && read.rows);
    ASSERT_EQ(read.rows->size(), size_t(values.size()));
    // Makes sure the NULs survived the inserts before the export is blamed for losing them.
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(SQLQueryResult::cellText((*read.rows)[size_t(i)], 1), values[i]) << i;

    // Unlike the helper above, this sets neither quoted columns nor a spec, so the export works
    // from the plain column names and the engine.
    ResultExportInput in;
    in.columns = *read.columns;
    in.rows = *read.rows;
    in.tableName = spec.quoteIdentifier(QStringLiteral("twin"));
    in.engine = SQLEngine::sqlite;
    const QString path = dir.filePath(QStringLiteral("t.sql"));
    const auto failure = writeResultExport(in, ResultExportFormat::sqlInsert, path);
    ASSERT_FALSE(failure) << failure->message.toStdString();
    // The shell is about to write to the same file, so the app's session lets go of it first.
    db->close();
    // With -bail the shell stops at the first error instead of carrying on with the rest of the
    // file.
    EXPECT_EQ(replay(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), file}, path), QString());
    // A new session reads what the shell left in the file, with nothing held over from the first
    // one.
    const auto again = orveltest::openSessionOrFail(SQLEngine::sqlite, p);
    ASSERT_TRUE(again);
    const SQLQueryResult back = run(again, QStringLiteral("SELECT id, v FROM twin ORDER BY id"));
    ASSERT_TRUE(back.rows);
    EXPECT_EQ(*back.rows, *read.rows);
    again->close();
}

// A BLOB column through the SQL INSERT export and back, byte for byte: short values from the
// grid's hex, long ones read whole by their key.
TEST(ResultExportPeers, MariaDBBlobsRoundTripByteForByte) {
    orveltest::ScratchDatabase scratch(SQLEngine::mysql, "mariadb", QStringLiteral("orvel_blobs"));
    ASSERT_TRUE(scratch.db);
    const Session& db = scratch.db;
    run(db, QStringLiteral("CREATE TABLE bin (id INT PRIMARY KEY, b BLOB)"));
    run(db, QStringLiteral("CREATE TABLE twin (id INT PRIMARY KEY, b BLOB)"));
    // Row 1 has three bytes and row 2 five bytes eight times over, 40 in all: NUL, backslash,
    // single quote, FF and double quote, the bytes most likely to break a literal. An empty value
    // and NULL follow, and must stay different.
    run(db, QStringLiteral(
                "INSERT INTO bin VALUES (1, 0x00FF41), (2, UNHEX(REPEAT('005C27FF22', 8))), (3, ''), (4, NULL)"));
    // Lets the server turn the bytes into hex, so tables are compared without relying on how the
    // app shows binary values. NULL stays NULL and an empty value gives empty text.
    const auto hexRows = [&](const QString& table) {
        const SQLQueryResult r =
            run(db, QStringLiteral("SELECT id, HEX(b) FROM ") + table + QStringLiteral(" ORDER BY id"));
        return r.rows.value_or(std::vector<SQLQueryResult::Row>{});
    };
    const SQLQueryResult read = run(db, QStringLiteral("SELECT id, b FROM bin ORDER BY id"));
    ASSERT_TRUE(read.rows && read.columnTypes && read.rows->size() == 4u);
    // The grid holds a placeholder for this value instead of its bytes, so an export built from
    // the rows alone could not restore it.
    EXPECT_EQ(SQLQueryResult::cellText((*read.rows)[1], 1), QStringLiteral("[binary, 40 bytes]"));

    const SQLEngineSpec& spec = db->spec();
    ResultExportInput in;
    in.columns = *read.columns;
    in.rows = *read.rows;
    // One flag for each column, in column order, so the export knows which cells stand for bytes
    // and which for text.
    for (const QString& type : *read.columnTypes) in.binaryColumns.push_back(SQLSession::isBinaryType(type));
    // Fetches one whole value for the export: the row's id is taken from the rows already read and
    // used as the key. It holds references to the result, the session and the spec, so the export
    // has to run while they exist.
    in.fullValue = [&](size_t row, size_t column) -> std::optional<QByteArray> {
        const QString id = SQLQueryResult::cellText(read.rows->at(row), 0);
        const auto value =
            await(db->valueBytes(QStringLiteral("SELECT ") + spec.quoteIdentifier(read.columns->at(qsizetype(column))) +
                                 QStringLiteral(" FROM bin WHERE id = ") + spec.quoteLiteral(id)));
        // No answer and an answer that is not bytes both count as no value, so a placeholder is
        // never passed on as data.
        if (!value || value->kind != SQLSession::ValueFetch::Kind::bytes) return std::nullopt;
        return value->data;
    };
    in.tableName = spec.quoteIdentifier(QStringLiteral("twin"));
    in.quotedColumns =
        QStringList{spec.quoteIdentifier(QStringLiteral("id")), spec.quoteIdentifier(QStringLiteral("b"))};
    in.engine = SQLEngine::mysql;
    in.spec = &spec;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bin.sql"));
    const auto failure = writeResultExport(in, ResultExportFormat::sqlInsert, path);
    ASSERT_FALSE(failure) << failure->message.toStdString();
    // The lambda reads the file once and its list lives as long as the loop, which runs the
    // statements in file order on the session that seeded the table.
    for (const QString& statement : [&] {
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::ReadOnly));
             return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
         }())
        run(db, statement);
    // Both sides list id and hex in the same order, so a lost row, a changed byte or a NULL turned
    // into an empty value makes them differ.
    EXPECT_EQ(hexRows(QStringLiteral("twin")), hexRows(QStringLiteral("bin")));
}

}  // namespace result_export_peers_test
