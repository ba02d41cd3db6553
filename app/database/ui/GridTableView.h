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
#include <optional>
#include <vector>

class QFrame;
class QMenu;
class GridDelegate;
class GridFindBar;
class GridHeaderView;
class GutterView;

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

    // What the owner sets; a missing handler hides or disables the feature that calls it.
    // Handlers are called through a local copy: one may hand the grid new inputs, which
    // replaces the stored handler while it still runs.
    std::optional<QString> sqlTableName;
    std::function<QString(const QString&)> quoteIdentifier;
    // The engine's text → SQL literal for the same use; without it there is no INSERT copy.
    std::function<QString(const QString&)> quoteLiteral;
    // Whether a column holds binary values (shown as display text): INSERT copy refuses them.
    std::function<bool(int column)> isBinaryColumn;
    // Read when the columns are built: columns built without it stay unsortable.
    std::function<void(const QString& column, bool ascending)> sortHandler;
    std::optional<GridSort> desiredSort;
    std::function<void(int row, const QString& column, const std::optional<QString>& value)> cellEditHandler;
    std::function<void(int row)> rowClickHandler;
    std::function<void(int row, int column)> cellClickHandler;
    std::function<void(int row, const QString& column)> openValueInTabHandler;
    std::function<bool(int row, const QString& column)> canOpenValueInTabCheck;
    // None allows every cell.
    std::function<bool(int row, const QString& column)> cellEditableCheck;
    // Selected again after every new data while nothing is selected; never cleared.
    std::optional<GridCell> desiredSelectedCell;
    std::function<void(int row)> inspectRowHandler;
    std::function<void(bool multiRow)> multiRowSelectionHandler;
    std::function<void(int row)> deleteRowHandler;
    std::function<void()> newRowHandler;
    std::function<void()> insertRowHandler;
    std::function<void(int row)> toggleDiscardRowHandler;
    QHash<QString, QColor> columnTints;

    using FollowForeignKeyHandler = std::function<void(const QString& column, const std::optional<QString>& value)>;
    // Foreign-key marks and links show only while this is set.
    void setFollowForeignKeyHandler(FollowForeignKeyHandler handler);
    const FollowForeignKeyHandler& followForeignKeyHandler() const { return followForeignKey_; }

    GridModel* gridModel() const { return model_; }
    GridHeaderView* gridHeader() const { return header_; }
    const QStringList& gridColumns() const { return model_->columns(); }
    const GridRows& gridRows() const { return model_->rows(); }
    std::optional<QString> cellValue(int row, int column) const;

    QPointer<GutterView> gutter;
    QPointer<GridFindBar> findBar;

    // The owner's only way to change the columns and rows.
    void setData(const QStringList& columns, const GridRows& rows);
    void setKeyColumns(const QSet<QString>& primaryKeys, const QHash<QString, QString>& foreignKeyTargets);
    // Rebuilds the header titles from the key columns and columnTints.
    void refreshHeaders();
    void autosizeColumnsToContent();
    int headerWidth(int column) const;
    // Reloads every row when anything differs; answers whether it did.
    bool setEditState(const GridEditState& state);
    // Repaints when the set differs.
    void setChangedCells(const QSet<GridCellKey>& cells);
    void setAbsentText(const QString& text);
    const QString& absentText() const { return model_->absentText(); }
    void setTypedNullCells(const QSet<GridCellKey>& cells);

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

protected:
    bool event(QEvent* event) override;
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
    FollowForeignKeyHandler followForeignKey_;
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
