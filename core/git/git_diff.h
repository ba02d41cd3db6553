// Diffs of one file and whole-file moves between the working tree, the index and HEAD.
#pragma once

#include "git/git.h"

#include <string>
#include <string_view>

namespace qx::git {

// gitDiffResult of two texts: "(binary file)" when either is not valid UTF-8, "" when equal.
Record unifiedDiff(std::string_view oldText, std::string_view newText, std::string_view path);
// The hunks of a working-tree or index diff; none when a side is past kDiffFileLimit bytes and
// either side passes kHunkLineLimit lines or the hunks pass kDiffFileLimit bytes.
std::optional<std::string> boundedHunks(std::string_view oldText, std::string_view newText);
// Whether a text has fewer than kHunkLineLimit line feeds.
bool withinHunkLines(std::string_view text);
// Go's %q of a text: double quotes, backslash escapes for quotes, controls and bad bytes.
std::string quotedText(std::string_view text);

// Writes a stored file back over the working file: a link as a link, 0644 or 0755 by its mode;
// a submodule is left alone.
std::optional<Error> restoreStoredFile(git_repository* repo, const std::string& rel, const std::string& full,
                                       const StoredFile& file);

// QXGitUnstage and QXGitDiscardAll, as error texts (none on success).
std::optional<std::string> gitUnstageFile(const std::string& repoPath, const std::string& file);
std::optional<std::string> gitDiscardAll(const std::string& repoPath);

}  // namespace qx::git
