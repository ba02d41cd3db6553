/*
 * Parses hunk headers and walks the rows once to learn how wide the line-number gutter must be.
 */
#include "compare/DiffRender.h"

#include <algorithm>

namespace {

std::optional<int> hunkSideStart(const QString& word, QChar sign)
{
    if (!word.startsWith(sign))
        return std::nullopt;
    // "-120,7" splits into "120" and "7" and the start is the first; a bare "-" leaves no piece
    // and gives none.
    const QStringList pieces = word.mid(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return parseDecimal(pieces.first());
}

}  // namespace

std::optional<std::pair<int, int>> hunkStartLines(const QString& header)
{
    const QStringList words = header.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Three words are enough: the closing "@@" is not required.
    if (words.size() < 3)
        return std::nullopt;
    const auto oldStart = hunkSideStart(words[1], QLatin1Char('-'));
    const auto newStart = hunkSideStart(words[2], QLatin1Char('+'));
    if (!oldStart || !newStart)
        return std::nullopt;
    return std::make_pair(*oldStart, *newStart);
}

LineCounters initialLineCounters(const QList<AlignedRow>& rows)
{
    qint64 oldLine = 1;
    qint64 newLine = 1;
    // Tracked row by row because a hunk can set the counters back. They hold the next line number,
    // so 99 equal rows reach 100 and ask for three digits.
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
            oldLine += row.foldCount;
            newLine += row.foldCount;
            break;
        case RowKind::Hunk:
            // A header that does not parse leaves the counters running on.
            if (const auto starts = hunkStartLines(row.oldLine)) {
                oldLine = starts->first;
                newLine = starts->second;
            }
            break;
        case RowKind::Meta:
            break;
        }
        largest = std::max({largest, oldLine, newLine});
    }
    LineCounters counters;
    counters.gutterWidth = std::max(2, int(QString::number(largest).size()));
    return counters;
}
