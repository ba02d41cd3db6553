#pragma once

#include "database/session/SqlReplies.h"

#include <vector>

// The grid's sort of a result that is shown whole, without asking the server: NULL (or a row
// too short) first, numbers by value when both cells are numbers, other text by its lower-case
// form. Stable: equal keys keep their order in both directions.
namespace LocalSort {

using Row = SQLQueryResult::Row;

void sortRows(std::vector<Row>& rows, size_t column, bool ascending);

}  // namespace LocalSort
