/*
 * Lets GoogleTest print a row in a form such as replace[old|new], with a fold's id and count added
 * in parentheses.
 */
#pragma once

// Readable rows in test failure messages.
#include "compare/diff/DiffModel.h"

#include <ostream>

inline void PrintTo(const AlignedRow& row, std::ostream* out) {
    // Indexed by the enum's integer value, so the order here must match RowKind.
    static const char* const names[] = {"equal", "delete", "insert", "replace", "hunk", "meta", "fold"};
    *out << names[int(row.kind)] << "[" << row.oldLine().toStdString() << "|" << row.newLine().toStdString() << "]";
    if (row.kind == RowKind::Fold) *out << "(" << row.foldID << "," << row.foldCount << ")";
}
