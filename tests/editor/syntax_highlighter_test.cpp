/*
 * Checks the incremental table of line starts and start states that the highlighter keeps, always
 * against what a full rebuild of the same text yields. An edit changes the text first; the
 * highlighter then gets the new text, the inserted range and the change in length, and answers
 * with the range it tokenized again. Hand-picked cases fix that range exactly, while the random
 * test checks that lines outside it kept their tokens. No token list is written out by hand, so an
 * error shared by the rebuild and the incremental path would not show here.
 */
#include "editor/syntax/SyntaxHighlighter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>

#include <map>

namespace syntax_highlighter_test {

using L = SyntaxLanguage;

// A highlighter over its own copy of the text, edited as an editor would.
struct Fixture {
    // The table inside the highlighter describes this text, so change it through replace(), which
    // updates both together.
    QString text;
    SyntaxHighlighter highlighter;

    // The language is set before the rebuild because the stored states depend on it. The table
    // must exist before the first edit: processEdit on an empty table rebuilds everything, which
    // would hide the incremental path.
    Fixture(SyntaxLanguage language, QString initial) : text(std::move(initial)) {
        highlighter.setLanguage(language);
        StringLineSource source(text);
        highlighter.rehighlightAll(source);
    }
    // Positions are UTF-16 units. `at` and `removed` refer to the old text, but the range passed
    // on lies in the new one: removing 6 units at 7 passes {7, 0} with a change of -6.
    TextRange replace(qsizetype at, qsizetype removed, const QString& inserted) {
        text.replace(at, removed, inserted);
        StringLineSource source(text);
        return highlighter.processEdit(source, {at, inserted.size()}, inserted.size() - removed);
    }
};

// The reference for comparisons: this highlighter has never seen an edit, so nothing stale can be
// left in its table.
SyntaxHighlighter fresh(SyntaxLanguage language, const QString& text) {
    SyntaxHighlighter h;
    h.setLanguage(language);
    StringLineSource source(text);
    h.rehighlightAll(source);
    return h;
}

// States are compared through EXPECT_TRUE, so a mismatch there prints only `what`; keep that text
// specific enough to find the case.
void expectSameTable(const SyntaxHighlighter& got, const SyntaxHighlighter& want, const char* what) {
    EXPECT_EQ(got.lineStarts(), want.lineStarts()) << what;
    EXPECT_TRUE(got.lineStartStates() == want.lineStartStates()) << what;
}

// Starts are offsets in UTF-16 units, and an empty text still has one entry at 0. In the mixed
// case the terminators sit at 1, 3, 5, 7 and 8, so lines start one unit after each, and the empty
// line at 8 gets an entry of its own.
TEST(SyntaxHighlighterTest, RebuildMakesOneEntryPerLine) {
    struct Case {
        const char16_t* text;
        std::vector<qsizetype> starts;
    };
    const Case cases[] = {
        {u"", {0}},
        {u"a\n", {0}},        // no entry for the empty last line
        {u"a\r\nb", {0, 3}},  // CR LF is one terminator
        {u"a\u2028b", {0, 2}},
        {u"a\rb\u0085c\u2029d\n\ne", {0, 2, 4, 6, 8, 9}},
        {u"\n\n", {0, 1}},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const SyntaxHighlighter h = fresh(L::c, text);
        EXPECT_EQ(h.lineStarts(), c.starts) << text.toStdString();
        EXPECT_EQ(h.lineStartStates().size(), c.starts.size());
    }

    SyntaxHighlighter disabled;
    QString text = QStringLiteral("a\nb");
    StringLineSource source(text);
    disabled.setEnabled(false, source);
    disabled.rehighlightAll(source);
    EXPECT_TRUE(disabled.lineStarts().empty());
    EXPECT_TRUE(disabled.lineStartStates().empty());
}

TEST(SyntaxHighlighterTest, LineIndexFindsTheLastStartNotAfter) {
    struct Case {
        const char16_t* text;
        qsizetype position;
        qsizetype index;
    };
    const Case cases[] = {
        {u"", 0, 0},
        {u"", 5, 0},
        {u"abc", 0, 0},
        {u"abc", 2, 0},
        {u"abc", 9, 0},
        {u"ab\ncd\nef", 0, 0},
        {u"ab\ncd\nef", 2, 0},
        {u"ab\ncd\nef", 3, 1},
        {u"ab\ncd\nef", 5, 1},
        {u"ab\ncd\nef", 6, 2},
        {u"ab\ncd\nef", 8, 2},
        {u"ab\ncd\nef", 100, 2},
        {u"ab\ncd\nef", -1, 0},
    };
    for (const Case& c : cases) {
        const SyntaxHighlighter h = fresh(L::plainText, QString::fromUtf16(c.text));
        EXPECT_EQ(h.lineIndex(c.position), c.index) << QString::fromUtf16(c.text).toStdString() << " at " << c.position;
    }
    // Before the first rebuild the table is empty.
    EXPECT_EQ(SyntaxHighlighter().lineIndex(7), 0);
}

TEST(SyntaxHighlighterTest, EditRetokenizesUntilTheTableAgrees) {
    struct Case {
        const char* name;
        SyntaxLanguage language;
        const char16_t* before;
        qsizetype at;
        qsizetype removed;
        const char16_t* inserted;
        // The returned range as lines of the new text: [firstLine, endLine); -1 = the text's end.
        qsizetype firstLine;
        qsizetype endLine;
        qsizetype entriesGained;
        bool laterStatesAllChange;
    };
    // In the first case the x lands in the line starting at 7, which grows to 8 units. The next
    // line's start state is unchanged, so the work stops there and the range is {7, 8}. An opened
    // comment changes all later states and runs to the end.
    const Case cases[] = {
        {"letter inside a line", L::c, u"int a;\nint b;\nint c;\n", 9, 0, u"x", 1, 2, 0, false},
        {"comment opened at the start", L::c, u"int a;\nint b;\nint c;", 0, 0, u"/*", 0, -1, 0, true},
        {"comment closed after its opener", L::c, u"/*a\nb\nc*/\nint d;\nint e;", 2, 0, u"*/", 0, 3, 0, true},
        {"return in the middle of a line", L::c, u"int a;\nint b;\nint c;", 10, 0, u"\n", 1, 3, 1, false},
        {"two lines pasted into a line", L::c, u"int a;\nint b;\nint c;", 10, 0, u"a\nb", 1, 3, 1, false},
        // An old start inside the replaced text lands on a new start with an equal state: no
        // agreement may be taken there.
        {"paste over a line start", L::c, u"a\nb\nc\nd", 1, 4, u"\nQQ\n", 0, 3, 0, false},
        {"last line removed", L::c, u"int a;\nint b;", 7, 6, u"", 1, 1, -1, false},
        {"length past the end", L::c, u"int a;\nint b;", 12, 1, u"c;", 1, -1, 0, false},
        // LF typed after a CR joins them into one terminator: the line that started at the LF is
        // gone, so the line before is tokenized again.
        {"LF after a CR", L::c, u"int a;\rint b;", 7, 0, u"\n", 0, -1, 0, false},
        {"CR before an LF", L::c, u"int a;\nint b;", 6, 0, u"\r", 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        Fixture f(c.language, QString::fromUtf16(c.before));
        // Copied, because the edit below changes the highlighter's own table.
        const std::vector<TokenizerState> oldStates = f.highlighter.lineStartStates();
        const size_t oldCount = f.highlighter.lineStarts().size();
        const TextRange got = f.replace(c.at, c.removed, QString::fromUtf16(c.inserted));
        const SyntaxHighlighter want = fresh(c.language, f.text);
        expectSameTable(f.highlighter, want, c.name);
        const auto& starts = want.lineStarts();
        // Turns a line number into an offset in the new text; -1 and numbers past the last entry
        // both give the text's end.
        const auto startOf = [&](qsizetype line) -> qsizetype {
            return line < 0 || size_t(line) >= starts.size() ? f.text.size() : starts[size_t(line)];
        };
        const qsizetype from = startOf(c.firstLine);
        const qsizetype to = startOf(c.endLine);
        EXPECT_EQ(got, (TextRange{from, to - from})) << c.name;
        // A gain of -1 becomes the largest size_t, and the unsigned sum wraps round to oldCount -
        // 1.
        EXPECT_EQ(starts.size(), oldCount + size_t(c.entriesGained)) << c.name;
        if (c.laterStatesAllChange) {
            // An endLine of -1 also becomes the largest size_t, leaving the old table's size as
            // the limit. Old and new indexes name the same line only because the cases that set
            // this flag gain no entries.
            for (size_t i = size_t(c.firstLine) + 1; i < oldStates.size() && i < size_t(c.endLine); ++i)
                EXPECT_FALSE(oldStates[i] == f.highlighter.lineStartStates()[i]) << c.name << " line " << i;
        }
    }
}

TEST(SyntaxHighlighterTest, UnusableEditsRebuildAndDisabledEditsPassThrough) {
    const QString text = QStringLiteral("int a;\n/* b */\nint c;");
    // Qt can report a change one unit past the end; a table never built is rebuilt as well.
    for (const qsizetype at : {text.size() + 1, qsizetype(1000), qsizetype(-3)}) {
        // The text stays as it was; only the reported position is unusable. The answer must then
        // be the whole text, {0, 21}, since no smaller range can be vouched for.
        Fixture f(L::c, text);
        StringLineSource source(f.text);
        EXPECT_EQ(f.highlighter.processEdit(source, {at, 4}, 4), (TextRange{0, text.size()})) << at;
        expectSameTable(f.highlighter, fresh(L::c, text), "past the end");
    }
    {
        QString copy = text;
        StringLineSource source(copy);
        SyntaxHighlighter never;
        never.setLanguage(L::c);
        EXPECT_EQ(never.processEdit(source, {3, 1}, 1), (TextRange{0, text.size()}));
        expectSameTable(never, fresh(L::c, text), "empty table");
    }
    {
        // While disabled, an edit returns just the inserted range and leaves the table alone, so
        // the table falls behind the text.
        Fixture f(L::c, text);
        const std::vector<qsizetype> before = f.highlighter.lineStarts();
        StringLineSource source(f.text);
        f.highlighter.setEnabled(false, source);
        EXPECT_EQ(f.highlighter.lineStarts(), before);  // left as it is
        EXPECT_EQ(f.replace(0, 0, QStringLiteral("/*")), (TextRange{0, 2}));
        EXPECT_EQ(f.highlighter.lineStarts(), before);
        // Enabling must be given the edited text, since the kept table still describes the text
        // before the edit.
        StringLineSource after(f.text);
        f.highlighter.setEnabled(true, after);  // rebuilds
        expectSameTable(f.highlighter, fresh(L::c, f.text), "enabled again");
    }
}

// Per line start, its tokens relative to the line.
using LineTokens = std::map<qsizetype, std::vector<std::tuple<qsizetype, qsizetype, int>>>;

// Offsets are stored relative to the line so that a line merely moved by an edit compares equal to
// its earlier self.
LineTokens tokensByLine(SyntaxHighlighter& h, const QString& text) {
    LineTokens out;
    StringLineSource source(text);
    // An empty text still has a line at 0, so the requested range is kept at least one unit long.
    h.tokenizeLines(source, {0, std::max<qsizetype>(text.size(), 1)},
                    [&](const LineRange& range, const std::vector<SyntaxToken>& tokens) {
                        const qsizetype start = range.start;
                        // Creates the entry even when the line has no tokens, so a later find()
                        // can tell a line without tokens from a missing line.
                        auto& list = out[start];
                        for (const SyntaxToken& t : tokens)
                            list.emplace_back(t.location - start, t.length, int(t.kind));
                    });
    return out;
}

// Takes the first candidate that opens, up to 8000 bytes, so the corpus differs between machines.
// The cut may split a UTF-8 sequence; the decoder then puts in a replacement character, which is
// harmless as test text.
QString machineFile(const QStringList& candidates, const char16_t* fallback) {
    for (const QString& path : candidates) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) return QString::fromUtf8(file.read(8000));
    }
    return QString::fromUtf16(fallback);
}

TEST(SyntaxHighlighterTest, RandomEditsKeepTheTableOfAFreshRebuild) {
    struct Corpus {
        SyntaxLanguage language;
        QString text;
    };
    const Corpus corpora[] = {
        {L::c,
         machineFile({"/usr/include/stdio.h", "/usr/include/stdlib.h"}, u"/* x */\nint main() {\n  return 0;\n}\n")},
        {L::python, machineFile({"/usr/lib/python3.11/json/decoder.py", "/usr/lib/python3/dist-packages/six.py"},
                                u"def f():\n    '''doc\n    '''\n    return \"x\"\n")},
        {L::html, machineFile({"/usr/share/doc/base-passwd/users-and-groups.html"},
                              u"<html><!-- c\n--><script>\nvar a = 1;\n</script><p class=\"x\">t</p></html>\n")},
        {L::markdown, machineFile({"/usr/share/doc/nodejs/README.md"}, u"# T\n\n```c\nint a;\n```\n*e* **s**\n")},
    };
    const QString pieces[] = {"\n", "/*", "*/", "\"", "'", "```\n", "\r", "<!--", "-->", "<script>", "'''", "\u2028"};
    // The fixed seed repeats the same edits for the same corpus text, so a reported round can be
    // reached again.
    QRandomGenerator random(95);
    for (const Corpus& corpus : corpora) {
        Fixture f(corpus.language, corpus.text);
        LineTokens before = tokensByLine(f.highlighter, f.text);
        for (int round = 0; round < 1000; ++round) {
            // The upper bound includes the text's end, so appending is covered too.
            const qsizetype at = random.bounded(int(f.text.size()) + 1);
            // Clamped so that `delta` below is the true change in length.
            const qsizetype removed = std::min<qsizetype>(random.bounded(21), f.text.size() - at);
            QString inserted;
            if (random.bounded(2) == 0) {
                while (inserted.size() < random.bounded(21)) inserted += pieces[random.bounded(int(std::size(pieces)))];
                // The last piece can overshoot the limit; cutting it also yields half markers such
                // as "<scr".
                inserted.truncate(20);
            } else {
                for (int n = random.bounded(21); n > 0; --n) inserted += QChar(u"abc {}();#*-_`"[random.bounded(14)]);
            }
            // Makes about a third of the rounds pure deletions, or no change at all when `removed`
            // is 0 too.
            if (random.bounded(3) == 0) inserted.clear();
            const qsizetype delta = inserted.size() - removed;
            const TextRange range = f.replace(at, removed, inserted);
            SyntaxHighlighter want = fresh(corpus.language, f.text);
            // ASSERT rather than EXPECT: later rounds edit the same table, so one mismatch would
            // spoil all that follow.
            ASSERT_EQ(f.highlighter.lineStarts(), want.lineStarts())
                << corpus.language.rawValue().toStdString() << " round " << round;
            ASSERT_TRUE(f.highlighter.lineStartStates() == want.lineStartStates()) << round;
            // Every line outside the returned range keeps the tokens it had.
            LineTokens after = tokensByLine(want, f.text);
            for (const auto& [start, tokens] : after) {
                // Lines starting in the returned range may change. An empty range still exempts a
                // line starting exactly at its location.
                if (start >= range.location && start < std::max(range.end(), range.location + 1)) continue;
                // Lines after the edit are looked up where they used to start: with a delta of -6,
                // a line now at 10 was at 16.
                const qsizetype old = start < range.location ? start : start - delta;
                const auto it = before.find(old);
                ASSERT_NE(it, before.end()) << round << " line at " << start;
                ASSERT_EQ(it->second, tokens) << round << " line at " << start;
            }
            before = std::move(after);
        }
    }
}

}  // namespace syntax_highlighter_test
