#pragma once

#include <QList>
#include <QString>
#include <QTextLayout>

// Marks the matched characters of a name for drawing. Positions count user-perceived characters
// (grapheme clusters) from 0, as the name matcher does, so an accented letter written with a
// combining mark is one position and is marked whole.
namespace GraphemeHighlight {

struct Range {
    int start = 0;   // in UTF-16 code units of the name
    int length = 0;  // likewise
    bool operator==(const Range&) const = default;
};

// The code-unit ranges of the clusters at the positions, in name order, neighbours merged;
// positions at or beyond the end are ignored.
QList<Range> ranges(const QString& name, const QList<int>& positions);

// The find-highlight formats for ranges as `ranges` gives them: the highlight colour behind
// black text.
QList<QTextLayout::FormatRange> formats(const QList<Range>& ranges);

}  // namespace GraphemeHighlight
