#pragma once

#include "database/session/SqlReplies.h"

#include <cstddef>
#include <optional>
#include <vector>

// The one-pass reader of the core's query replies: each cell goes from the reply's bytes straight
// into its QString, with no tree and no intermediate text. It reads exactly the JSON that a
// strict parser accepts (UTF-8 checked, escapes and surrogate pairs checked, numbers by the JSON
// grammar, any nesting inside keys it does not read), and holds a reply to the shape
// SQLQueryResult promises.
namespace queryreply {

// A whole reply (SQLQueryResult::decode).
std::optional<SQLQueryResult> read(const char* text, size_t length);

// One piece of a streamed reply's rows: one or more row lists joined by ",", appended to `rows`.
// False when the text is anything else; `rows` may then hold part of it.
bool appendRows(const char* text, size_t length, std::vector<SQLQueryResult::Row>& rows);

}  // namespace queryreply
