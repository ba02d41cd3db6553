#pragma once

#include "database/ui/grid/GridTableView.h"

#include <QWidget>

class GridFindBar;
class GutterView;

// The one widget that hosts a results grid: the find bar across the top, the row-number
// gutter at the left and the grid beside it. It is built once; every setInputs hands the
// inputs to the grid whole (GridTableView::setInputs).
class DataGridView : public QWidget {
    Q_OBJECT
public:
    explicit DataGridView(const GridInputs& inputs = {}, QWidget* parent = nullptr);

    void setInputs(const GridInputs& inputs);

    GridTableView* table() const { return table_; }
    GutterView* gutter() const { return gutter_; }
    GridFindBar* findBar() const { return findBar_; }

private:
    GridFindBar* findBar_;
    GutterView* gutter_;
    GridTableView* table_;
};
