/*
 * Turns a language value into a SyntaxGrammar: its comment markers, string rules, word sets,
 * identifier characters and scanning switches. SyntaxGrammar::build starts from a default grammar
 * and passes it by reference through two switches, one for programming languages and one for
 * markup, data and configuration formats; a language has its case in just one of them. Cases that
 * share a syntax call a family helper first and then add to or replace what it set. Once the
 * fields are filled, build sorts the comment prefixes and calls makeLookups last. Apart from the
 * constant delimiter strings, no state is kept between calls.
 */
#include "editor/syntax/SyntaxGrammar.h"
#include "editor/syntax/WordSets.h"

#include <algorithm>

namespace {

constexpr QChar backslash = QLatin1Char('\\');

// For strings that open and close with the same delimiter. Passing std::nullopt as the escape
// means that no character escapes the delimiter. The two flags are off unless asked for, so
// literal(dq, backslash) is a one-line string in which \" does not close it.
StringRule literal(const QString& open, std::optional<QChar> escape, bool spansLines = false,
                   bool doubledDelimiterEscapes = false) {
    return StringRule{open, open, escape, spansLines, doubledDelimiterEscapes};
}

// For strings whose ends differ, such as Lua's [[ and ]]. Doubled delimiters are fixed to off
// here; only the overload above can switch them on.
StringRule literal(const QString& open, const QString& close, std::optional<QChar> escape, bool spansLines = false) {
    return StringRule{open, close, escape, spansLines, false};
}

// Goes through the list one UTF-16 unit at a time, so each character given must fit in a single
// unit; the lists in this file are plain ASCII. Repeats collapse in the set.
QSet<QChar> characters(QStringView list) {
    QSet<QChar> set;
    for (QChar ch : list) set.insert(ch);
    return set;
}

// Joins into a copy, since unite changes the set it is called on and both arguments must stay as
// they are.
WordSet united(const WordSet& first, const WordSet& second) {
    WordSet set = first;
    set.unite(second);
    return set;
}

// These are set up during static initialisation, so build must not be called from another source
// file's static initialiser, which could run before them.
const QString dq = QStringLiteral("\"");
const QString sq = QStringLiteral("'");
const QString bt = QStringLiteral("`");
const QString dq3 = QStringLiteral("\"\"\"");
const QString sq3 = QStringLiteral("'''");

CommentDelimiters cBlock() { return {QStringLiteral("/*"), QStringLiteral("*/")}; }
CommentDelimiters cDocBlock() { return {QStringLiteral("/**"), QStringLiteral("*/")}; }

// Sets everything JavaScript needs, keywords included, so a caller that wants more words must join
// them to these rather than assign its own alone.
void javascriptFamily(SyntaxGrammar& g) {
    g.lineComments = {QStringLiteral("//")};
    g.docLineComments = {QStringLiteral("///")};
    g.blockComment = cBlock();
    g.docBlockComment = cDocBlock();
    g.strings = {literal(dq, backslash), literal(sq, backslash), literal(bt, backslash, true)};
    g.annotationPrefixes = {QStringLiteral("@")};
    g.keywords = word_sets::javascriptKeywords();
    g.builtins = word_sets::javascriptBuiltins();
    g.constants = word_sets::javascriptConstants();
    // The dollar sign is in both sets, so it may open a name, as in $el, or stand inside one, as
    // in a$b. Letters and digits are never listed in these sets, here or in the other cases.
    g.identifierCharacters = characters(u"_$");
    g.identifierStartCharacters = characters(u"_$");
}

// Sets the lexical part that C and C++ share and leaves keywords, types and constants to the
// caller. Character literals such as 'a' use the same kind of rule as strings.
void cFamily(SyntaxGrammar& g) {
    g.lineComments = {QStringLiteral("//")};
    g.blockComment = cBlock();
    g.docBlockComment = cDocBlock();
    g.strings = {literal(dq, backslash), literal(sq, backslash)};
    g.preprocessorPrefixes = {QStringLiteral("#")};
}

// The languages written as "# comment" with double-quoted escapes and plain single quotes.
void hashCommentedScript(SyntaxGrammar& g) {
    g.lineComments = {QStringLiteral("#")};
    // With no escape, the single-quoted text 'a\' ends at its second quote; with a backslash
    // escape it would run on past it. Shell, Ruby, Perl, YAML, makefile and dotenv all come
    // through here, so a change to this line reaches all six.
    g.strings = {literal(dq, backslash), literal(sq, std::nullopt)};
}

// Fills in the programming languages and leaves the grammar untouched for any other value.
void buildProgramming(SyntaxLanguage language, SyntaxGrammar& g) {
    using L = SyntaxLanguage;
    switch (language.value()) {
    case L::javascript:
        javascriptFamily(g);
        break;
    case L::typescript:
        javascriptFamily(g);
        // Assigns the union over the keywords javascriptFamily has just set. The TypeScript set
        // alone would drop the JavaScript words.
        g.keywords = united(word_sets::javascriptKeywords(), word_sets::typescriptKeywords());
        g.types = word_sets::typescriptTypes();
        break;
    case L::shell:
        hashCommentedScript(g);
        g.keywords = word_sets::shellKeywords();
        g.builtins = word_sets::shellBuiltins();
        g.constants = WordSet{u"true", u"false"};
        g.identifierStartCharacters = characters(u"_$");
        break;
    case L::python:
        g.lineComments = {QStringLiteral("#")};
        g.strings = {literal(dq3, backslash, true), literal(sq3, backslash, true), literal(dq, backslash),
                     literal(sq, backslash)};
        g.annotationPrefixes = {QStringLiteral("@")};
        g.keywords = word_sets::pythonKeywords();
        g.builtins = word_sets::pythonBuiltins();
        g.constants = word_sets::pythonConstants();
        break;
    case L::php:
        g.lineComments = {QStringLiteral("//"), QStringLiteral("#")};
        g.blockComment = cBlock();
        g.docBlockComment = cDocBlock();
        g.strings = {literal(dq, backslash), literal(sq, std::nullopt)};
        g.keywords = word_sets::phpKeywords();
        g.constants = word_sets::phpConstants();
        g.identifierStartCharacters = characters(u"_$");
        break;
    case L::ruby:
        hashCommentedScript(g);
        g.keywords = word_sets::rubyKeywords();
        g.constants = word_sets::rubyConstants();
        // Ruby method names may end in ? or !, as in empty? and save!. The start set below takes
        // in the marks that open instance variables (@), globals ($) and symbols (:).
        g.identifierCharacters = characters(u"_?!");
        g.identifierStartCharacters = characters(u"_@$:");
        break;
    case L::perl:
        hashCommentedScript(g);
        g.keywords = word_sets::perlKeywords();
        g.identifierStartCharacters = characters(u"_$@%");
        break;
    case L::lua:
        g.lineComments = {QStringLiteral("--")};
        // This opener begins with the line comment prefix --, so --[[ matches both rules, and the
        // block form has to win for the comment to reach its ]].
        g.blockComment = CommentDelimiters{QStringLiteral("--[["), QStringLiteral("]]")};
        g.strings = {literal(dq, backslash), literal(sq, backslash),
                     literal(QStringLiteral("[["), QStringLiteral("]]"), backslash, true)};
        g.keywords = word_sets::luaKeywords();
        break;
    case L::sql:
        g.lineComments = {QStringLiteral("--"), QStringLiteral("#")};
        g.blockComment = cBlock();
        // Only the single-quoted rule sets the doubled-delimiter flag: in 'it''s' the middle pair
        // stands for one quote and the string ends at the last. No backslash escape is given, so
        // 'a\' is a complete string.
        g.strings = {literal(sq, std::nullopt, false, true), literal(dq, std::nullopt), literal(bt, std::nullopt)};
        g.keywords = word_sets::sqlKeywords();
        g.types = word_sets::sqlTypes();
        g.caseInsensitiveWords = true;
        g.identifierCharacters = characters(u"_$#");
        break;
    case L::swift:
        g.lineComments = {QStringLiteral("//")};
        g.docLineComments = {QStringLiteral("///")};
        g.blockComment = cBlock();
        g.docBlockComment = cDocBlock();
        g.nestsBlockComments = true;
        g.strings = {literal(dq3, backslash, true), literal(dq, backslash)};
        g.annotationPrefixes = {QStringLiteral("@"), QStringLiteral("#")};
        g.keywords = word_sets::swiftKeywords();
        g.types = word_sets::swiftTypes();
        g.constants = word_sets::swiftConstants();
        break;
    case L::objectiveC:
        g.lineComments = {QStringLiteral("//")};
        g.blockComment = cBlock();
        g.docBlockComment = cDocBlock();
        // The second rule is for Objective-C string objects, which open with @" but close with a
        // plain quote, hence the overload with two delimiters.
        g.strings = {literal(dq, backslash), literal(QStringLiteral("@\""), dq, backslash)};
        g.preprocessorPrefixes = {QStringLiteral("#")};
        g.keywords = united(word_sets::cKeywords(), word_sets::objectiveCKeywords());
        g.types = united(word_sets::cTypes(), word_sets::objectiveCTypes());
        g.constants = word_sets::objectiveCConstants();
        // Lets words such as @interface be read whole, with their leading @.
        g.identifierStartCharacters = characters(u"_@");
        break;
    case L::c:
        cFamily(g);
        g.keywords = word_sets::cKeywords();
        g.types = word_sets::cTypes();
        g.constants = WordSet{u"NULL", u"true", u"false"};
        break;
    case L::cpp:
        cFamily(g);
        g.keywords = united(word_sets::cKeywords(), word_sets::cppKeywords());
        g.types = united(word_sets::cTypes(), word_sets::cppTypes());
        g.constants = WordSet{u"true", u"false", u"nullptr", u"NULL"};
        break;
    case L::java:
        g.lineComments = {QStringLiteral("//")};
        g.blockComment = cBlock();
        g.docBlockComment = cDocBlock();
        g.strings = {literal(dq3, backslash, true), literal(dq, backslash), literal(sq, backslash)};
        g.annotationPrefixes = {QStringLiteral("@")};
        g.keywords = word_sets::javaKeywords();
        g.types = word_sets::javaTypes();
        g.constants = word_sets::javaConstants();
        break;
    case L::kotlin:
        g.lineComments = {QStringLiteral("//")};
        g.blockComment = cBlock();
        g.docBlockComment = cDocBlock();
        g.nestsBlockComments = true;
        g.strings = {literal(dq3, backslash, true), literal(dq, backslash), literal(sq, backslash)};
        g.annotationPrefixes = {QStringLiteral("@")};
        g.keywords = word_sets::kotlinKeywords();
        g.types = word_sets::kotlinTypes();
        g.constants = word_sets::kotlinConstants();
        break;
    case L::csharp:
        g.lineComments = {QStringLiteral("//")};
        g.docLineComments = {QStringLiteral("///")};
        g.blockComment = cBlock();
        g.strings = {literal(dq, backslash), literal(sq, backslash)};
        g.preprocessorPrefixes = {QStringLiteral("#")};
        g.annotationPrefixes = {QStringLiteral("[")};
        g.keywords = word_sets::csharpKeywords();
        g.types = word_sets::csharpTypes();
        g.constants = word_sets::csharpConstants();
        break;
    case L::go:
        g.lineComments = {QStringLiteral("//")};
        g.blockComment = cBlock();
        // Go's raw strings may span lines and treat a backslash as ordinary text, so a backslash
        // just before the closing backtick must not hide it. JavaScript's template strings, by
        // contrast, are given the escape.
        g.strings = {literal(dq, backslash), literal(sq, backslash), literal(bt, std::nullopt, true)};
        g.keywords = word_sets::goKeywords();
        g.types = word_sets::goTypes();
        g.builtins = word_sets::goBuiltins();
        g.constants = word_sets::goConstants();
        break;
    case L::rust:
        g.lineComments = {QStringLiteral("//")};
        g.docLineComments = {QStringLiteral("///"), QStringLiteral("//!")};
        g.blockComment = cBlock();
        g.nestsBlockComments = true;
        g.strings = {literal(dq, backslash), literal(sq, backslash)};
        g.annotationPrefixes = {QStringLiteral("#")};
        g.keywords = word_sets::rustKeywords();
        g.types = word_sets::rustTypes();
        g.constants = word_sets::rustConstants();
        break;
    // The markup, data and configuration languages arrive here too, as build calls both functions
    // for every language; they must pass through unchanged.
    default:
        break;
    }
}

// The counterpart of buildProgramming. Markdown, HTML with XML, and diff also choose a dialect
// here; the other cases keep the default one.
void buildMarkupAndData(SyntaxLanguage language, SyntaxGrammar& g) {
    using L = SyntaxLanguage;
    switch (language.value()) {
    case L::plainText:
        g.scansNumbers = false;
        break;
    case L::markdown:
        g.dialect = SyntaxDialect::markdown;
        g.scansNumbers = false;
        g.embeddedLanguages = markdownFenceLanguages();
        break;
    case L::html:
    case L::xml:
        g.dialect = SyntaxDialect::markup;
        g.blockComment = CommentDelimiters{QStringLiteral("<!--"), QStringLiteral("-->")};
        // Attribute values have no backslash escape, so a value ending in a backslash still closes
        // at its quote.
        g.strings = {literal(dq, std::nullopt), literal(sq, std::nullopt)};
        g.scansNumbers = false;
        // Only HTML switches language inside an element: script bodies to JavaScript and style
        // bodies to CSS. XML gives no special meaning to elements of those names.
        if (language == L::html)
            g.embeddedLanguages = {{QStringLiteral("script"), L::javascript}, {QStringLiteral("style"), L::css}};
        break;
    case L::css:
    case L::scss:
    case L::less:
        // Plain CSS has no // comment. Giving it one would turn the rest of a line into a comment
        // after the // of an unquoted url(...) value.
        if (language != L::css) g.lineComments = {QStringLiteral("//")};
        g.blockComment = cBlock();
        g.strings = {literal(dq, backslash), literal(sq, backslash)};
        g.keywords = word_sets::cssKeywords();
        g.identifierCharacters = characters(u"_-");
        // The extra start characters cover at-rules and Less variables (@), SCSS variables ($),
        // class selectors (.) and names that open with a hyphen, such as custom properties.
        g.identifierStartCharacters = characters(u"_-@$.");
        break;
    case L::json:
        g.strings = {literal(dq, backslash)};
        g.constants = WordSet{u"true", u"false", u"null"};
        break;
    case L::json5:
        g.lineComments = {QStringLiteral("//")};
        g.blockComment = cBlock();
        g.strings = {literal(dq, backslash), literal(sq, backslash)};
        g.constants = WordSet{u"true", u"false", u"null", u"Infinity", u"NaN"};
        break;
    case L::yaml:
        hashCommentedScript(g);
        g.constants = WordSet{u"true", u"false", u"null", u"yes", u"no", u"on", u"off", u"~"};
        // The constants above are listed in lower case only; this flag is what lets True or NO
        // count as well.
        g.caseInsensitiveWords = true;
        g.identifierCharacters = characters(u"_-.");
        break;
    case L::toml:
        g.lineComments = {QStringLiteral("#")};
        // TOML's single-quoted forms, short and triple, are literal strings in which a backslash
        // is ordinary text, so both go without an escape while the double-quoted forms have one.
        g.strings = {literal(dq, backslash), literal(sq, std::nullopt), literal(dq3, backslash, true),
                     literal(sq3, std::nullopt, true)};
        g.constants = WordSet{u"true", u"false"};
        g.identifierCharacters = characters(u"_-.");
        break;
    case L::ini:
    case L::properties:
        g.lineComments = {QStringLiteral("#"), QStringLiteral(";")};
        g.strings = {literal(dq, std::nullopt), literal(sq, std::nullopt)};
        g.constants = WordSet{u"true", u"false", u"yes", u"no", u"on", u"off"};
        g.caseInsensitiveWords = true;
        // Assigning replaces the set, so the underscore is listed again beside the additions. With
        // them a key such as log.max-size is one word.
        g.identifierCharacters = characters(u"_-.");
        break;
    case L::dockerfile:
        g.lineComments = {QStringLiteral("#")};
        g.strings = {literal(dq, backslash), literal(sq, backslash)};
        g.keywords = word_sets::dockerfileKeywords();
        g.caseInsensitiveWords = true;
        g.highlightsFunctionCalls = false;
        break;
    case L::makefile:
        hashCommentedScript(g);
        g.keywords =
            WordSet{u"ifeq",  u"ifneq",  u"ifdef",    u"ifndef",   u"else",  u"endif",  u"include",  u"define",
                    u"endef", u"export", u"unexport", u"override", u"vpath", u".PHONY", u".DEFAULT", u".SUFFIXES"};
        // The dot is needed for the special targets listed above, such as .PHONY, which begin with
        // it.
        g.identifierStartCharacters = characters(u"_$.");
        g.highlightsFunctionCalls = false;
        break;
    case L::dotenv:
        hashCommentedScript(g);
        g.scansNumbers = false;
        g.highlightsFunctionCalls = false;
        break;
    case L::apacheConfig:
        g.lineComments = {QStringLiteral("#")};
        g.strings = {literal(dq, backslash), literal(sq, backslash)};
        g.keywords = word_sets::apacheKeywords();
        g.caseInsensitiveWords = true;
        g.identifierCharacters = characters(u"_-");
        g.identifierStartCharacters = characters(u"_</");
        g.highlightsFunctionCalls = false;
        break;
    case L::nginxConfig:
        g.lineComments = {QStringLiteral("#")};
        g.strings = {literal(dq, backslash), literal(sq, backslash)};
        g.keywords = word_sets::nginxKeywords();
        g.identifierCharacters = characters(u"_-.");
        g.identifierStartCharacters = characters(u"_$");
        g.highlightsFunctionCalls = false;
        break;
    case L::diff:
        g.dialect = SyntaxDialect::diff;
        g.scansNumbers = false;
        break;
    // Because both switches have a default, the compiler need not warn about a language with no
    // case. Such a language gets the default grammar, so a new one must be added to one of the two
    // by hand.
    default:
        break;
    }
}

// Longest first, keeping the listed order among equally long prefixes, so that the first
// prefix that matches at a position is the one to take.
void sortLongestFirst(QStringList& prefixes) {
    // The comparison must stay strict: equal lengths have to compare as false, both for the sort
    // to be valid and for ties to keep their order. Rust's /// and //!, both three long, therefore
    // stay as listed.
    std::stable_sort(prefixes.begin(), prefixes.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

}  // namespace

SyntaxGrammar SyntaxGrammar::build(SyntaxLanguage language) {
    SyntaxGrammar g;
    buildProgramming(language, g);
    buildMarkupAndData(language, g);
    // Only the two line comment lists are sorted; the annotation and preprocessor prefixes keep
    // the order given in their case.
    sortLongestFirst(g.lineComments);
    sortLongestFirst(g.docLineComments);
    // Comes after the builders and the sorting, so that it sees the fields in their final form.
    g.makeLookups();
    return g;
}
