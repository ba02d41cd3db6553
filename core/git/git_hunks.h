// Single hunks: the parser of the core's own diff text, the applier, and QXGitStageHunk and
// QXGitDiscardHunk.
#pragma once

#include "git/git.h"

#include <string>
#include <string_view>
#include <vector>

namespace qx::git {

struct Hunk {
    std::vector<std::string> oldLines;  // context and removed lines, without the prefix or line end
    std::vector<std::string> newLines;  // context and added lines
    // Where the header places the hunk, as 0-based line positions on each side.
    size_t oldPos = 0;
    size_t newPos = 0;
    // The removed and added lines before the first context line, and whether there is one.
    size_t leadingRemoved = 0;
    size_t leadingAdded = 0;
    bool hasContext = false;
};

std::vector<Hunk> parseDiffHunks(std::string_view diff);

// Replaces the hunk's search lines (old lines forward, new lines in reverse) by the others,
// at exactly line `at`; when they are not there exactly (or there is nothing to search for),
// "hunk does not apply cleanly". applyHunk uses the header's position of the searched side.
Result<std::vector<std::string>> applyHunkAt(const std::vector<std::string>& lines, const Hunk& hunk, bool reverse,
                                             size_t at);
Result<std::vector<std::string>> applyHunk(const std::vector<std::string>& lines, const Hunk& hunk, bool reverse);
// The same on a whole text (its lines the pieces between line feeds), spliced into one copy of
// it without a string per line: joinLines of applyHunkAt of splitAtLineFeeds of the text.
Result<std::string> applyHunkToText(std::string_view text, const Hunk& hunk, bool reverse, size_t at);

// The result of applyHunkToText as views of the text it was applied to: `before`, then the
// replacement lines joined by line feeds, then `after`. Valid while the text and hunk are.
struct HunkSplice {
    std::string_view before;
    const std::vector<std::string>* lines = nullptr;
    std::string_view after;

    size_t size() const;
    // Calls `piece` with each piece of the result in order.
    template <class F>
    void forEachPiece(F&& piece) const {
        piece(before);
        for (size_t k = 0; k < lines->size(); ++k) {
            if (k) piece(std::string_view("\n"));
            piece(std::string_view((*lines)[k]));
        }
        piece(after);
    }
};
Result<HunkSplice> spliceHunk(std::string_view text, const Hunk& hunk, bool reverse, size_t at);

// Where a line of `from` is in `to`, through the core's diff of the two: the same line of an
// unchanged run, or the start of the changed run that holds it.
size_t mapThroughDiff(std::string_view from, std::string_view to, size_t line);

// Splits at every line feed; the text after the last one is the last element.
std::vector<std::string> splitAtLineFeeds(std::string_view text);
std::string joinLines(const std::vector<std::string>& lines);

// The hunks of a file from HEAD to the working tree, computed as QXGitDiff computes them.
struct WorktreeHunks {
    std::vector<Hunk> hunks;
    std::string headText;
    std::string workText;
    bool workIsLink = false;
    bool headFound = false;  // HEAD has the file, as the blob headId
    git_oid headId{};
};
Result<WorktreeHunks> worktreeDiffHunks(git_repository* repo, const WorkPath& path);

// Stores a text as the index's version of a file. The entry's stat data is cleared, since it
// no longer describes a file with that content.
std::optional<Error> setIndexBlob(git_repository* repo, const std::string& path, std::string_view text);
// The same with the text in pieces, written as they are without being joined first.
std::optional<Error> setIndexBlob(git_repository* repo, const std::string& path, const HunkSplice& text);

}  // namespace qx::git
