#pragma once

#include "database/ui/GridTableView.h"

#include <QWidget>

class GridFindBar;
class GutterView;

// Everything a results grid is given, in the order the owner thinks of it. A missing handler
// hides or disables the feature that would call it.
struct GridInputs {
    QStringList columns;
    GridRows rows;
    std::optional<QString> sqlTableName;
    std::function<QString(const QString&)> quoteIdentifier;
    // The engine's text → SQL literal, for copying as INSERT statements.
    std::function<QString(const QString&)> quoteLiteral;
    // Whether a column holds binary values, which INSERT copy refuses.
    std::function<bool(int column)> isBinaryColumn;
    std::function<void(const QString& column, bool ascending)> onSortChanged;
    // An empty column name counts as no sort.
    std::optional<QString> sortColumn;
    bool sortAscending = true;
    QSet<QString> primaryKeyColumns;
    QHash<QString, QString> foreignKeyTargets;
    GridTableView::FollowForeignKeyHandler onFollowForeignKey;
    bool isEditable = false;
    QHash<GridCellKey, std::optional<QString>> pendingEdits;
    std::function<void(int row, const QString& column, const std::optional<QString>& value)> onCellEdited;
    QSet<GridCellKey> changedCells;
    int insertRowStart = std::numeric_limits<int>::max();
    QSet<int> discardedRows;
    std::function<void()> onInsertRow;
    std::function<void(int row)> onToggleDiscardRow;
    std::function<void(int row)> onRowClicked;
    std::function<void(int row, int column)> onCellClicked;
    std::function<void(int row, const QString& column)> onOpenValueInTab;
    std::function<bool(int row, const QString& column)> canOpenValueInTab;
    std::function<void(int row)> onDeleteRow;
    std::function<void()> onNewRow;
    std::function<void(int row)> onInspectRow;
    std::function<void(bool multiRow)> onMultiRowSelection;
    std::optional<GridCell> selectedCell;
    std::function<bool(int row, const QString& column)> isCellEditable;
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
