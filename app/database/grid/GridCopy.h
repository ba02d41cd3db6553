#pragma once

#include "database/grid/CellSelection.h"
#include "database/grid/GridModel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The text the results grid puts on the clipboard for its copy commands. No widgets: it reads
// the columns, rows and selection it is given, so every format can be checked on plain data.
namespace GridCopy {

enum class Format { tabSeparated, csv, markdown, insert };

struct Source {
    const CellSelection& selection;
    const QStringList& columns;
    const GridRows& rows;
    // The table the rows come from, written as it stands; INSERT statements need it.
    std::optional<QString> tableName;
    // The engine's quoting. Without an identifier quoter a name goes in double quotes, the
    // quote doubled; without a literal quoter there are no INSERT statements, as doubling
    // quotes alone is not safe on servers that read backslash escapes.
    std::function<QString(const QString&)> quoteIdentifier;
    std::function<QString(const QString&)> quoteLiteral;
    // Whether a column holds binary values: their cells hold display text ("0x…",
    // "[binary, N bytes]"), not the bytes, so they cannot go into INSERT statements.
    std::function<bool(int column)> isBinaryColumn;
    // The literal of a value of that column when its type matters (ClickHouse wants numbers
    // bare); without it every value goes through quoteLiteral.
    std::function<QString(const QString& value, int column)> columnLiteral = {};
};

// Whether INSERT statements can be made of the selection (the whole grid when nothing is
// selected): a table name, the engine's literal quoting and no binary column among it.
bool canInsert(const Source& source);

// The selection (the whole grid when nothing is selected) in one format, lines joined with
// "\n" and no line break at the end. None when there is nothing to copy, or INSERT statements
// are asked for when `canInsert` says no: the clipboard then keeps what it holds.
std::optional<QString> text(const Source& source, Format format, bool withHeaders);

}  // namespace GridCopy
