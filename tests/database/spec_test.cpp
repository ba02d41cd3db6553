/*
 * Checks the SQL text that the engine specs produce, without a connection: quoted names and
 * literals, paging and count statements, and catalog queries. specOf leads from an engine value to
 * its spec, whose output is compared with expected strings. For MySQL and ClickHouse,
 * ServerDialect can come in between and pick a variant of the spec from the server's answer to a
 * probe. The tests share no changing state, so their order does not matter, but a reworded
 * statement in a spec needs its expected string changed here too.
 */
#include "database/session/SqlEngineSpec.h"
#include "database/engines/EngineDescriptions.h"

#include <gtest/gtest.h>

namespace spec_test {

namespace {

// The parameter is a local copy that is gone on return, while tests such as SchemaAndTableInputs
// keep the reference. The spec therefore has to outlive the engine value it was asked from.
const SQLEngineSpec& specOf(SQLEngine e) { return e.spec(); }

TEST(EngineSpecQuoting, IdentifiersPathsAndLiterals) {
    // The closing delimiter is what could end the name, so it is the one doubled: ] becomes ]],
    // while the [ in the next check stays single. PostgreSQL's double quote and MySQL's backquote
    // are doubled in the same way.
    EXPECT_EQ(specOf(SQLEngine::sqlserver).quoteIdentifier(QStringLiteral("a]b")), QStringLiteral("[a]]b]"));
    EXPECT_EQ(specOf(SQLEngine::sqlserver).quoteIdentifier(QStringLiteral("a[b")), QStringLiteral("[a[b]"));
    EXPECT_EQ(specOf(SQLEngine::postgres).quoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    EXPECT_EQ(specOf(SQLEngine::mysql).quoteIdentifier(QStringLiteral("a`b")), QStringLiteral("`a``b`"));
    EXPECT_EQ(specOf(SQLEngine::clickhouse).quoteIdentifier(QStringLiteral("a.b")), QStringLiteral("`a.b`"));
    for (SQLEngine e : {SQLEngine::oracle, SQLEngine::sqlite, SQLEngine::duckdb, SQLEngine::athena})
        EXPECT_EQ(specOf(e).quoteIdentifier(QStringLiteral("x")), QStringLiteral("\"x\""));

    EXPECT_EQ(specOf(SQLEngine::sqlserver).quotePath(QStringLiteral("sales.orders")),
              QStringLiteral("[sales].[orders]"));
    // Empty parts are kept: a..b gives three names with an empty one in the middle, and an empty
    // path gives one empty quoted name rather than no text.
    EXPECT_EQ(specOf(SQLEngine::postgres).quotePath(QStringLiteral("a..b")), QStringLiteral("\"a\".\"\".\"b\""));
    EXPECT_EQ(specOf(SQLEngine::postgres).quotePath(QStringLiteral("t")), QStringLiteral("\"t\""));
    EXPECT_EQ(specOf(SQLEngine::postgres).quotePath(QString()), QStringLiteral("\"\""));

    // Schema and table arrive apart, so a dot inside either belongs to the name: "a.b" and "c"
    // give two quoted names where quotePath would make three. An empty schema is left out together
    // with its dot.
    EXPECT_EQ(specOf(SQLEngine::postgres).quoteTablePath(QStringLiteral("a.b"), QStringLiteral("c")),
              QStringLiteral("\"a.b\".\"c\""));
    EXPECT_EQ(specOf(SQLEngine::mysql).quoteTablePath(QString(), QStringLiteral("x.y")), QStringLiteral("`x.y`"));
    EXPECT_EQ(specOf(SQLEngine::sqlserver).quoteTablePath(QStringLiteral("dbo"), QStringLiteral("a]b")),
              QStringLiteral("[dbo].[a]]b]"));

    // SQL Server's literals are Unicode ones, so text outside the database's code page survives.
    for (SQLEngine e : SQLEngine::allCases())
        EXPECT_EQ(specOf(e).quoteLiteral(QStringLiteral("O'Brien")),
                  e == SQLEngine::sqlserver ? QStringLiteral("N'O''Brien'") : QStringLiteral("'O''Brien'"));
    // MySQL and ClickHouse read backslash escapes: a stored backslash must not eat the quote.
    EXPECT_EQ(specOf(SQLEngine::mysql).quoteLiteral(QStringLiteral("x\\'")), QStringLiteral("'x\\\\'''"));
    EXPECT_EQ(specOf(SQLEngine::clickhouse).quoteLiteral(QStringLiteral("a\\b")), QStringLiteral("'a\\\\b'"));
    // PostgreSQL writes a backslash so that either standard_conforming_strings setting reads it.
    EXPECT_EQ(specOf(SQLEngine::postgres).quoteLiteral(QStringLiteral("a\\b'")), QStringLiteral("E'a\\\\b'''"));
    // ClickHouse reads backslash escapes inside backquotes as well.
    EXPECT_EQ(specOf(SQLEngine::clickhouse).quoteIdentifier(QStringLiteral("a\\`b")), QStringLiteral("`a\\\\\\`b`"));
}

// The answer to the connection's probe picks its description; an answer that says nothing keeps
// the plain one, whose literals are safe on every server of the engine.
TEST(EngineSpecServerDialect, ProbeAnswersPickTheDescription) {
    // Each cell becomes a row of one column. The emplace makes rows present even for answer({}), a
    // successful result with no rows, which is a different case from no answer (none) and from an
    // error (failed).
    const auto answer = [](std::vector<QString> cells) {
        SQLQueryResult r;
        r.ok = true;
        r.columns = QStringList{QStringLiteral("x")};
        r.rows.emplace();
        for (const QString& c : cells) r.rows->push_back({c});
        return std::optional<SQLQueryResult>(r);
    };
    const std::optional<SQLQueryResult> none;
    SQLQueryResult failed;
    failed.error = QStringLiteral("Access denied");
    const QString backslash = QStringLiteral("a\\b");

    struct MySQLCase {
        std::optional<SQLQueryResult> answer;
        QString literal;
    };
    // The mode counts as a whole entry of the comma-separated list, in upper or lower case, so the
    // name ending in _X does not match. With the mode on, a backslash is an ordinary character and
    // a\b is written as it is. A null cell, no rows, an error and no answer all fall back to
    // doubling it.
    for (const MySQLCase& c :
         {MySQLCase{answer({QStringLiteral("STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES")}), "'a\\b'"},
          MySQLCase{answer({QStringLiteral("no_backslash_escapes")}), "'a\\b'"},
          MySQLCase{answer({QStringLiteral("STRICT_TRANS_TABLES")}), "'a\\\\b'"},
          MySQLCase{answer({QStringLiteral("NO_BACKSLASH_ESCAPES_X")}), "'a\\\\b'"},
          MySQLCase{answer({QString()}), "'a\\\\b'"}, MySQLCase{answer({}), "'a\\\\b'"}, MySQLCase{failed, "'a\\\\b'"},
          MySQLCase{none, "'a\\\\b'"}}) {
        EXPECT_EQ(ServerDialect::spec(SQLEngine::mysql, c.answer).quoteLiteral(backslash), c.literal);
    }

    struct ClickHouseCase {
        std::optional<SQLQueryResult> answer;
        bool position, keyFlag;
    };
    const QString position = QStringLiteral("position"), key = QStringLiteral("is_in_primary_key");
    // The rows are read as column names. A usable answer that lacks position or is_in_primary_key
    // turns that flag off, while a failed or absent answer leaves both on.
    for (const ClickHouseCase& c : {ClickHouseCase{answer({QStringLiteral("name"), position, key}), true, true},
                                    ClickHouseCase{answer({QStringLiteral("name"), key}), false, true},
                                    ClickHouseCase{answer({position}), true, false},
                                    ClickHouseCase{answer({QStringLiteral("name")}), false, false},
                                    ClickHouseCase{none, true, true}, ClickHouseCase{failed, true, true}}) {
        const auto* picked = dynamic_cast<const ClickHouseSpec*>(&ServerDialect::spec(SQLEngine::clickhouse, c.answer));
        ASSERT_TRUE(picked);
        EXPECT_EQ(picked->systemColumns().position, c.position);
        EXPECT_EQ(picked->systemColumns().primaryKeyFlag, c.keyFlag);
        // The flags have to reach the SQL itself: a query that names a column the server lacks
        // would fail as a whole.
        EXPECT_EQ(picked->columnsQuery(QString(), QStringLiteral("t")).contains(QStringLiteral("position")),
                  c.position);
        EXPECT_EQ(picked->allColumnsQuery()->contains(QStringLiteral("is_in_primary_key")), c.keyFlag);
    }
    for (SQLEngine e : {SQLEngine::postgres, SQLEngine::sqlite, SQLEngine::sqlserver})
        EXPECT_FALSE(ServerDialect::query(e)) << e.rawValue().toStdString();
}

// A NUL never reaches a statement raw (it would end the core's C text, and the mariadb client
// refuses a file holding one): each engine's own way of writing it.
// ClickHouse takes numbers bare for number columns; anything that is not a plain number, and
// every other column or engine, keeps its string literal.
TEST(EngineSpecQuoting, TypedLiterals) {
    const SQLEngineSpec& ch = SQLEngine(SQLEngine::clickhouse).spec();
    // Two conditions make a bare number. The type, in either letter case and with Nullable and
    // LowCardinality peeled off, must be a number type with its width, so Int and Interval fail.
    // The value must be an optional minus, digits, an optional fraction with digits on both sides
    // of the dot, and an optional exponent with digits, so "1.", ".5" and "1e" fail.
    const struct {
        const char* value;
        const char* type;
        const char* literal;
    } cases[] = {
        {"1", "UInt32", "1"},
        {"4000000000", "UINT32", "4000000000"},
        {"-5", "Nullable(Int64)", "-5"},
        {"1.5", "LowCardinality(Nullable(Float64))", "1.5"},
        {"-2e-3", "Float32", "-2e-3"},
        {"1E+5", "FLOAT64", "1E+5"},
        {"7", "String", "'7'"},
        {"7", "", "'7'"},
        {"7", "Int", "'7'"},
        {"7", "Interval", "'7'"},
        {"7", "Nullable(String)", "'7'"},
        {"1; DROP TABLE t", "UInt32", "'1; DROP TABLE t'"},
        {"1)", "UInt32", "'1)'"},
        {"", "UInt32", "''"},
        {"-", "Int8", "'-'"},
        {"1.", "Float64", "'1.'"},
        {".5", "Float64", "'.5'"},
        {"1e", "Float64", "'1e'"},
        {"inf", "Float64", "'inf'"},
        {"0x10", "UInt8", "'0x10'"},
        {"\u0661", "Int32", "'\u0661'"},
        {"1\\", "UInt32", "'1\\\\'"},
    };
    // Decoding as UTF-8 matters for the row with U+0661, which is a digit to Unicode but not one
    // of 0 to 9, so it stays quoted.
    for (const auto& k : cases)
        EXPECT_EQ(ch.typedLiteral(QString::fromUtf8(k.value), QString::fromUtf8(k.type)), QString::fromUtf8(k.literal))
            << k.value << " as " << k.type;
    EXPECT_EQ(SQLEngine(SQLEngine::postgres).spec().typedLiteral(QStringLiteral("1"), QStringLiteral("integer")),
              QStringLiteral("'1'"));
}

TEST(EngineSpecQuoting, NulInLiterals) {
    // A NUL inside a C string literal would end the text on conversion, so the character is made
    // as a QString and joined in.
    const QString nul(QChar(0));
    // This variant fits a server in NO_BACKSLASH_ESCAPES mode. There \0 would be two ordinary
    // characters, so a NUL has to come from CHAR(0 USING utf8mb4) inside CONCAT, and backslashes
    // are not doubled.
    const MySQLSpec noBackslashEscapes(true);
    struct Case {
        const SQLEngineSpec& spec;
        QString value;
        QString literal;
    };
    // Where a NUL is written as a function call, it cuts the value into pieces that are quoted
    // separately, empty ones included: two NULs in SQLite give three '' joined by two char(0). In
    // the second row the NUL becomes \0 and the stored backslash and 0 become \\0, which keeps the
    // two apart.
    for (const Case& c : {Case{specOf(SQLEngine::mysql), "a" + nul + "b", "'a\\0b'"},
                          Case{specOf(SQLEngine::mysql), nul + "\\0'", "'\\0\\\\0'''"},
                          Case{specOf(SQLEngine::clickhouse), "a" + nul, "'a\\0'"},
                          Case{noBackslashEscapes, "a" + nul + "b\\'", "CONCAT('a', CHAR(0 USING utf8mb4), 'b\\''')"},
                          Case{noBackslashEscapes, nul, "CONCAT('', CHAR(0 USING utf8mb4), '')"},
                          Case{noBackslashEscapes, "plain\\", "'plain\\'"},
                          Case{specOf(SQLEngine::sqlite), "a" + nul + "b'", "('a'||char(0)||'b''')"},
                          Case{specOf(SQLEngine::sqlite), nul + nul, "(''||char(0)||''||char(0)||'')"},
                          Case{specOf(SQLEngine::sqlite), "no nul", "'no nul'"}}) {
        EXPECT_EQ(c.spec.quoteLiteral(c.value), c.literal) << c.literal.toStdString();
        EXPECT_FALSE(c.spec.quoteLiteral(c.value).contains(nul));
    }
}

TEST(EngineSpecPaging, EveryShape) {
    // The source and the order go into the statement as they are given, so the path is quoted
    // before the call. The page size stays at 100 while offset and order vary.
    const auto page = [](SQLEngine e, qint64 offset, std::optional<QString> order = std::nullopt) {
        return specOf(e).pageQueryOf(specOf(e).quotePath(QStringLiteral("s.t")), 100, offset, order);
    };
    for (SQLEngine e : {SQLEngine::mysql, SQLEngine::sqlite, SQLEngine::duckdb, SQLEngine::clickhouse}) {
        const QString p = specOf(e).quotePath(QStringLiteral("s.t"));
        EXPECT_EQ(page(e, 0), QStringLiteral("SELECT * FROM ") + p + QStringLiteral(" LIMIT 100"));
        EXPECT_EQ(page(e, 50), QStringLiteral("SELECT * FROM ") + p + QStringLiteral(" LIMIT 100 OFFSET 50"));
        // A negative offset counts as the first page: -5 gives the same text as 0, with no OFFSET
        // clause.
        EXPECT_EQ(page(e, -5), page(e, 0));
    }
    EXPECT_EQ(page(SQLEngine::postgres, 0, QStringLiteral("\"a\" DESC")),
              QStringLiteral("SELECT * FROM \"s\".\"t\" ORDER BY \"a\" DESC LIMIT 100"));
    EXPECT_EQ(page(SQLEngine::athena, 50), QStringLiteral("SELECT * FROM \"s\".\"t\" OFFSET 50 LIMIT 100"));
    EXPECT_EQ(page(SQLEngine::athena, 0), QStringLiteral("SELECT * FROM \"s\".\"t\" LIMIT 100"));
    EXPECT_EQ(page(SQLEngine::oracle, 0), QStringLiteral("SELECT * FROM \"s\".\"t\" FETCH FIRST 100 ROWS ONLY"));
    EXPECT_EQ(page(SQLEngine::oracle, 50, QStringLiteral("\"A\"")),
              QStringLiteral("SELECT * FROM \"s\".\"t\" ORDER BY \"A\" OFFSET 50 ROWS FETCH NEXT 100 ROWS ONLY"));
    EXPECT_EQ(page(SQLEngine::oracle, -5), page(SQLEngine::oracle, 0));
    EXPECT_EQ(page(SQLEngine::sqlserver, 0), QStringLiteral("SELECT TOP 100 * FROM [s].[t]"));
    EXPECT_EQ(page(SQLEngine::sqlserver, 0, QStringLiteral("[a]")),
              QStringLiteral("SELECT TOP 100 * FROM [s].[t] ORDER BY [a]"));
    // In SQL Server, OFFSET and FETCH belong to ORDER BY, so a later page needs an ordering even
    // when the caller gave none; (SELECT NULL) fills that place without asking for a real sort.
    // The first page uses TOP and can do without.
    EXPECT_EQ(page(SQLEngine::sqlserver, 50),
              QStringLiteral("SELECT * FROM [s].[t] ORDER BY (SELECT NULL) OFFSET 50 ROWS FETCH NEXT 100 ROWS ONLY"));
    EXPECT_EQ(page(SQLEngine::sqlserver, -5), page(SQLEngine::sqlserver, 0));

    EXPECT_EQ(specOf(SQLEngine::postgres).countQueryOf(specOf(SQLEngine::postgres).quotePath(QStringLiteral("t"))),
              QStringLiteral("SELECT COUNT(*) FROM \"t\""));
    // The condition goes in as written, and the row limit lands where each grammar wants it: LIMIT
    // at the end for MySQL, FETCH FIRST at the end for Oracle, TOP ahead of the column list for
    // SQL Server.
    EXPECT_EQ(
        specOf(SQLEngine::mysql)
            .matchingRowsQueryOf(specOf(SQLEngine::mysql).quotePath(QStringLiteral("t")), QStringLiteral("a = 1"), 20),
        QStringLiteral("SELECT * FROM `t` WHERE a = 1 LIMIT 20"));
    EXPECT_EQ(
        specOf(SQLEngine::oracle)
            .matchingRowsQueryOf(specOf(SQLEngine::oracle).quotePath(QStringLiteral("t")), QStringLiteral("a = 1"), 20),
        QStringLiteral("SELECT * FROM \"t\" WHERE a = 1 FETCH FIRST 20 ROWS ONLY"));
    EXPECT_EQ(specOf(SQLEngine::sqlserver)
                  .matchingRowsQueryOf(specOf(SQLEngine::sqlserver).quotePath(QStringLiteral("t")),
                                       QStringLiteral("a = 1"), 20),
              QStringLiteral("SELECT TOP 20 * FROM [t] WHERE a = 1"));
}

TEST(EngineSpecCatalog, WhichEnginesAnswerWhat) {
    // One letter per member in the order: current database, databases, tables, views,
    // procedures, functions, all columns, all foreign keys, indexes, foreign keys, triggers.
    const std::map<SQLEngine::Case, const char*> answers = {
        {SQLEngine::mysql, "yyyyyyyyy-y"},      {SQLEngine::postgres, "yyyyyyyyy-y"},
        {SQLEngine::sqlserver, "yyyyyyyyy-y"},  {SQLEngine::oracle, "y-yyyyyyy-y"},
        {SQLEngine::sqlite, "--yy--yyyyy"},     {SQLEngine::duckdb, "--yy--yyyy-"},
        {SQLEngine::clickhouse, "yyyy-yy-y--"}, {SQLEngine::athena, "--yy--y----"},
    };
    for (const auto& [e, expected] : answers) {
        const SQLEngineSpec& s = specOf(e);
        // These entries must stay in the order of the letters above. An empty optional means that
        // the spec has no such statement: Oracle's second letter is -, so its databasesQuery() is
        // empty. The table name t is a placeholder, since the check is on presence and not on
        // text.
        const bool has[] = {bool(s.currentDatabaseQuery()),
                            bool(s.databasesQuery()),
                            bool(s.tablesQuery()),
                            bool(s.viewsQuery()),
                            bool(s.proceduresQuery()),
                            bool(s.functionsQuery()),
                            bool(s.allColumnsQuery()),
                            bool(s.allForeignKeysQuery()),
                            bool(s.indexesQuery(QString(), QStringLiteral("t"))),
                            bool(s.foreignKeysQuery(QString(), QStringLiteral("t"))),
                            bool(s.triggersQuery(QString(), QStringLiteral("t")))};
        QString got;
        for (bool h : has) got += h ? u'y' : u'-';
        EXPECT_EQ(got, QString::fromLatin1(expected)) << qPrintable(SQLEngine(e).rawValue());
    }
}

TEST(EngineSpecCatalog, SchemaAndTableInputs) {
    const auto& pg = specOf(SQLEngine::postgres);
    // Without a schema, PostgreSQL's statement compares with current_schema(), which the server
    // works out; a given schema becomes a quoted literal instead. The table name is a literal too,
    // hence the doubled quote in O''Brien.
    EXPECT_TRUE(pg.columnsQuery(QString(), QStringLiteral("O'Brien"))
                    .endsWith(QStringLiteral("WHERE c.table_schema = current_schema() AND c.table_name = 'O''Brien' "
                                             "ORDER BY c.ordinal_position")));
    EXPECT_TRUE(
        pg.columnsQuery(QStringLiteral("s"), QStringLiteral("t")).contains(QStringLiteral("c.table_schema = 's'")));
    EXPECT_EQ(*pg.indexesQuery(QString(), QStringLiteral("t")),
              QStringLiteral("SELECT indexname AS \"Name\", indexdef AS \"Definition\" FROM pg_indexes WHERE "
                             "schemaname = current_schema() AND tablename = 't' ORDER BY indexname"));
    EXPECT_EQ(*pg.triggersQuery(QStringLiteral("s"), QStringLiteral("t")),
              *pg.triggersQuery(QString(), QStringLiteral("t")));

    const auto& ms = specOf(SQLEngine::sqlserver);
    // OBJECT_ID takes the whole name as one string, so schema and table are joined by a dot inside
    // a single literal. Without a schema the literal holds just the table name.
    EXPECT_TRUE(ms.indexesQuery(QStringLiteral("dbo"), QStringLiteral("orders"))
                    ->contains(QStringLiteral("OBJECT_ID(N'dbo.orders')")));
    EXPECT_TRUE(ms.indexesQuery(QString(), QStringLiteral("orders"))->contains(QStringLiteral("OBJECT_ID(N'orders')")));
    // With no schema the condition is dropped rather than replaced by a default, so tables of that
    // name in other schemas match as well. Oracle's columns query does the same below.
    EXPECT_TRUE(ms.columnsQuery(QString(), QStringLiteral("t"))
                    .endsWith(QStringLiteral("WHERE c.table_name = N't' ORDER BY c.ordinal_position")));
    EXPECT_TRUE(ms.columnsQuery(QStringLiteral("s"), QStringLiteral("t"))
                    .endsWith(QStringLiteral("WHERE c.table_schema = N's' AND c.table_name = N't' ORDER BY "
                                             "c.ordinal_position")));

    const auto& ora = specOf(SQLEngine::oracle);
    EXPECT_TRUE(ora.columnsQuery(QString(), QStringLiteral("T"))
                    .endsWith(QStringLiteral("WHERE a.table_name = 'T' ORDER BY a.column_id")));
    EXPECT_TRUE(ora.indexesQuery(QStringLiteral("S"), QStringLiteral("T"))
                    ->contains(QStringLiteral("WHERE owner = 'S' AND table_name = 'T' ORDER BY")));

    // The per-table statements of these engines ignore the schema.
    for (SQLEngine e :
         {SQLEngine::mysql, SQLEngine::sqlite, SQLEngine::duckdb, SQLEngine::clickhouse, SQLEngine::athena})
        EXPECT_EQ(specOf(e).columnsQuery(QStringLiteral("s"), QStringLiteral("t")),
                  specOf(e).columnsQuery(QString(), QStringLiteral("t")));
    // A stored name cannot end MySQL's literal early.
    EXPECT_TRUE(specOf(SQLEngine::mysql)
                    .columnsQuery(QString(), QStringLiteral("x\\'; DROP TABLE t; --"))
                    .contains(QStringLiteral("table_name = 'x\\\\''; DROP TABLE t; --' ORDER BY")));
}

TEST(EngineSpecCatalog, HiddenSchemasAndOracleFilter) {
    // Membership is case-sensitive: mysql is found and MySQL is not. That is also why ClickHouse's
    // set lists information_schema in both spellings.
    const auto my = specOf(SQLEngine::mysql).hiddenSchemas();
    EXPECT_TRUE(my.contains(QStringLiteral("mysql")));
    EXPECT_FALSE(my.contains(QStringLiteral("MySQL")));
    EXPECT_EQ(my, (QSet<QString>{"information_schema", "performance_schema", "mysql", "sys"}));
    EXPECT_EQ(specOf(SQLEngine::clickhouse).hiddenSchemas(),
              (QSet<QString>{"system", "information_schema", "INFORMATION_SCHEMA"}));
    EXPECT_TRUE(specOf(SQLEngine::postgres).hiddenSchemas().isEmpty());

    // An empty argument gives the bare column name owner, while the column and foreign key
    // statements at the end need it qualified as a.owner.
    const QString filter = OracleSpec::systemSchemaFilter(QString());
    EXPECT_TRUE(filter.startsWith(QStringLiteral("owner NOT IN ('SYS','SYSTEM',")));
    EXPECT_TRUE(filter.endsWith(QStringLiteral("AND owner NOT LIKE 'APEX%'")));
    // Takes the text after the first ( and cuts it at the next ), which leaves the names inside
    // NOT IN. They are counted by their commas, so adding or removing a schema changes the 24.
    const QString list = filter.section(u'(', 1).section(u')', 0, 0);
    EXPECT_EQ(list.split(u',').size(), 24);
    const auto& ora = specOf(SQLEngine::oracle);
    EXPECT_EQ(*ora.tablesQuery(), QStringLiteral("SELECT owner||'.'||table_name FROM all_tables WHERE ") + filter +
                                      QStringLiteral(" ORDER BY owner, table_name"));
    for (const auto& q : {*ora.allColumnsQuery(), *ora.allForeignKeysQuery()}) {
        EXPECT_TRUE(q.contains(QStringLiteral("a.owner NOT IN ('SYS',"))) << qPrintable(q);
        EXPECT_TRUE(q.contains(QStringLiteral("a.owner NOT LIKE 'APEX%'"))) << qPrintable(q);
    }
}

}  // namespace

}  // namespace spec_test
