// The SQL editor's token map: which rule colours which character, and in which order.
#include "database/statements/SqlTokenMap.h"

#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>

namespace sql_token_map_test {

using SqlTokenMap::Token;

// One letter per UTF-16 unit: ' ' none, N number, K keyword, T table, S schema, C column,
// L literal, G comment.
QString mask(const QList<Token>& map) {
    // The result has one letter per map entry, so comparing it with an expected string checks the
    // map's length as well as its colours.
    QString out;
    for (Token t : map) {
        switch (t) {
        case Token::none:
            out += u' ';
            break;
        case Token::number:
            out += u'N';
            break;
        case Token::keyword:
            out += u'K';
            break;
        case Token::table:
            out += u'T';
            break;
        case Token::schema:
            out += u'S';
            break;
        case Token::column:
            out += u'C';
            break;
        case Token::literal:
            out += u'L';
            break;
        case Token::comment:
            out += u'G';
            break;
        }
    }
    return out;
}

struct Case {
    const char* text;
    const char* expected;
};

TEST(SqlTokenMap, ColoursWithoutSchemaNames) {
    // Later rules paint over earlier ones: in 'a -- b' the literal covers all eight units, then
    // the comment takes over from the fourth, giving LLLGGGGG. A digit inside a word, as in t1, is
    // no number, and an opener that is never closed colours nothing.
    const Case cases[] = {
        {"select", "KKKKKK"},
        {"SeLeCt", "KKKKKK"},
        {"selected", "        "},
        {"WHERE name = 'IN 10'", "KKKKK        LLLLLLL"},
        {"'it''s'", "LLLLLLL"},
        {"'a' 'b'", "LLL LLL"},
        {"x -- note\ny", "  GGGGGGG  "},
        {"/* one\nselect 2\n*/ x", "GGGGGGGGGGGGGGGGGG  "},
        {"'a -- b'", "LLLGGGGG"},
        {"42 and 3.14", "NN KKK NNNN"},
        {"t1 1.x", "   N  "},
        {"'unterminated", "             "},
        {"/* open", "       "},
        {"users \"users\"", "             "},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(mask(SqlTokenMap::build(text)), QString::fromUtf8(c.expected)) << c.text;
    }
}

TEST(SqlTokenMap, ColoursSchemaNamesAfterTokensAndBeforeLiterals) {
    // The sets overlap on purpose to show precedence. "order" is a table here yet stays a keyword,
    // "both" is in all three sets and comes out as a table, and "sales" is a schema before it is a
    // column.
    const QSet<QString> tables{"users", "order", "both", "t1", "a"};
    const QSet<QString> schemas{"sales", "both"};
    const QSet<QString> columns{"both", "id", "sales", "total"};
    // Names holds pointers to the sets, so they have to outlive the build calls that use it.
    const SqlTokenMap::Names names{&tables, &schemas, &columns};
    // A quoted name is coloured with its quotes, but a quoted keyword without them. When a line
    // break falls inside the quotes, just the bare word matches: users is coloured, its opening
    // quote is not.
    const Case cases[] = {
        {"users \"users\" `users` [users]", "TTTTT TTTTTTT TTTTTTT TTTTTTT"},
        {"USERS \"Users\"", "TTTTT TTTTTTT"},
        {"both", "TTTT"},
        {"sales.users.total", "SSSSS TTTTT CCCCC"},
        {"order \"order\"", "KKKKK  KKKKK "},
        {"t1 id", "TT CC"},
        {"\"a\" [a] \"\"", "TTT TTT   "},
        {"'users' -- users", "LLLLLLL GGGGGGGG"},
        {"/* id */ id", "GGGGGGGG CC"},
        {"\"users\nx\"", " TTTTT   "},
        {"nobody", "      "},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(mask(SqlTokenMap::build(text, &names)), QString::fromUtf8(c.expected)) << c.text;
    }
}

// Names are coloured only while there are table or column words; schema words alone colour nothing.
TEST(SqlTokenMap, NamesNeedTableOrColumnWords) {
    const QSet<QString> none;
    const QSet<QString> schemas{"sales"};
    // The empty set stands in for both tables and columns, leaving schemas as the sole source of
    // words.
    const SqlTokenMap::Names onlySchemas{&none, &schemas, &none};
    EXPECT_EQ(mask(SqlTokenMap::build("sales", &onlySchemas)), "     ");
    const QSet<QString> columns{"x"};
    // One column word is enough to switch name colouring on, and "sales" then gets its schema
    // colour.
    const SqlTokenMap::Names withColumns{&none, &schemas, &columns};
    EXPECT_EQ(mask(SqlTokenMap::build("sales x", &withColumns)), "SSSSS C");
}

// Outside input of any shape: the map always has one entry per code unit.
TEST(SqlTokenMap, MapCoversAnyText) {
    const QSet<QString> tables{"users"};
    // A null pointer stands for a kind of name that isn't given.
    const SqlTokenMap::Names names{&tables, nullptr, nullptr};
    const QString texts[] = {
        QString(),
        QStringLiteral("\u00e9l\u00e8ve 'caf\u00e9' users"),
        QString::fromUtf16(u"\U0001F600 users \U0001F600"),
        QString(QChar(0)) + "users" + QChar(0),
        QString(QChar(0xD800)) + "'",
        QString(100000, u'\''),
        QStringLiteral("[") + QString(5000, u'x'),
    };
    // Sizes are in UTF-16 units, so each emoji accounts for two entries.
    for (const QString& text : texts) EXPECT_EQ(SqlTokenMap::build(text, &names).size(), text.size());
    // A null character doesn't end the text: the name after it is still found, one unit in.
    EXPECT_EQ(mask(SqlTokenMap::build(QString(QChar(0)) + "users", &names)), " TTTTT");
}

// Long literals and lone surrogates keep the rules working: the literal characters are counted,
// including those of literals after the long one.
TEST(SqlTokenMap, LongLiteralsAndLoneSurrogatesStayColoured) {
    const auto literalCount = [](const QString& text) {
        const QList<Token> map = SqlTokenMap::build(text);
        EXPECT_EQ(map.size(), text.size());
        return std::count(map.begin(), map.end(), Token::literal);
    };
    const QString big(100000, u'x');
    // Quotes count as part of a literal: 3 for 'a', 100002 for the long one, then 3 and 3, or
    // 100011 in all.
    EXPECT_EQ(literalCount("'a' '" + big + "' 'b' 'c'"), 3 + big.size() + 2 + 3 + 3);
    // An even run of quotes is one literal: an opener, 9999 doubled quotes and a closer make 1 +
    // 19998 + 1.
    EXPECT_EQ(literalCount(QString(20000, u'\'')), 20000);
    // The doubled quote continues the literal instead of ending it, so its two units and the outer
    // two make the 4.
    EXPECT_EQ(literalCount("'" + big + "''" + big + "'"), 2 * big.size() + 4);
    // With no closing quote nothing is a literal, however long the text.
    EXPECT_EQ(literalCount("'" + big), 0);

    // The two surrogates are kept apart so that they can't form a pair. Each takes one blank unit,
    // at 0 and 12, and the literals on either side keep their places.
    const QString lone = QString(QChar(0xD800)) + "'a' select " + QChar(0xDC00) + " 'b'";
    EXPECT_EQ(mask(SqlTokenMap::build(lone)), " LLL KKKKKK   LLL");
    // A proper pair is one character but two units, so the literal starts at index 2.
    const QString pair = QString::fromUtf16(u"\U0001F600'a'");
    EXPECT_EQ(mask(SqlTokenMap::build(pair)), "  LLL");
}

}  // namespace sql_token_map_test
