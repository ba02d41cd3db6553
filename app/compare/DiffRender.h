#pragma once

// What the diff renderings need before writing a line: the start lines of a hunk header and
// the counters for a list of rows.
#include "compare/DiffModel.h"
#include "compare/LineBuilder.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// "@@ -120,7 +118,9 @@" gives (120, 118); anything not shaped like that gives none.
std::optional<std::pair<int, int>> hunkStartLines(const QString& header);

// Both numbers at 1 and a gutter wide enough for the largest line number the rows reach.
LineCounters initialLineCounters(const QList<AlignedRow>& rows);
