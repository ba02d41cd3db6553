#pragma once

// Aligned rows as the diff views show them: one column with old and new lines interleaved, or
// two columns with the same number of lines.
#include "compare/diff/DiffModel.h"
#include "compare/diff/LineBuilder.h"

#include <QList>
#include <QString>

#include "editor/syntax/SyntaxLanguage.h"

#include <optional>
#include <utility>

// "@@ -120,7 +118,9 @@" gives (120, 118); anything not shaped like that gives none.
std::optional<std::pair<int, int>> hunkStartLines(const QString& header);

// Both numbers at 1 and a gutter wide enough for the largest line number the rows reach.
LineCounters initialLineCounters(const QList<AlignedRow>& rows);

struct SideBySideColumns {
    RenderedColumn left;   // the old side
    RenderedColumn right;  // the new side

    bool operator==(const SideBySideColumns&) const = default;
};

// plainText counts as no language.
RenderedColumn renderSingleColumn(const QList<AlignedRow>& rows, std::optional<SyntaxLanguage> language,
                                  DiffPalette::Appearance appearance = DiffPalette::currentAppearance());
SideBySideColumns renderSideBySide(const QList<AlignedRow>& rows, std::optional<SyntaxLanguage> language,
                                   DiffPalette::Appearance appearance = DiffPalette::currentAppearance());
