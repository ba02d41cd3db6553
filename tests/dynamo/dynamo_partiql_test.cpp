// The PartiQL write test and the completions of the statement field.

#include "dynamo/PartiQL.h"

#include <gtest/gtest.h>

namespace dynamo_partiql_test {

using SQLCompletion::Item;
using SQLCompletion::Kind;

TEST(PartiQLWriteVerb, ReadsAndWrites) {
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {"select * from Orders", std::nullopt},
        {"  /* note */ SELECT a FROM t", std::nullopt},
        {"-- c\nSELECT 1", std::nullopt},
        {"SELECT(a) FROM t", std::nullopt},
        {"\tselect\n*", std::nullopt},
        {"", std::nullopt},
        {"/* x */", std::nullopt},
        {"-- only a comment", std::nullopt},
        {"/* a */ /* b */ select 1", std::nullopt},
        {"UPDATE t SET a = 1", "UPDATE"},
        {"insert into t value {'a': 1}", "INSERT"},
        {"DELETE FROM t", "DELETE"},
        {"/* open SELECT", "/*"},
        {"/* a */ delete from t /* b", "DELETE"},
        {"select-- x\nupdate", std::nullopt},
        {"SELECT--\nx", std::nullopt},
        {"-- SELECT\nUPDATE t", "UPDATE"},
    };
    for (const auto& [statement, verb] : cases) EXPECT_EQ(partiQLWriteVerb(statement), verb) << statement.toStdString();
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
