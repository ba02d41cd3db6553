#pragma once

#include "database/grid/CellSelection.h"
#include "database/grid/GridCopy.h"
#include "database/grid/GridModel.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

class QFrame;
class QMenu;
class GridDelegate;
class GridFindBar;
class GridHeaderView;
class GutterView;
class SQLEngineSpec;
struct GridInputs;

// One cell of the grid by row and column index.
struct GridCell {
    int row = 0;
    int column = 0;
    bool operator==(const GridCell&) const = default;
};

// The sort the owner has applied: a column name and its direction.
struct GridSort {
    QString column;
    bool ascending = true;
    bool operator==(const GridSort&) const = default;
};

// The results grid: a table of optional texts (none is SQL NULL) with its own rectangular
// selection. It runs no SQL and never reorders, edits or deletes rows itself: sorting, edits
// and clicks go to the owner's handlers, and the owner hands back new rows through setData.
class GridTableView : public QTableView {
    Q_OBJECT
public:
    explicit GridTableView(QWidget* parent = nullptr);
    ~GridTableView() override;

    // Everything the owner decides, handed over whole: the data, what is offered, the keys,
    // the edit state and the looks. It reloads, rebuilds the columns or only repaints, by
    // comparing with what the grid holds. The person's requests reach the owner as the signals
    // below; the actions offered decide which of them the grid lets the person make.
    void setInputs(const GridInputs& inputs);

    // What the grid offers the person; each action's signal is emitted only while it is offered.
    // Sorting is read when the columns are built: columns built without it stay unsortable.
    // Foreign-key marks and links show only while following them is offered.
    enum class Action {
        sort = 0x1,
        followForeignKey = 0x2,
        insertRow = 0x4,
        toggleDiscardRow = 0x8,
        newRow = 0x10,
        deleteRow = 0x20,
        inspectRow = 0x40,
        openValueInTab = 0x80,
    };
    Q_DECLARE_FLAGS(Actions, Action)
    Actions offeredActions() const { return offered_; }
    bool offers(Action action) const { return offered_.testFlag(action); }

    const QSet<QString>& binaryColumns() const { return binaryColumns_; }
    const std::optional<QString>& sqlTableName() const { return sqlTableName_; }

    GridModel* gridModel() const { return model_; }
    GridHeaderView* gridHeader() const { return header_; }
    const QStringList& gridColumns() const { return model_->columns(); }
    const GridRows& gridRows() const { return model_->rows(); }
    std::optional<QString> cellValue(int row, int column) const;

    QPointer<GutterView> gutter;
    QPointer<GridFindBar> findBar;

    // Rebuilds the header titles from the key columns and the column tints.
    void refreshHeaders();
    void autosizeColumnsToContent();
    int headerWidth(int column) const;
    const QString& absentText() const { return model_->absentText(); }

    // The selection.
    const CellSelection& selection() const { return selection_; }
    // For the keyboard, the gutter and select-all; call selectionDidChange() after a change.
    CellSelection& selection() { return selection_; }
    std::optional<GridCell> anchor() const { return anchor_; }
    std::optional<GridCell> active() const { return active_; }
    // After every change of the selection: repaints and tells the multi-row handler when its
    // answer changed.
    void selectionDidChange();
    void selectCell(int row, int column);
    void selectRowRange(int from, int to, bool extend);
    void applyDesiredSelectedCell();
    bool isFocused() const;

    bool canEditCell(int row, int column) const;
    void showValuePopover(int row, int column);
    // The open value popover, if any.
    QFrame* valuePopover() const;
    // What the popover shows: JSON pretty-printed with sorted keys, NULL spelled out.
    static QString popoverText(const std::optional<QString>& value, const QString& absentText);

    bool pendingPaneFill() const { return pendingPaneFill_; }
    std::optional<GridSort> shownSort() const;

    void keyboardSearch(const QString&) override {}

    // The cell the context menu was last built over; none when it was built beside the cells.
    // The menu's cell items act on it ("View Value" acts on the active cell).
    std::optional<GridCell> menuCell() const { return menuCell_; }
    // Builds the context menu for a point of the viewport: sets menuCell, selects the cell
    // first when the selection does not hold it. The caller owns the menu.
    QMenu* menuForEvent(const QPoint& viewportPos);
    // Whether the command named by its action (the item's object name, "copy", "selectAll",
    // ...) is enabled; also asked for the window's Edit items.
    bool validateUserInterfaceItem(const QString& action) const;
    // What the copy formats read: the selection, the data and the owner's quoting.
    GridCopy::Source copySource() const;
    // Builds the text and puts it on the clipboard; nothing to copy leaves the clipboard alone.
    void copySelection(GridCopy::Format format, bool withHeaders);

public Q_SLOTS:
    void copy();
    void copyWithHeaders();
    void copyAsCSV();
    void copyWithHeadersAsCSV();
    void copyAsMarkdown();
    void copyAsInsert();
    void followForeignKey();
    void editMenuCell();
    void setMenuCellNull();
    void insertRow();
    void toggleDiscardRow();
    void inspectRow();
    void newRow();
    void deleteRow();
    void openValueInTab();
    void viewSelectedValue();
    void showFind();
    // Every cell, anchor at the first and the active cell at the last.
    void selectAll() override;

Q_SIGNALS:
    // The table columns were built anew for new column names.
    void columnsRebuilt();

    // What the person asked for. The grid changes no data itself; the owner hands back new
    // data through setData and setEditState.
    void sortRequested(const QString& column, bool ascending);
    // A value typed into a cell, or none for "Set Cell to NULL".
    void cellEdited(int row, const QString& column, const std::optional<QString>& value);
    void rowClicked(int row);
    void cellClicked(int row, int column);
    // Emitted when the answer changes: whether the selection spans more than one row.
    void multiRowSelectionChanged(bool multiRow);
    void followForeignKeyRequested(const QString& column, const std::optional<QString>& value);
    void insertRowRequested();
    void toggleDiscardRowRequested(int row);
    void newRowRequested();
    void deleteRowRequested(int row);
    void inspectRowRequested(int row);
    void openValueInTabRequested(int row, const QString& column);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setData(const QStringList& columns, const GridRows& rows);
    void setOfferedActions(Actions actions);
    void rebuildColumns();
    void syncSortIndicator();
    void headerClicked(int section);
    void fillPaneWidth();
    void refillNarrowedPane();
    std::vector<int> sectionSizes() const;
    bool paneHasWidth() const;
    void revealPendingCell();
    void commitEdit(int row, int column, const QString& text);
    std::optional<GridCell> cellAt(const QPoint& pos, bool clampRow) const;
    // Focuses the grid and takes the cell under a press; below the last row, none.
    std::optional<GridCell> pressedCell(QMouseEvent* event);
    void press(const GridCell& cell, Qt::KeyboardModifiers modifiers);
    void doubleClick(const GridCell& cell);
    void startEditing(const GridCell& cell);
    // Arrow keys: the active cell moves by a step, clamped; extend spans from the anchor.
    void moveActive(int rowStep, int columnStep, bool extend);
    bool isFindKey(const QKeyEvent* event) const;
    // menuCell when it names a column of the grid.
    std::optional<GridCell> menuDataCell() const;

    GridModel* model_;
    GridHeaderView* header_;
    GridDelegate* delegate_;
    CellSelection selection_;
    std::optional<GridCell> anchor_;
    std::optional<GridCell> active_;
    Actions offered_;
    // Binary columns (by name) show display text: they are never edited in place and INSERT
    // copy refuses them.
    QSet<QString> binaryColumns_;
    QSet<GridCellKey> lockedCells_;
    QStringList columnTypes_;
    std::optional<QString> sqlTableName_;
    const SQLEngineSpec* quoting_ = nullptr;
    std::optional<QSet<int>> valueTabRows_;
    std::optional<GridSort> desiredSort_;
    // Selected again after every new data while nothing is selected; never cleared.
    std::optional<GridCell> desiredSelectedCell_;
    QHash<QString, QColor> columnTints_;
    bool reportedMultiRow_ = false;
    bool columnsSortable_ = false;
    bool suppressSortCallback_ = false;
    // The sort the headers show (the table's own "sort descriptors").
    std::optional<GridSort> shownSort_;
    bool pendingPaneFill_ = false;
    // The last fill: the sizes before and after it, and the width it filled.
    std::vector<int> fillBaseSizes_;
    std::vector<int> filledSizes_;
    int filledWidth_ = 0;
    bool dragging_ = false;
    int lastClickRow_ = -1;
    int lastClickColumn_ = -1;
    std::optional<GridCell> pendingReveal_;
    QElapsedTimer pendingRevealClock_;
    QPointer<QFrame> valuePopover_;
    std::optional<GridCell> menuCell_;
    // The menu open over menuCell_; closed when the rows or columns under it change.
    QPointer<QMenu> openMenu_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(GridTableView::Actions)

// What a results grid shows and offers, in the order the owner thinks of it: a value the
// owner computes from its own state and hands to the grid whole.
struct GridInputs {
    QStringList columns;
    GridRows rows;
    std::optional<QString> sqlTableName;
    // The engine whose quoting the copies use (engines' descriptions live for the whole run).
    // Without one, names go in double quotes and there is no INSERT copy.
    const SQLEngineSpec* quoting = nullptr;
    // Columns holding binary values: not edited in place, refused by INSERT copy.
    QSet<QString> binaryColumns;
    // Each column's type as the server names it, when known: INSERT copy writes its values as
    // the engine wants them.
    QStringList columnTypes;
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
    // Cells never edited in place although the grid is editable (keys, nested values).
    QSet<GridCellKey> lockedCells;
    // The rows whose values can be opened in a tab; none allows every row.
    std::optional<QSet<int>> valueTabRows;
    // Selected again after every new data while nothing is selected.
    std::optional<GridCell> selectedCell;
    QHash<QString, QColor> columnTints;
    QString absentText = QStringLiteral("NULL");
    QSet<GridCellKey> typedNullCells;
};
