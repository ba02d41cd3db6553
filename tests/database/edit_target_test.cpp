/*
 * Pins down when a query result may be edited in place and how one of its rows is addressed.
 * singleTableName reads the SQL text and gives the one table an edit would write to, or nothing
 * when the statement leaves doubt. writtenReferenceParts splits a reference in that written form
 * into bare names, while hasDuplicateColumnNames and rowKeyPredicate work on the columns and rows
 * of a result. The tests share no state, and most run a table of cases in which std::nullopt
 * stands for a refusal.
 */
#include "database/EditTarget.h"
#include "database/session/SqlEngine.h"
#include "database/session/SqlEngineSpec.h"

#include <gtest/gtest.h>

namespace edit_target_test {

using Row = SQLQueryResult::Row;

// The reference comes back exactly as written, quotes and qualifier included, so `shop`.`orders`
// keeps its backticks. Keywords match in either letter case.
TEST(SingleTableName, PlainSelectsNameTheirTable) {
    struct Case {
        const char* sql;
        std::optional<QString> reference;
    };
    // An aggregate, alias, literal, DISTINCT or GROUP BY breaks the link between a result cell and
    // one stored cell, so each gives no table. The comma join appears both as "a, b" and "a , b"
    // because the comma may touch the first name or stand apart from it.
    const Case cases[] = {
        {"select * from users where id > 10 order by name", QStringLiteral("users")},
        {"SELECT id, name FROM \"public\".\"users\" LIMIT 5", QStringLiteral("\"public\".\"users\"")},
        {"select ID from users", QStringLiteral("users")},
        {"select * from `shop`.`orders` o where o.id = 1", QStringLiteral("`shop`.`orders`")},
        {"  select *\nfrom [dbo].[t]", QStringLiteral("[dbo].[t]")},
        {"select id, count(*) from users", std::nullopt},
        {"select u.id from users u join roles r on r.id = u.role_id", std::nullopt},
        {"select * from a, b", std::nullopt},
        {"select * from a , b", std::nullopt},
        {"select name as n from users", std::nullopt},
        {"select distinct name from users", std::nullopt},
        {"select name from users group by name", std::nullopt},
        {"select id from a union select id from b", std::nullopt},
        {"select 'x' from users", std::nullopt},
        {"select from users", std::nullopt},
        {"update users set a = 1", std::nullopt},
        {"with x as (select 1) select * from x", std::nullopt},
        {"select 1", std::nullopt},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the streamed SQL
    // tells which case failed.
    for (const Case& c : cases) EXPECT_EQ(singleTableName(QString::fromUtf8(c.sql)), c.reference) << c.sql;
}

// Every select-list item must be one plain column, else the result column is not the column an
// edit would write; every kind of white space separates the words that are checked.
TEST(SingleTableName, OnlyPlainColumnsAnyWhiteSpace) {
    struct Case {
        const char* sql;
        std::optional<QString> reference;
    };
    const Case cases[] = {
        {"select id, nickname name from users", std::nullopt},
        {"select id, nickname \"name\" from users", std::nullopt},
        {"select id, name nickname, nickname name from users", std::nullopt},
        {"select id, 1 status from t", std::nullopt},
        {"select id, 1 from t", std::nullopt},
        {"select id, u.nickname name from users u", std::nullopt},
        {"select id, nickname/**/name from users", std::nullopt},
        {"select id, nickname name/**/from users", std::nullopt},
        {"select id,\tnickname\tas\tname from users", std::nullopt},
        {"select id, nickname\tname\tfrom\tusers", std::nullopt},
        {"select\tid\tfrom\tusers\tjoin\troles\ton\troles.id = users.id", std::nullopt},
        {"select\tdistinct\tname\tfrom users", std::nullopt},
        {"select id from\ta,\tb", std::nullopt},
        {"select id, name\r\nfrom\tusers", QStringLiteral("users")},
        {"select\tid,\u00a0name\u2003from\fusers", QStringLiteral("users")},
        {"select u.id, u.*, \"public\".\"users\".\"Name\", `n`, [dbo].[x] from users u", QStringLiteral("users")},
        {"select \"my name\" from users", QStringLiteral("users")},
    };
    // The SQL must be decoded as UTF-8, since one case holds the non-ASCII spaces U+00A0 and
    // U+2003.
    for (const Case& c : cases) EXPECT_EQ(singleTableName(QString::fromUtf8(c.sql)), c.reference) << c.sql;
}

// Only the top-level FROM counts: a table inside parentheses, a literal, a quoted name or a
// comment is never the target, and what follows the table must keep its rows its own.
TEST(SingleTableName, OnlyTheTopLevelFromNamesTheTable) {
    struct Case {
        const char* sql;
        std::optional<QString> reference;
    };
    // Refusal is the answer in every doubtful case: an unclosed parenthesis or literal, a second
    // statement after ";", or a word after the table that is not understood. One trailing ";" is
    // accepted, and so is a bare alias as in "users u", while "users as u" is refused. The engine
    // is not an argument, so text that dialects read differently must give the same table in each
    // reading. "#" opens a comment in MySQL but not in PostgreSQL, so "users # , nokey" yields
    // nothing. In t$x the dollar sign is just part of the name.
    const Case cases[] = {
        {"SELECT * FROM (SELECT id + 1 id, name FROM users) x", std::nullopt},
        {"SELECT * FROM users u, nokey", std::nullopt},
        {"SELECT * FROM users", QStringLiteral("users")},
        {"SELECT * FROM users;", QStringLiteral("users")},
        {"select * from users where id in (select id from other join x on true) order by name, id",
         QStringLiteral("users")},
        {"select * from users where name = ' join ' and note = 'group by'", QStringLiteral("users")},
        {"select * from users where name = 'a,b'", QStringLiteral("users")},
        {"select * from users -- , nokey", QStringLiteral("users")},
        {"select * from users /* union select * from other */", QStringLiteral("users")},
        {"select * from users u join roles r on r.id = u.role_id", std::nullopt},
        {"select * from users natural join roles", std::nullopt},
        {"select * from users cross join roles", std::nullopt},
        {"select * from users left join roles using (id)", std::nullopt},
        {"select * from users where id = 1 union select * from users", std::nullopt},
        {"select * from users where id = 1 union all select * from users", std::nullopt},
        {"select * from users intersect select * from users", std::nullopt},
        {"select * from users except select * from admins", std::nullopt},
        {"(select * from users)", std::nullopt},
        {"select * from users group by id", std::nullopt},
        {"select * from users having count(*) > 1", std::nullopt},
        {"select distinct * from users", std::nullopt},
        {"select count(*) from users", std::nullopt},
        {"select max(id) from users", std::nullopt},
        {"select * from only users", std::nullopt},
        {"select * from lateral (select 1) x", std::nullopt},
        {"select * from users for system_time all", std::nullopt},
        {"select * from users tablesample system (10)", std::nullopt},
        {"select * from users force index (primary)", std::nullopt},
        {"select * from users as u", std::nullopt},
        {"select * from users where id = 1; delete from users", std::nullopt},
        {"select * from users where id = (select 1", std::nullopt},
        {"select * from users where name = 'open", std::nullopt},
        {"select * from generate_series(1, 3)", std::nullopt},
        {"select * from \"users\" \"u\" where \"u\".id = 1", QStringLiteral("\"users\"")},
        {"select * from users1 u where id = 2 limit 10 offset 5", QStringLiteral("users1")},
        {"select * from t$x where id = 2", QStringLiteral("t$x")},
        // Read one way the literal ends early, another way a union follows: no agreement, no table.
        {"select * from users where name = 'x\\' union select * from other -- '", std::nullopt},
        {"select * from users where name = $$ union select * from other $$", std::nullopt},
        {"select * from users # , nokey", std::nullopt},
        {"select * from users /*! , nokey */", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(singleTableName(QString::fromUtf8(c.sql)), c.reference) << c.sql;
}

// The test runs whenever the grid is drawn: a long plain statement still names its table, one
// that every way of reading would have to walk many times is simply not editable.
TEST(SingleTableName, LongStatementsStayCheap) {
    // Builds "0,1,2,…" until it holds at least 1,048,576 UTF-16 units. The text ends in a comma,
    // so the "0)" added by the callers completes the IN list.
    QString ids;
    for (int i = 0; ids.size() < 1024 * 1024; ++i) ids += QString::number(i) + u',';
    // The list holds no quote, comment or dollar sign, so length alone must not cost the statement
    // its table.
    EXPECT_EQ(singleTableName(QStringLiteral("SELECT * FROM users WHERE id IN (") + ids + QStringLiteral("0)")),
              QStringLiteral("users"));
    // Every option varies, and every reading agrees on the table.
    const QString tricky = QStringLiteral("SELECT * FROM users WHERE a = '\\\\' AND b = $$x$$ AND c = 1 --x\n"
                                          "/* /* */ */ AND d = 'E''#' AND id IN (");
    // The short form has to succeed first: it shows that the refusal of the long form below comes
    // from its length and not from the tricky prefix. In that prefix '\\' closes at the same quote
    // whether or not a backslash escapes, and the "#" sits inside a literal whose doubled quote
    // does not end it.
    EXPECT_EQ(singleTableName(tricky + QStringLiteral("0)")), QStringLiteral("users"));
    EXPECT_EQ(singleTableName(tricky + ids + QStringLiteral("0)")), std::nullopt);
}

// The pair "id" and "ID" has another column between them, so comparing neighbours alone would miss
// it. An empty list has no duplicates.
TEST(DuplicateColumnNames, LetterCaseDoesNotMakeANameNew) {
    EXPECT_TRUE(hasDuplicateColumnNames({"Name", "name"}));
    EXPECT_TRUE(hasDuplicateColumnNames({"id", "a", "ID"}));
    EXPECT_FALSE(hasDuplicateColumnNames({"id", "name", "email"}));
    EXPECT_FALSE(hasDuplicateColumnNames({}));
}

TEST(RowKeyPredicate, KeysBecomeConditionsWithParameters) {
    // The SQLEngine is a temporary that is gone after this statement, so the spec must not live
    // inside it.
    const SQLEngineSpec& pg = SQLEngine(SQLEngine::postgres).spec();
    const SQLEngineSpec& my = SQLEngine(SQLEngine::mysql).spec();
    // The header is "A" while the keys below ask for "a": columns are found regardless of letter
    // case, and the condition uses the spelling of the key.
    const QStringList columns{"A", "b", "name"};
    // std::nullopt in a row is SQL NULL. Row 1 has it in "A", which drives the IS NULL cases.
    const std::vector<Row> rows{{QStringLiteral("1"), QStringLiteral("x'y"), QStringLiteral("n")},
                                {std::nullopt, QStringLiteral("2"), std::nullopt}};

    // In SQL "= NULL" matches no row, so a NULL key value becomes IS NULL and takes no parameter.
    const auto nullKey = rowKeyPredicate(1, {"a"}, columns, rows, pg);
    // ASSERT ends the test here on a missing predicate, before the lines below dereference it.
    ASSERT_TRUE(nullKey);
    EXPECT_EQ(nullKey->condition, "\"a\" IS NULL");
    EXPECT_TRUE(nullKey->params.isEmpty());

    // The value x'y travels as a parameter, so its quote never enters the SQL text. The identifier
    // quotes follow the spec: backticks here, double quotes for PostgreSQL.
    const auto two = rowKeyPredicate(0, {"a", "b"}, columns, rows, my);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->condition, "`a` = ? AND `b` = ?");
    EXPECT_EQ(two->params, (QList<std::optional<QString>>{QStringLiteral("1"), QStringLiteral("x'y")}));

    // Conditions follow the order of the key list, not of the columns. The parameters must line up
    // with the "?" marks: "b" supplies "2", and the NULL in "a" adds neither mark nor value.
    const auto mixed = rowKeyPredicate(1, {"b", "a"}, columns, rows, pg);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->condition, "\"b\" = ? AND \"a\" IS NULL");
    EXPECT_EQ(mixed->params, (QList<std::optional<QString>>{QStringLiteral("2")}));

    // A predicate built without one of its key columns could match more than the intended row, so
    // there is none at all. With two rows the valid indexes are 0 and 1, which makes 2 the first
    // one outside.
    EXPECT_FALSE(rowKeyPredicate(0, {"id"}, columns, rows, pg)) << "a key column missing from the result";
    EXPECT_FALSE(rowKeyPredicate(2, {"a"}, columns, rows, pg)) << "a row outside the result";
}

TEST(WrittenReference, QuotesComeOffAndKeepTheirDots) {
    struct Case {
        const char* written;
        std::optional<QStringList> parts;
    };
    // A dot separates parts only outside quotes, so "a.b".c has two parts, not three. A doubled
    // closing quote stands for one such character: `my``db` gives my`db, and [x]]y] gives x]y. An
    // empty part, as in "a..b" or "a.", and an unclosed quote make the whole reference invalid.
    const Case cases[] = {
        {"users", QStringList{"users"}},
        {"\"public\".\"users\"", QStringList{"public", "users"}},
        {"\"a.b\".c", QStringList{"a.b", "c"}},
        {"`my``db`.`t`", QStringList{"my`db", "t"}},
        {"[dbo].[x]]y]", QStringList{"dbo", "x]y"}},
        {"other.orders", QStringList{"other", "orders"}},
        {"\"open", std::nullopt},
        {"a..b", std::nullopt},
        {"a.", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(writtenReferenceParts(QString::fromUtf8(c.written)), c.parts) << c.written;
}

}  // namespace edit_target_test
