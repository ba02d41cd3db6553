// The PostgreSQL splitter against psql: generated scripts go through `psql -f` to the peer, and
// the statements psql sent (its query log) are the statements the splitter finds, in order, with
// the meta-command lines and COPY data left out of both.
#include "database/statements/SqlStatementSplitter.h"
#include "support/Peers.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace splitter_psql_peers_test {

namespace {

// Pieces of real scripts, each where psql splits it the way the server reads it.
const char* const kFragments[] = {
    "SELECT 1;\n",
    "-- a note; with a semicolon\nSELECT 'a;b' AS x;\n",
    "SELECT E'a\\';b', 'c''d';\n",
    "SELECT 1 AS x$a$; SELECT 'after';\n",
    "SELECT $$a;b$$, $q$ ; $q$;\n",
    "SELECT /* one; /* nested; */ still */ 2\n;\n",
    "\\set QUIET false\n",
    "\\echo it's ; here\n",
    "CREATE TEMP TABLE IF NOT EXISTS tt (a int);\nCOPY tt FROM STDIN;\n1\n2;3\n\\.\n",
    "SET standard_conforming_strings = off;\nSELECT 'a\\';b';\nSET standard_conforming_strings = on;\n",
    "CREATE OR REPLACE FUNCTION pg_temp.fa() RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n  SELECT 1;\n  SELECT CASE "
    "WHEN true THEN 2 END;\nEND;\n",
    "CREATE TEMP TABLE IF NOT EXISTS r1 (a int);\nCREATE OR REPLACE RULE rr AS ON INSERT TO r1 DO INSTEAD (SELECT 1; "
    "SELECT 2);\n",
    "SELECT \"a;b\" FROM (SELECT 1 AS \"a;b\") s;\n",
    "SELECT U&'d\\0061t;a';\n",
    "SELECT 'x'\n'y';\n",
};

// A statement as psql logs it and as the splitter gives it: "--" lines dropped (psql drops
// them), white space at the ends and a final ";" gone.
QString normal(QString s) {
    QStringList kept;
    for (const QString& line : s.split(u'\n'))
        if (!line.trimmed().startsWith(QLatin1String("--"))) kept << line;
    s = kept.join(u'\n').trimmed();
    if (s.endsWith(u';')) s.chop(1);
    return s.trimmed();
}

TEST(SplitterAgainstPsql, GeneratedScriptsSplitAsPsqlSendsThem) {
    const auto peer = orveltest::requirePeer("postgres");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QRandomGenerator random(196);
    const int fragments = int(std::size(kFragments));
    for (int script = 0; script < 24; ++script) {
        QString text;
        for (int k = 0; k < 10; ++k) text += QString::fromUtf8(kFragments[random.bounded(fragments)]);
        const QString file = dir.filePath(QStringLiteral("s%1.sql").arg(script));
        const QString log = dir.filePath(QStringLiteral("s%1.log").arg(script));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text.toUtf8());
        }
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), QString::fromStdString(peer.get("password")));
        env.insert(QStringLiteral("PGSSLMODE"), QStringLiteral("require"));
        psql.setProcessEnvironment(env);
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"),
                    QString::fromStdString(peer.get("host")), QStringLiteral("-p"), QString::number(peer.port()),
                    QStringLiteral("-U"), QString::fromStdString(peer.get("user")), QStringLiteral("-d"),
                    QString::fromStdString(peer.get("database")), QStringLiteral("-L"), log, QStringLiteral("-o"),
                    QStringLiteral("/dev/null"), QStringLiteral("-f"), file});
        ASSERT_TRUE(psql.waitForFinished(60000)) << text.toStdString();
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << text.toStdString();
        const QString logged = QString::fromUtf8(f.readAll());
        QStringList sent;
        static const QRegularExpression query(QStringLiteral("\\*{9} QUERY \\*{10}\\n(.*?)\\n\\*{26}\\n"),
                                              QRegularExpression::DotMatchesEverythingOption);
        for (auto it = query.globalMatch(logged); it.hasNext();) sent << normal(it.next().captured(1));

        QStringList split;
        for (const auto& s :
             SQLStatementSplitter::split(text, SQLStatementSplitter::Options::forEngine(SQLEngine::postgres)))
            if (!s.notSql && !normal(s.sql).isEmpty()) split << normal(s.sql);
        EXPECT_EQ(split, sent) << text.toStdString();
    }
}

}  // namespace

}  // namespace splitter_psql_peers_test
