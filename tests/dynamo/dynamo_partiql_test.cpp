// The PartiQL write test and the completions of the statement field.

#include "dynamo/PartiQL.h"

#include <gtest/gtest.h>

namespace dynamo_partiql_test {

using SQLCompletion::Item;
using SQLCompletion::Kind;

// What each spelling is judged: "" reads, "!" is refused, anything else writes with that verb.
std::string judged(const QString& statement) {
    const PartiQLJudgement j = judgePartiQL(statement);
    if (j.reads()) return "";
    if (j.refused()) {
        EXPECT_FALSE(j.text.isEmpty()) << statement.toStdString();
        return "!";
    }
    return j.text.toStdString();
}

TEST(PartiQLJudgement, ReadsAndWrites) {
    const std::vector<std::pair<QString, std::string>> cases{
        {"select * from Orders", ""},
        {"  /* note */ SELECT a FROM t", ""},
        {"-- c\nSELECT 1", ""},
        {"-- c\r\nSELECT 1", ""},
        {"SELECT(a) FROM t", ""},
        {"\tselect\n*", ""},
        {"/* a */ /* b */ select 1", ""},
        {"/**/select 1", ""},
        {"UPDATE t SET a = 1", "UPDATE"},
        {"insert into t value {'a': 1}", "INSERT"},
        {"DELETE FROM t", "DELETE"},
        {"EXISTS (select * from orders)", "EXISTS"},
        {"/* a */ delete from t", "DELETE"},
        {"select-- x\nupdate", ""},
        {"SELECT--\nx", ""},
        {"-- SELECT\nUPDATE t", "UPDATE"},
        {"SELECTx FROM t", "SELECTX"},
        {"SELECT_ FROM t", "SELECT_"},
    };
    for (const auto& [statement, verb] : cases) EXPECT_EQ(judged(statement), verb) << statement.toStdString();
}

// Spellings that hide a write from a reader that takes comments, strings and statements apart in
// separate steps, and reads that must still read.
TEST(PartiQLJudgement, OneReadingOfCommentsStringsAndStatements) {
    const QString nbsp(QChar(0x00A0));
    const QString emSpace(QChar(0x2003));
    const QString lineSeparator(QChar(0x2028));
    const std::vector<std::pair<QString, std::string>> cases{
        // A block comment opened inside a line comment is no comment, and the reverse.
        {"-- /*\nDELETE FROM \"t\" WHERE pk = 1\n-- */", "DELETE"},
        {"-- /*\nDELETE FROM \"t\" WHERE pk = 1\n-- */ SELECT 1", "DELETE"},
        {"/* -- */ DELETE FROM t", "DELETE"},
        {"/*\n-- */ delete from t", "DELETE"},
        {"-- x */ DELETE FROM t\nSELECT 1", ""},
        // Nested, unclosed and empty.
        {"/* /* */ DELETE FROM t */", "!"},
        {"/* /* */ SELECT 1 */ DELETE FROM t", "!"},
        {"/* open SELECT", "!"},
        {"/* open", "!"},
        {"/*/ SELECT 1", "!"},
        {"", "!"},
        {"   ", "!"},
        {"/* x */", "!"},
        {"-- only a comment", "!"},
        {"/* a */ -- b\n  ", "!"},
        // Markers inside strings and quoted names are text.
        {"SELECT * FROM \"t\" WHERE a = '--' AND b = '/*'", ""},
        {"SELECT * FROM \"a--b\" WHERE c = '*/'", ""},
        {"SELECT * FROM \"t\" WHERE a = ';'", ""},
        {"SELECT * FROM \"x;y\"", ""},
        {"SELECT * FROM t WHERE a = 'it''s; --'", ""},
        {"SELECT * FROM \"q\"\"; DELETE\"", ""},
        {"UPDATE \"t\" SET a = '/*' WHERE b = '*/'", "UPDATE"},
        {"SELECT 'open", "!"},
        {"SELECT \"open", "!"},
        {"SELECT `{a: 1}` FROM t", ""},
        // One statement only; one ";" may end it.
        {"SELECT 1;", ""},
        {"SELECT 1; -- done", ""},
        {"SELECT 1 ; /* done */ ", ""},
        {"SELECT 1; DELETE FROM t", "!"},
        {"SELECT 1;;", "!"},
        {";DELETE FROM t", "!"},
        {"; SELECT 1", "!"},
        {";", "!"},
        {"/* c */ ; select 1", "!"},
        {"DELETE FROM t; SELECT 1", "!"},
        // White space of other scripts separates words; other line breaks may end a "--" comment.
        {nbsp + "SELECT" + emSpace + "* FROM t", ""},
        {emSpace + "DELETE FROM t", "DELETE"},
        {"SELECT" + nbsp + "1", ""},
        {"-- x" + lineSeparator + "SELECT 1\nDELETE FROM t", "!"},
        {"-- x\rSELECT 1\nDELETE FROM t", "!"},
        {"-- x\vSELECT 1", "!"},
        // Case, and letters that fold into SELECT only outside ASCII.
        {"sElEcT * FROM t", ""},
        {"delete from t", "DELETE"},
        {QString::fromUtf8("\u017Felect * FROM t"), "\u017FELECT"},
        // What does not begin with a word is refused.
        {"\"SELECT\" * FROM t", "!"},
        {"'SELECT'", "!"},
        {"(SELECT 1)", "!"},
        {QString(QChar(0xFEFF)) + "SELECT 1", "!"},
        {QString(QChar(0)) + "SELECT 1", "!"},
    };
    for (const auto& [statement, verdict] : cases) EXPECT_EQ(judged(statement), verdict) << statement.toStdString();
}

TEST(PartiQLCompletions, TablesAfterFrom) {
    const QString text = QStringLiteral("select * from or");
    const QList<Item> items = partiQLCompletions(text, 14, 2, {"Orders", "Other", "Users"}, {"order_id", "name"});
    EXPECT_EQ(items, (QList<Item>{{"\"Orders\"", Kind::table, "table"}}));
    // INTO and UPDATE too, whatever their case; a comma or "(" also ends the word before.
    EXPECT_EQ(partiQLCompletions(QStringLiteral("insert into u"), 12, 1, {"Users"}, {"u1"}),
              (QList<Item>{{"\"Users\"", Kind::table, "table"}}));
    EXPECT_EQ(partiQLCompletions(QStringLiteral("UpDaTe "), 7, 0, {"T"}, {"a"}),
              (QList<Item>{{"\"T\"", Kind::table, "table"}}));
    EXPECT_EQ(partiQLCompletions(QStringLiteral("select a,from"), 13, 0, {"T"}, {}),
              (QList<Item>{{"\"T\"", Kind::table, "table"}}));
}

TEST(PartiQLCompletions, EverythingElsewhereInOrder) {
    const QList<Item> items = partiQLCompletions(QStringLiteral("select "), 7, 0, {"Orders"}, {"b", "a"});
    ASSERT_EQ(items.size(), 3 + 25);
    EXPECT_EQ(items[0], (Item{"b", Kind::column, "attribute"}));
    EXPECT_EQ(items[1], (Item{"a", Kind::column, "attribute"}));
    EXPECT_EQ(items[2], (Item{"\"Orders\"", Kind::table, "table"}));
    const QStringList keywords{"SELECT", "FROM",        "WHERE",       "AND",         "OR",       "NOT",
                               "IN",     "BETWEEN",     "IS",          "NULL",        "MISSING",  "ORDER BY",
                               "ASC",    "DESC",        "INSERT INTO", "VALUE",       "UPDATE",   "SET",
                               "REMOVE", "DELETE FROM", "EXISTS",      "begins_with", "contains", "attribute_type",
                               "size"};
    for (int i = 0; i < 25; ++i) EXPECT_EQ(items[3 + i], (Item{keywords[i], Kind::keyword, std::nullopt})) << i;

    QStringList many;
    for (int i = 0; i < 100; ++i) many.append(QStringLiteral("attr%1").arg(i));
    const QList<Item> cut = partiQLCompletions(QString(), 0, 0, {"t"}, many);
    ASSERT_EQ(cut.size(), 80);
    EXPECT_EQ(cut.last().name, "attr79");

    // A prefix keeps what begins with it, ignoring case.
    EXPECT_EQ(partiQLCompletions(QStringLiteral("wh"), 0, 2, {}, {"whence"}),
              (QList<Item>{{"whence", Kind::column, "attribute"}, {"WHERE", Kind::keyword, std::nullopt}}));
}

TEST(PartiQLCompletions, SameNameOnceAsTheAttribute) {
    EXPECT_EQ(partiQLCompletions(QStringLiteral("x"), 0, 1, {"X", "x\"y"}, {"x", "X"}),
              (QList<Item>{{"x", Kind::column, "attribute"}, {"\"x\"y\"", Kind::table, "table"}}));
    // Keywords too: an attribute named like one hides it.
    EXPECT_EQ(partiQLCompletions(QStringLiteral("siz"), 0, 3, {}, {"Size"}),
              (QList<Item>{{"Size", Kind::column, "attribute"}}));
}

TEST(PartiQLCompletions, RangesInUtf16Units) {
    const QStringList tables{"Orders"};
    EXPECT_TRUE(partiQLCompletions(QStringLiteral("from o"), 5, 2, tables, {}).isEmpty());
    EXPECT_TRUE(partiQLCompletions(QStringLiteral("from o"), 7, 0, tables, {}).isEmpty());
    EXPECT_TRUE(partiQLCompletions(QStringLiteral("from o"), -1, 1, tables, {}).isEmpty());
    EXPECT_TRUE(partiQLCompletions(QStringLiteral("from o"), 2, -1, tables, {}).isEmpty());
    // "é" is one unit, "😀" two: the word's range counts them so.
    const QString accented = QString::fromUtf8("é from o");
    EXPECT_EQ(partiQLCompletions(accented, 7, 1, tables, {}), (QList<Item>{{"\"Orders\"", Kind::table, "table"}}));
    const QString emoji = QString::fromUtf8("😀 from o");
    EXPECT_EQ(partiQLCompletions(emoji, 8, 1, tables, {}), (QList<Item>{{"\"Orders\"", Kind::table, "table"}}));
}

}  // namespace dynamo_partiql_test
