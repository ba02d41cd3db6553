/*
 * Turns matched character positions into text ranges and then into layout formats, walking the
 * name one grapheme cluster at a time.
 */
#include "database/ui/grid/GraphemeHighlight.h"

#include "widgets/ui/UiStyle.h"

#include <QSet>
#include <QTextBoundaryFinder>

namespace GraphemeHighlight {

QList<Range> ranges(const QString& name, const QList<int>& positions) {
    QList<Range> out;
    if (positions.isEmpty() || name.isEmpty()) return out;
    const QSet<int> wanted(positions.cbegin(), positions.cend());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    int start = 0;
    int counter = 0;
    while (start < name.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder returns -1 when there is no further boundary; taking the rest of the name
        // then keeps the loop moving to its end.
        if (end <= start) end = name.size();
        if (wanted.contains(counter)) {
            // A cluster that starts where the last range ends extends it: in "abcd" positions 1
            // and 2 give one range, start 1 and length 2.
            if (!out.isEmpty() && out.last().start + out.last().length == start)
                out.last().length += int(end) - start;
            else
                out.append(Range{start, int(end) - start});
        }
        start = int(end);
        ++counter;
    }
    return out;
}

QList<QTextLayout::FormatRange> formats(const QList<Range>& ranges) {
    QList<QTextLayout::FormatRange> out;
    QTextCharFormat format;
    format.setBackground(UiStyle::yellow());
    format.setForeground(QColor(Qt::black));
    for (const Range& r : ranges) {
        QTextLayout::FormatRange f;
        f.start = r.start;
        f.length = r.length;
        f.format = format;
        out.append(f);
    }
    return out;
}

}  // namespace GraphemeHighlight
