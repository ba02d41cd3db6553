// The grid's own selection: cutting a cell out of rectangles, toggling, the multi-row answer,
// the row-major walk over overlapping rectangles and the selected columns.
#include "database/grid/CellSelection.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace cell_selection_test {

using Rects = std::vector<GridRect>;

// Builds a selection by the grid's own operations: the first rectangle set, the rest single
// cells added.
CellSelection withCells(const GridRect& block, const std::vector<std::pair<int, int>>& cells) {
    // Goes through set and add, so add's own rule applies: a cell already inside the block brings
    // no second rectangle.
    CellSelection s;
    s.set(block);
    for (const auto& [row, column] : cells) s.add(row, column);
    return s;
}

TEST(CellSelection, RemovingACellCutsItsRectangleInOrder) {
    struct Case {
        const char* name;
        GridRect block;
        std::pair<int, int> cell;
        Rects expected;
    };
    // A rectangle reads first row, last row, first column, last column, both ends included.
    // Cutting (1,1) out of {0,2,0,2} leaves the full-width part above, the full-width part below,
    // then the left and right pieces of row 1. Parts with no cells are dropped, so a corner leaves
    // two pieces and a lone cell leaves none. The order is compared too, as the expected lists are
    // vectors.
    const std::vector<Case> cases = {
        {"middle of 3x3", {0, 2, 0, 2}, {1, 1}, {{0, 0, 0, 2}, {2, 2, 0, 2}, {1, 1, 0, 0}, {1, 1, 2, 2}}},
        {"top-left corner", {0, 2, 0, 2}, {0, 0}, {{1, 2, 0, 2}, {0, 0, 1, 2}}},
        {"bottom-right corner", {0, 2, 0, 2}, {2, 2}, {{0, 1, 0, 2}, {2, 2, 0, 1}}},
        {"single cell", {4, 4, 3, 3}, {4, 3}, {}},
        {"outside leaves it", {0, 1, 0, 1}, {5, 5}, {{0, 1, 0, 1}}},
    };
    for (const Case& c : cases) {
        CellSelection s;
        s.set(c.block);
        s.remove(c.cell.first, c.cell.second);
        EXPECT_EQ(s.rects(), c.expected) << c.name;
        EXPECT_FALSE(s.contains(c.cell.first, c.cell.second)) << c.name;
    }
}

TEST(CellSelection, RemovingCutsEveryOverlappingRectangle) {
    CellSelection s = withCells({0, 1, 0, 1}, {});
    s.selectRows(1, 1, 3, true);  // row 1 over three columns overlaps the block
    s.remove(1, 1);
    // The block gives {0,0,0,1} and {1,1,0,0}, the strip {1,1,0,2} gives {1,1,0,0} and {1,1,2,2}.
    // Cell (1,0) is therefore held twice: pieces are neither merged nor made distinct.
    EXPECT_EQ(s.rects(), (Rects{{0, 0, 0, 1}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 2, 2}}));
}

TEST(CellSelection, ToggleAddsOnceAndRemovesAgain) {
    CellSelection s;
    s.set({0, 0, 0, 0});
    s.add(3, 4);
    s.add(3, 4);  // already held: nothing
    EXPECT_EQ(s.rects(), (Rects{{0, 0, 0, 0}, {3, 3, 4, 4}}));
    s.remove(3, 4);
    EXPECT_EQ(s.rects(), (Rects{{0, 0, 0, 0}}));
    s.add(0, 0);  // inside an existing rectangle: nothing
    EXPECT_EQ(s.rects().size(), 1u);
}

TEST(CellSelection, SpansMultipleRows) {
    struct Case {
        const char* name;
        CellSelection selection;
        bool expected;
    };
    CellSelection twoRows = withCells({0, 0, 0, 0}, {{1, 0}});
    // Three separate rectangles, all on row 2: the number of rectangles alone must not decide the
    // answer.
    CellSelection oneRowPieces = withCells({2, 2, 0, 0}, {{2, 3}, {2, 5}});
    CellSelection tallFirst;
    tallFirst.set({0, 1, 0, 0});
    CellSelection laterTall = withCells({0, 0, 0, 0}, {});
    laterTall.selectRows(0, 1, 2, true);
    const std::vector<Case> cases = {
        {"empty", CellSelection{}, false},
        {"one cell", withCells({3, 3, 2, 2}, {}), false},
        {"pieces of one row", oneRowPieces, false},
        {"two cells on two rows", twoRows, true},
        {"first rectangle two rows high", tallFirst, true},
        {"a later rectangle two rows high", laterTall, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.selection.spansMultipleRows(), c.expected) << c.name;
}

TEST(CellSelection, WalksOverlappingRectanglesRowMajorOnce) {
    CellSelection s;
    s.set({0, 1, 0, 1});
    s.selectRows(1, 2, 3, true);  // overlaps row 1 of the block
    s.add(0, 4);
    std::vector<std::pair<int, int>> seen;
    // The strip covers rows 1 and 2 over columns 0 to 2, so (1,0) and (1,1) lie in two rectangles
    // and are still visited once. Cell (0,4) was added last but comes third, since the walk goes
    // by row and not by rectangle.
    s.forEachSelectedCell([&](int row, int column) { seen.emplace_back(row, column); });
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 4}, {1, 0}, {1, 1},
                                                       {1, 2}, {2, 0}, {2, 1}, {2, 2}};
    EXPECT_EQ(seen, expected);
}

TEST(CellSelection, SelectedColumnsAscendDistinct) {
    CellSelection s;
    s.set({0, 0, 5, 6});
    s.add(2, 1);
    s.add(3, 5);
    s.selectRows(4, 4, 3, true);
    // The block gives 5 and 6, the single cells 1 and 5, the row strip 0 to 2; column 5 is held
    // twice and listed once.
    EXPECT_EQ(s.selectedColumns(), (std::vector<int>{0, 1, 2, 5, 6}));
    EXPECT_TRUE(CellSelection{}.selectedColumns().empty());
}

TEST(CellSelection, SelectRowsReplacesOrExtends) {
    CellSelection s;
    s.set({7, 7, 1, 1});
    // The arguments are first row, last row, column count and whether to extend, so three columns
    // become the range 0 to 2. Without extending, the earlier {7,7,1,1} is gone.
    s.selectRows(2, 4, 3, false);
    EXPECT_EQ(s.rects(), (Rects{{2, 4, 0, 2}}));
    s.selectRows(9, 9, 3, true);
    EXPECT_EQ(s.rects(), (Rects{{2, 4, 0, 2}, {9, 9, 0, 2}}));
}

}  // namespace cell_selection_test
