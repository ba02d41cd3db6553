// Completion candidates over a catalog read from synthetic rows (a stand-in core answers).
#include "FakeSqlCore.h"
#include "SessionAwait.h"
#include "database/SchemaMetadata.h"
#include "database/statements/SqlCompletion.h"
#include "database/session/SqlEngineSpec.h"
#include "database/session/SqlSession.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace sql_completion_test {

using orveltest::FakeSqlCore;
using SQLCompletion::Item;
using SQLCompletion::Kind;
using Reply = std::optional<std::string>;

const SQLEngineSpec& pg() { return SQLEngine(SQLEngine::postgres).spec(); }

// Session over the stand-in core, answering the columns statement with these rows; the keys
// statement waits while `holdKeys` so the catalog stays half loaded.
std::unique_ptr<SchemaMetadata> metadataFrom(const std::string& columnRows, bool holdKeys = false) {
    auto& fake = FakeSqlCore::instance();
    fake.reset([](const std::string&) -> Reply { return R"({"ok":true,"handle":3})"; });
    const auto o = orveltest::await(SQLSession::connect({}, SQLEngine::postgres, FakeSqlCore::api()));
    EXPECT_TRUE(o && o->session);
    fake.reset([=](const std::string& call) -> Reply {
        const QString sql = QString::fromStdString(call).section(u'|', 1);
        if (sql == pg().allColumnsQuery()) return R"({"ok":true,"rows":)" + columnRows + "}";
        if (sql == pg().allForeignKeysQuery()) return R"({"ok":true,"rows":[]})";
        return std::nullopt;
    });
    if (holdKeys) fake.shut(pg().allForeignKeysQuery().value_or(QString()).toStdString());
    auto m = std::make_unique<SchemaMetadata>();
    QSignalSpy tables(m.get(), &SchemaMetadata::tablesChanged);
    m->load(o->session, pg());
    EXPECT_TRUE(orveltest::waitUntil([&] { return holdKeys ? tables.count() > 0 : m->isLoaded(); }));
    return m;
}

const std::string kSchemaRows = R"([
    ["public", "orders", "id", "int", "NO", "PRI"],
    ["public", "orders", "total", "numeric", "YES", ""],
    ["public", "users", "id", "bigint", "NO", "PRI"],
    ["public", "users", "name", "text", "YES", ""],
    ["sales", "orders", "x", "int", "YES", ""],
    ["", "count", "n", "int", "YES", ""]])";

const std::string kPlainRows = R"([
    ["", "orders", "id", "int", "NO", "PRI"],
    ["", "orders", "total", "numeric", "YES", ""],
    ["", "users", "id", "bigint", "NO", "PRI"],
    ["", "users", "name", "text", "YES", ""]])";

// Completion at the end of the text, the word being the identifier run before it.
QList<Item> atEnd(const QString& text, const SchemaMetadata* m) {
    int start = int(text.size());
    while (start > 0 && SQLCompletion::isIdentifierCharacter(text.at(start - 1))) --start;
    return SQLCompletion::complete(text, start, int(text.size()) - start, m);
}

QStringList names(const QList<Item>& items) {
    QStringList out;
    for (const auto& i : items) out << i.name;
    return out;
}

QStringList keywordsFrom(int from, int count) { return SQLCompletion::keywordList().mid(from, count); }

TEST(SqlCompletionCandidates, SourcesFollowTheTextBeforeTheWord) {
    auto m = metadataFrom(kSchemaRows);
    auto plain = metadataFrom(kPlainRows);
    const QStringList allPaths{"public.orders", "public.users", "sales.orders", "count"};

    // After an alias and a dot: that table's columns with their types.
    const auto aliased = atEnd("SELECT * FROM orders o WHERE o.", m.get());
    EXPECT_EQ(aliased, (QList<Item>{{"id", Kind::column, "int"}, {"total", Kind::column, "numeric"}}));

    // After FROM: tables by path, then schemas; the word must begin the path.
    EXPECT_EQ(atEnd("SELECT * FROM us", plain.get()), (QList<Item>{{"users", Kind::table, std::nullopt}}));
    EXPECT_TRUE(atEnd("SELECT * FROM us", m.get()).isEmpty());
    EXPECT_EQ(names(atEnd("SELECT * FROM pub", m.get())), (QStringList{"public.orders", "public.users", "public"}));
    EXPECT_EQ(atEnd("SELECT * FROM pub", m.get()).last().kind, Kind::schema);

    // Inside INSERT INTO's column list the last keyword is still INTO.
    EXPECT_EQ(names(atEnd("INSERT INTO orders (to", m.get())), QStringList{});
    EXPECT_EQ(names(atEnd("INSERT INTO orders (", m.get())), (allPaths + QStringList{"public", "sales"}));

    // After SET: the columns of the table named, then every table, then the keywords.
    const auto set = atEnd("UPDATE orders SET ", m.get());
    EXPECT_EQ(names(set.mid(0, 6)), (QStringList{"id", "total"} + allPaths));
    EXPECT_EQ(set.at(6), (Item{"SELECT", Kind::keyword, std::nullopt}));

    // A schema and a dot: its tables' bare names.
    EXPECT_EQ(atEnd("SELECT * FROM public.", m.get()),
              (QList<Item>{{"orders", Kind::table, std::nullopt}, {"users", Kind::table, std::nullopt}}));
    EXPECT_EQ(names(atEnd("SELECT * FROM PUBLIC.us", m.get())), QStringList{"users"});
}

TEST(SqlCompletionCandidates, UnqualifiedListDropsRepeatsAndStopsAt120) {
    auto m = metadataFrom(kSchemaRows);
    // users' columns, every table, then the keywords; count hides COUNT.
    const auto all = atEnd("SELECT * FROM users WHERE ", m.get());
    QStringList expected = QStringList{"id", "name", "public.orders", "public.users", "sales.orders", "count"};
    expected += SQLCompletion::keywordList();
    expected.removeAll("COUNT");
    EXPECT_EQ(names(all), expected);
    EXPECT_EQ(all.first().detail, "bigint");

    // The same column in two mentioned tables: once, with the first table's type.
    const auto both = atEnd("SELECT * FROM orders, users JOIN users u ON 1=1 JOIN orders WHERE i", m.get());
    EXPECT_EQ(both.first(), (Item{"id", Kind::column, "int"}));
    EXPECT_EQ(names(both), (QStringList{"id", "IN", "IS", "INSERT", "INTO", "INDEX", "INNER"}));
    EXPECT_EQ(atEnd("SELECT co", m.get()), (QList<Item>{{"count", Kind::table, std::nullopt}}));
    EXPECT_EQ(names(atEnd("SELECT co", nullptr)), QStringList{"COUNT"});

    // A large catalog: columns and tables fill the list before any keyword.
    std::string rows = "[";
    for (int i = 0; i < 130; ++i)
        rows += (i ? "," : "") + QStringLiteral(R"(["", "t%1", "c", "int", "NO", ""])").arg(i).toStdString();
    rows += "]";
    auto big = metadataFrom(rows);
    const auto cut = atEnd("SELECT * FROM t1 WHERE ", big.get());
    ASSERT_EQ(cut.size(), SQLCompletion::maxItems);
    EXPECT_EQ(cut.first(), (Item{"c", Kind::column, "int"}));
    EXPECT_EQ(cut.last().name, "t118");
    EXPECT_EQ(cut.last().kind, Kind::table);
}

TEST(SqlCompletionCandidates, AliasesAndQualifiers) {
    auto m = metadataFrom(kSchemaRows);
    // WHERE is a keyword, so it is no alias; AS u and plain u are.
    EXPECT_TRUE(atEnd("SELECT * FROM users WHERE where.", m.get()).isEmpty());
    EXPECT_EQ(names(atEnd("SELECT * FROM users AS u WHERE u.", m.get())), (QStringList{"id", "name"}));
    EXPECT_EQ(names(atEnd("SELECT * FROM users u WHERE U.na", m.get())), QStringList{"name"});
    // A later alias replaces an earlier one of the same name.
    EXPECT_EQ(names(atEnd("SELECT * FROM users u; SELECT * FROM orders u WHERE u.", m.get())),
              (QStringList{"id", "total"}));
    // The text before the word runs from the start of the whole text, across statements.
    EXPECT_EQ(names(atEnd("SELECT 1; UPDATE users SET ", m.get())).mid(0, 2), (QStringList{"id", "name"}));

    struct Case {
        const char* text;
        std::optional<QString> qualifier;
    };
    const Case cases[] = {
        {"\"My Table\".", "My Table"},
        {"\"\".", std::nullopt},
        {"sales.orders.", "orders"},
        {"`a b`.", "a b"},
        {"[x y].", "x y"},
        {"[].", std::nullopt},
        {"x\".", std::nullopt},  // no opening quote: the quote is no identifier
        {".", std::nullopt},
        {"o.", "o"},
        {"é_$#9.", "é_$#9"},
        {"a.b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SQLCompletion::qualifier(QString::fromUtf8(c.text)), c.qualifier) << c.text;

    // Empty quotes: no qualifier, so unqualified completion.
    EXPECT_EQ(names(SQLCompletion::complete("SELECT \"\".", 10, 0, m.get())).first(), "public.orders");
    // sales.orders. asks table(named:) for orders, which finds public's.
    EXPECT_EQ(names(atEnd("SELECT sales.orders.", m.get())), (QStringList{"id", "total"}));
    // A quoted name with a space is cut by the reference expression: no alias.
    EXPECT_TRUE(atEnd("SELECT * FROM \"my users\" q WHERE q.", m.get()).isEmpty());
}

TEST(SqlCompletionCandidates, NoCatalogRangesAndKeywords) {
    // No catalog: keywords only, nothing after a table keyword or a dot.
    EXPECT_EQ(names(atEnd("SELECT ", nullptr)), SQLCompletion::keywordList());
    EXPECT_TRUE(atEnd("SELECT * FROM ", nullptr).isEmpty());
    EXPECT_TRUE(atEnd("SELECT o.", nullptr).isEmpty());

    auto m = metadataFrom(kSchemaRows);
    EXPECT_TRUE(SQLCompletion::complete("SELECT", 4, 3, m.get()).isEmpty());
    EXPECT_TRUE(SQLCompletion::complete("SELECT", -1, 0, m.get()).isEmpty());
    EXPECT_TRUE(SQLCompletion::complete("SELECT", 7, 0, m.get()).isEmpty());
    EXPECT_FALSE(SQLCompletion::complete("SELECT", 6, 0, m.get()).isEmpty());

    // selected is no keyword; a keyword inside a literal counts.
    EXPECT_EQ(SQLCompletion::lastKeyword("x selected"), std::nullopt);
    EXPECT_EQ(SQLCompletion::lastKeyword("SELECT 'from' "), "FROM");
    EXPECT_EQ(SQLCompletion::lastKeyword("where9from_x"), "FROM");
    EXPECT_EQ(names(atEnd("SELECT 'a FROM ", m.get())).first(), "public.orders");
    EXPECT_EQ(names(atEnd("SELECT id FROM users -- where\n", m.get())).first(), "id");

    EXPECT_EQ(SQLCompletion::keywordList().size(), 71);
    EXPECT_EQ(SQLCompletion::keywords().size(), 71);
    EXPECT_EQ(SQLCompletion::keywordList().last(), "FALSE");
    EXPECT_EQ(SQLCompletion::tableReferenceExpression().pattern().size(), 87);
    EXPECT_TRUE(SQLCompletion::tableReferenceExpression().isValid());
}

TEST(SqlCompletionCandidates, IdentifierCharacters) {
    struct Case {
        char16_t unit;
        bool identifier;
    };
    const Case cases[] = {{u'a', true},
                          {u'Z', true},
                          {u'7', true},
                          {u'_', true},
                          {u'$', true},
                          {u'#', true},
                          {u'é', true},
                          {u'\u0301', true} /* mark */,
                          {u'\u0663', true} /* Arabic-Indic 3 */,
                          {u'.', false},
                          {u' ', false},
                          {u'"', false},
                          {u'-', false},
                          {0xD83D, false},
                          {0xDE00, false},
                          {u'\0', false}};
    for (const auto& c : cases)
        EXPECT_EQ(SQLCompletion::isIdentifierCharacter(QChar(c.unit)), c.identifier) << int(c.unit);
    // A surrogate pair before the word ends the walk.
    const QString text = QStringLiteral("SELECT \U0001F600ab");
    EXPECT_EQ(names(atEnd(text, nullptr)), QStringList{});
}

TEST(SqlCompletionCandidates, OddTextStaysWellFormed) {
    auto m = metadataFrom(kSchemaRows);
    // NUL and lone surrogates separate words and are never part of a qualifier.
    const QString nul = QStringLiteral("SELECT * FROM users u WHERE ") + QChar(0) + QStringLiteral("u.");
    EXPECT_EQ(names(atEnd(nul, m.get())), (QStringList{"id", "name"}));
    const QString lone = QStringLiteral("SELECT ") + QChar(0xD800) + QStringLiteral(".");
    EXPECT_EQ(SQLCompletion::qualifier(lone), std::nullopt);
    EXPECT_EQ(names(atEnd(lone, m.get())).first(), "public.orders");
    // A long text of many statements: the alias of the last one, the list still capped.
    QString big;
    for (int i = 0; i < 20000; ++i) big += QStringLiteral("SELECT * FROM orders o%1; ").arg(i);
    big += QStringLiteral("SELECT * FROM users o7 WHERE o7.");
    EXPECT_EQ(names(atEnd(big, m.get())), (QStringList{"id", "name"}));
    EXPECT_LE(atEnd(big + QStringLiteral(" "), m.get()).size(), SQLCompletion::maxItems);
}

TEST(SqlCompletionCandidates, HalfLoadedCatalogOffersSchemasNotTables) {
    auto m = metadataFrom(kSchemaRows, /*holdKeys=*/true);
    ASSERT_FALSE(m->isLoaded());
    EXPECT_TRUE(atEnd("SELECT * FROM orders o WHERE o.", m.get()).isEmpty());
    EXPECT_EQ(names(atEnd("SELECT * FROM sales.", m.get())), QStringList{"orders"});
    FakeSqlCore::instance().open();
    ASSERT_TRUE(orveltest::waitUntil([&] { return m->isLoaded(); }));
    EXPECT_EQ(names(atEnd("SELECT * FROM orders o WHERE o.", m.get())), (QStringList{"id", "total"}));
}

}  // namespace sql_completion_test
