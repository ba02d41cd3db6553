/*
 * Assembles the find bar, the gutter and the grid into one widget and gives the parts pointers to
 * each other, so that a search can select cells and a selection can repaint the gutter. Inputs
 * pass straight through to the grid.
 */
#include "database/ui/grid/DataGridView.h"

#include "database/ui/grid/GridFindBar.h"
#include "database/ui/grid/GutterView.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

DataGridView::DataGridView(const GridInputs& inputs, QWidget* parent) : QWidget(parent) {
    findBar_ = new GridFindBar(this);
    gutter_ = new GutterView(this);
    table_ = new GridTableView(this);
    findBar_->table = table_;
    gutter_->table = table_;
    table_->findBar = findBar_;
    table_->gutter = gutter_;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(findBar_);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(gutter_);
    row->addWidget(table_, 1);
    column->addLayout(row, 1);

    // The row numbers follow vertical scrolling.
    connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, gutter_, qOverload<>(&QWidget::update));

    // The inputs come last: the grid updates its gutter and find bar while it takes them in.
    setInputs(inputs);
}

void DataGridView::setInputs(const GridInputs& inputs) { table_->setInputs(inputs); }

#include "moc_DataGridView.cpp"
