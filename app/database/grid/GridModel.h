#pragma once

#include "database/tab/DatabaseTabTypes.h"
#include "database/session/SqlReplies.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

// A row of the results grid: the SQL session's row type, a missing value being SQL NULL. Rows
// sit in an implicitly shared list, so handing the same rows over again copies nothing and
// compares in one step.
using GridRow = SQLQueryResult::Row;
using GridRows = QList<GridRow>;

// What the owner has staged on the rows; the grid only shows it.
struct GridEditState {
    bool editable = false;
    QHash<GridCellKey, std::optional<QString>> pendingEdits;  // none: a staged NULL
    int insertRowStart = std::numeric_limits<int>::max();     // first new, not yet inserted row
    QSet<int> discardedRows;
    bool operator==(const GridEditState&) const = default;
};

// How one cell is drawn, decided from its value and the staged state. The text may share the
// row's storage: it is valid until the rows change.
struct GridCellLook {
    enum class Ink { label, newRow, staged, absent, primaryKey };
    QString text;
    bool placeholder = false;     // italic, tertiary: a shown NULL or absent text
    bool discarded = false;       // red, struck through
    bool foreignKeyLink = false;  // dotted underline
    bool alignRight = false;
    bool changed = false;  // changed-cell background
    Ink ink = Ink::label;
};
Q_DECLARE_METATYPE(GridCellLook)

// The data behind the results grid: column names, rows and everything the owner marks on
// them. It never reorders, edits or stores a value the person types: edits go to the sink.
class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // A cell's GridCellLook, for the delegate that paints it. Its text may share the rows'
    // storage like look()'s: read it while painting, never keep it.
    static constexpr int LookRole = Qt::UserRole + 1;

    explicit GridModel(QObject* parent = nullptr);

    const QStringList& columns() const { return columns_; }
    const GridRows& rows() const { return rows_; }

    struct Change {
        bool columns = false;
        bool rows = false;
    };
    // Stores new columns and rows, comparing by value. A change of the names resets the model;
    // a change of the rows alone keeps the columns (and so the view's widths).
    Change setContent(const QStringList& columns, const GridRows& rows);

    // The raw value, none when absent or when either index is out of range.
    const std::optional<QString>* cellValue(int row, int column) const;
    // The text an editor starts from: the staged text, else the value, "" for NULL.
    QString editText(int row, int column) const;
    GridCellLook look(int row, int column) const;

    bool isNumericColumn(int column) const;
    bool isPrimaryKeyColumn(int column) const;
    bool isForeignKeyColumn(int column) const;

    const GridEditState& editState() const { return edit_; }
    // Reloads every row when anything differs; answers whether it did.
    bool setEditState(const GridEditState& state);
    const QSet<GridCellKey>& changedCells() const { return changedCells_; }
    bool setChangedCells(const QSet<GridCellKey>& cells);

    const QSet<QString>& primaryKeyColumns() const { return primaryKeys_; }
    const QHash<QString, QString>& foreignKeyTargets() const { return foreignKeys_; }
    bool setKeyColumns(const QSet<QString>& primaryKeys, const QHash<QString, QString>& foreignKeyTargets);
    // Foreign-key values show as links only while someone can follow them.
    void setLinksShown(bool shown) { linksShown_ = shown; }
    bool linksShown() const { return linksShown_; }

    const QString& absentText() const { return absentText_; }
    void setAbsentText(const QString& text) { absentText_ = text; }
    const QSet<GridCellKey>& typedNullCells() const { return typedNullCells_; }
    void setTypedNullCells(const QSet<GridCellKey>& cells) { typedNullCells_ = cells; }

    // Receives the text of a finished in-place edit.
    void setEditSink(std::function<void(int row, int column, const QString& text)> sink) {
        editSink_ = std::move(sink);
    }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

Q_SIGNALS:
    // Every reload of the rows: new content or a new edit state.
    void reloaded();

private:
    void detectNumericColumns();
    void markKeyColumns();
    void reloadAll();

    QStringList columns_;
    GridRows rows_;
    std::vector<char> numeric_;
    std::vector<char> primaryKeyColumn_;
    std::vector<char> foreignKeyColumn_;
    GridEditState edit_;
    QSet<GridCellKey> changedCells_;
    QSet<QString> primaryKeys_;
    QHash<QString, QString> foreignKeys_;
    bool linksShown_ = false;
    QString absentText_ = QStringLiteral("NULL");
    QSet<GridCellKey> typedNullCells_;
    std::function<void(int, int, const QString&)> editSink_;
};
