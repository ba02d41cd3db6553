// The core's own line differ: a longest-matching-block matcher (no junk heuristic) and the
// unified writer. The git diff functions and the hunk functions both use it, so hunk numbers
// agree with the diff the person saw.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::git {

// Splits after every line feed, keeping it, and appends one to the last piece: "x\n" gives
// ["x\n", "\n"], "x" gives ["x\n"] and "" gives ["\n"].
std::vector<std::string_view> splitDiffLines(std::string_view text);
// How many line feeds a text holds, eight bytes a step.
size_t countLineFeeds(std::string_view text);

// One run of the opcodes: 'e' equal, 'r' replace, 'd' delete, 'i' insert, over [i1, i2) of the
// old lines and [j1, j2) of the new.
struct Opcode {
    char tag;
    size_t i1, i2, j1, j2;
};

// The matching blocks (i, j, size), ascending, adjacent ones joined, ending with (na, nb, 0).
struct Block {
    size_t i, j, size;
};
std::vector<Block> matchingBlocks(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b);
std::vector<Opcode> opcodes(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b);
// The opcodes cut into hunks with `context` lines around each change; changes at most
// 2 * context unchanged lines apart share a hunk.
std::vector<std::vector<Opcode>> groupedOpcodes(std::vector<Opcode> codes, size_t context);

// "start,count" with lines counted from 1; the start alone when the count is 1, one less when 0.
std::string unifiedRange(size_t start, size_t stop);

// The hunks of the two line lists (headers and lines, each line with its line feed), with three
// lines of context; "" when there is no change.
std::string unifiedHunks(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b);
// The same, none when the hunks would take more than `limit` bytes (measured before any is written).
std::optional<std::string> unifiedHunksWithin(const std::vector<std::string_view>& a,
                                              const std::vector<std::string_view>& b, size_t limit);

// The unified diff text of two texts, "--- a/<path>" and "+++ b/<path>" first; "" when equal.
// Both texts are split with splitDiffLines. Callers check UTF-8 first.
std::string unifiedDiffText(std::string_view oldText, std::string_view newText, std::string_view path);

}  // namespace qx::git
