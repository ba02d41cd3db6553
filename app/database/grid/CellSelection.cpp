/*
 * Keeps a selection as a list of inclusive rectangles and answers questions about it by scanning
 * that list. Rectangles may overlap, so a cell counts as selected when at least one holds it, and
 * the queries have to merge duplicates themselves.
 */
#include "database/grid/CellSelection.h"

#include <algorithm>
#include <set>

bool CellSelection::contains(int row, int column) const {
    return std::any_of(rects_.begin(), rects_.end(), [&](const GridRect& r) { return r.contains(row, column); });
}

void CellSelection::add(int row, int column) {
    if (!contains(row, column)) rects_.push_back({row, row, column, column});
}

void CellSelection::remove(int row, int column) {
    std::vector<GridRect> out;
    // Cutting one rectangle leaves at most four pieces, a net gain of three. Overlapping
    // rectangles can each split, so this is a size hint and not a bound.
    out.reserve(rects_.size() + 3);
    for (const GridRect& r : rects_) {
        if (!r.contains(row, column)) {
            out.push_back(r);
            continue;
        }
        // Each test keeps an inverted rectangle out of the list. Cutting (1, 1) from rows 0-2,
        // columns 0-2 leaves row 0, row 2, then columns 0 and 2 of row 1; a one-cell rectangle
        // leaves nothing.
        if (r.r0 < row) out.push_back({r.r0, row - 1, r.c0, r.c1});
        if (row < r.r1) out.push_back({row + 1, r.r1, r.c0, r.c1});
        if (r.c0 < column) out.push_back({row, row, r.c0, column - 1});
        if (column < r.c1) out.push_back({row, row, column + 1, r.c1});
    }
    rects_ = std::move(out);
}

void CellSelection::selectRows(int from, int to, int columnCount, bool extend) {
    const GridRect rect{from, to, 0, columnCount - 1};
    if (!extend) rects_.clear();
    rects_.push_back(rect);
}

void CellSelection::set(const GridRect& rect) { rects_.assign(1, rect); }

bool CellSelection::spansMultipleRows() const {
    if (rects_.empty()) return false;
    const GridRect& first = rects_.front();
    if (first.r0 != first.r1) return true;
    return std::any_of(rects_.begin(), rects_.end(),
                       [&](const GridRect& r) { return r.r0 != first.r0 || r.r1 != first.r0; });
}

bool CellSelection::holdsWholeRow(int row, int columnCount) const {
    if (columnCount <= 0) return false;
    std::vector<std::pair<int, int>> spans;
    for (const GridRect& r : rects_)
        if (r.r0 <= row && row <= r.r1) spans.emplace_back(r.c0, r.c1);
    std::sort(spans.begin(), spans.end());
    int next = 0;  // first column not yet covered
    // With 4 columns, spans 0-1, 1-2, 3-3 move next to 2, 3, 4: covered. Spans 0-0, 2-3 stop at 2
    // > 1, a gap that later spans cannot fill because they are sorted by start.
    for (const auto& [c0, c1] : spans) {
        if (c0 > next) return false;
        next = std::max(next, c1 + 1);
        if (next >= columnCount) return true;
    }
    return false;
}

std::vector<int> CellSelection::selectedColumns() const {
    std::set<int> columns;
    for (const GridRect& r : rects_)
        for (int c = r.c0; c <= r.c1; ++c) columns.insert(c);
    return {columns.begin(), columns.end()};
}

void CellSelection::forEachSelectedCell(const std::function<void(int row, int column)>& visit) const {
    if (rects_.empty()) return;
    int r0 = rects_.front().r0, r1 = rects_.front().r1, c0 = rects_.front().c0, c1 = rects_.front().c1;
    for (const GridRect& r : rects_) {
        r0 = std::min(r0, r.r0);
        r1 = std::max(r1, r.r1);
        c0 = std::min(c0, r.c0);
        c1 = std::max(c1, r.c1);
    }
    // Walking the bounding box gives row order and one visit per cell despite overlaps, at the
    // cost of testing the unselected cells between distant rectangles.
    for (int row = r0; row <= r1; ++row)
        for (int column = c0; column <= c1; ++column)
            if (contains(row, column)) visit(row, column);
}
