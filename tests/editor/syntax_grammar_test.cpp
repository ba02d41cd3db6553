/*
 * Checks the tables that drive syntax colouring, without opening a document or a view. The tests
 * build a grammar for a language and compare its rules, flags and word sets with fixed
 * expectations, so an accidental edit shows up as a wrong count, a missing word or an unequal
 * grammar. String rules and word lookups are also run on sample lines at known offsets. The map
 * from Markdown fence words to languages is checked on its own and as part of the Markdown
 * grammar. No test leaves state behind for another.
 */
#include "editor/syntax/SyntaxGrammar.h"
#include "editor/syntax/WordSets.h"
#include "editor/SyntaxPrinting.h"

#include <gtest/gtest.h>

#include <functional>

namespace syntax_grammar_test {

using L = SyntaxLanguage;

// Returns a separate grammar by value, so a test can reorder or extend its rules without touching
// another test's copy.
SyntaxGrammar grammarOf(SyntaxLanguage language) { return SyntaxGrammar::build(language); }

// Pins the values a language gets for anything its own entry does not set. Number scanning and
// function call colouring start switched on, so a language that does not want them has to turn
// them off.
TEST(SyntaxGrammarModel, TheDefaultGrammar) {
    const SyntaxGrammar g;
    EXPECT_EQ(g.dialect, SyntaxDialect::general);
    EXPECT_TRUE(g.lineComments.isEmpty());
    EXPECT_TRUE(g.docLineComments.isEmpty());
    EXPECT_FALSE(g.blockComment.has_value());
    EXPECT_FALSE(g.docBlockComment.has_value());
    EXPECT_FALSE(g.nestsBlockComments);
    EXPECT_TRUE(g.strings.isEmpty());
    EXPECT_TRUE(g.scansNumbers);
    EXPECT_TRUE(g.preprocessorPrefixes.isEmpty());
    for (const WordSet* set : {&g.keywords, &g.types, &g.builtins, &g.constants}) EXPECT_TRUE(set->isEmpty());
    EXPECT_FALSE(g.caseInsensitiveWords);
    // The underscore is the only extra identifier character by default. Languages with words such
    // as ".PHONY" have to add their own.
    EXPECT_EQ(g.identifierCharacters, QSet<QChar>{QLatin1Char('_')});
    EXPECT_EQ(g.identifierStartCharacters, QSet<QChar>{QLatin1Char('_')});
    EXPECT_TRUE(g.highlightsFunctionCalls);
    EXPECT_TRUE(g.annotationPrefixes.isEmpty());
    EXPECT_TRUE(g.embeddedLanguages.isEmpty());
}

TEST(SyntaxGrammarModel, StringRulesCompareOverEveryField) {
    // The fields are the opening text, the closing text, the escape character, whether the string
    // may span lines, and whether a doubled delimiter stands for itself.
    const StringRule quote{QStringLiteral("\""), QStringLiteral("\""), QLatin1Char('\\'), false, false};
    StringRule noEscape = quote;
    noEscape.escape.reset();
    // No character stands for "no escape", not even NUL.
    StringRule nulEscape = quote;
    // An escape of NUL is a value that is present, while a reset escape is absent. The two must
    // differ in comparison and in hash.
    nulEscape.escape = QChar(0);
    StringRule spanning = quote;
    spanning.spansLines = true;
    StringRule doubled = quote;
    doubled.doubledDelimiterEscapes = true;
    StringRule otherClose = quote;
    otherClose.close = QStringLiteral("'");
    // Each later variant differs from quote in a single field, so a comparison that forgot a field
    // would find two of them equal.
    const StringRule variants[] = {quote, noEscape, nulEscape, spanning, doubled, otherClose};
    // Compares all 36 ordered pairs, including each variant with itself, and expects equality only
    // on the diagonal.
    for (std::size_t i = 0; i < std::size(variants); ++i)
        for (std::size_t j = 0; j < std::size(variants); ++j) EXPECT_EQ(variants[i] == variants[j], i == j) << i << j;
    // Hashes may collide in general. These two checks show that the escape takes part in the hash.
    EXPECT_NE(qHash(quote), qHash(noEscape));
    EXPECT_NE(qHash(noEscape), qHash(nulEscape));
    // Equal rules must hash alike, or hashed containers would fail to find them.
    EXPECT_EQ(qHash(StringRule(quote)), qHash(quote));
}

TEST(SyntaxGrammarModel, TheLongestOpeningLiteralWinsWhateverItsPlace) {
    SyntaxGrammar g = grammarOf(L::python);
    // The double quotes open at offset 4 and close at 10, 'a' starts at 16 and the triple single
    // quotes at 22. Python lists its rules as three double quotes, three single quotes, one double
    // quote, one single quote, so the expected indexes are 0, 0, 3 and 1.
    const QString line = QStringLiteral("x = \"\"\"doc\"\"\" + 'a' + '''b'''");
    EXPECT_EQ(g.stringRuleAt(line, 4), 0);
    // The closing quotes match as an opening too, because the lookup sees only the text at the
    // position and not whether a string is already open.
    EXPECT_EQ(g.stringRuleAt(line, 10), 0);
    EXPECT_EQ(g.stringRuleAt(line, 16), 3);
    EXPECT_EQ(g.stringRuleAt(line, 22), 1);
    EXPECT_EQ(g.stringRuleAt(line, 0), std::nullopt);
    // A position before the start or at the end of the line gives no rule, so a caller need not
    // check the range first.
    EXPECT_EQ(g.stringRuleAt(line, -1), std::nullopt);
    EXPECT_EQ(g.stringRuleAt(line, line.size()), std::nullopt);
    // The one-quote rule listed first still loses to three quotes; of equal opens the first wins.
    std::reverse(g.strings.begin(), g.strings.end());
    // After the reversal the triple double quote sits at index 3 and the single double quote at
    // index 1. Both match at offset 4 and the longer one is taken.
    EXPECT_EQ(g.stringRuleAt(line, 4), 3);
    EXPECT_EQ(g.stringRuleAt(QStringLiteral("\"x\""), 0), 1);
    // Adds a copy of rule 1 at the end, so two rules open with the same text and the lower index
    // must win.
    g.strings.append(g.strings[1]);
    EXPECT_EQ(g.stringRuleAt(QStringLiteral("\"x\""), 0), 1);
    // Objective-C: "@" and a double quote open the second rule.
    EXPECT_EQ(grammarOf(L::objectiveC).stringRuleAt(QStringLiteral("@\"s\""), 0), 1);
}

TEST(SyntaxGrammarBuild, EveryLanguageHasItsOwnEntry) {
    const SyntaxGrammar defaults;
    for (SyntaxLanguage language : L::allCases()) {
        const SyntaxGrammar g = grammarOf(language);
        // A language equal to the default grammar would mean that it has no entry of its own.
        EXPECT_FALSE(g == defaults) << language.rawValue().toStdString();
        // Building twice must give the same result.
        EXPECT_EQ(g, grammarOf(language)) << language.rawValue().toStdString();
        // Comment prefixes are tried in list order, so a longer one must come first.
        for (const QStringList* list : {&g.lineComments, &g.docLineComments})
            for (qsizetype i = 1; i < list->size(); ++i) EXPECT_GE(list->at(i - 1).size(), list->at(i).size());
    }
    EXPECT_EQ(grammarOf(L::ini), grammarOf(L::properties));
    EXPECT_FALSE(grammarOf(L::c) == grammarOf(L::cpp));
    EXPECT_FALSE(grammarOf(L::html) == grammarOf(L::xml));
    EXPECT_EQ(grammarOf(L::markdown).dialect, SyntaxDialect::markdown);
    EXPECT_EQ(grammarOf(L::html).dialect, SyntaxDialect::markup);
    EXPECT_EQ(grammarOf(L::xml).dialect, SyntaxDialect::markup);
    EXPECT_EQ(grammarOf(L::diff).dialect, SyntaxDialect::diff);
    EXPECT_EQ(
        grammarOf(L::html).embeddedLanguages,
        (QHash<QString, SyntaxLanguage>{{QStringLiteral("script"), L::javascript}, {QStringLiteral("style"), L::css}}));
    EXPECT_EQ(grammarOf(L::markdown).embeddedLanguages, markdownFenceLanguages());
    EXPECT_EQ(grammarOf(L::rust).docLineComments, (QStringList{QStringLiteral("///"), QStringLiteral("//!")}));
    EXPECT_EQ(grammarOf(L::php).lineComments, (QStringList{QStringLiteral("//"), QStringLiteral("#")}));
    EXPECT_EQ(grammarOf(L::lua).blockComment, (CommentDelimiters{QStringLiteral("--[["), QStringLiteral("]]")}));
    EXPECT_TRUE(grammarOf(L::swift).nestsBlockComments);
    EXPECT_FALSE(grammarOf(L::java).nestsBlockComments);
    // SQL has no escape character. A quote inside a string is written twice, so 'it''s' is one
    // string.
    EXPECT_EQ(grammarOf(L::sql).strings.first(),
              (StringRule{QStringLiteral("'"), QStringLiteral("'"), std::nullopt, false, true}));
    // A raw Go string has no escape and may run over several lines, so only the next backtick ends
    // it.
    EXPECT_EQ(grammarOf(L::go).strings.last(),
              (StringRule{QStringLiteral("`"), QStringLiteral("`"), std::nullopt, true, false}));
}

TEST(SyntaxGrammarBuild, NamedSetsAndUnionsHoldTheirWords) {
    // Pairs each named set with the number of words it should hold, so a word added or lost by
    // accident changes a count. A deliberate change to a list has to update its number here.
    const std::pair<const WordSet& (*)(), int> named[] = {
        {word_sets::javascriptKeywords, 48},
        {word_sets::javascriptBuiltins, 37},
        {word_sets::javascriptConstants, 6},
        {word_sets::typescriptKeywords, 16},
        {word_sets::typescriptTypes, 23},
        {word_sets::shellKeywords, 38},
        {word_sets::shellBuiltins, 45},
        {word_sets::pythonKeywords, 34},
        {word_sets::pythonBuiltins, 60},
        {word_sets::pythonConstants, 5},
        {word_sets::phpKeywords, 67},
        {word_sets::phpConstants, 13},
        {word_sets::rubyKeywords, 44},
        {word_sets::rubyConstants, 6},
        {word_sets::perlKeywords, 38},
        {word_sets::luaKeywords, 22},
        {word_sets::sqlKeywords, 81},
        {word_sets::sqlTypes, 27},
        {word_sets::swiftKeywords, 78},
        {word_sets::swiftTypes, 43},
        {word_sets::swiftConstants, 5},
        {word_sets::objectiveCKeywords, 41},
        {word_sets::objectiveCTypes, 19},
        {word_sets::objectiveCConstants, 6},
        {word_sets::cKeywords, 32},
        {word_sets::cTypes, 26},
        {word_sets::cppKeywords, 44},
        {word_sets::cppTypes, 19},
        {word_sets::javaKeywords, 46},
        {word_sets::javaTypes, 27},
        {word_sets::javaConstants, 3},
        {word_sets::kotlinKeywords, 72},
        {word_sets::kotlinTypes, 22},
        {word_sets::kotlinConstants, 5},
        {word_sets::csharpKeywords, 70},
        {word_sets::csharpTypes, 23},
        {word_sets::csharpConstants, 4},
        {word_sets::goKeywords, 25},
        {word_sets::goTypes, 21},
        {word_sets::goBuiltins, 18},
        {word_sets::goConstants, 4},
        {word_sets::rustKeywords, 35},
        {word_sets::rustTypes, 29},
        {word_sets::rustConstants, 7},
        {word_sets::cssKeywords, 14},
        {word_sets::dockerfileKeywords, 19},
        {word_sets::nginxKeywords, 31},
        {word_sets::apacheKeywords, 41},
    };
    // A function pointer has no readable name, so a failure prints the row's index in the table.
    for (std::size_t i = 0; i < std::size(named); ++i) EXPECT_EQ(named[i].first().size(), named[i].second) << i;

    // The joined sizes are the sums of their parts: 48 + 16 = 64 for TypeScript keywords, 32 + 44
    // = 76 for C++ keywords and 26 + 19 = 45 for C++ types.
    EXPECT_EQ(grammarOf(L::typescript).keywords.size(), 64);
    EXPECT_EQ(grammarOf(L::cpp).keywords.size(), 76);
    EXPECT_EQ(grammarOf(L::cpp).types.size(), 45);
    EXPECT_EQ(grammarOf(L::objectiveC).keywords.size(), 73);
    EXPECT_EQ(grammarOf(L::objectiveC).types.size(), 45);
    // A union is a new set: the named sets stay as listed.
    EXPECT_FALSE(word_sets::javascriptKeywords().contains(u"any"));
    EXPECT_FALSE(word_sets::cKeywords().contains(u"class"));
    EXPECT_EQ(grammarOf(L::javascript).keywords, word_sets::javascriptKeywords());
    EXPECT_EQ(markdownFenceLanguages().size(), 47);
}

// Spot checks on words that are easy to misplace. A word may belong to two sets of one grammar, as
// "any" does in TypeScript and "this" in Kotlin, so removing such a duplicate would break these
// checks.
TEST(SyntaxGrammarBuild, WordFacts) {
    const auto ts = grammarOf(L::typescript);
    EXPECT_TRUE(ts.keywords.contains(u"any"));
    EXPECT_TRUE(ts.types.contains(u"any"));
    EXPECT_TRUE(ts.types.contains(u"null"));
    EXPECT_TRUE(ts.constants.contains(u"undefined"));
    const auto kotlin = grammarOf(L::kotlin);
    EXPECT_TRUE(kotlin.keywords.contains(u"this"));
    EXPECT_TRUE(kotlin.constants.contains(u"this"));

    const auto c = grammarOf(L::c);
    // Looks in all four sets, since C must not know the word anywhere while C++ has it as a
    // constant.
    for (const WordSet* set : {&c.keywords, &c.types, &c.builtins, &c.constants})
        EXPECT_FALSE(set->contains(u"nullptr"));
    EXPECT_TRUE(grammarOf(L::cpp).constants.contains(u"nullptr"));

    const auto make = grammarOf(L::makefile);
    // The dot has to be allowed at the start of an identifier for ".PHONY" to be read as one word
    // and found among the keywords.
    EXPECT_TRUE(make.identifierStartCharacters.contains(QLatin1Char('.')));
    EXPECT_TRUE(make.keywords.contains(u".PHONY"));
    EXPECT_EQ(make.keywords.size(), 16);

    EXPECT_TRUE(grammarOf(L::ruby).keywords.contains(u"defined?"));
    EXPECT_TRUE(grammarOf(L::objectiveC).keywords.contains(u"@interface"));
    EXPECT_TRUE(grammarOf(L::shell).builtins.contains(u"sudo"));
    EXPECT_TRUE(grammarOf(L::php).constants.contains(u"TRUE"));
    EXPECT_TRUE(grammarOf(L::lua).keywords.contains(u"nil"));
    // Lua lists nil as a keyword and leaves its constants empty.
    EXPECT_TRUE(grammarOf(L::lua).constants.isEmpty());
    EXPECT_TRUE(grammarOf(L::yaml).constants.contains(u"~"));
    EXPECT_TRUE(grammarOf(L::scss).keywords.contains(u"font-face"));
    EXPECT_TRUE(grammarOf(L::csharp).annotationPrefixes.contains(QStringLiteral("[")));
    EXPECT_TRUE(grammarOf(L::apacheConfig).identifierStartCharacters.contains(QLatin1Char('<')));

    // These languages ignore case, so their words must be stored in lower case. An entry with a
    // capital letter would not match a word that was lowered before the lookup.
    for (SyntaxLanguage language : {L::sql, L::yaml, L::ini, L::properties, L::dockerfile, L::apacheConfig}) {
        const auto g = grammarOf(language);
        EXPECT_TRUE(g.caseInsensitiveWords) << language.rawValue().toStdString();
        for (const WordSet* set : {&g.keywords, &g.types, &g.builtins, &g.constants})
            for (const QString& word : set->words())
                EXPECT_EQ(word, word.toLower()) << language.rawValue().toStdString() << ": " << word.toStdString();
    }
    for (SyntaxLanguage language : L::allCases()) {
        // These five turn function call colouring off. The check runs over all languages, so a new
        // one has to keep the default or be named here.
        const bool quiet = language == L::dockerfile || language == L::makefile || language == L::dotenv ||
                           language == L::apacheConfig || language == L::nginxConfig;
        EXPECT_EQ(grammarOf(language).highlightsFunctionCalls, !quiet) << language.rawValue().toStdString();
    }
}

TEST(SyntaxGrammarBuild, FenceWordsNameHighlightedLanguages) {
    const auto& fences = markdownFenceLanguages();
    for (auto it = fences.cbegin(); it != fences.cend(); ++it) {
        // Keys are stored in lower case, so a fence word has to be lowered before it is looked up.
        EXPECT_EQ(it.key(), it.key().toLower());
        // No fence word may lead to one of these languages.
        for (SyntaxLanguage never : {L::plainText, L::markdown, L::less, L::json5, L::dotenv, L::properties})
            EXPECT_NE(it.value(), never) << it.key().toStdString();
    }
    // Mostly short or alternative names, such as "kt" for Kotlin and "patch" for diff, which would
    // be missed if only the languages' own names were listed.
    const std::pair<const char*, SyntaxLanguage> samples[] = {
        {"c++", L::cpp},    {"console", L::shell},     {"objectivec", L::objectiveC},
        {"patch", L::diff}, {"nginx", L::nginxConfig}, {"apache", L::apacheConfig},
        {"yml", L::yaml},   {"kt", L::kotlin},
    };
    for (const auto& [word, language] : samples) EXPECT_EQ(fences.value(QLatin1String(word)), language) << word;
}

TEST(SyntaxGrammarBuild, WordLookupTakesAViewIntoAnyText) {
    const auto g = grammarOf(L::go);
    const QString line = QStringLiteral("x := make([]int, len(y))");
    // Offset 5 with length 4 is "make" and offset 12 with length 3 is "int". The view carries its
    // own length, so a word can be looked up inside the line without copying it out, and the
    // characters after it play no part.
    EXPECT_TRUE(g.builtins.contains(QStringView(line).sliced(5, 4)));
    EXPECT_TRUE(g.types.contains(QStringView(line).sliced(12, 3)));
    // The same start with length 3 gives "mak", which is only part of a word and must not be
    // found.
    EXPECT_FALSE(g.keywords.contains(QStringView(line).sliced(5, 3)));
}

}  // namespace syntax_grammar_test
