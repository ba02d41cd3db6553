/*
 * Builds the find bar, gutter and table once, then feeds each new set of inputs to the same table.
 * Construction wires the three together and ends with setInputs, which runs configure before
 * handing over the rows. State therefore carries over between calls, and every input has to be
 * written again, even when it is empty.
 */
#include "database/ui/DataGridView.h"

#include "database/ui/GridFindBar.h"
#include "database/ui/GutterView.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

DataGridView::DataGridView(const GridInputs& inputs, QWidget* parent) : QWidget(parent) {
    findBar_ = new GridFindBar(this);
    gutter_ = new GutterView(this);
    table_ = new GridTableView(this);
    // Plain pointers suffice here, as all three widgets are children of this view.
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

    setInputs(inputs);
}

void DataGridView::configure(const GridInputs& in) {
    GridTableView& t = *table_;
    t.sqlTableName = in.sqlTableName;
    t.quoteIdentifier = in.quoteIdentifier;
    t.quoteLiteral = in.quoteLiteral;
    t.setBinaryColumns(in.binaryColumns);
    t.setOfferedActions(in.actions);
    // The table outlives each call, so having no sort must clear the previous one. Column "id"
    // with sortAscending false gives GridSort{"id", false}; an empty name resets it.
    if (in.sortColumn && !in.sortColumn->isEmpty())
        t.desiredSort = GridSort{*in.sortColumn, in.sortAscending};
    else
        t.desiredSort.reset();
    t.setKeyColumns(in.primaryKeyColumns, in.foreignKeyTargets);
    t.canOpenValueInTab = in.canOpenValueInTab;
    t.desiredSelectedCell = in.selectedCell;
    t.setEditState(GridEditState{in.isEditable, in.pendingEdits, in.insertRowStart, in.discardedRows});
    t.setChangedCells(in.changedCells);
}

void DataGridView::setInputs(const GridInputs& inputs) {
    configure(inputs);
    table_->setData(inputs.columns, inputs.rows);
    // The tints are a plain field assignment, so the header refresh has to come after it.
    table_->columnTints = inputs.columnTints;
    table_->refreshHeaders();
    table_->setAbsentText(inputs.absentText);
    table_->setTypedNullCells(inputs.typedNullCells);
}
