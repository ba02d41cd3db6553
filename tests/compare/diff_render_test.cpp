/*
 * Checks how lists of aligned rows become display text, from line numbers and colours to fold
 * links and the compact storage of formats. Rows built by small helpers go through
 * renderSingleColumn or renderSideBySide, or through flushChangeBlock for one block of changes.
 * The result is read back in two ways: describe gives one short string per line, with a letter for
 * the kind of line, while at finds a position whose merged format formatAt returns. Colour checks
 * hand the same light appearance to the renderer and to the palette, so both sides of a comparison
 * use one set of colours.
 */
#include "RenderedLines.h"
#include "compare/diff/DiffRender.h"
#include "compare/diff/LineBuilder.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace diff_render_test {

// An equal row moves both line numbers on by one, so after n rows the next number on each side is
// n + 1.
QList<AlignedRow> equalRows(int count) {
    QList<AlignedRow> rows;
    for (int k = 0; k < count; ++k) rows.append({RowKind::Equal, QString::number(k), QString::number(k), 0, 0});
    return rows;
}

// The fields are the next old number, the next new number and the gutter width. The width is the
// digit count of the largest number reached after all rows, with a minimum of 2: 9 rows reach 10
// and give 2, 99 rows reach 100 and give 3. The numbers returned are still those for the first
// row, which is why nextOld is 1 after 99 rows.
TEST(DiffRender, GutterWidthFollowsTheLargestNextLineNumber) {
    EXPECT_EQ(initialLineCounters({}), (LineCounters{1, 1, 2}));
    EXPECT_EQ(initialLineCounters(equalRows(9)).gutterWidth, 2);
    EXPECT_EQ(initialLineCounters(equalRows(99)).gutterWidth, 3);
    EXPECT_EQ(initialLineCounters(equalRows(99)).nextOld, 1);
    // A hunk header moves the numbers on; a fold counts what it hides; a header that is not
    // shaped like one leaves them.
    EXPECT_EQ(initialLineCounters({{RowKind::Hunk, "@@ -99999,3 +20,3 @@", "", 0, 0}, {RowKind::Delete, "x", "", 0, 0}})
                  .gutterWidth,
              6);
    // The malformed header leaves both numbers at 1, and the 120 hidden lines then take them to
    // 121, which has three digits.
    EXPECT_EQ(
        initialLineCounters({{RowKind::Hunk, "@@ -x +1 @@", "", 0, 0}, {RowKind::Fold, "", "", 120, 0}}).gutterWidth,
        3);
    // A meta row counts on neither side and the insert only moves the new number to 2, so the
    // minimum width applies.
    EXPECT_EQ(initialLineCounters({{RowKind::Meta, "diff --git a/x b/x", "", 0, 0}, {RowKind::Insert, "", "y", 0, 0}})
                  .gutterWidth,
              2);
}

// A header gives both start numbers or nothing. The old side comes first with a minus, the new
// side second with a plus, and each start must be a whole number. Line counts, extra spaces and a
// heading after the second marker do not matter, and 0 is a valid start.
TEST(DiffRender, HunkStartLines) {
    using P = std::optional<std::pair<int, int>>;
    struct Case {
        const char* header;
        P expected;
    };
    // In "-,5" the empty part before the comma is passed over and 5 is read as the start, while a
    // bare "-" gives nothing.
    for (const Case& c :
         {Case{"@@ -120,7 +118,9 @@", P({120, 118})}, Case{"@@  -1   +1 @@", P({1, 1})},
          Case{"@@ -0,0 +1,5 @@ heading", P({0, 1})}, Case{"@@ - +1 @@", std::nullopt},
          Case{"@@ -x +1 @@", std::nullopt}, Case{"@@ +1 -1 @@", std::nullopt}, Case{"@@ -1", std::nullopt},
          Case{"@@ -,5 +1 @@", P({5, 1})}, Case{"@@ -1a +1 @@", std::nullopt}})
        EXPECT_EQ(hunkStartLines(c.header), c.expected) << c.header;
}

TEST(DiffRender, FoldLinks) {
    // A link may come as text or as a QUrl; both give the number after the scheme.
    EXPECT_EQ(foldIDFromLink(QStringLiteral("orvel-fold:12")), 12);
    EXPECT_EQ(foldIDFromLink(QUrl(QStringLiteral("orvel-fold:24"))), 24);
    // These fail for a missing id, letters, another scheme, a space inside the number, a longer
    // scheme name and empty text.
    for (const char* none : {"orvel-fold:", "orvel-fold:ab", "http://x", "orvel-fold:1 2", "ORVEL-FOLDX:3", ""})
        EXPECT_FALSE(foldIDFromLink(QString::fromUtf8(none))) << none;
}

using rendered_lines::describe;
using Ink = DiffPalette::Ink;
constexpr auto light = DiffPalette::Appearance::light;

// The two zeros are the hidden-line count and the fold id, which only fold rows use. The new line
// may be left out, as a deleted row has none.
AlignedRow row(RowKind kind, const QString& oldLine, const QString& newLine = {}) {
    return {kind, oldLine, newLine, 0, 0};
}

AlignedRow fold(int count, int id) { return {RowKind::Fold, {}, {}, count, id}; }

// Where `needle` starts in the column's text, counted from `from`.
qsizetype at(const RenderedColumn& column, const QString& needle, qsizetype from = 0) {
    // A miss is recorded as a failure but does not end the test; the caller then gets -1.
    const qsizetype index = column.text.indexOf(needle, from);
    EXPECT_GE(index, 0) << needle.toStdString();
    return index;
}

// A format without a foreground gives a default brush, whose colour is black. Checks for an unset
// colour therefore ask hasProperty instead of calling this.
QColor foregroundAt(const RenderedColumn& column, qsizetype position) {
    return column.formatAt(position).foreground().color();
}

QColor syntax(EditorPalette::Colour colour) { return EditorPalette::color(colour, light); }

TEST(DiffRender, NoRowsGiveEmptyColumns) {
    EXPECT_EQ(renderSingleColumn({}, std::nullopt), RenderedColumn{});
    EXPECT_EQ(renderSideBySide({}, SyntaxLanguage::c), SideBySideColumns{});
}

TEST(DiffRender, OneColumnWritesABlockOfChangesOldLinesFirst) {
    const QList<AlignedRow> rows{row(RowKind::Delete, "a"),     row(RowKind::Delete, "b"),
                                 row(RowKind::Delete, "c"),     row(RowKind::Insert, {}, "x"),
                                 row(RowKind::Insert, {}, "y"), row(RowKind::Equal, "z", "z")};
    const RenderedColumn column = renderSingleColumn(rows, std::nullopt, light);
    // The deletes use old numbers 1 to 3 and the inserts new numbers 1 and 2. The equal line shows
    // its new number, 3, and not its old one, 4.
    EXPECT_EQ(describe(column),
              (QStringList{"D| 1  - a", "D| 2  - b", "D| 3  - c", "I| 1  + x", "I| 2  + y", ".| 3    z"}));
    EXPECT_EQ(foregroundAt(column, 0), DiffPalette::ink(Ink::tertiaryLabel, light));  // the gutter
    EXPECT_EQ(foregroundAt(column, at(column, "- a")), DiffPalette::ink(Ink::red, light));
    EXPECT_EQ(foregroundAt(column, at(column, "a\n")), DiffPalette::ink(Ink::red, light));
    EXPECT_EQ(foregroundAt(column, at(column, "+ x")), DiffPalette::ink(Ink::green, light));
    EXPECT_EQ(foregroundAt(column, at(column, "z")), DiffPalette::ink(Ink::label, light));
    EXPECT_EQ(column.formatAt(at(column, "z")).font(), DiffPalette::font());
}

// The header sets the numbers to 120 and 118. "k" moves them to 121 and 119, the delete takes old
// 121, the insert takes new 119, and the fold adds 17 to each side, so "e" is 139 on the left and
// 137 on the right. The malformed header changes nothing, and "f" follows with 140 and 138. One
// column shows the new number for equal lines.
TEST(DiffRender, HeadersFoldsAndNumbersInBothForms) {
    const QList<AlignedRow> rows{row(RowKind::Meta, "diff --git a/x b/x"),
                                 row(RowKind::Hunk, "@@ -120,7 +118,9 @@"),
                                 row(RowKind::Equal, "k", "k"),
                                 row(RowKind::Delete, "d"),
                                 row(RowKind::Insert, {}, "i"),
                                 fold(17, 24),
                                 row(RowKind::Equal, "e", "e"),
                                 row(RowKind::Hunk, "@@ -x +1 @@"),
                                 row(RowKind::Equal, "f", "f"),
                                 fold(1, 40)};
    const RenderedColumn one = renderSingleColumn(rows, std::nullopt, light);
    EXPECT_EQ(describe(one),
              (QStringList{".|diff --git a/x b/x", "H|@@ -120,7 +118,9 @@", ".|118    k", "D|121  - d", "I|119  + i",
                           QString::fromUtf8("O|       \u22EF  17 unchanged lines"), ".|137    e", "H|@@ -x +1 @@",
                           ".|138    f", QString::fromUtf8("O|       \u22EF  1 unchanged line")}));
    EXPECT_EQ(foregroundAt(one, 0), DiffPalette::ink(Ink::secondaryLabel, light));
    EXPECT_EQ(foregroundAt(one, at(one, "@@ -120")), DiffPalette::ink(Ink::blue, light));

    // Side by side, the meta row is left out of both columns, and a lone delete or insert faces a
    // filler line. Headers and folds appear on both sides.
    const SideBySideColumns two = renderSideBySide(rows, std::nullopt, light);
    const QString fold17 = QString::fromUtf8("O|      \u22EF  17 unchanged lines");
    const QString fold1 = QString::fromUtf8("O|      \u22EF  1 unchanged line");
    EXPECT_EQ(describe(two.left), (QStringList{"H|@@ -120,7 +118,9 @@", ".|120   k", "D|121 - d", "F|    ", fold17,
                                               ".|139   e", "H|@@ -x +1 @@", ".|140   f", fold1}));
    EXPECT_EQ(describe(two.right), (QStringList{"H|@@ -120,7 +118,9 @@", ".|118   k", "F|    ", "I|119 + i", fold17,
                                                ".|137   e", "H|@@ -x +1 @@", ".|138   f", fold1}));

    // The fold text is a link to its id with a tool tip, in the smaller general font.
    for (const RenderedColumn* column : {&one, &two.left, &two.right}) {
        const QTextCharFormat link = column->formatAt(at(*column, "17 unchanged"));
        EXPECT_TRUE(link.isAnchor());
        EXPECT_EQ(link.anchorHref(), "orvel-fold:24");
        // Checks writing and reading as a pair: the link the renderer makes must be one that
        // foldIDFromLink accepts.
        EXPECT_EQ(foldIDFromLink(link.anchorHref()), 24);
        EXPECT_EQ(link.toolTip(), "Show these lines");
        EXPECT_EQ(link.font(), DiffPalette::foldFont());
        EXPECT_EQ(column->formatAt(at(*column, "1 unchanged line")).anchorHref(), "orvel-fold:40");
    }
}

TEST(DiffRender, SideBySideKeepsTheColumnsRowForRow) {
    // The cases put meta rows first and last, start with lines that have no partner, and include a
    // deleted line with empty text, which still takes up a row. An equal number of line feeds
    // keeps the two columns level.
    const QList<QList<AlignedRow>> cases{
        {row(RowKind::Delete, "a"), row(RowKind::Equal, "b", "b")},
        {row(RowKind::Insert, {}, "a"), row(RowKind::Insert, {}, "b"), row(RowKind::Meta, "\\ No newline")},
        {row(RowKind::Meta, "index 1..2"), row(RowKind::Replace, "a", "b"), fold(4, 0), row(RowKind::Delete, "")},
    };
    for (const auto& rows : cases) {
        const SideBySideColumns two = renderSideBySide(rows, SyntaxLanguage::python);
        EXPECT_EQ(two.left.text.count(QLatin1Char('\n')), two.right.text.count(QLatin1Char('\n')));
        EXPECT_FALSE(two.left.text.contains("No newline") || two.left.text.contains("index"));
        EXPECT_FALSE(two.right.text.contains("No newline") || two.right.text.contains("index"));
        describe(two.left);
        describe(two.right);
    }
    const SideBySideColumns first = renderSideBySide(cases[0], std::nullopt, light);
    EXPECT_EQ(describe(first.left), (QStringList{"D| 1 - a", ".| 2   b"}));
    EXPECT_EQ(describe(first.right), (QStringList{"F|   ", ".| 1   b"}));
}

// A Replace row holds both texts. Side by side they share one row; in one column the row becomes
// two lines, the old one and then the new one, each with its own side's number 1.
TEST(DiffRender, OnlyChangedWordsOfAReplacedLineAreMarked) {
    const QList<AlignedRow> rows{row(RowKind::Replace, "a b", "a c")};
    const SideBySideColumns two = renderSideBySide(rows, std::nullopt, light);
    EXPECT_EQ(describe(two.left), QStringList{"C| 1   a b"});
    EXPECT_EQ(describe(two.right), QStringList{"C| 1   a c"});
    const RenderedColumn one = renderSingleColumn(rows, std::nullopt, light);
    EXPECT_EQ(describe(one), (QStringList{"C| 1  - a b", "C| 1  + a c"}));

    struct Case {
        const RenderedColumn* column;
        qsizetype lineStart;
        QChar changed;
        QColor word;
    };
    const qsizetype secondLine = one.text.indexOf(QLatin1Char('\n')) + 1;
    for (const Case& c : {Case{&two.left, 0, 'b', DiffPalette::deletedWord(light)},
                          Case{&two.right, 0, 'c', DiffPalette::insertedWord(light)},
                          Case{&one, 0, 'b', DiffPalette::deletedWord(light)},
                          Case{&one, secondLine, 'c', DiffPalette::insertedWord(light)}}) {
        const qsizetype end = c.column->text.indexOf(QLatin1Char('\n'), c.lineStart);
        // The range takes in the gutter, the sign and the closing line feed, none of which may be
        // marked. The changed letter occurs once on its line, so comparing characters is enough to
        // find it.
        for (qsizetype k = c.lineStart; k <= end; ++k) {
            const QTextCharFormat format = c.column->formatAt(k);
            const bool marked = c.column->text[k] == c.changed;
            EXPECT_EQ(format.hasProperty(QTextFormat::BackgroundBrush), marked) << k;
            if (marked) {
                EXPECT_EQ(format.background().color(), c.word);
            }
        }
        // The line feed carries the font only.
        EXPECT_FALSE(c.column->formatAt(end).hasProperty(QTextFormat::ForegroundBrush));
        EXPECT_EQ(c.column->formatAt(end).font(), DiffPalette::font());
    }
}

// A column is held as long as it is shown: a long line's text and runs, built by appends, keep no
// spare room.
TEST(DiffRender, ColumnsHoldNoSpareRoom) {
    // The 5000 short statements make one line of more than 59,000 characters.
    QString oldLine;
    for (int k = 0; k < 5000; ++k) oldLine += QStringLiteral("var x%1=a+b;").arg(k % 97);
    QString newLine = oldLine;
    // Seven characters replace seven, so both lines have the same length and differ in one place
    // in the middle.
    newLine.replace(oldLine.size() / 2, 7, QStringLiteral("CHANGED"));
    const QList<AlignedRow> rows{row(RowKind::Equal, "a", "a"), row(RowKind::Replace, oldLine, newLine),
                                 row(RowKind::Delete, "gone"), row(RowKind::Insert, {}, "new")};
    const SideBySideColumns two = renderSideBySide(rows, SyntaxLanguage::javascript, light);
    const RenderedColumn one = renderSingleColumn(rows, SyntaxLanguage::javascript, light);
    for (const auto& [name, column] :
         {std::pair{"one column", &one}, std::pair{"left", &two.left}, std::pair{"right", &two.right}}) {
        ASSERT_GT(column->text.size(), oldLine.size()) << name;
        // Makes sure that highlighting split the long line into many runs; with only a few, the
        // capacity checks below would show little.
        ASSERT_GT(column->runs.size(), 5000) << name;
        EXPECT_EQ(column->text.capacity(), column->text.size()) << name;
        EXPECT_EQ(column->runs.capacity(), column->runs.size()) << name;
        EXPECT_EQ(column->backgrounds.capacity(), column->backgrounds.size()) << name;
    }
}

// A column's runs are held compactly: a run longer than one holds goes in several, and formats
// past what a run can name are found through the column's overflow. Each column reads as the
// runs it was given, by formatAt and by equality.
TEST(DiffRender, RunsReadAsTheyWereSetWhateverTheirLengthOrCount) {
    // Puts k into the red, green and blue bits of an opaque colour. Numbers up to 70000 fit, so
    // each k has its own colour, and the colour read back tells which format applied.
    const auto colour = [](int k) { return QColor::fromRgb(QRgb(0xff000000u | unsigned(k))); };
    const auto format = [&](int k) {
        QTextCharFormat f;
        f.setForeground(colour(k));
        return f;
    };
    struct Case {
        const char* name;
        // A function and not a finished column, because each case is built twice and the two
        // results are compared.
        std::function<void(RenderedColumn&)> build;
        QList<std::pair<qsizetype, int>> colours;  // position, colour number (-1: no colour)
    };
    const QList<Case> cases{
        {"a run past the longest one holds, and one over it",
         [&](RenderedColumn& c) {
             c.text = QString(200000, QLatin1Char('x'));
             c.addRun(0, 200000, format(1));
             // Laid over the first run, this one wins from 65530 to 65539, and the first shows
             // again from 65540. Position 200000 is just past the text and has no colour.
             c.addRun(65530, 10, format(2));
         },
         {{0, 1}, {65529, 1}, {65530, 2}, {65539, 2}, {65540, 1}, {131071, 1}, {199999, 1}, {200000, -1}}},
        {"more formats than a run names",
         [&](RenderedColumn& c) {
             c.text = QString(70000, QLatin1Char('x'));
             // Each character gets a run and a format of its own, so the expected colour number
             // equals the position.
             for (int k = 0; k < 70000; ++k) c.addRun(k, 1, format(k));
         },
         {{0, 0}, {65534, 65534}, {65535, 65535}, {65536, 65536}, {69999, 69999}}},
        {"the last run extended past the longest one holds, on a format past what a run names",
         [&](RenderedColumn& c) {
             c.text = QString(300000, QLatin1Char('x'));
             // Only stores the formats; the runs below name them by place. The place equals k
             // because distinct formats are added in order to an empty column.
             for (int k = 0; k < 70000; ++k) c.addFormat(format(k));
             c.addRun(0, 10, 3);
             c.addRun(10, 10, 69000);
             // Lengthens the last run from 10 to 150010 characters. It starts at 10, so 150019 is
             // its last position and 150020 has no colour, although the text goes on.
             c.extendLastRun(150000);
         },
         {{9, 3}, {10, 69000}, {65545, 69000}, {150019, 69000}, {150020, -1}}},
    };
    for (const Case& c : cases) {
        RenderedColumn column;
        c.build(column);
        for (const auto& [position, number] : c.colours) {
            const QTextCharFormat merged = column.formatAt(position);
            if (number < 0)
                EXPECT_FALSE(merged.hasProperty(QTextFormat::ForegroundBrush)) << c.name << " at " << position;
            else
                EXPECT_EQ(merged.foreground().color(), colour(number)) << c.name << " at " << position;
        }
        RenderedColumn same;
        c.build(same);
        EXPECT_EQ(column, same) << c.name;
        // One more run has to break the equality, which shows that the comparison above depends on
        // the runs.
        same.addRun(0, 1, format(7));
        EXPECT_FALSE(column == same) << c.name;
    }
    // Equal runs and formats are equal columns, whichever table places name the formats.
    RenderedColumn a, b;
    // Below, format 5 takes the first place in one column and the second in the other, behind a
    // format that no run uses. Equality must follow each run to its format and not compare places.
    a.text = b.text = QStringLiteral("abc");
    a.addRun(0, 3, format(5));
    b.addFormat(format(9));
    b.addRun(0, 3, b.addFormat(format(5)));
    EXPECT_EQ(a, b);
}

// Three replaced rows take old numbers 10 to 12 and new numbers 20 to 22, and the insert takes 23,
// which leaves 13 and 24. All old lines of the block come before its new ones. The list is
// emptied, so the same rows are not written twice.
TEST(DiffRender, AChangeBlockWritesOldThenNewLinesAndMovesTheCounters) {
    QList<AlignedRow> pending{row(RowKind::Replace, "a", "A"), row(RowKind::Replace, "b", "B"),
                              row(RowKind::Replace, "c", "C"), row(RowKind::Insert, {}, "d")};
    LineBuilder builder(std::nullopt, light);
    LineCounters counters{10, 20, 2};
    TokenizerState oldState;
    TokenizerState newState;
    flushChangeBlock(pending, builder, counters, oldState, newState);
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_EQ(counters, (LineCounters{13, 24, 2}));
    EXPECT_EQ(describe(builder.column()),
              (QStringList{"C|10  - a", "C|11  - b", "C|12  - c", "C|20  + A", "C|21  + B", "C|22  + C", "I|23  + d"}));
}

TEST(DiffRender, SyntaxColoursLeaveTheSignInTheRowColour) {
    const QList<AlignedRow> rows{row(RowKind::Delete, "int x;")};
    const QColor red = DiffPalette::ink(Ink::red, light);
    // No language and plain text have to give the same column, with the row colour on the text as
    // well as the sign.
    for (const std::optional<SyntaxLanguage>& none :
         {std::optional<SyntaxLanguage>(), std::optional<SyntaxLanguage>(SyntaxLanguage::plainText)}) {
        const RenderedColumn column = renderSingleColumn(rows, none, light);
        // Stops before the closing line feed, which carries no foreground.
        for (qsizetype k = at(column, "- "); k < column.text.size() - 1; ++k)
            EXPECT_EQ(foregroundAt(column, k), red) << k;
        EXPECT_EQ(column, renderSingleColumn(rows, std::nullopt, light));
    }
    for (const RenderedColumn& column :
         {renderSingleColumn(rows, SyntaxLanguage::c, light), renderSideBySide(rows, SyntaxLanguage::c, light).left}) {
        // With a language, the row colour stays on the sign and the space after it. The text takes
        // token colours, or the label colour where no token applies, as for "x;".
        EXPECT_EQ(foregroundAt(column, at(column, "- ")), red);
        EXPECT_EQ(foregroundAt(column, at(column, "- ") + 1), red);
        EXPECT_EQ(foregroundAt(column, at(column, "int")), syntax(EditorPalette::Colour::type));
        EXPECT_EQ(foregroundAt(column, at(column, "x;")), DiffPalette::ink(Ink::label, light));
    }
}

TEST(DiffRender, ACarriageReturnIsLeftOutOfTokensButTakesTheLabelColour) {
    // The comment runs to the end of the line, but the carriage return after it, as found in files
    // with CRLF line ends, is not part of the token.
    const RenderedColumn column = renderSingleColumn({row(RowKind::Insert, {}, "// note\r")}, SyntaxLanguage::c, light);
    EXPECT_EQ(foregroundAt(column, at(column, "note")), syntax(EditorPalette::Colour::comment));
    EXPECT_EQ(foregroundAt(column, at(column, "\r")), DiffPalette::ink(Ink::label, light));
}

TEST(DiffRender, EqualLinesCarryTheNewSidesStateToTheOldSide) {
    const QList<AlignedRow> rows{row(RowKind::Equal, "/* opened", "/* opened"), row(RowKind::Delete, "still inside"),
                                 row(RowKind::Insert, {}, "also inside */"), row(RowKind::Equal, "int y;", "int y;")};
    // The deleted line stays inside the comment on the old side, while the inserted one closes it
    // on the new side. "int y;" is then coloured as code, so an equal line follows the new side's
    // state; by the old side's it would still be a comment.
    const RenderedColumn column = renderSingleColumn(rows, SyntaxLanguage::c, light);
    const QColor comment = syntax(EditorPalette::Colour::comment);
    EXPECT_EQ(foregroundAt(column, at(column, "still")), comment);
    EXPECT_EQ(foregroundAt(column, at(column, "also")), comment);
    EXPECT_EQ(foregroundAt(column, at(column, "int y")), syntax(EditorPalette::Colour::type));
    const SideBySideColumns two = renderSideBySide(rows, SyntaxLanguage::c, light);
    EXPECT_EQ(foregroundAt(two.left, at(two.left, "still")), comment);
    EXPECT_EQ(foregroundAt(two.right, at(two.right, "also")), comment);
}

}  // namespace diff_render_test
