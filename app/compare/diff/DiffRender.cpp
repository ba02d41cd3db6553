/*
 * Renders aligned rows in two passes: the first walks them to fix the gutter width, the second
 * writes each row through a LineBuilder while the line counters and tokenizer states advance. The
 * single column gathers neighbouring changed rows into a block before writing them; the two
 * columns write each row at once, with a filler opposite a line that has no partner. Row order
 * matters throughout, since numbers and highlighting carry on from the rows before.
 */
#include "compare/diff/DiffRender.h"

#include <algorithm>

namespace {

// The count after the comma is ignored: "-120,7" with '-' gives 120, and "-5" gives 5. A wrong
// sign or nothing after it gives none.
std::optional<int> hunkSideStart(const QString& word, QChar sign) {
    if (!word.startsWith(sign)) return std::nullopt;
    const QStringList pieces = word.mid(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return std::nullopt;
    return parseDecimal(pieces.first());
}

}  // namespace

std::optional<std::pair<int, int>> hunkStartLines(const QString& header) {
    const QStringList words = header.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Empty parts are skipped above, so repeated spaces do not shift the positions: words[1] is
    // the old side and words[2] the new one. Words after these, such as a function name, are not
    // looked at.
    if (words.size() < 3) return std::nullopt;
    const auto oldStart = hunkSideStart(words[1], QLatin1Char('-'));
    const auto newStart = hunkSideStart(words[2], QLatin1Char('+'));
    if (!oldStart || !newStart) return std::nullopt;
    return std::make_pair(*oldStart, *newStart);
}

// Replays the counting of the renderers below without writing anything, so a row kind that
// advances the numbers differently there must change here too. Otherwise the gutter could be too
// narrow for the numbers it holds.
LineCounters initialLineCounters(const QList<AlignedRow>& rows) {
    qint64 oldLine = 1;
    qint64 newLine = 1;
    qint64 largest = 1;
    for (const AlignedRow& row : rows) {
        switch (row.kind) {
        case RowKind::Delete:
            ++oldLine;
            break;
        case RowKind::Insert:
            ++newLine;
            break;
        case RowKind::Equal:
        case RowKind::Replace:
            ++oldLine;
            ++newLine;
            break;
        case RowKind::Fold:
            // Hidden rows count on both sides, so the width does not depend on whether a run is
            // folded.
            oldLine += row.foldCount;
            newLine += row.foldCount;
            break;
        case RowKind::Hunk:
            if (const auto starts = hunkStartLines(row.oldLine())) {
                oldLine = starts->first;
                newLine = starts->second;
            }
            break;
        case RowKind::Meta:
            break;
        }
        // Taken after every row, because a later hunk header may set the counters lower again. The
        // counters stand one past the last line: 99 Equal rows leave them at 100, which gives a
        // gutter of 3 digits.
        largest = std::max({largest, oldLine, newLine});
    }
    LineCounters counters;
    counters.gutterWidth = std::max(2, int(QString::number(largest).size()));
    return counters;
}

namespace {

void writeHunk(LineBuilder& builder, const QString& header) {
    const qsizetype start = builder.length();
    builder.append(header + QLatin1Char('\n'), builder.ink(DiffPalette::Ink::blue));
    // The length is the header's alone, so the band leaves out the line feed.
    builder.addBackground(start, header.size(), LineRole::hunkLine);
}

void takeHunkStarts(LineCounters& counters, const QString& header) {
    // A header that cannot be read leaves both counters running on from the previous rows.
    if (const auto starts = hunkStartLines(header)) {
        counters.nextOld = starts->first;
        counters.nextNew = starts->second;
    }
}

}  // namespace

RenderedColumn renderSingleColumn(const QList<AlignedRow>& rows, std::optional<SyntaxLanguage> language,
                                  DiffPalette::Appearance appearance) {
    LineBuilder builder(language, appearance);
    TokenizerState oldState = TokenizerState::initial();
    TokenizerState newState = TokenizerState::initial();
    LineCounters counters = initialLineCounters(rows);
    QList<AlignedRow> pending;
    for (const AlignedRow& row : rows) {
        if (row.kind == RowKind::Delete || row.kind == RowKind::Insert || row.kind == RowKind::Replace) {
            // Held back so that the whole run of changes is written together once it ends.
            pending.append(row);
            continue;
        }
        // Must come before the row itself is handled: a Hunk row resets the counters, and the
        // waiting lines still need the old numbers. Nothing in this loop empties `pending`, so it
        // relies on the flush to do so.
        flushChangeBlock(pending, builder, counters, oldState, newState);
        switch (row.kind) {
        case RowKind::Equal:
            // One number is shown for both sides, the new one, while the text below is the old
            // line.
            builder.appendGutter(numberGutter(counters.nextNew, counters.gutterWidth, 2));
            builder.append(QStringLiteral("  ") + row.oldLine() + QLatin1Char('\n'),
                           builder.ink(DiffPalette::Ink::label));
            // Equal lines run on the new side's state; the old side resumes from it.
            builder.highlight(row.oldLine(), newState);
            oldState = newState;
            ++counters.nextOld;
            ++counters.nextNew;
            break;
        case RowKind::Hunk:
            takeHunkStarts(counters, row.oldLine());
            writeHunk(builder, row.oldLine());
            break;
        case RowKind::Meta:
            builder.append(row.oldLine() + QLatin1Char('\n'), builder.ink(DiffPalette::Ink::secondaryLabel));
            break;
        case RowKind::Fold:
            // The blank gutter is as wide as the digits plus the 2 that the numbered rows pass to
            // numberGutter.
            builder.appendFold(row.foldCount, row.foldID, QString(counters.gutterWidth + 2, QLatin1Char(' ')));
            counters.nextOld += row.foldCount;
            counters.nextNew += row.foldCount;
            break;
        // Never reached, since the loop has already set these kinds aside; they are listed to keep
        // the switch complete.
        case RowKind::Delete:
        case RowKind::Insert:
        case RowKind::Replace:
            break;
        }
    }
    // Changes at the very end have no later row to trigger their flush and would be lost without
    // this call.
    flushChangeBlock(pending, builder, counters, oldState, newState);
    return builder.take();
}

namespace {

// One side of a side-by-side row that shows a line.
struct SideWriter {
    // References to the renderer's own objects, so both must outlive the writer, and the state
    // carries from one line to the next.
    LineBuilder& builder;
    TokenizerState& state;
    int gutterWidth;

    // Holds the place of a line that exists only on the other side, so both columns keep the same
    // number of lines. The tokenizer state is left alone: a comment open before the gap is still
    // open after it.
    void filler() {
        const qsizetype start = builder.length();
        const QString gutter(gutterWidth + 1, QLatin1Char(' '));
        builder.appendGutter(gutter);
        builder.append(QStringLiteral("\n"), builder.ink(DiffPalette::Ink::label));
        builder.addBackground(start, gutter.size(), LineRole::fillerLine);
    }

    void line(int number, const QString& prefix, const QString& text, DiffPalette::Ink ink,
              std::optional<LineRole> role) {
        const qsizetype start = builder.length();
        builder.appendGutter(numberGutter(number, gutterWidth, 1));
        builder.append(prefix + text + QLatin1Char('\n'), builder.ink(ink));
        // The band covers gutter, prefix and text; the 1 taken off is the line feed.
        if (role) builder.addBackground(start, builder.length() - start - 1, *role);
        builder.highlight(text, state);
    }

    void replaced(int number, const QString& text, const QList<WordSpan>& spans, const QColor& word) {
        const qsizetype start = builder.length();
        builder.appendGutter(numberGutter(number, gutterWidth, 1));
        const QColor label = builder.ink(DiffPalette::Ink::label);
        builder.append(QStringLiteral("  "), label);
        builder.appendSpans(text, spans, label, word);
        // Measured before the line feed is added, so the band ends with the text.
        const qsizetype end = builder.length();
        builder.appendFontOnly(QStringLiteral("\n"));
        builder.addBackground(start, end - start, LineRole::changedLine);
        builder.highlight(text, state);
    }
};

}  // namespace

SideBySideColumns renderSideBySide(const QList<AlignedRow>& rows, std::optional<SyntaxLanguage> language,
                                   DiffPalette::Appearance appearance) {
    LineBuilder leftBuilder(language, appearance);
    LineBuilder rightBuilder(language, appearance);
    // Each side has its own state, since a change on one side, such as an opened comment, must not
    // affect the colours of the other.
    TokenizerState leftState = TokenizerState::initial();
    TokenizerState rightState = TokenizerState::initial();
    LineCounters counters = initialLineCounters(rows);
    SideWriter left{leftBuilder, leftState, counters.gutterWidth};
    SideWriter right{rightBuilder, rightState, counters.gutterWidth};
    const QString twoSpaces = QStringLiteral("  ");
    // Each row adds one line to both columns or, for Meta, to neither. A case that wrote to one
    // side alone would shift every later pair out of line.
    for (const AlignedRow& row : rows) {
        switch (row.kind) {
        case RowKind::Equal:
            left.line(counters.nextOld, twoSpaces, row.oldLine(), DiffPalette::Ink::label, std::nullopt);
            right.line(counters.nextNew, twoSpaces, row.newLine(), DiffPalette::Ink::label, std::nullopt);
            ++counters.nextOld;
            ++counters.nextNew;
            break;
        case RowKind::Delete:
            left.line(counters.nextOld, QStringLiteral("- "), row.oldLine(), DiffPalette::Ink::red,
                      LineRole::deletedLine);
            right.filler();
            ++counters.nextOld;
            break;
        case RowKind::Insert:
            left.filler();
            right.line(counters.nextNew, QStringLiteral("+ "), row.newLine(), DiffPalette::Ink::green,
                       LineRole::insertedLine);
            ++counters.nextNew;
            break;
        case RowKind::Replace: {
            // A row decodes its line on each call, so both are kept: the spans are positions in
            // exactly these strings.
            const QString oldLine = row.oldLine();
            const QString newLine = row.newLine();
            const auto spans = wordSpans(oldLine, newLine);
            left.replaced(counters.nextOld, oldLine, spans.first, DiffPalette::deletedWord(appearance));
            right.replaced(counters.nextNew, newLine, spans.second, DiffPalette::insertedWord(appearance));
            ++counters.nextOld;
            ++counters.nextNew;
            break;
        }
        case RowKind::Hunk:
            takeHunkStarts(counters, row.oldLine());
            writeHunk(leftBuilder, row.oldLine());
            writeHunk(rightBuilder, row.oldLine());
            break;
        case RowKind::Meta:
            break;
        case RowKind::Fold: {
            const QString gutter(counters.gutterWidth + 1, QLatin1Char(' '));
            // Both columns get the same fold id, so either side names the same hidden run.
            leftBuilder.appendFold(row.foldCount, row.foldID, gutter);
            rightBuilder.appendFold(row.foldCount, row.foldID, gutter);
            counters.nextOld += row.foldCount;
            counters.nextNew += row.foldCount;
            break;
        }
        }
    }
    return {leftBuilder.take(), rightBuilder.take()};
}
