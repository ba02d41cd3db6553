/*
 * Holds the grid's names and rows and lays the owner's staged edits, key marks and typed NULLs
 * over them when a cell is read. New content goes through setContent, which refreshes the
 * per-column flags and tells the view what changed; look then combines values, flags and marks
 * into one drawing decision. Edits travel the other way: setData passes the text to the sink and
 * leaves the rows alone. Some setters emit no signal, so their callers must arrange the repaint.
 */
#include "database/grid/GridModel.h"

#include "database/grid/GridCellFormat.h"

#include <algorithm>

namespace {

// The view borrows the string's UTF-16 storage and is valid only while that string lives
// unchanged.
std::u16string_view gridModelView(const QString& s) {
    return {reinterpret_cast<const char16_t*>(s.constData()), static_cast<std::size_t>(s.size())};
}

// A prefix of the value without copying it; the rows outlive every paint that reads it.
QString gridModelPrefix(const QString& s, qsizetype length) {
    if (length >= s.size()) return s;
    return QString::fromRawData(s.constData(), length);
}

}  // namespace

GridModel::GridModel(QObject* parent) : QAbstractTableModel(parent) {}

GridModel::Change GridModel::setContent(const QStringList& columns, const GridRows& rows) {
    Change change;
    change.columns = columns != columns_;
    change.rows = rows != rows_;
    if (!change.columns && !change.rows) {
        // Taking the equal list makes the next comparison quick when the owner passes the same
        // shared list again. No signal is needed, as nothing visible differs.
        rows_ = rows;  // equal by value: keep sharing the owner's list
        return change;
    }
    if (change.columns) {
        beginResetModel();
        columns_ = columns;
        rows_ = rows;
        // Both flag lists are indexed by column, so they are rebuilt inside the reset, before
        // views ask about the new columns.
        markKeyColumns();
        detectNumericColumns();
        endResetModel();
    } else {
        const int before = int(rows_.size());
        const int after = int(rows.size());
        // The size difference is always reported at the end of the list: going from 5 rows to 3
        // removes 3-4, going from 3 to 5 inserts 3-4. This holds even if other rows went or came,
        // because the dataChanged below covers every row that remains.
        if (after < before) {
            beginRemoveRows({}, after, before - 1);
            // The list has to change between the begin and end calls, since rowCount reads it
            // directly and views compare counts around them.
            rows_ = rows;
            endRemoveRows();
        } else if (after > before) {
            beginInsertRows({}, before, after - 1);
            rows_ = rows;
            endInsertRows();
        } else {
            rows_ = rows;
        }
        // New rows can turn a column numeric or back, so the flags are settled before dataChanged
        // makes views read the cells again.
        detectNumericColumns();
        if (after > 0 && !columns_.isEmpty())
            Q_EMIT dataChanged(index(0, 0), index(after - 1, int(columns_.size()) - 1));
    }
    Q_EMIT reloaded();
    return change;
}

// A column is numeric when every non-NULL value in the sampled rows reads as a number and there is
// at least one. Thus "1.5", NULL, "20" qualifies, while a column of NULLs does not. Text below the
// sample has no influence.
void GridModel::detectNumericColumns() {
    const int count = int(columns_.size());
    numeric_.assign(std::size_t(count), 0);
    const int sample = std::min<int>(int(rows_.size()), GridCellFormat::sampledRows);
    for (int c = 0; c < count; ++c) {
        bool seen = false;
        bool numeric = true;
        for (int r = 0; r < sample && numeric; ++r) {
            const GridRow& row = rows_[r];
            // A NULL or a row too short for the column says nothing about its type, so it is
            // skipped without setting seen.
            if (std::size_t(c) >= row.size() || !row[std::size_t(c)]) continue;
            seen = true;
            numeric = GridCellFormat::readsAsNumber(gridModelView(*row[std::size_t(c)]));
        }
        numeric_[std::size_t(c)] = seen && numeric;
    }
}

// Turns the name sets into flags by position, sparing a lookup for each painted cell. It must run
// again whenever the names or either key set change.
void GridModel::markKeyColumns() {
    const std::size_t count = std::size_t(columns_.size());
    primaryKeyColumn_.assign(count, 0);
    foreignKeyColumn_.assign(count, 0);
    for (std::size_t c = 0; c < count; ++c) {
        primaryKeyColumn_[c] = primaryKeys_.contains(columns_[qsizetype(c)]);
        foreignKeyColumn_[c] = foreignKeys_.contains(columns_[qsizetype(c)]);
    }
}

void GridModel::reloadAll() {
    // An empty grid has no valid corner indexes to report, but listeners of reloaded still hear of
    // the change.
    if (!rows_.isEmpty() && !columns_.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(int(rows_.size()) - 1, int(columns_.size()) - 1));
    Q_EMIT reloaded();
}

// A null pointer covers three cases alike: out of range, short row and SQL NULL. A non-null result
// therefore always holds a text, which callers dereference twice without a check. The pointer
// leads into rows_ and must not be kept past a content change.
const std::optional<QString>* GridModel::cellValue(int row, int column) const {
    if (row < 0 || column < 0 || row >= rows_.size()) return nullptr;
    const GridRow& r = rows_[row];
    if (std::size_t(column) >= r.size() || !r[std::size_t(column)]) return nullptr;
    return &r[std::size_t(column)];
}

bool GridModel::isNumericColumn(int column) const {
    return column >= 0 && std::size_t(column) < numeric_.size() && numeric_[std::size_t(column)];
}

bool GridModel::isPrimaryKeyColumn(int column) const {
    return column >= 0 && std::size_t(column) < primaryKeyColumn_.size() && primaryKeyColumn_[std::size_t(column)];
}

bool GridModel::isForeignKeyColumn(int column) const {
    return column >= 0 && std::size_t(column) < foreignKeyColumn_.size() && foreignKeyColumn_[std::size_t(column)];
}

QString GridModel::editText(int row, int column) const {
    // Staged edits are keyed by row and column name, so the column must be in range before its
    // name is looked up. A staged NULL starts the editor empty.
    if (column >= 0 && column < columns_.size() && !edit_.pendingEdits.isEmpty()) {
        const auto staged = edit_.pendingEdits.constFind(GridCellKey{row, columns_[column]});
        if (staged != edit_.pendingEdits.cend()) return staged->value_or(QString());
    }
    const auto* value = cellValue(row, column);
    return value ? **value : QString();
}

// The text comes from the first source that applies: staged edit, typed NULL, stored value, absent
// text. A new row without any of the first three stays blank.
GridCellLook GridModel::look(int row, int column) const {
    GridCellLook look;
    const bool named = column >= 0 && column < columns_.size();
    const std::optional<QString>* staged = nullptr;
    if (named && !edit_.pendingEdits.isEmpty()) {
        const auto it = edit_.pendingEdits.constFind(GridCellKey{row, columns_[column]});
        if (it != edit_.pendingEdits.cend()) staged = &*it;
    }
    const std::optional<QString>* value = cellValue(row, column);
    const bool newRow = row >= edit_.insertRowStart;
    // Depends on the stored value, not the staged one: an edited number stays right-aligned, while
    // a NULL in a numeric column is aligned left.
    const bool numeric = value && isNumericColumn(column);

    if (staged) {
        if (*staged) {
            look.text = **staged;
        } else {
            look.text = QStringLiteral("NULL");
            look.placeholder = true;
        }
    } else if (named && !typedNullCells_.isEmpty() && typedNullCells_.contains(GridCellKey{row, columns_[column]})) {
        look.text = QStringLiteral("NULL");
        look.placeholder = true;
    } else if (value) {
        const QString& raw = **value;
        // Trailing zeros go before the length limit applies: in a numeric column "1.50000000"
        // shows as "1.5", and a long text shows its first 300 characters.
        const std::size_t shown =
            numeric ? GridCellFormat::numericDisplayLength(gridModelView(raw)) : std::size_t(raw.size());
        look.text = gridModelPrefix(raw, qsizetype(std::min(shown, GridCellFormat::displayLimit)));
    } else if (!newRow) {
        look.text = absentText_;
        look.placeholder = true;
    }
    // Catches long staged or absent texts, which were not cut above. The shortened text points
    // into storage that edit_ or absentText_ still holds, so it lasts only until those change.
    if (look.text.size() > qsizetype(GridCellFormat::displayLimit))
        look.text = gridModelPrefix(look.text, qsizetype(GridCellFormat::displayLimit));

    look.discarded = !edit_.discardedRows.isEmpty() && edit_.discardedRows.contains(row);
    // A link needs a stored value to follow, hence none on placeholders, staged cells, new rows or
    // discarded rows.
    look.foreignKeyLink =
        !look.discarded && !look.placeholder && !staged && !newRow && linksShown_ && isForeignKeyColumn(column);
    look.alignRight = numeric;
    look.changed = named && !changedCells_.isEmpty() && changedCells_.contains(GridCellKey{row, columns_[column]});
    // The order is the precedence: a staged primary-key cell gets the staged ink, and in a new row
    // every cell gets the new-row ink.
    if (newRow)
        look.ink = GridCellLook::Ink::newRow;
    else if (staged)
        look.ink = GridCellLook::Ink::staged;
    else if (!value)
        look.ink = GridCellLook::Ink::absent;
    else if (isPrimaryKeyColumn(column))
        look.ink = GridCellLook::Ink::primaryKey;
    return look;
}

bool GridModel::setEditState(const GridEditState& state) {
    if (state == edit_) return false;
    edit_ = state;
    reloadAll();
    return true;
}

// Emits nothing; the return value tells the caller whether cells need repainting. setKeyColumns
// works the same way, unlike setEditState, which reloads by itself.
bool GridModel::setChangedCells(const QSet<GridCellKey>& cells) {
    if (cells == changedCells_) return false;
    changedCells_ = cells;
    return true;
}

bool GridModel::setKeyColumns(const QSet<QString>& primaryKeys, const QHash<QString, QString>& foreignKeyTargets) {
    if (primaryKeys == primaryKeys_ && foreignKeyTargets == foreignKeys_) return false;
    primaryKeys_ = primaryKeys;
    foreignKeys_ = foreignKeyTargets;
    markKeyColumns();
    return true;
}

int GridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int GridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
    case Qt::DisplayRole: {
        // Building from pointer and length forces a deep copy, whereas copying l.text could still
        // refer to the rows' storage.
        const GridCellLook l = look(index.row(), index.column());
        return QString(l.text.constData(), l.text.size());  // a copy of its own outlives the rows
    }
    case Qt::EditRole:
        return editText(index.row(), index.column());
    case LookRole:
        return QVariant::fromValue(look(index.row(), index.column()));
    case Qt::TextAlignmentRole:
        // Repeats the rule look uses for alignRight, so both roles agree on NULL cells in numeric
        // columns.
        return QVariant::fromValue(
            Qt::Alignment((cellValue(index.row(), index.column()) && isNumericColumn(index.column()) ? Qt::AlignRight
                                                                                                     : Qt::AlignLeft) |
                          Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::AccessibleDescriptionRole && orientation == Qt::Horizontal) {
        // What the header's key marks say to a screen reader.
        QStringList marks;
        if (isPrimaryKeyColumn(section)) marks << QStringLiteral("Primary key");
        if (linksShown_ && isForeignKeyColumn(section)) marks << QStringLiteral("Foreign key");
        return marks.isEmpty() ? QVariant() : QVariant(marks.join(QStringLiteral(", ")));
    }
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < columns_.size() ? QVariant(columns_[section]) : QVariant();
    // Row labels count from 1, so row 0 is labelled 1.
    return section + 1;
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !editSink_) return false;
    // An edit in place always hands over a text, the empty one included, never NULL.
    QString text = value.toString();
    // A null QString becomes an empty, non-null one, so the sink can tell cleared text from a
    // missing one.
    if (text.isNull()) text = QLatin1String("");
    editSink_(index.row(), index.column(), text);
    // False because the model's own data has not changed; the sink decides what becomes of the
    // text.
    return false;
}

#include "moc_GridModel.cpp"
