// The editor's text decisions: line arithmetic, Return, pairing, pair deletion, block indent and
// outdent, bracket matching and go-to-line ranges, over the edge cases that decide them.
#include "editor/EditorTextOperations.h"

#include <gtest/gtest.h>

namespace editor_text_operations_test {

using namespace EditorTextOperations;

const QString emoji = QStringLiteral("\U0001F600");  // two units, one character
const QString eAcute = QStringLiteral("e\u0301");    // two units, one character

TEST(EditorTextOperations, LineAndColumnCountsLineFeedsAndCharacters) {
    struct Case {
        QString text;
        qsizetype location;
        LineColumn expected;
    };
    const Case cases[] = {
        {"", 0, {1, 1}},          {"", 7, {1, 1}},
        {"abc\ndef", -3, {1, 1}}, {"abc\ndef", 99, {2, 4}},   // past the end: the end
        {"abc\ndef", 4, {2, 1}},                              // right after a line feed
        {"a\r\nb", 4, {2, 2}},                                // a CR is an ordinary unit
        {"a\rb", 3, {1, 4}},      {eAcute + "x", 2, {1, 2}},  // a combining mark makes one column
        {emoji + "x", 2, {1, 2}}, {"x" + emoji, 3, {1, 3}},
        {"a\u2028b", 3, {1, 4}},  // only a line feed counts as a new line here
    };
    for (const Case& c : cases)
        EXPECT_EQ(lineAndColumn(c.text, c.location), c.expected) << c.text.toStdString() << " at " << c.location;
}

TEST(EditorTextOperations, NewlineInsertionCopiesIndentAndAddsAUnitAfterAnOpener) {
    struct Case {
        QString text;
        qsizetype location;
        qsizetype width;
        bool spaces;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"abc", 3, 4, true, std::nullopt},
        {"abc", 4, 4, true, std::nullopt},  // past the end
        {"    abc", 7, 4, true, QStringLiteral("\n    ")},
        {"    abc", 2, 4, true, QStringLiteral("\n    ")},  // inside the run: the whole run
        {"{  ", 3, 4, true, QStringLiteral("\n    ")},
        {"{  ", 3, 4, false, QStringLiteral("\n\t")},
        {"  x:", 4, 4, true, QStringLiteral("\n      ")},
        {"\tx(", 3, 4, false, QStringLiteral("\n\t\t")},
        {"f(", 2, 0, true, QStringLiteral("\n ")},  // width 0: a unit of one space
        {"(\nabc", 5, 4, true, std::nullopt},       // the opener is on another line
        {"  ", 2, 4, true, QStringLiteral("\n  ")},
        {"x{", 0, 4, true, std::nullopt},  // caret at the line start
    };
    for (const Case& c : cases)
        EXPECT_EQ(newlineInsertion(c.text, c.location, c.width, c.spaces), c.expected)
            << c.text.toStdString() << " at " << c.location;
}

TEST(EditorTextOperations, PairingDecisions) {
    struct Case {
        QString typed;
        QString text;
        qsizetype location;
        std::optional<QChar> expected;
    };
    const Case cases[] = {
        {"(", "", 0, u')'},           {"(", "x", 0, std::nullopt},
        {"[", ")", 0, u']'},          {"{", " x", 0, u'}'},
        {"(", "\nx", 0, u')'},        {"(", "\rx", 0, std::nullopt},  // a CR is no line feed
        {"(", emoji, 0, u')'},                                        // a surrogate counts as absent
        {"\"", "a", 1, std::nullopt}, {"\"", "1", 1, std::nullopt},
        {"'", "", 0, u'\''},          {"`", "`", 1, std::nullopt},  // right after the same quote
        {"'", "x", 0, std::nullopt},                                // before a letter
        {"'", " ", 1, u'\''},         {"'", emoji, 2, u'\''},       // after a surrogate
        {"'", "(", 1, u'\''},         {"x", "", 0, std::nullopt},
        {emoji, "", 0, std::nullopt}, {"((", "", 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(closingPartner(c.typed, c.text, c.location), c.expected)
            << c.typed.toStdString() << " in " << c.text.toStdString() << " at " << c.location;

    EXPECT_TRUE(skipsOverTyped(u")", u")", 0));
    EXPECT_FALSE(skipsOverTyped(u"(", u"(", 0));
    EXPECT_TRUE(skipsOverTyped(u"\"", u"\"", 0));
    EXPECT_FALSE(skipsOverTyped(u")", u")", 1));
    EXPECT_FALSE(skipsOverTyped(u"]", u")", 0));
    EXPECT_FALSE(skipsOverTyped(u"x", u"x", 0));

    EXPECT_TRUE(isInsideEmptyPair(u"()", 1));
    EXPECT_FALSE(isInsideEmptyPair(u"(]", 1));
    EXPECT_TRUE(isInsideEmptyPair(u"``", 1));
    EXPECT_FALSE(isInsideEmptyPair(u"'\"", 1));
    EXPECT_FALSE(isInsideEmptyPair(u"()", 0));
    EXPECT_FALSE(isInsideEmptyPair(u"()", 2));
    EXPECT_FALSE(isInsideEmptyPair(QString(u'(' + emoji), 1));
}

TEST(EditorTextOperations, WordCharacters) {
    const QString text = QStringLiteral("a_1 é") + emoji + QStringLiteral("\u0661");
    EXPECT_TRUE(isWordCharacter(text, 0));
    EXPECT_TRUE(isWordCharacter(text, 1));
    EXPECT_TRUE(isWordCharacter(text, 2));
    EXPECT_FALSE(isWordCharacter(text, 3));
    EXPECT_TRUE(isWordCharacter(text, 4));
    EXPECT_FALSE(isWordCharacter(text, 5));  // surrogates are no character
    EXPECT_FALSE(isWordCharacter(text, 6));
    EXPECT_TRUE(isWordCharacter(text, 7));  // an Arabic-Indic digit
    EXPECT_FALSE(isWordCharacter(text, -1));
    EXPECT_FALSE(isWordCharacter(text, text.size()));
}

TEST(EditorTextOperations, IndentAndOutdentBlocks) {
    EXPECT_EQ(indentLines(u"a\n\nb\n", 0, 5, 2, true), (EditResult{{0, 5}, "  a\n\n  b\n", {2, 7}}));
    // An empty first line keeps the selection's start.
    EXPECT_EQ(indentLines(u"\nb", 0, 2, 4, true), (EditResult{{0, 2}, "\n    b", {0, 6}}));
    EXPECT_EQ(indentLines(u"x\ny", 3, 0, 4, false), (EditResult{{2, 1}, "\ty", {4, 0}}));
    EXPECT_EQ(indentLines(u"", 0, 0, 4, true), (EditResult{{0, 0}, "", {0, 0}}));
    // Only the lines the selection touches: a selection ending at a line start stops before it.
    EXPECT_EQ(indentLines(u"a\nb\nc", 0, 2, 1, true), (EditResult{{0, 2}, " a\n", {1, 2}}));

    EXPECT_EQ(outdentLines(u"\t    x", 0, 0, 4).replacement, "    x");
    EXPECT_EQ(outdentLines(u"  x", 0, 0, 4).replacement, "x");
    EXPECT_EQ(outdentLines(u"      x", 0, 0, 4).replacement, "  x");
    EXPECT_EQ(outdentLines(u" \tx", 0, 0, 4).replacement, "\tx");
    EXPECT_EQ(outdentLines(u"x", 0, 0, 4), (EditResult{{0, 1}, "x", {0, 0}}));
    EXPECT_EQ(outdentLines(u"    a\n  b\n", 2, 6, 4), (EditResult{{0, 10}, "a\nb\n", {0, 4}}));
    // The selection never starts before the block nor gets a negative length.
    const EditResult r = outdentLines(u"x\n    y", 3, 1, 4);
    EXPECT_EQ(r.range, (TextRange{2, 5}));
    EXPECT_EQ(r.selection, (TextRange{2, 1}));
}

TEST(EditorTextOperations, CoveredLineRangeFollowsPlatformLines) {
    EXPECT_EQ(coveredLineRange(u"", 3, 2), (TextRange{0, 0}));
    EXPECT_EQ(coveredLineRange(u"ab\r\ncd", 1, 0), (TextRange{0, 4}));
    EXPECT_EQ(coveredLineRange(u"ab\r\ncd", 1, 4), (TextRange{0, 6}));
    EXPECT_EQ(coveredLineRange(u"ab\u2028cd\nef", 4, 0), (TextRange{3, 3}));
    EXPECT_EQ(coveredLineRange(u"ab\ncd", 9, 9), (TextRange{3, 2}));
}

TEST(EditorTextOperations, MatchingBracket) {
    const QString nested = QStringLiteral("(a(b)c)");
    EXPECT_EQ(matchingBracket(nested, 7, 100000), (BracketMatch{6, 0}));
    EXPECT_EQ(matchingBracket(nested, 5, 100000), (BracketMatch{4, 2}));
    EXPECT_EQ(matchingBracket(nested, 0, 100000), (BracketMatch{0, 6}));
    EXPECT_EQ(matchingBracket(u")(x)", 1, 100000), (BracketMatch{1, 3}));  // ")" before has no partner
    EXPECT_EQ(matchingBracket(u"()()", 2, 100000), (BracketMatch{1, 0}));  // before the caret first
    EXPECT_EQ(matchingBracket(u"([)]", 0, 100000), (BracketMatch{0, 2}));  // other kinds do not count
    EXPECT_FALSE(matchingBracket(QString(u'(' + emoji + u')'), 0, 100000));
    EXPECT_FALSE(matchingBracket(u"abc", 1, 100000));
    EXPECT_FALSE(matchingBracket(u"()", -5, 100000));
    const QString far = u'(' + QString(50, u'x') + u')';
    EXPECT_FALSE(matchingBracket(far, 0, 40));
    EXPECT_FALSE(matchingBracket(far, far.size(), 40));
    EXPECT_EQ(matchingBracket(far, 0, 52), (BracketMatch{0, 51}));
}

TEST(EditorTextOperations, LineRangeFindsOnlyLinesThatExist) {
    EXPECT_EQ(lineRange(1, u""), (TextRange{0, 0}));
    EXPECT_EQ(lineRange(1, u"abc\n"), (TextRange{0, 4}));
    EXPECT_EQ(lineRange(2, u"abc\n"), (TextRange{4, 0}));
    EXPECT_FALSE(lineRange(3, u"abc\n"));
    // Probing the end of "abc" lands in line 1 again: there is no line 2.
    EXPECT_EQ(lineRange(1, u"abc"), (TextRange{0, 3}));
    EXPECT_FALSE(lineRange(2, u"abc"));
    EXPECT_FALSE(lineRange(3, u"abc"));
    EXPECT_FALSE(lineRange(0, u"abc"));
    EXPECT_FALSE(lineRange(-1, u"abc"));
    EXPECT_FALSE(lineRange(2, u""));
    EXPECT_EQ(lineRange(2, u"a\r\nb\u2029c"), (TextRange{3, 2}));
    EXPECT_EQ(lineRange(3, u"a\r\nb\u2029c"), (TextRange{5, 1}));

    EXPECT_EQ(lineCount(u"a\nb"), 2);
    EXPECT_EQ(lineCount(u"a\n"), 1);
    EXPECT_EQ(lineCount(u""), 1);
    EXPECT_EQ(lineCount(u"a\r\nb\u0085c"), 3);
}

TEST(EditorTextOperations, LeadingWhitespaceStopsAtTheTerminator) {
    EXPECT_EQ(leadingWhitespace(u" \t x", 4), " \t ");
    EXPECT_EQ(leadingWhitespace(u"  \n  y", 1), "  ");
    EXPECT_EQ(leadingWhitespace(u"  \n\ty", 4), "\t");
    EXPECT_EQ(leadingWhitespace(u"ab", 99), "");
}

}  // namespace editor_text_operations_test
