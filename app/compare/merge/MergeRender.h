#pragma once

// The three panes of the merge window: ours on the left, the result in the middle, theirs on
// the right. Every conflict takes the same block of rows in all three, padded with filler rows.
#include "compare/diff/LineBuilder.h"
#include "compare/merge/MergeDocument.h"

#include <QHash>
#include <QList>

#include <optional>
#include <utility>

struct MergeRendering {
    RenderedColumn left;
    RenderedColumn middle;
    RenderedColumn right;
    // Per conflict in file order: the first and last row of its block.
    QList<std::pair<int, int>> conflictRows;

    bool operator==(const MergeRendering&) const = default;
};

// A missing resolution is an unresolved conflict; plainText counts as no language.
MergeRendering renderMergeConflicts(const QList<MergeDocument::Segment>& segments,
                                    const QList<MergeConflict>& conflicts,
                                    const QHash<int, MergeResolution>& resolutions,
                                    std::optional<SyntaxLanguage> language,
                                    DiffPalette::Appearance appearance = DiffPalette::currentAppearance());
