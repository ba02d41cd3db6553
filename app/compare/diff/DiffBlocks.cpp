/*
 * Turns line backgrounds into change blocks: the starts of changed bands become line indexes,
 * merged over the columns, and neighbouring lines join into runs.
 */
#include "compare/diff/DiffBlocks.h"

#include <algorithm>
#include <set>

QList<qsizetype> lineStarts(const QString& text) {
    QList<qsizetype> starts{0};
    for (qsizetype at = text.indexOf(QLatin1Char('\n')); at >= 0; at = text.indexOf(QLatin1Char('\n'), at + 1))
        starts.append(at + 1);
    return starts;
}

qsizetype lineIndexOf(const QList<qsizetype>& starts, qsizetype position) {
    const auto after = std::upper_bound(starts.begin(), starts.end(), position);
    return std::max<qsizetype>(0, (after - starts.begin()) - 1);
}

QList<qsizetype> changedLines(const QList<RenderedColumn>& sources) {
    std::set<qsizetype> lines;
    for (const RenderedColumn& source : sources) {
        const QList<qsizetype> starts = lineStarts(source.text);
        for (const LineBackground& band : source.backgrounds) {
            if (isChangedLine(band.role)) lines.insert(lineIndexOf(starts, band.start));
        }
    }
    return QList<qsizetype>(lines.begin(), lines.end());
}

QList<std::pair<qsizetype, qsizetype>> changeRuns(const QList<qsizetype>& changed) {
    QList<std::pair<qsizetype, qsizetype>> runs;
    // Relies on ascending input without repeats: 2, 3, 7 gives the runs 2 to 3 and 7 to 7.
    for (const qsizetype line : changed) {
        if (!runs.isEmpty() && runs.last().second + 1 == line)
            runs.last().second = line;
        else
            runs.append({line, line});
    }
    return runs;
}
