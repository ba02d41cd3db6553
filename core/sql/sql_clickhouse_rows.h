// ClickHouse reply bodies read as rows: the four layouts of a TabSeparated body, and the server's
// failure told apart from rows that look like it. The lines come from the HTTP transfer in the
// driver, or from any other source (the fuzz target feeds its own).
#pragma once

#include "sql/sql_driver.h"

#include <memory>
#include <string>
#include <string_view>

namespace qx::sql {

// How a reply body is laid out, by the format the server used.
enum class Layout {
    NamesAndTypes,  // our default: a names line, a types line, then rows
    Names,          // a names line, then rows
    Bare,           // rows only
    Text,           // any other format: each line is one text value
};

// Where the rows' lines come from.
class ChLines {
public:
    virtual ~ChLines() = default;
    // The next line of the body (without its "\n"); false at the end or on a failure.
    virtual bool readLine(std::string& line) = 0;
    // The failure that ended the lines, if any.
    virtual const Failure& failure() const = 0;
    // Ends the transfer; what is left of it is read and dropped.
    virtual void finish() = 0;
};

// The rows of a body; open() reads its head (names and types) first.
class ChRowStream : public RowStream {
public:
    virtual Failure open() = 0;
};
std::unique_ptr<ChRowStream> makeChRows(std::unique_ptr<ChLines> lines, Layout layout);

// "Code: 60, e.displayText() = DB::Exception: ...": how the server's failure begins, also at the
// end of a body whose rows were already sent with status 200. A row may hold the same text.
bool isServerError(std::string_view line);

std::string trimReplyEnd(std::string text);

}  // namespace qx::sql
