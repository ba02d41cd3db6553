/*
 * Runs single lines and short texts in many languages through the line tokenizer and compares the
 * coloured tokens, and the state left after the last line, with tables written by hand. Most
 * tables go through one path: expectCases starts each case in the initial state, tokenizeLines
 * passes the state returned for one line into the next and turns the tokens into "kind:text"
 * strings, and both results are compared. The state is the sole memory between lines, so the order
 * of a case's lines matters. The last tests call the tokenizer directly, with very long or
 * malformed lines and from several threads.
 */
#include "editor/syntax/LineTokenizer.h"
#include "editor/SyntaxPrinting.h"
#include "editor/TokenChecks.h"

#include <gtest/gtest.h>

#include <QSet>

#include <thread>

namespace line_tokenizer_test {

using L = SyntaxLanguage;
using Mode = TokenizerState::Mode;
using K = TokenKind;

// Indexes the table by the kind's raw value, so the names must stand in the enum's order:
// insertion is 22 and names[22] is "insertion". A name in the wrong place would make each expected
// table that uses it fail or pass for the wrong kind.
const char* kindName(TokenKind kind) {
    static const char* const names[] = {"plain",        "keyword",    "type",         "builtin",        "constant",
                                        "string",       "escape",     "number",       "comment",        "docComment",
                                        "preprocessor", "annotation", "functionCall", "tagName",        "attributeName",
                                        "punctuation",  "heading",    "emphasis",     "strongEmphasis", "codeSpan",
                                        "link",         "listMarker", "insertion",    "deletion"};
    // Stops the build when a kind is added or removed without its name. It compares the counts
    // only; two names exchanged would still compile.
    static_assert(std::size(names) == tokenKindCount);
    return names[int(kind)];
}

// What one run over several lines leaves: the readable tokens, which show in a failed comparison,
// and the state that a following line would start from.
struct LinesRun {
    // Per line, each token as "kind:text".
    std::vector<std::vector<std::string>> lines;
    TokenizerState state;
};

// Tokenizes the lines in order with the carried state, as the highlighter does; the text does not
// start at 0, so that a token placed in the line rather than in the text shows.
LinesRun tokenizeLines(SyntaxLanguage language, const QStringList& lines,
                       TokenizerState state = TokenizerState::initial()) {
    LinesRun run;
    std::vector<SyntaxToken> tokens;
    // The first line starts at 5, so a location counted from the line's own start would be 5 too
    // small. The well-formedness check and the cut below both use the same offset.
    qsizetype offset = 5;
    for (const QString& line : lines) {
        state = LineTokenizer::tokenize(language, line, offset, state, tokens);
        EXPECT_TRUE(tokensWellFormed(line, offset, tokens)) << line.toStdString();
        // Subtracting the offset turns a place in the text back into a place in the line. For the
        // lines `"""abc` and `def"""`, the second starts at 5 + 6 + 1 = 12, so its string token at
        // 12 is cut from index 0.
        std::vector<std::string> shown;
        for (const SyntaxToken& t : tokens)
            shown.push_back(std::string(kindName(t.kind)) + ":" +
                            line.mid(t.location - offset, t.length).toStdString());
        run.lines.push_back(shown);
        // The added one stands for the line break, which is not part of the line handed to the
        // tokenizer.
        offset += line.size() + 1;
    }
    run.state = state;
    return run;
}

// A state that differs from the default in its outer mode alone: no embedded language, no closer.
// States inside a script or a fence are built by region() further down.
TokenizerState inMode(Mode mode) {
    TokenizerState state;
    state.mode = mode;
    return state;
}

const TokenizerState normal;

// One table row. `tokens` has an entry for every line, an empty one where nothing is coloured,
// since the two lists are compared whole. Uncoloured text has no entry at all: `x = 1; #define A`
// in C expects just "number:1". `after` is the state once the last line is done.
struct LinesCase {
    const char* name;
    SyntaxLanguage language;
    QStringList lines;
    std::vector<std::vector<std::string>> tokens;
    TokenizerState after;
};

// Compares tokens and state separately, so a failure tells a wrong colour from a wrong carry-over.
// The expectations do not stop the loop, and the trace names the row that failed.
void expectCases(const std::vector<LinesCase>& cases) {
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LinesRun run = tokenizeLines(c.language, c.lines);
        EXPECT_EQ(run.lines, c.tokens);
        EXPECT_TRUE(run.state == c.after);
    }
}

// Pins both ends of the raw range and two values between them. The kinds run from 0 to 23, so 24
// and -1 are the nearest values outside and must give no kind instead of an invalid enum value.
TEST(TokenizerStateModel, KindsKeepTheirRawValues) {
    EXPECT_EQ(tokenKindFromRaw(0), K::plain);
    EXPECT_EQ(tokenKindFromRaw(15), K::punctuation);
    EXPECT_EQ(tokenKindFromRaw(23), K::deletion);
    EXPECT_EQ(tokenKindFromRaw(24), std::nullopt);
    EXPECT_EQ(tokenKindFromRaw(-1), std::nullopt);
    EXPECT_EQ(int(K::insertion), 22);
}

// Each state here differs from the others in at least one field: nesting depth, documentation
// flag, string rule, closer, pending or active language, whole-line flag, inner mode. A field left
// out of the comparison would let a highlighter take a changed state for an unchanged one.
TEST(TokenizerStateModel, StatesDifferInEachFieldAndHashAlike) {
    TokenizerState deeper = inMode(Mode::inBlockComment(2, false));
    TokenizerState doc = inMode(Mode::inBlockComment(1, true));
    TokenizerState emptyCloser;
    emptyCloser.embeddedCloser = EmbeddedCloser::of(u"");
    TokenizerState pending;
    pending.setPendingEmbedded(L::javascript);
    TokenizerState embedded;
    embedded.setEmbedded(L::javascript);
    TokenizerState wholeLine;
    wholeLine.embeddedCloserIsWholeLine = true;
    TokenizerState innerComment;
    innerComment.embeddedMode = Mode::inBlockComment(1, false);
    TokenizerState closer;
    closer.embeddedCloser = EmbeddedCloser::of(u"</script");
    const TokenizerState states[] = {TokenizerState::initial(),
                                     inMode(Mode::inBlockComment(1, false)),
                                     deeper,
                                     doc,
                                     inMode(Mode::inMultilineString(0)),
                                     inMode(Mode::inMultilineString(1)),
                                     inMode(Mode::inMarkupTag()),
                                     inMode(Mode::inMarkupComment()),
                                     emptyCloser,
                                     closer,
                                     pending,
                                     embedded,
                                     wholeLine,
                                     innerComment};
    // Compares all 14 by 14 pairs, in both orders. Equality is expected on the diagonal alone, so
    // a state added to the list must differ from all those already there.
    for (std::size_t i = 0; i < std::size(states); ++i)
        for (std::size_t j = 0; j < std::size(states); ++j) EXPECT_EQ(states[i] == states[j], i == j) << i << " " << j;

    // Equal values made apart compare and hash alike; closers of equal text are one closer.
    TokenizerState again;
    // Joining two halves at run time gives the text a buffer of its own, so this closer can equal
    // the earlier one only if closers are matched by their characters and not by an address.
    again.embeddedCloser = EmbeddedCloser::of(QString(QStringLiteral("</scr") + QStringLiteral("ipt")));
    EXPECT_TRUE(again == closer);
    EXPECT_EQ(qHash(again), qHash(closer));
    EXPECT_EQ(again.embeddedCloser.text(), u"</script");
    EXPECT_EQ(qHash(inMode(Mode::inBlockComment(3, true))), qHash(inMode(Mode::inBlockComment(3, true))));
    // The set keeps its full size only if no two states are taken as equal. Hash collisions alone
    // would not shrink it, as the set still compares the values.
    QSet<TokenizerState> set(std::begin(states), std::end(states));
    EXPECT_EQ(set.size(), qsizetype(std::size(states)));
    EXPECT_FALSE(TokenizerState::initial().embedded().has_value());
    EXPECT_FALSE(TokenizerState::initial().embeddedCloser.isSet());
    EXPECT_EQ(embedded.embedded(), L::javascript);
    EXPECT_EQ(pending.pendingEmbedded(), L::javascript);
}

TEST(TokenizerStateModel, AnEmptyLineYieldsNothingAndKeepsTheState) {
    // Two states with several fields filled at once: a Python fence with a triple-quoted string
    // open inside it, and a style tag not yet finished, whose region is still pending. An empty
    // line has to hand back all of these fields.
    TokenizerState region;
    region.setEmbedded(L::python);
    region.embeddedCloser = EmbeddedCloser::of(u"```");
    region.embeddedCloserIsWholeLine = true;
    region.embeddedMode = Mode::inMultilineString(0);
    TokenizerState tag = inMode(Mode::inMarkupTag());
    tag.setPendingEmbedded(L::css);
    tag.embeddedCloser = EmbeddedCloser::of(u"</style");
    const std::pair<SyntaxLanguage, TokenizerState> cases[] = {{L::c, TokenizerState::initial()},
                                                               {L::swift, inMode(Mode::inBlockComment(3, true))},
                                                               {L::python, inMode(Mode::inMultilineString(1))},
                                                               {L::html, tag},
                                                               {L::html, inMode(Mode::inMarkupComment())},
                                                               {L::markdown, region},
                                                               {L::diff, TokenizerState::initial()},
                                                               {L::plainText, TokenizerState::initial()}};
    // The vector starts with a leftover token, so finding it empty shows that the tokenizer clears
    // the caller's vector even when the line has no characters.
    std::vector<SyntaxToken> tokens{SyntaxToken{1, 2, K::comment}};
    for (const auto& [language, state] : cases) {
        const TokenizerState after = LineTokenizer::tokenize(language, QStringView(), 40, state, tokens);
        EXPECT_TRUE(tokens.empty()) << language;
        EXPECT_TRUE(after == state) << language;
    }
}

TEST(GeneralRules, CommentsAndDirectives) {
    expectCases({
        {"a block ends at its first close", L::c, {"/* a /* b */ c"}, {{"comment:/* a /* b */"}}, normal},
        {"a nesting block needs as many closes",
         L::swift,
         {"/* a /* b */ c"},
         {{"comment:/* a /* b */ c"}},
         inMode(Mode::inBlockComment(1, false))},
        {"a nesting block closes over lines",
         L::rust,
         {"/* a /* b", "*/ x */ fn"},
         {{"comment:/* a /* b"}, {"comment:*/ x */", "keyword:fn"}},
         normal},
        {"an opener closed at once is an empty comment", L::c, {"/**/ int x;"}, {{"comment:/**/", "type:int"}}, normal},
        {"the same in a nesting grammar", L::swift, {"/**/ let"}, {{"comment:/**/", "keyword:let"}}, normal},
        {"a documentation block",
         L::java,
         {"/** a", " * b */ x"},
         {{"docComment:/** a"}, {"docComment: * b */"}},
         normal},
        {"a documentation block left open",
         L::swift,
         {"/** a /* b */"},
         {{"docComment:/** a /* b */"}},
         inMode(Mode::inBlockComment(1, true))},
        {"the longest line prefix wins",
         L::rust,
         {"//! a", "/// b", "// c"},
         {{"docComment://! a"}, {"docComment:/// b"}, {"comment:// c"}},
         normal},
        {"a directive word at the line start",
         L::c,
         {"#include <stdio.h>", "  #  define A"},
         {{"preprocessor:#include"}, {"preprocessor:#"}},
         normal},
        {"no directive after code", L::c, {"x = 1; #define A"}, {{"number:1"}}, normal},
        {"a Lua block opener wins over its line prefix",
         L::lua,
         {"--[[ a", "b ]] x", "-- c", "--[[]] y"},
         {{"comment:--[[ a"}, {"comment:b ]]"}, {"comment:-- c"}, {"comment:--[[]]"}},
         normal},
        {"both line prefixes of PHP", L::php, {"# a", "x // b"}, {{"comment:# a"}, {"comment:// b"}}, normal},
    });
}

TEST(GeneralRules, AnnotationsWordsAndCalls) {
    // A word gets the kind of the first list that holds it, so `null` in TypeScript comes out as a
    // type and not a constant. A call is a word followed by a bracket, with spaces or tabs allowed
    // between; in `foo.bar(1)` only bar counts. Characters a grammar adds to its words join them:
    // Ruby's `defined?` is one keyword, while `@x` and `$y` are single words found in no list.
    expectCases({
        {"an annotation", L::java, {"@Override", "@ x", "@"}, {{"annotation:@Override"}, {}, {}}, normal},
        {"the first matching annotation prefix decides",
         L::swift,
         {"@ #if", "#available"},
         {{"annotation:#if"}, {"annotation:#available"}},
         normal},
        {"a function call",
         L::javascript,
         {"foo (x)", "foo", "foo\t(", "foo.bar(1)"},
         {{"functionCall:foo"}, {}, {"functionCall:foo"}, {"functionCall:bar", "number:1"}},
         normal},
        {"no calls where the grammar says so", L::dockerfile, {"RUN make(x)"}, {{"keyword:RUN"}}, normal},
        {"lookup order keyword, type, constant, builtin",
         L::typescript,
         {"void null undefined console"},
         {{"keyword:void", "type:null", "type:undefined", "builtin:console"}},
         normal},
        {"case-insensitive words",
         L::sql,
         {"SELECT Select select VARCHAR"},
         {{"keyword:SELECT", "keyword:Select", "keyword:select", "type:VARCHAR"}},
         normal},
        {"extra word characters", L::ruby, {"defined? @x $y :z"}, {{"keyword:defined?"}}, normal},
        {"plain text colours only calls", L::plainText, {"print (x) 12 \"a\""}, {{"functionCall:print"}}, normal},
        // At-rules, section tags and "~" are looked up as the grammars store them, and miss.
        {"a CSS at-rule is one word",
         L::css,
         {"@media screen { a { color: red !important } }"},
         {{"keyword:important"}},
         normal},
        {"an Apache section tag is one word",
         L::apacheConfig,
         {"<Directory /var> Directory"},
         {{"keyword:Directory"}},
         normal},
        {"a YAML tilde is no word", L::yaml, {"a: ~ YES"}, {{"constant:YES"}}, normal},
    });
}

TEST(GeneralRules, Numbers) {
    // A sign or a leading dot is left out of the number, so `.5` and `-1` give 5 and 1. A fraction
    // needs a digit after its dot and is taken once, which splits `12.34.56` into 12.34 and 56;
    // after an exponent none is taken, so `1e5.5` gives 1e5 and 5. Letters after the digits are
    // kept, as in `10px`, but a digit after a letter, including one outside ASCII such as é,
    // belongs to the word.
    expectCases({
        {"seven numbers",
         L::c,
         {"0x1F_a 1_000 1.5e+10 2.5E3 10px 100% 3.14f"},
         {{"number:0x1F_a", "number:1_000", "number:1.5e+10", "number:2.5E3", "number:10px", "number:100%",
           "number:3.14f"}},
         normal},
        {"where numbers stop",
         L::c,
         {"1.e5", "12.34.56", "1e+", "0xZ", "x1", "1x", "_1 + (1 .5 -1", "0b", "1e5.5"},
         {{"number:1"},
          {"number:12.34", "number:56"},
          {"number:1e"},
          {"number:0x"},
          {},
          {"number:1x"},
          {"number:1", "number:5", "number:1"},
          {"number:0b"},
          {"number:1e5", "number:5"}},
         normal},
        {"a digit after a letter of U+0080 or more", L::c, {QString::fromUtf8("é1 ü 2")}, {{"number:2"}}, normal},
        {"no numbers where the grammar says so", L::markdown, {"123"}, {{}}, normal},
    });
}

TEST(GeneralRules, Strings) {
    // Only spanning rules carry over a line end, and the state holds the rule's index: in Python 0
    // is `"""` and 1 is `'''`, so reordering the grammar's rules changes the expected states. A
    // doubled close stays inside: `'a'''` is an opener, a, a doubled quote and the close, all one
    // token. In C the two backslashes of `'c\\'` form an escape of their own, so the quote after
    // them does close.
    expectCases({
        {"a spanning string",
         L::python,
         {"\"\"\"abc", "def\"\"\" x"},
         {{"string:\"\"\"abc"}, {"string:def\"\"\""}},
         normal},
        {"an open spanning string", L::python, {"x = '''a"}, {{"string:'''a"}}, inMode(Mode::inMultilineString(1))},
        {"a one-line string ends with its line",
         L::python,
         {"\"abc", "def"},
         {{"string:\"abc"}, {"keyword:def"}},
         normal},
        {"an escaped line end continues a spanning string",
         L::javascript,
         {"`ab\\", "c` d"},
         {{"string:`ab\\"}, {"string:c`"}},
         normal},
        {"an escape takes the close with it",
         L::c,
         {R"("a\"b" 'c\\' x)"},
         {{R"(string:"a\"b")", R"(string:'c\\')"}},
         normal},
        {"a doubled close stands for itself",
         L::sql,
         {"SELECT 'it''s'", "select 'a'''"},
         {{"keyword:SELECT", "string:'it''s'"}, {"keyword:select", "string:'a'''"}},
         normal},
        {"a backtick literal keeps backslashes", L::go, {"`a\\", "b` c"}, {{"string:`a\\"}, {"string:b`"}}, normal},
        {"a Lua long string", L::lua, {"x = [[a", "b]] y"}, {{"string:[[a"}, {"string:b]]"}}, normal},
    });
    // The rule index is carried and a stale one falls back to normal.
    const LinesRun stale = tokenizeLines(L::c, {"x"}, inMode(Mode::inMultilineString(9)));
    EXPECT_TRUE(stale.state == normal);
    // The same fallback for a block comment carried into a grammar without block comments: there
    // is no closer to look for, so keeping the mode would leave every later line inside the
    // comment.
    const LinesRun noBlock = tokenizeLines(L::python, {"x"}, inMode(Mode::inBlockComment(2, false)));
    EXPECT_TRUE(noBlock.state == normal);
}

// Builds the state expected inside an embedded region. `inner` is the mode of the embedded
// language, kept apart from the markup's own mode, which stays at its default. `wholeLine` is true
// for Markdown fences, whose closing line is consumed entirely, and false for script and style,
// where the end tag may share its line with other text.
TokenizerState region(SyntaxLanguage language, QStringView closer, bool wholeLine, Mode inner = Mode()) {
    TokenizerState state;
    state.setEmbedded(language);
    state.embeddedCloser = EmbeddedCloser::of(closer);
    state.embeddedCloserIsWholeLine = wholeLine;
    state.embeddedMode = inner;
    return state;
}

TEST(MarkupRules, TagsReferencesAndDeclarations) {
    // A start tag broken over lines has two forms. An ordinary one needs the tag mode alone; a
    // script tag must also remember the language and closer that take effect at its `>`, because
    // the tag's name is no longer in view on the next line.
    TokenizerState openTag = inMode(Mode::inMarkupTag());
    TokenizerState pendingScript = openTag;
    pendingScript.setPendingEmbedded(L::javascript);
    pendingScript.embeddedCloser = EmbeddedCloser::of(u"</script");
    // An attribute value ends with its line even when unclosed. So in `y" z>` the y is an
    // attribute name, and the quote opens a new value that swallows the `>`, leaving the tag open.
    // A reference may have 11 characters between `&` and `;` but not 12. A declaration without a
    // `>` colours the rest of its line and is not carried to the next.
    expectCases({
        {"attributes and values",
         L::html,
         {"<a href=\"x\" b='y' data-c:d>t</a>"},
         {{"punctuation:<", "tagName:a", "attributeName:href", "punctuation:=", "string:\"x\"", "attributeName:b",
           "punctuation:=", "string:'y'", "attributeName:data-c:d", "punctuation:>", "punctuation:</", "tagName:a",
           "punctuation:>"}},
         normal},
        {"a value open at the line end",
         L::html,
         {"<a href=\"x", "y\" z>"},
         {{"punctuation:<", "tagName:a", "attributeName:href", "punctuation:=", "string:\"x"},
          {"attributeName:y", "string:\" z>"}},
         openTag},
        {"a tag over lines",
         L::html,
         {"<a", "href", ">"},
         {{"punctuation:<", "tagName:a"}, {"attributeName:href"}, {"punctuation:>"}},
         normal},
        {"a name-less tag", L::html, {"< b> x"}, {{"punctuation:<", "attributeName:b", "punctuation:>"}}, normal},
        {"references",
         L::html,
         {"&amp; &#x41;", "& b", "&abcdefghijkl;", "&abcdefghijk;", "&a b;"},
         {{"constant:&amp;", "constant:&#x41;"}, {}, {}, {"constant:&abcdefghijk;"}, {}},
         normal},
        {"declarations",
         L::html,
         {"<!DOCTYPE html> x", "<?php echo"},
         {{"preprocessor:<!DOCTYPE html>"}, {"preprocessor:<?php echo"}},
         normal},
        {"a comment over lines",
         L::html,
         {"<!-- a", "b --> <p>"},
         {{"comment:<!-- a"}, {"comment:b -->", "punctuation:<", "tagName:p", "punctuation:>"}},
         normal},
        {"a start tag announcing a region over lines",
         L::html,
         {"<script"},
         {{"punctuation:<", "tagName:script"}},
         pendingScript},
    });
}

TEST(MarkupRules, ScriptAndStyleRegions) {
    // The closer is looked for in the raw line before the embedded language is applied, so
    // `</script` ends the region even inside a script string, and the string is cut to its opening
    // quote. Opening ignores case but closing does not: `<SCRIPT>` opens a region that `</SCRIPT>`
    // leaves open. A self-closing tag drops the pending region, and XML opens none.
    expectCases({
        {"a script with a source and its end tag",
         L::html,
         {"<script src=\"a.js\"></script>", "<b>"},
         {{"punctuation:<", "tagName:script", "attributeName:src", "punctuation:=", "string:\"a.js\"", "punctuation:>",
           "punctuation:</", "tagName:script", "punctuation:>"},
          {"punctuation:<", "tagName:b", "punctuation:>"}},
         normal},
        {"a script over lines with a comment",
         L::html,
         {"<script>", "var a; /* x", "y", "*/ </script>"},
         {{"punctuation:<", "tagName:script", "punctuation:>"},
          {"keyword:var", "comment:/* x"},
          {"comment:y"},
          {"comment:*/", "punctuation:</", "tagName:script", "punctuation:>"}},
         normal},
        {"a style on one line",
         L::html,
         {"<STYLE>/* c */</style> <i>"},
         {{"punctuation:<", "tagName:STYLE", "punctuation:>", "comment:/* c */", "punctuation:</", "tagName:style",
           "punctuation:>", "punctuation:<", "tagName:i", "punctuation:>"}},
         normal},
        {"an upper-case end tag does not close",
         L::html,
         {"<SCRIPT>", "var", "</SCRIPT>"},
         {{"punctuation:<", "tagName:SCRIPT", "punctuation:>"}, {"keyword:var"}, {}},
         region(L::javascript, u"</script", false)},
        {"a self-closing script",
         L::html,
         {"<script/>", "var"},
         {{"punctuation:<", "tagName:script", "punctuation:/>"}, {}},
         normal},
        {"a start tag over lines opens at its end",
         L::html,
         {"<script", "type=\"m\">", "var"},
         {{"punctuation:<", "tagName:script"},
          {"attributeName:type", "punctuation:=", "string:\"m\"", "punctuation:>"},
          {"keyword:var"}},
         region(L::javascript, u"</script", false)},
        {"an end tag inside a script string still closes",
         L::html,
         {"<script>s = '</script>'"},
         {{"punctuation:<", "tagName:script", "punctuation:>", "string:'", "punctuation:</", "tagName:script",
           "punctuation:>"}},
         normal},
        {"a comment open in a region is carried",
         L::html,
         {"<script>/* a", "b"},
         {{"punctuation:<", "tagName:script", "punctuation:>", "comment:/* a"}, {"comment:b"}},
         region(L::javascript, u"</script", false, Mode::inBlockComment(1, false))},
        {"XML maps no element",
         L::xml,
         {"<script>", "var"},
         {{"punctuation:<", "tagName:script", "punctuation:>"}, {}},
         normal},
    });
}

TEST(MarkdownRules, BlockLines) {
    // One to six `#` make a heading, with or without a space after them, and seven make none.
    // Indentation is left out of the token, while a list marker includes the blank after it and
    // needs one: `- a` matches and `-a` does not. A heading or quote takes its whole line, so no
    // inline token overlaps it.
    expectCases({
        {"headings",
         L::markdown,
         {"# H", "###### H #", "#H", "####### H", "  ## x"},
         {{"heading:# H"}, {"heading:###### H #"}, {"heading:#H"}, {}, {"heading:## x"}},
         normal},
        {"underlines and quotes",
         L::markdown,
         {"=", "---", "--", "> q", "==x"},
         {{"heading:="}, {"heading:---"}, {}, {"comment:> q"}, {}},
         normal},
        {"list markers",
         L::markdown,
         {"- a", "* a", "+ a", "1. a", "10) a", "-a", "1.a", "  -\tb"},
         {{"listMarker:- "},
          {"listMarker:* "},
          {"listMarker:+ "},
          {"listMarker:1. "},
          {"listMarker:10) "},
          {},
          {},
          {"listMarker:-\t"}},
         normal},
        {"lines of block rules get no inline runs",
         L::markdown,
         {"# **b**", "> `c`"},
         {{"heading:# **b**"}, {"comment:> `c`"}},
         normal},
    });
}

TEST(MarkdownRules, InlineRuns) {
    // An unclosed backquote or link target runs to the line's end, whereas unclosed emphasis and
    // lone brackets colour nothing. In `*a **b` the single star closes at the first star of the
    // pair, giving `*a *`. List lines differ from headings and quotes in that the text after the
    // marker is still searched for inline runs.
    expectCases({
        {"emphasis",
         L::markdown,
         {"**b**", "a_b_c", "*a **b", "__x"},
         {{"strongEmphasis:**b**"}, {"emphasis:_b_"}, {"emphasis:*a *"}, {}},
         normal},
        {"code and links",
         L::markdown,
         {"`code", "[t](u", "![i](p) x", "[t] [[[", "- [a](b) `c`"},
         {{"codeSpan:`code"},
          {"link:[t](u"},
          {"link:![i](p)"},
          {"link:[t]"},
          {"listMarker:- ", "link:[a](b)", "codeSpan:`c`"}},
         normal},
    });
}

TEST(MarkdownRules, FencedRegions) {
    // The language is the first word after the fence, skipping blanks and commas: `,c, x` gives C,
    // so `int` is a type. An unknown word still opens a region, as plain text, which keeps `# x`
    // from becoming a heading. Only the fence's own character closes it, text after the closing
    // fence is allowed, and an open `'''` inside does not hold the region open.
    expectCases({
        {"a fence names its language in any case",
         L::markdown,
         {"```Py", "x = 1", "```"},
         {{"punctuation:```Py"}, {"number:1"}, {"punctuation:```"}},
         normal},
        {"a word missing from the table is plain text",
         L::markdown,
         {"```less", "a = 1 # x"},
         {{"punctuation:```less"}, {}},
         region(L::plainText, u"```", true)},
        {"a tilde fence is not closed by backquotes",
         L::markdown,
         {"~~~", "```", "# x"},
         {{"punctuation:~~~"}, {}, {}},
         region(L::plainText, u"~~~", true)},
        {"the first word of the info, after commas",
         L::markdown,
         {" ```  ,c, x", "int", "  ``` tail"},
         {{"punctuation:```  ,c, x"}, {"type:int"}, {"punctuation:``` tail"}},
         normal},
        {"an open literal ends with its region",
         L::markdown,
         {"```python", "s = '''a", "```", "x"},
         {{"punctuation:```python"}, {"string:'''a"}, {"punctuation:```"}, {}},
         normal},
        {"a literal carried inside the region",
         L::markdown,
         {"```python", "s = '''a"},
         {{"punctuation:```python"}, {"string:'''a"}},
         region(L::python, u"```", true, Mode::inMultilineString(1))},
    });
}

TEST(DiffRules, WholeLines) {
    // A line yields at most one token, chosen by its start. The longer prefixes must be tried
    // first, or the file lines `---` and `+++` would be coloured as a deletion and an insertion.
    // Context lines and the empty line give none, and the state stays normal throughout.
    expectCases({
        {"diff lines",
         L::diff,
         {"--- a/x", "+++ b/x", "@@ -1 +1 @@", "+x", "-x", " x", "", "diff --git a b", "index 1..2", "rename from a"},
         {{"preprocessor:--- a/x"},
          {"preprocessor:+++ b/x"},
          {"heading:@@ -1 +1 @@"},
          {"insertion:+x"},
          {"deletion:-x"},
          {},
          {},
          {"preprocessor:diff --git a b"},
          {"preprocessor:index 1..2"},
          {"preprocessor:rename from a"}},
         normal},
    });
}

// Lines built to hurt: each finishes, keeps the token invariants and leaves the expected state.
TEST(HostileLines, FinishWithSoundTokens) {
    // Reserves the full length first, so pieces repeated 100,000 times are appended without
    // growing the buffer again and again.
    const auto repeated = [](QStringView piece, int times) {
        QString text;
        text.reserve(piece.size() * times);
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    const QString jsonRecord = QStringLiteral("{\"id\": 12345, \"name\": \"a\\\"b\", \"ok\": true, \"v\": 1.5e3}, ");
    // The division rounds down, and the added one brings the line to at least 5 * 1024 * 1024
    // UTF-16 units. A record of 55 units gives 95325 + 1 = 95326 records. Each yields 8 tokens,
    // four keys and four values, and that product is the count expected below.
    const int records = int(5 * 1024 * 1024 / jsonRecord.size()) + 1;
    QString nulLine = QStringLiteral("int x \"a b\" 1 ");
    // Indexes 3, 8 and 13 are blanks: after `int`, inside the quotes and at the very end. Three
    // tokens are expected, so a NUL must separate words as a blank does, stay inside a string and
    // not end the line early.
    nulLine[3] = QChar(0);
    nulLine[8] = QChar(0);
    nulLine[13] = QChar(0);
    // The halves touch the 1 and the `int`. Taken as letters they turn both into ordinary words,
    // which leaves the 2 as the single token.
    const QString loneSurrogates = QString(QChar(0xD800)) + u"1 " + QChar(0xDC00) + u"int 2 " + QChar(0xDBFF);

    struct Case {
        const char* name;
        SyntaxLanguage language;
        QString line;
        TokenizerState start;
        TokenizerState after;
        qsizetype tokenCount;  // -1: not counted
    };
    // Many rows repeat an opener that has no close. Searching to the line's end anew from each of
    // 100,000 openers would cost work that grows with the square of the length. The backslash rows
    // end right after an escape begins, where stepping over two characters would pass the end of
    // the line. In the quotes row one opener and 50,000 doubled pairs leave a one-line literal
    // open, which still ends in the normal state.
    const Case cases[] = {
        {"a 5 MB line of one JSON value", L::json, u'[' + repeated(jsonRecord, records) + u"{}]", normal, normal,
         8 * qsizetype(records)},
        {"100,000 nested openers", L::swift, repeated(u"/*", 100000), normal,
         inMode(Mode::inBlockComment(100000, false)), 1},
        {"and as many closes", L::swift, repeated(u"*/", 100000) + u" x", inMode(Mode::inBlockComment(100000, false)),
         normal, 1},
        {"NUL units", L::c, nulLine, normal, normal, 3},
        {"lone surrogates are letters", L::c, loneSurrogates, normal, normal, 1},
        {"lone surrogates in a tag", L::html, u'<' + QString(QChar(0xDC00)) + u" a" + QChar(0xD800) + u'>', normal,
         normal, 4},
        {"an escape ends a one-line literal", L::c, QStringLiteral("\"abc\\"), normal, normal, 1},
        {"an escape ends a spanning literal", L::javascript, QStringLiteral("`abc\\"), normal,
         inMode(Mode::inMultilineString(2)), 1},
        {"an escape ends a continued literal", L::python, QStringLiteral("abc\\"), inMode(Mode::inMultilineString(0)),
         inMode(Mode::inMultilineString(0)), 1},
        {"an escape alone on a line", L::python, QStringLiteral("\\"), inMode(Mode::inMultilineString(1)),
         inMode(Mode::inMultilineString(1)), 1},
        {"100,000 \"<\"", L::html, repeated(u"<", 100000), normal, inMode(Mode::inMarkupTag()), 1},
        {"100,000 start tags", L::html, repeated(u"<a", 100000), normal, inMode(Mode::inMarkupTag()), -1},
        {"100,000 \"&\"", L::html, repeated(u"&", 100000), normal, normal, 0},
        {"an open markup comment", L::html, u"<!--" + repeated(u"<", 100000), normal, inMode(Mode::inMarkupComment()),
         1},
        {"an open declaration", L::html, repeated(u"<!", 100000), normal, normal, 1},
        {"100,000 \"[\"", L::markdown, repeated(u"[", 100000), normal, normal, 0},
        {"100,000 \"![\"", L::markdown, repeated(u"![", 100000), normal, normal, 0},
        {"unclosed emphasis", L::markdown, u"**" + repeated(u"*a", 100000), normal, normal, -1},
        {"100,000 quotes", L::sql, repeated(u"'", 100001), normal, normal, -1},
    };
    std::vector<SyntaxToken> tokens;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector is shared by all rows, so each call must also drop the tokens of the row
        // before; otherwise the counts would add up.
        const TokenizerState after = LineTokenizer::tokenize(c.language, c.line, 3, c.start, tokens);
        EXPECT_TRUE(tokensWellFormed(c.line, 3, tokens));
        EXPECT_TRUE(after == c.after);
        if (c.tokenCount >= 0) {
            EXPECT_EQ(qsizetype(tokens.size()), c.tokenCount);
        }
    }
}

// The highlighter and the diff views may tokenize on several threads at once: the grammars,
// the closers and the results are the same as on one thread.
TEST(HostileLines, ThreadsTokenizeAlike) {
    const std::vector<std::pair<SyntaxLanguage, QStringList>> texts = {
        {L::html, {"<script>", "var a; /* x", "*/ </script><style>", "a { }", "</style>"}},
        {L::markdown, {"```python", "x = '''a", "```", "~~~c", "int", "~~~"}},
        {L::sql, {"SELECT 'a''b' /* c", "*/ FROM t"}},
    };
    // Flattens a pass over all texts into one list that can be compared with a single operator.
    // Its vectors and states are local, so calls running at the same time share only the texts,
    // which they read.
    const auto tokenizeAll = [&] {
        std::vector<SyntaxToken> all;
        std::vector<SyntaxToken> tokens;
        for (const auto& [language, lines] : texts) {
            TokenizerState state;
            for (const QString& line : lines) {
                state = LineTokenizer::tokenize(language, line, 0, state, tokens);
                all.insert(all.end(), tokens.begin(), tokens.end());
            }
            // An empty token marks where a text ends, so tokens cannot pass from one text to the
            // next unnoticed. A second one at -1, a place no real token has, is added if the text
            // leaves a state other than the initial one, which brings the states into the
            // comparison as well.
            all.push_back(SyntaxToken{0, 0, K::plain});
            if (!(state == TokenizerState::initial())) all.push_back(SyntaxToken{-1, -1, K::plain});
        }
        return all;
    };
    // Computed before any thread starts and only read afterwards. The threads are checked against
    // this pass, not against tokens written by hand, so the test shows agreement between runs; the
    // tables above cover the rules.
    const std::vector<SyntaxToken> expected = tokenizeAll();
    // One counter for each thread. Each thread writes its own element and the vector is not
    // resized meanwhile, so no lock is needed. The index is captured by value, because the loop
    // variable moves on while the threads run.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round)
                if (tokenizeAll() != expected) ++mismatches[t];
        });
    // All threads must be joined before the counters are read, and before the vector of threads
    // goes away, since destroying a thread that is still joinable ends the process.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace line_tokenizer_test
