#pragma once

#include "database/tab/DatabaseTabTypes.h"
#include "database/session/SqlReplies.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

// What a refresh in place compares: rows matched by their primary key (by position without
// one), the new page kept in the old order, and the cells that differ.
namespace ChangedCells {

using Row = SQLQueryResult::Row;

// Indexes of the columns that are primary-key columns, in column order.
std::vector<size_t> keyColumns(const QStringList& columns, const QSet<QString>& primaryKeys);
// Rows whose key an old row had first, by that old row's index; then the rest in server order.
// Without key columns the rows stay as they are.
void keepOrder(std::vector<Row>& rows, const std::vector<Row>& oldRows, const std::vector<size_t>& keyColumns);
// Every cell of a new row that has no old match, and every cell that differs from its match
// (the last old row with the key, or the old row at the same index without key columns).
QSet<GridCellKey> between(const std::vector<Row>& oldRows, const std::vector<Row>& newRows, const QStringList& columns,
                          const std::vector<size_t>& keyColumns);

}  // namespace ChangedCells
