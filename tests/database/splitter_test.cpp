/*
 * Runs the SQL text scanner over short scripts and compares its answers with expected results,
 * mostly held in tables. Splitting takes the script together with options built for an engine,
 * since the same characters can be a quote on one engine and plain text on another. Each statement
 * it returns carries its text, the line it starts on and a flag for parts that are not SQL. The
 * keyword list, the read-only and returns-rows checks and the one-line summary take the SQL with
 * no engine given. The tests share no state, so their order does not matter.
 */
#include "database/statements/SqlStatementSplitter.h"

#include <gtest/gtest.h>

namespace splitter_test {

namespace {

using Splitter = SQLStatementSplitter;
using Statement = SQLStatementSplitter::Statement;

Splitter::Options optionsOf(SQLEngine engine) { return Splitter::Options::forEngine(engine); }

// Comparing whole lists of texts checks the number, order and content of the statements in one
// expectation. The line and notSql fields are dropped here and need checks of their own.
QStringList sqls(const QList<Statement>& statements) {
    QStringList out;
    for (const auto& s : statements) out << s.sql;
    return out;
}

QList<int> lines(const QList<Statement>& statements) {
    QList<int> out;
    for (const auto& s : statements) out << s.line;
    return out;
}

// Flags that must be off are checked as well, because a wrong one moves the cuts: with
// bracketQuotes on, "[a;b]" hides its semicolon, and with it off the same semicolon ends a
// statement.
TEST(SplitterOptions, EachEngineSplitsWithItsOwnSyntax) {
    const auto my = optionsOf(SQLEngine::mysql);
    EXPECT_TRUE(my.backtickQuotes && my.hashComments && my.backslashEscapes);
    EXPECT_FALSE(my.bracketQuotes || my.dollarQuotes);
    // ClickHouse is held to the same options as MySQL, so changing a compared flag for just one of
    // them fails here.
    EXPECT_EQ(optionsOf(SQLEngine::clickhouse), my);
    const auto ms = optionsOf(SQLEngine::sqlserver);
    EXPECT_TRUE(ms.bracketQuotes);
    EXPECT_FALSE(ms.backtickQuotes || ms.hashComments || ms.dollarQuotes || ms.backslashEscapes);
    const auto pg = optionsOf(SQLEngine::postgres);
    EXPECT_TRUE(pg.dollarQuotes);
    EXPECT_FALSE(pg.backtickQuotes || pg.hashComments || pg.bracketQuotes || pg.backslashEscapes);
    EXPECT_TRUE(pg.postgres);
    // DuckDB differs from PostgreSQL in the postgres flag alone: once the local copy has it set,
    // the two compare equal.
    auto duck = optionsOf(SQLEngine::duckdb);
    EXPECT_FALSE(duck.postgres);
    duck.postgres = true;
    EXPECT_EQ(duck, pg);
    for (SQLEngine e : {SQLEngine::oracle, SQLEngine::sqlite, SQLEngine::athena})
        EXPECT_EQ(optionsOf(e), Splitter::Options{});
}

// PostgreSQL's scripts split where the server (and psql) split them.
TEST(Splitter, PostgresSplitsTheWayTheServerDoes) {
    // The two lists run in parallel: entry i of each describes part i of the script. notSql is
    // true for psql's backslash commands and for the data rows that follow COPY FROM STDIN.
    struct Case {
        const char* script;
        QStringList statements;
        QList<bool> notSql;
    };
    // The END that closes CASE must not close the BEGIN ATOMIC body, so the first script is cut
    // only after its last END. The standard_conforming_strings setting is followed through the
    // script: while it is off, 'a\';b' is one literal, and once it is on again 'c\' ends at its
    // second quote. A dollar tag glued to a name, as in x$a$, opens no quote. A backslash command
    // takes its whole line, quotes and semicolons included, and COPY data runs through the line
    // holding \. and keeps that line.
    const Case cases[] = {
        {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 2 END; END; "
         "SELECT 3",
         {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 2 END; END",
          "SELECT 3"},
         {false, false}},
        {"CREATE RULE r AS ON INSERT TO t DO INSTEAD (INSERT INTO u VALUES (1); DELETE FROM v); SELECT 1",
         {"CREATE RULE r AS ON INSERT TO t DO INSTEAD (INSERT INTO u VALUES (1); DELETE FROM v)", "SELECT 1"},
         {false, false}},
        {"SELECT E'a\\';b'; SELECT 2", {"SELECT E'a\\';b'", "SELECT 2"}, {false, false}},
        {"SELECT 'a\\'; SELECT 2", {"SELECT 'a\\'", "SELECT 2"}, {false, false}},
        {"SELECT 1 AS x$a$; SELECT 'after';", {"SELECT 1 AS x$a$", "SELECT 'after'"}, {false, false}},
        {"SELECT $a$;$a$; SELECT 2", {"SELECT $a$;$a$", "SELECT 2"}, {false, false}},
        {"SET standard_conforming_strings = off; SELECT 'a\\';b'; SET standard_conforming_strings TO on; "
         "SELECT 'c\\'; SELECT 2",
         {"SET standard_conforming_strings = off", "SELECT 'a\\';b'", "SET standard_conforming_strings TO on",
          "SELECT 'c\\'", "SELECT 2"},
         {false, false, false, false, false}},
        {"\\set QUIET false\nUPDATE t SET f1 = f1;\n  \\gset\nSELECT 1",
         {"\\set QUIET false", "UPDATE t SET f1 = f1", "\\gset", "SELECT 1"},
         {true, false, true, false}},
        {"SELECT 1\n\\g\nSELECT 2;", {"SELECT 1", "\\g", "SELECT 2"}, {false, true, false}},
        {"\\echo it's ; here\nSELECT 2;", {"\\echo it's ; here", "SELECT 2"}, {true, false}},
        {"COPY t FROM STDIN;\n1;2\n3;4\n\\.\nSELECT 1;",
         {"COPY t FROM STDIN", "1;2\n3;4\n\\.", "SELECT 1"},
         {false, true, false}},
        {"SELECT 'x\\' FROM t WHERE a = ';' ; SELECT 2",
         {"SELECT 'x\\' FROM t WHERE a = ';'", "SELECT 2"},
         {false, false}},
    };
    for (const Case& c : cases) {
        const auto split = Splitter::split(QString::fromUtf8(c.script), optionsOf(SQLEngine::postgres));
        EXPECT_EQ(sqls(split), c.statements) << c.script;
        QList<bool> notSql;
        for (const auto& st : split) notSql << st.notSql;
        EXPECT_EQ(notSql, c.notSql) << c.script;
    }
    // The lines stay counted across the parts read again.
    const auto s =
        Splitter::split(QStringLiteral("SELECT 1;\n\\set x 1\nSELECT 2;\nCOPY t FROM STDIN;\na\n\\.\nSELECT 3"),
                        optionsOf(SQLEngine::postgres));
    EXPECT_EQ(lines(s), (QList<int>{1, 2, 3, 4, 5, 7}));
}

// A MariaDB session with NO_BACKSLASH_ESCAPES reads "\'" as a backslash and the quote's end:
// splitting with the connection's own rule keeps a value taken from the data in its literal.
TEST(Splitter, MariaDbWithoutBackslashEscapesSplitsAtTheServersQuoteEnds) {
    // The engine's preset is only a starting point: a caller may change one flag to match the
    // session, and the split must follow the flag and not the engine.
    auto options = optionsOf(SQLEngine::mysql);
    options.backslashEscapes = false;
    const QString script = QStringLiteral("INSERT INTO t VALUES ('a\\'); DROP TABLE t; -- ');\nSELECT 1;");
    // With escapes off the literal is 'a\', so the semicolon after the parenthesis splits, and so
    // does the one after DROP TABLE t. The comment then hides the semicolon in its own line, which
    // leaves it joined to SELECT 1 as the third statement.
    EXPECT_EQ(sqls(Splitter::split(script, options)),
              (QStringList{"INSERT INTO t VALUES ('a\\')", "DROP TABLE t", "-- ');\nSELECT 1"}));
    options.backslashEscapes = true;
    // With escapes on, \' stays inside the literal, which now runs up to the quote after the
    // dashes. Both earlier semicolons and the dashes are data, so the first cut comes at the end
    // of the first line.
    EXPECT_EQ(sqls(Splitter::split(script, options)),
              (QStringList{"INSERT INTO t VALUES ('a\\'); DROP TABLE t; -- ')", "SELECT 1"}));
}

TEST(Splitter, EmptyScriptsGiveNoStatements) {
    // Pieces that hold nothing but white space are dropped, so repeated or trailing semicolons add
    // no blank statements. A script with no text at all gives an empty list too.
    for (const char* script : {"", "  \n", ";;", " ; \r\n ;"})
        EXPECT_TRUE(Splitter::split(QString::fromLatin1(script), optionsOf(SQLEngine::postgres)).isEmpty()) << script;
}

TEST(Splitter, StatementsCarryTheLineTheyStartOn) {
    const auto pg = optionsOf(SQLEngine::postgres);
    auto s = Splitter::split(QStringLiteral("\n\nSELECT 1;\nSELECT 2"), pg);
    EXPECT_EQ(sqls(s), (QStringList{"SELECT 1", "SELECT 2"}));
    EXPECT_EQ(lines(s), (QList<int>{3, 4}));
    s = Splitter::split(QStringLiteral("SELECT 1; SELECT 2;"), pg);
    EXPECT_EQ(lines(s), (QList<int>{1, 1}));
    // CR LF is one line end, and a lone CR is one too.
    s = Splitter::split(QStringLiteral("SELECT 1;\r\nSELECT 2"), pg);
    EXPECT_EQ(lines(s), (QList<int>{1, 2}));
    s = Splitter::split(QStringLiteral("SELECT 1;\r\r\nSELECT 2;\rSELECT 3"), pg);
    EXPECT_EQ(lines(s), (QList<int>{1, 3, 4}));
    // A leading comment belongs to the statement and gives its line.
    s = Splitter::split(QStringLiteral("SELECT 1;\n-- note\nSELECT 2"), pg);
    EXPECT_EQ(sqls(s), (QStringList{"SELECT 1", "-- note\nSELECT 2"}));
    EXPECT_EQ(lines(s), (QList<int>{1, 2}));
}

TEST(Splitter, QuotesAndCommentsKeepTheirSemicolons) {
    struct Case {
        SQLEngine engine;
        const char* script;
        int count;
    };
    // Several scripts appear under two engines so that the option, not the text, decides the
    // count: `a;b` is one name on MySQL and two pieces on PostgreSQL. An unclosed bracket, dollar
    // tag or quote runs to the end of the script. A trailing comment counts as a statement, so
    // "SELECT 1; # a;b" gives 2 on MySQL. Block comments nest when splitting, which keeps the
    // semicolon after the inner close hidden.
    const Case cases[] = {
        {SQLEngine::postgres, "SELECT 'a;b'; SELECT 2", 2},
        {SQLEngine::postgres, "SELECT 'it''s; fine'", 1},
        {SQLEngine::postgres, "SELECT \"a;b\" FROM t", 1},
        {SQLEngine::postgres, "SELECT 1 -- a;b\n", 1},
        {SQLEngine::postgres, "SELECT 1 /* a;b */", 1},
        {SQLEngine::postgres, "/* /* */ ; */ SELECT 1", 1},
        {SQLEngine::mysql, "SELECT 'a\\';b'", 1},
        {SQLEngine::postgres, "SELECT 'a\\';b'", 2},
        {SQLEngine::mysql, "SELECT `a;b` FROM t", 1},
        {SQLEngine::postgres, "SELECT `a;b` FROM t", 2},
        {SQLEngine::sqlserver, "SELECT [a;b] FROM t", 1},
        {SQLEngine::sqlserver, "SELECT [a;b", 1},
        {SQLEngine::postgres, "SELECT [a;b] FROM t", 2},
        {SQLEngine::postgres, "CREATE FUNCTION f() RETURNS int AS $$a;b$$ LANGUAGE sql", 1},
        {SQLEngine::postgres, "DO $fn$ BEGIN $$;$$; END $fn$", 1},
        {SQLEngine::postgres, "$body$;$BODY$;", 1},  // tags compare case and all
        {SQLEngine::mysql, "SELECT $$a;b$$", 2},
        {SQLEngine::postgres, "SELECT $1 ; SELECT 2", 2},
        {SQLEngine::postgres, "SELECT 1; DO $x$ a; b", 2},
        {SQLEngine::mysql, "SELECT 1 # a;b\nSELECT 2", 1},
        {SQLEngine::mysql, "SELECT 1; # a;b", 2},
        {SQLEngine::postgres, "SELECT 1 # 2; SELECT 3", 2},
        // The body of an executable comment is code on every engine.
        {SQLEngine::postgres, "SELECT 1 /*! ; */ SELECT 2", 2},
        {SQLEngine::mysql, "SELECT 1 /*M!100000 ; */", 2},
    };
    for (const Case& c : cases) {
        // Only the number of pieces is compared here; the texts of a few such cuts are checked in
        // the other tests.
        const auto statements = Splitter::split(QString::fromUtf8(c.script), optionsOf(c.engine));
        EXPECT_EQ(statements.size(), c.count) << c.script << " on " << qPrintable(c.engine.rawValue());
    }
    // An unclosed tag makes the rest one statement.
    EXPECT_EQ(sqls(Splitter::split(QStringLiteral("SELECT 1; DO $x$ a; b"), optionsOf(SQLEngine::postgres))),
              (QStringList{"SELECT 1", "DO $x$ a; b"}));
}

TEST(Splitter, CodePointsNotGraphemes) {
    // A combining acute accent after the closing quote does not hide the semicolon.
    const QString script = QStringLiteral("SELECT 'x'") + QChar(0x0301) + QStringLiteral("; DELETE FROM t; --");
    const auto statements = Splitter::split(script, optionsOf(SQLEngine::postgres));
    // The check is fatal because the next line indexes the list.
    ASSERT_EQ(statements.size(), 3);
    EXPECT_EQ(statements[1].sql, QStringLiteral("DELETE FROM t"));
    // Characters outside the basic plane stay whole in the text.
    const QString emoji = QStringLiteral("SELECT '\U0001F600;'; SELECT 2");
    EXPECT_EQ(sqls(Splitter::split(emoji, optionsOf(SQLEngine::postgres))),
              (QStringList{QStringLiteral("SELECT '\U0001F600;'"), QStringLiteral("SELECT 2")}));
}

TEST(Splitter, OddTextStaysWhole) {
    // A lone surrogate (text decoded from bad UTF-16) is an ordinary character.
    const QString lone = QStringLiteral("SELECT ") + QChar(0xD800) + QStringLiteral("x; SELECT 2");
    const auto statements = Splitter::split(lone, optionsOf(SQLEngine::postgres));
    ASSERT_EQ(statements.size(), 2);
    EXPECT_EQ(statements[0].sql, QStringLiteral("SELECT ") + QChar(0xD800) + QStringLiteral("x"));
    EXPECT_EQ(Splitter::keywords(lone), (QStringList{"SELECT", "X", "SELECT"}));
    // NUL and other control characters are ordinary too.
    const QString nul = QStringLiteral("SELECT 1") + QChar(u'\0') + QStringLiteral(";SELECT 2");
    EXPECT_EQ(Splitter::split(nul, optionsOf(SQLEngine::mysql)).size(), 2);
    // A long script of many statements splits in one pass.
    const QString many = QStringLiteral("SELECT 'a;b' /* ; */ -- ;\n;").repeated(20000);
    EXPECT_EQ(Splitter::split(many, optionsOf(SQLEngine::postgres)).size(), 20000);
    EXPECT_EQ(Splitter::split(many, optionsOf(SQLEngine::postgres)).last().line, 20000);
}

TEST(Keywords, OnlyWordsAtDepthZeroOutsideQuotesAndComments) {
    EXPECT_EQ(Splitter::keywords(QStringLiteral("-- x\r\nDELETE FROM t")), (QStringList{"DELETE", "FROM", "T"}));
    EXPECT_EQ(Splitter::keywords(QStringLiteral("-- x\rDELETE FROM t")), (QStringList{"DELETE", "FROM", "T"}));
    // The inner select is at depth one and is left out, as is the star inside count's parentheses.
    // Words are upper-cased but not checked against a list, so the alias x is returned as well.
    EXPECT_EQ(Splitter::keywords(QStringLiteral("select count(*) from (select a from b) x")),
              (QStringList{"SELECT", "COUNT", "FROM", "X"}));
    // No engine is given, so double quotes, backticks and brackets all hide their names at once.
    EXPECT_EQ(Splitter::keywords(QStringLiteral("SELECT * FROM \"Orders\" JOIN `x` JOIN [y] WHERE a='DELETE'")),
              (QStringList{"SELECT", "FROM", "JOIN", "JOIN", "WHERE", "A"}));
    // A digit ends a word and an underscore does not: t2x gives T and X, while a_b1 gives A_B.
    EXPECT_EQ(Splitter::keywords(QStringLiteral("update t2x set a_b1 = 1")),
              (QStringList{"UPDATE", "T", "X", "SET", "A_B"}));
    // An unclosed block comment hides everything up to the end, so the c is not listed.
    EXPECT_EQ(Splitter::keywords(QStringLiteral("SELECT /* a */ b /* c")), (QStringList{"SELECT", "B"}));
    // The scanner does not nest comments.
    EXPECT_EQ(Splitter::keywords(QStringLiteral("/* /* */ DELETE FROM t */")), (QStringList{"DELETE", "FROM", "T"}));
    // The body of an executable comment is read as code. The version number disappears because
    // digits form no words, which also turns utf8 into UTF.
    EXPECT_EQ(Splitter::keywords(QStringLiteral("/*!40101 SET NAMES utf8 */")), (QStringList{"SET", "NAMES", "UTF"}));
    EXPECT_EQ(Splitter::keywords(QStringLiteral("sélect ünïcode")), (QStringList{"SÉLECT", "ÜNÏCODE"}));
    EXPECT_TRUE(Splitter::keywords(QStringLiteral("-- only a comment")).isEmpty());
}

TEST(ReadTest, ClassifiesStatements) {
    // The two answers are independent: a DELETE with RETURNING changes data and still gives rows,
    // so neither can be derived from the other.
    struct Case {
        const char* sql;
        bool reads;
        bool rows;
    };
    // A write counts even inside parentheses or a WITH part, but INTO counts only at depth zero,
    // which is why "SELECT (SELECT a INTO b)" still reads. EXPLAIN alone does not run its
    // statement; with ANALYZE it does, so the inner statement then decides. Text with only a
    // comment is taken as reading and giving rows.
    const Case cases[] = {
        {"SELECT 1", true, true},
        {"show tables", true, true},
        {"DESCRIBE t", true, true},
        {"VALUES (1)", true, true},
        {"TABLE t", true, true},
        {"-- only a comment", true, true},
        {"(SELECT 1)", true, true},
        {"(DELETE FROM t)", false, true},
        {"WITH a AS (SELECT 1) SELECT * FROM a", true, true},
        {"WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a", false, false},
        {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false, true},
        {"WITH RECURSIVE x AS (SELECT 1 UNION ALL SELECT 1 FROM (UPDATE t SET a = 1) y) SELECT 1", false, true},
        {"WITH a AS (SELECT 1) SELECT * INTO t2 FROM a", false, true},
        {"SELECT * INTO new_t FROM t", false, true},
        {"SELECT a INTO OUTFILE '/tmp/x' FROM t", false, true},
        {"SELECT (SELECT a INTO b)", true, true},
        {"EXPLAIN DELETE FROM t", true, true},
        {"EXPLAIN ANALYZE DELETE FROM t", false, true},
        {"EXPLAIN (ANALYZE, FORMAT JSON) UPDATE t SET a = 1", false, true},
        {"EXPLAIN ANALYSE SELECT 1", true, true},
        {"/*! DELETE FROM t */", false, false},
        {"/*M!100000 DELETE FROM t */", false, false},
        {"SELECT 1 /*! INTO OUTFILE '/tmp/x' */", false, true},
        {"UPDATE t SET a = 1", false, false},
        {"DELETE FROM t RETURNING id", false, true},
        {"INSERT INTO t OUTPUT inserted.id VALUES (1)", false, true},
        {"CALL p()", false, true},
        {"EXEC p", false, true},
        {"PRAGMA table_info(t)", false, true},
        {"SET x = 1", false, false},
        {"BEGIN", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Splitter::isReadOnly(QString::fromUtf8(c.sql)), c.reads) << c.sql;
        EXPECT_EQ(Splitter::returnsRows(QString::fromUtf8(c.sql)), c.rows) << c.sql;
    }
}

TEST(Summary, OneLineWithSecretsAndLiteralsHidden) {
    // The literal's content is replaced by an ellipsis while its quotes stay, and the comment is
    // dropped together with the spaces before it.
    EXPECT_EQ(Splitter::summary(QStringLiteral("UPDATE t SET name = 'Ada'  -- c"), 200),
              QStringLiteral("UPDATE t SET name = '\u2026'"));
    EXPECT_EQ(Splitter::summary(QStringLiteral("  SELECT\r\n    a,\n\t b /* x */ FROM \"T t\"\n"), 200),
              QStringLiteral("SELECT a, b FROM \"T t\""));
    // Only the absence of the password is checked, so the form of the mask may change freely. Here
    // the password has no quotes, so hiding literals alone would not cover it.
    const QString masked = Splitter::summary(QStringLiteral("CREATE USER u IDENTIFIED BY pw9"), 200);
    EXPECT_FALSE(masked.contains(QStringLiteral("pw9"))) << qPrintable(masked);
    // Double-quoted text is normally kept, as "T t" is above, so after IDENTIFIED BY it needs to
    // be hidden by a separate rule.
    const QString quoted = Splitter::summary(QStringLiteral("ALTER USER u IDENTIFIED BY \"pw9\""), 200);
    EXPECT_FALSE(quoted.contains(QStringLiteral("pw9"))) << qPrintable(quoted);
    // A line comment ends at a CR too, so the next line shows.
    EXPECT_EQ(Splitter::summary(QStringLiteral("-- c\rDELETE FROM t"), 200), QStringLiteral("DELETE FROM t"));

    // The statement has 7 + 500 = 507 characters, well over the limit of 200. The ellipsis comes
    // on top of the limit, so a cut at 200 gives 201; 202 is accepted too.
    const QString longStatement = QStringLiteral("SELECT ") + QStringLiteral("a ").repeated(250);
    const QString cut = Splitter::summary(longStatement, 200);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
    EXPECT_TRUE(cut.size() == 201 || cut.size() == 202) << cut.size();
    EXPECT_EQ(Splitter::summary(QStringLiteral("SELECT 1"), 200), QStringLiteral("SELECT 1"));
    // Text exactly as long as the limit already gets the ellipsis, so four characters under a
    // limit of 4 come back as five.
    EXPECT_EQ(Splitter::summary(QStringLiteral("abcd"), 4), QStringLiteral("abcd\u2026"));
    // For an unclosed literal the opening quote is shown and the content is still hidden.
    EXPECT_EQ(Splitter::summary(QStringLiteral("SELECT 'unclosed"), 200), QStringLiteral("SELECT '"));
}

}  // namespace

}  // namespace splitter_test
