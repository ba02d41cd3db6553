#pragma once

#include <functional>
#include <vector>

// The results grid's own selection: inclusive cell rectangles that may overlap, kept in the
// order they were added. Plain C++ so copying and the gutter can use it without widgets.
struct GridRect {
    int r0 = 0;
    int r1 = 0;
    int c0 = 0;
    int c1 = 0;
    bool operator==(const GridRect&) const = default;
    bool contains(int row, int column) const { return r0 <= row && row <= r1 && c0 <= column && column <= c1; }
};

class CellSelection {
public:
    const std::vector<GridRect>& rects() const { return rects_; }
    bool isEmpty() const { return rects_.empty(); }

    bool contains(int row, int column) const;
    // Appends the one-cell rectangle unless some rectangle already holds the cell.
    void add(int row, int column);
    // Cuts the cell out of every rectangle holding it: the rows above, the rows below, then the
    // left and right parts of its row take that rectangle's place.
    void remove(int row, int column);
    // Whole rows from..to over columnCount columns, replacing the list or added to it.
    void selectRows(int from, int to, int columnCount, bool extend);
    void set(const GridRect& rect);
    void clear() { rects_.clear(); }

    bool spansMultipleRows() const;
    // Every column 0..columnCount-1 of the row lies in some rectangle; false without columns.
    bool holdsWholeRow(int row, int columnCount) const;
    // Every column some rectangle covers, ascending, each once.
    std::vector<int> selectedColumns() const;
    // Each selected cell once, row by row and left to right within a row.
    void forEachSelectedCell(const std::function<void(int row, int column)>& visit) const;

private:
    std::vector<GridRect> rects_;
};
