/*
 * Runs renderMergeConflicts on small merges built in memory and compares the left, middle and
 * right panes with the rows expected of them. describe turns a pane into strings of a role letter,
 * a bar and the row's text, and the helpers build the expected strings in the same shape. A merge
 * goes in as segments, which are plain lines or references to conflicts, with the conflicts and a
 * hash of answers. Block positions are checked through conflictRows and colours through formatAt.
 */
#include "RenderedLines.h"
#include "compare/merge/MergeRender.h"

#include <gtest/gtest.h>

namespace merge_render_test {

using rendered_lines::describe;
using Kind = MergeResolution::Kind;
constexpr auto light = DiffPalette::Appearance::light;

// The sides differ in height, two lines against five, so the shorter pane needs filler rows to
// stay level. The missing base makes it a two-way conflict.
MergeConflict twoAgainstFive(int id = 0) {
    return {id, {"a", "b"}, std::nullopt, {"1", "2", "3", "4", "5"}, "ours", "theirs"};
}

QStringList repeated(const QString& line, int times) { return QStringList(times, line); }

// Numbered rows as a pane writes them: the number in four characters, a space, two spaces, the line.
QStringList numbered(char role, const QStringList& lines, int first = 1) {
    QStringList out;
    // The number runs on through the whole list, so ours + theirs counts from 1 to 7. For example,
    // numbered('U', {"p"}, 4) gives "U|   4   p".
    for (const QString& line : lines)
        out.append(QString(QLatin1Char(role)) + QLatin1Char('|') + QString::number(first++).rightJustified(4) +
                   QStringLiteral("   ") + line);
    return out;
}

const QString filler = QStringLiteral("F|     ");

TEST(MergeRender, OneConflictUnderEachResolution) {
    const QList<MergeDocument::Segment> segments{MergeDocument::ConflictRef{0}};
    const QList<MergeConflict> conflicts{twoAgainstFive()};
    const QStringList ours{"a", "b"};
    const QStringList theirs{"1", "2", "3", "4", "5"};
    struct Case {
        const char* name;
        std::optional<MergeResolution> resolution;
        QStringList left, middle, right;
        int blockRows;
    };
    const QString notice = QStringLiteral("U|       Unresolved: \u2192 Yours, \u2190 Theirs, or double-click to edit");
    // blockRows is the height of the tallest pane, and the others are filled up to it. Ours keeps
    // 2 lines, but the right pane still shows 5, so the block has 5 rows; taking both sides gives
    // 2 + 5 = 7. A base answer without a base section yields no lines, so its middle is all
    // filler.
    const QList<Case> cases{
        {"none", std::nullopt, numbered('U', ours) + repeated(filler, 3),
         QStringList{notice} + repeated(QStringLiteral("U|     "), 4), numbered('U', theirs), 5},
        {"ours", MergeResolution{Kind::Ours, {}}, numbered('I', ours) + repeated(filler, 3),
         numbered('I', ours) + repeated(filler, 3), numbered('L', theirs), 5},
        {"oursThenTheirs", MergeResolution{Kind::OursThenTheirs, {}}, numbered('I', ours) + repeated(filler, 5),
         numbered('I', ours + theirs), numbered('I', theirs) + repeated(filler, 2), 7},
        {"theirsThenOurs", MergeResolution{Kind::TheirsThenOurs, {}}, numbered('I', ours) + repeated(filler, 5),
         numbered('I', theirs + ours), numbered('I', theirs) + repeated(filler, 2), 7},
        {"theirs", MergeResolution{Kind::Theirs, {}}, numbered('L', ours) + repeated(filler, 3), numbered('I', theirs),
         numbered('I', theirs), 5},
        {"base on a two-way conflict", MergeResolution{Kind::Base, {}}, numbered('L', ours) + repeated(filler, 3),
         repeated(filler, 5), numbered('L', theirs), 5},
        {"edited", MergeResolution::editedLines({"x"}), numbered('L', ours) + repeated(filler, 3),
         numbered('E', {"x"}) + repeated(filler, 4), numbered('L', theirs), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QHash<int, MergeResolution> resolutions;
        // Unresolved is expressed by leaving the conflict out of the hash, not by a value stored
        // in it.
        if (c.resolution) resolutions.insert(0, *c.resolution);
        const MergeRendering panes = renderMergeConflicts(segments, conflicts, resolutions, std::nullopt, light);
        EXPECT_EQ(describe(panes.left), c.left);
        EXPECT_EQ(describe(panes.middle), c.middle);
        EXPECT_EQ(describe(panes.right), c.right);
        // The pair holds the first and the last row, counted from 0 and both inside the block, so
        // 7 rows are {0, 6}.
        EXPECT_EQ(panes.conflictRows, (QList<std::pair<int, int>>{{0, c.blockRows - 1}}));
    }
    const MergeRendering unresolved = renderMergeConflicts(segments, conflicts, {}, std::nullopt, light);
    const qsizetype noticeAt = unresolved.middle.text.indexOf("Unresolved");
    EXPECT_EQ(unresolved.middle.formatAt(noticeAt).foreground().color(),
              DiffPalette::ink(DiffPalette::Ink::secondaryLabel, light));
}

TEST(MergeRender, PanesNumberTheirOwnLinesAndBlocksFollowEachOther) {
    const QList<MergeDocument::Segment> segments{QStringList{"t"}, MergeDocument::ConflictRef{0},
                                                 MergeDocument::ConflictRef{1}, QStringList{"u"}};
    const QList<MergeConflict> conflicts{twoAgainstFive(0), {1, {"p"}, QStringList{}, {"q"}, {}, {}}};
    const QHash<int, MergeResolution> resolutions{{0, {Kind::Ours, {}}}};
    const MergeRendering panes = renderMergeConflicts(segments, conflicts, resolutions, std::nullopt, light);
    // Row 0 is "t", the first conflict fills rows 1 to 5, and the second, one line high on both
    // sides, has row 6 as its first and last.
    EXPECT_EQ(panes.conflictRows, (QList<std::pair<int, int>>{{1, 5}, {6, 6}}));
    EXPECT_EQ(
        describe(panes.middle),
        numbered('.', {"t"}) + numbered('I', {"a", "b"}, 2) + repeated(filler, 3) +
            QStringList{QStringLiteral("U|       Unresolved: \u2192 Yours, \u2190 Theirs, or double-click to edit")} +
            numbered('.', {"u"}, 4));
    EXPECT_EQ(describe(panes.left), numbered('.', {"t"}) + numbered('I', {"a", "b"}, 2) + repeated(filler, 3) +
                                        numbered('U', {"p"}, 4) + numbered('.', {"u"}, 5));
    EXPECT_EQ(describe(panes.right), numbered('.', {"t"}) + numbered('L', {"1", "2", "3", "4", "5"}, 2) +
                                         numbered('U', {"q"}, 7) + numbered('.', {"u"}, 8));
}

TEST(MergeRender, WideNumbersAreWrittenWhole) {
    const QList<MergeDocument::Segment> segments{QStringList(10'000, QStringLiteral("x")),
                                                 MergeDocument::ConflictRef{0}};
    const MergeRendering panes = renderMergeConflicts(segments, {twoAgainstFive()}, {}, std::nullopt, light);
    const QStringList lines = panes.left.text.split(QLatin1Char('\n'));
    // List index n holds line n + 1. From 10000 on the number needs five characters, so it pushes
    // the text one column to the right and no digit is cut.
    EXPECT_EQ(lines[998], " 999   x");
    EXPECT_EQ(lines[9'998], "9999   x");
    EXPECT_EQ(lines[9'999], "10000   x");
    EXPECT_EQ(lines[10'000], "10001   a");
    EXPECT_EQ(panes.conflictRows, (QList<std::pair<int, int>>{{10'000, 10'004}}));
}

TEST(MergeRender, EachPaneRunsItsOwnSyntaxState) {
    // Ours opens a block comment that theirs never has; the right pane's next line is code.
    const QList<MergeDocument::Segment> segments{MergeDocument::ConflictRef{0}, QStringList{"int z;"}};
    const QList<MergeConflict> conflicts{{0, {"/* open"}, std::nullopt, {"int y;"}, {}, {}}};
    const MergeRendering panes = renderMergeConflicts(segments, conflicts, {}, SyntaxLanguage::c, light);
    const QColor comment = EditorPalette::color(EditorPalette::Colour::comment, light);
    const QColor code = EditorPalette::color(EditorPalette::Colour::type, light);
    EXPECT_EQ(panes.left.formatAt(panes.left.text.indexOf("int z")).foreground().color(), comment);
    EXPECT_EQ(panes.right.formatAt(panes.right.text.indexOf("int z")).foreground().color(), code);
    EXPECT_EQ(panes.middle.formatAt(panes.middle.text.indexOf("int z")).foreground().color(), code);
}

}  // namespace merge_render_test
