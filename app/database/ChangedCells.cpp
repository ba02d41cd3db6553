#include "database/ChangedCells.h"

#include <algorithm>
#include <map>

namespace {

using ChangedRow = ChangedCells::Row;

std::optional<QString> changedCellAt(const ChangedRow& row, size_t column) {
    return column < row.size() ? row[column] : std::nullopt;
}

ChangedRow changedRowKey(const ChangedRow& row, const std::vector<size_t>& keyColumns) {
    ChangedRow key;
    key.reserve(keyColumns.size());
    for (size_t c : keyColumns) key.push_back(changedCellAt(row, c));
    return key;
}

}  // namespace

namespace ChangedCells {

std::vector<size_t> keyColumns(const QStringList& columns, const QSet<QString>& primaryKeys) {
    std::vector<size_t> out;
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (primaryKeys.contains(columns.at(i))) out.push_back(size_t(i));
    return out;
}

void keepOrder(std::vector<Row>& rows, const std::vector<Row>& oldRows, const std::vector<size_t>& keyColumns) {
    if (keyColumns.empty()) return;
    std::map<Row, size_t> firstPosition;
    for (size_t i = 0; i < oldRows.size(); ++i) firstPosition.emplace(changedRowKey(oldRows[i], keyColumns), i);
    std::vector<std::pair<size_t, Row>> known;
    std::vector<Row> added;
    for (Row& row : rows) {
        const auto it = firstPosition.find(changedRowKey(row, keyColumns));
        if (it != firstPosition.end())
            known.emplace_back(it->second, std::move(row));
        else
            added.push_back(std::move(row));
    }
    std::stable_sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.clear();
    for (auto& k : known) rows.push_back(std::move(k.second));
    for (Row& row : added) rows.push_back(std::move(row));
}

QSet<GridCellKey> between(const std::vector<Row>& oldRows, const std::vector<Row>& newRows, const QStringList& columns,
                          const std::vector<size_t>& keyColumns) {
    std::map<Row, size_t> lastPosition;
    if (!keyColumns.empty())
        for (size_t i = 0; i < oldRows.size(); ++i) lastPosition[changedRowKey(oldRows[i], keyColumns)] = i;
    QSet<GridCellKey> changed;
    for (size_t i = 0; i < newRows.size(); ++i) {
        const Row* match = nullptr;
        if (!keyColumns.empty()) {
            const auto it = lastPosition.find(changedRowKey(newRows[i], keyColumns));
            if (it != lastPosition.end()) match = &oldRows[it->second];
        } else if (i < oldRows.size()) {
            match = &oldRows[i];
        }
        for (qsizetype j = 0; j < columns.size(); ++j) {
            if (match && changedCellAt(*match, size_t(j)) == changedCellAt(newRows[i], size_t(j))) continue;
            changed.insert(GridCellKey{int(i), columns.at(j)});
        }
    }
    return changed;
}

}  // namespace ChangedCells
