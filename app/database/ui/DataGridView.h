#pragma once

#include "database/ui/GridTableView.h"

#include <QWidget>

class GridFindBar;
class GutterView;

// What a results grid shows and offers, in the order the owner thinks of it: a value the
// owner computes from its own state. What the person asks for reaches the owner as the grid's
// signals, connected once (GridTableView), never through these inputs.
struct GridInputs {
    QStringList columns;
    GridRows rows;
    std::optional<QString> sqlTableName;
    std::function<QString(const QString&)> quoteIdentifier;
    // The engine's text → SQL literal, for copying as INSERT statements.
    std::function<QString(const QString&)> quoteLiteral;
    // Columns holding binary values: not edited in place, refused by INSERT copy.
    QSet<QString> binaryColumns;
    GridTableView::Actions actions;
    // An empty column name counts as no sort.
    std::optional<QString> sortColumn;
    bool sortAscending = true;
    QSet<QString> primaryKeyColumns;
    QHash<QString, QString> foreignKeyTargets;
    bool isEditable = false;
    QHash<GridCellKey, std::optional<QString>> pendingEdits;
    QSet<GridCellKey> changedCells;
    int insertRowStart = std::numeric_limits<int>::max();
    QSet<int> discardedRows;
    // None allows opening every cell.
    std::function<bool(int row, const QString& column)> canOpenValueInTab;
    std::optional<GridCell> selectedCell;
    QHash<QString, QColor> columnTints;
    QString absentText = QStringLiteral("NULL");
    QSet<GridCellKey> typedNullCells;
};

// The one widget that hosts a results grid: the find bar across the top, the row-number
// gutter at the left and the grid beside it. It is built once; every setInputs hands the
// inputs over and, by comparing them with what the grid holds, reloads, rebuilds the columns
// or only repaints.
class DataGridView : public QWidget {
    Q_OBJECT
public:
    explicit DataGridView(const GridInputs& inputs = {}, QWidget* parent = nullptr);

    void setInputs(const GridInputs& inputs);

    GridTableView* table() const { return table_; }
    GutterView* gutter() const { return gutter_; }
    GridFindBar* findBar() const { return findBar_; }

private:
    void configure(const GridInputs& inputs);

    GridFindBar* findBar_;
    GutterView* gutter_;
    GridTableView* table_;
};
