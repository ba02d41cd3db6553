/*
 * Builds the three columns in one pass over the segments, keeping them row for row in step.
 * Ordinary lines go to all three panes; a conflict is first measured for its tallest content, then
 * each pane fills that many rows. The panes share no tokenizer state or line numbers, so each
 * column is highlighted and numbered as a text of its own. The single row count holds only while
 * every pane gets the same number of rows per segment.
 */
#include "compare/merge/MergeRender.h"

#include <algorithm>

namespace {

// One pane: its builder, its tokenizer state and its own line numbers.
struct Pane {
    LineBuilder builder;
    // Carried from one numbered line to the next, so lines must be added in text order; filler and
    // message rows leave it as it was.
    TokenizerState state = TokenizerState::initial();
    int nextLine = 1;

    static QString blankGutter() { return QString(5, QLatin1Char(' ')); }

    void numbered(const QString& line, std::optional<LineRole> role) {
        const qsizetype start = builder.length();
        builder.appendGutter(numberGutter(nextLine, 4, 1));
        builder.append(QStringLiteral("  ") + line + QLatin1Char('\n'), builder.ink(DiffPalette::Ink::label));
        // The background covers the gutter too and stops before the line feed, hence the 1 taken
        // off.
        if (role) builder.addBackground(start, builder.length() - start - 1, *role);
        builder.highlight(line, state);
        ++nextLine;
    }

    void unnumbered(const QString& text, DiffPalette::Ink ink, LineRole role) {
        const qsizetype start = builder.length();
        builder.appendGutter(blankGutter());
        builder.append(text + QLatin1Char('\n'), builder.ink(ink));
        builder.addBackground(start, builder.length() - start - 1, role);
    }

    void filler() { unnumbered(QString(), DiffPalette::Ink::label, LineRole::fillerLine); }

    // A side's lines padded to the block with filler rows.
    void side(const QStringList& lines, int rows, LineRole role) {
        // Needs rows to be at least lines.size(), as lines past it would be dropped; an empty list
        // gives filler only.
        for (int k = 0; k < rows; ++k) {
            if (k < lines.size())
                numbered(lines[k], role);
            else
                filler();
        }
    }
};

// Edited and Base count for neither side, here or in takesTheirs, so such an answer shows both
// sides as left out.
bool takesOurs(MergeResolution::Kind kind) {
    using K = MergeResolution::Kind;
    return kind == K::Ours || kind == K::OursThenTheirs || kind == K::TheirsThenOurs;
}

bool takesTheirs(MergeResolution::Kind kind) {
    using K = MergeResolution::Kind;
    return kind == K::Theirs || kind == K::OursThenTheirs || kind == K::TheirsThenOurs;
}

}  // namespace

MergeRendering renderMergeConflicts(const QList<MergeDocument::Segment>& segments,
                                    const QList<MergeConflict>& conflicts,
                                    const QHash<int, MergeResolution>& resolutions,
                                    std::optional<SyntaxLanguage> language, DiffPalette::Appearance appearance) {
    Pane left{LineBuilder(language, appearance)};
    Pane middle{LineBuilder(language, appearance)};
    Pane right{LineBuilder(language, appearance)};
    MergeRendering rendering;
    int row = 0;
    for (const MergeDocument::Segment& segment : segments) {
        if (const auto* lines = std::get_if<QStringList>(&segment)) {
            for (const QString& line : *lines) {
                left.numbered(line, std::nullopt);
                middle.numbered(line, std::nullopt);
                right.numbered(line, std::nullopt);
            }
            row += int(lines->size());
            continue;
        }
        const int index = std::get<MergeDocument::ConflictRef>(segment).index;
        // A reference outside the list adds no rows to any pane and no entry to conflictRows.
        if (index < 0 || index >= conflicts.size()) continue;
        const MergeConflict& conflict = conflicts[index];
        const auto found = resolutions.constFind(index);
        const std::optional<MergeResolution> resolution =
            found == resolutions.constEnd() ? std::nullopt : std::optional<MergeResolution>(*found);
        const QStringList result = resolution ? conflict.lines(*resolution) : QStringList();
        // At least 1, so a conflict with both sides empty still has a row to show. With 2 lines of
        // ours, 3 of theirs and a 5-line result, rows is 5: the left pane gets 3 filler rows and
        // the right one 2.
        const int rows = int(std::max(
            {qsizetype(1), conflict.ours.size(), conflict.theirs.size(), resolution ? result.size() : qsizetype(1)}));
        const LineRole ourRole = !resolution                   ? LineRole::unresolvedLine
                                 : takesOurs(resolution->kind) ? LineRole::insertedLine
                                                               : LineRole::leftOutLine;
        const LineRole theirRole = !resolution                     ? LineRole::unresolvedLine
                                   : takesTheirs(resolution->kind) ? LineRole::insertedLine
                                                                   : LineRole::leftOutLine;
        left.side(conflict.ours, rows, ourRole);
        right.side(conflict.theirs, rows, theirRole);
        if (!resolution) {
            middle.unnumbered(QStringLiteral("  Unresolved: \u2192 Yours, \u2190 Theirs, or double-click to edit"),
                              DiffPalette::Ink::secondaryLabel, LineRole::unresolvedLine);
            // Starts at 1 because the message has taken the block's first row.
            for (int k = 1; k < rows; ++k)
                middle.unnumbered(QString(), DiffPalette::Ink::label, LineRole::unresolvedLine);
        } else {
            middle.side(result, rows,
                        resolution->kind == MergeResolution::Kind::Edited ? LineRole::handEditedLine
                                                                          : LineRole::insertedLine);
        }
        // Both ends are inclusive and count from 0: a 5-row block starting at row 10 is stored as
        // {10, 14}, and the next segment starts at 15.
        rendering.conflictRows.append({row, row + rows - 1});
        row += rows;
    }
    rendering.left = left.builder.take();
    rendering.middle = middle.builder.take();
    rendering.right = right.builder.take();
    return rendering;
}
